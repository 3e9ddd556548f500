/*
 * Finds or appends positions by linear probing; table sizes stay powers of two so that a mask
 * wraps the slot. Growth precedes probing, so an empty slot ends each failed search.
 */
#include "formats/position_merge.h"

#include <bit>

namespace {

constexpr size_t kFirstSlots = size_t{1} << 12;

// Compared as bits, a NaN matches an identical NaN, which as a float it would not.
uint32_t keyBits(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

size_t hashOf(uint32_t x, uint32_t y, uint32_t z) {
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full;
    h ^= uint64_t(z) * 0x165667B19E3779F9ull;
    // 1.0f ends in 23 zero bits and the products keep them; folding brings higher bits under the
    // mask.
    return size_t(h ^ (h >> 32));
}

size_t hashOf(const Vertex& v) { return hashOf(keyBits(v.x), keyBits(v.y), keyBits(v.z)); }

} // namespace

void PositionMerger::expect(size_t count) {
    size_t size = kFirstSlots;
    while (size / 2 < count && size < (size_t{1} << 40)) size *= 2;
    if (size > slots_.size()) grow(size);
}

int32_t PositionMerger::indexOf(const Vertex& v) {
    // 4096 slots take 2048 positions; the next call doubles them, even for a known vertex.
    if ((positions_.size() + 1) * 2 > slots_.size()) grow(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    const uint32_t x = keyBits(v.x), y = keyBits(v.y), z = keyBits(v.z);
    for (size_t slot = hashOf(x, y, z) & mask_;; slot = (slot + 1) & mask_) {
        Slot& held = slots_[slot];
        if (held.index < 0) {
            // Tested only at an empty slot, so known positions are still found when full.
            if (positions_.size() >= kMostIndexed) return -1;
            held = {x, y, z, int32_t(positions_.size())};
            positions_.push_back(v);
            return held.index;
        }
        if (held.x == x && held.y == y && held.z == z) return held.index;
    }
}

void PositionMerger::prefetch(const Vertex* v, size_t count) const {
    if (slots_.empty()) return;
    for (size_t k = 0; k < count; ++k) __builtin_prefetch(&slots_[hashOf(v[k]) & mask_]);
}

void PositionMerger::grow(size_t size) {
    std::vector<Slot> old(size, Slot{0, 0, 0, -1});
    old.swap(slots_);
    mask_ = size - 1;
    for (const Slot& s : old) {
        if (s.index < 0) continue;
        // The mask has changed, so each entry is placed again, its index kept.
        size_t slot = hashOf(s.x, s.y, s.z) & mask_;
        while (slots_[slot].index >= 0) slot = (slot + 1) & mask_;
        slots_[slot] = s;
    }
}
