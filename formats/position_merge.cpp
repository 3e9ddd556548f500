/*
 * Gives equal positions one index through open addressing with linear probing. A lookup grows the
 * table if needed, hashes the coordinates, then walks slots until it meets an equal position or a
 * free slot, where the new one is appended. Slots hold only indices, so growing rebuilds them from
 * the positions.
 */
#include "formats/position_merge.h"

#include <bit>

namespace {

// Bits, not ==, decide equality: a NaN matches the same NaN again instead of being appended each
// time.
uint32_t keyBits(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

bool samePosition(const Vertex& a, const Vertex& b) {
    return keyBits(a.x) == keyBits(b.x) && keyBits(a.y) == keyBits(b.y) && keyBits(a.z) == keyBits(b.z);
}

size_t hashOf(const Vertex& v) {
    uint64_t h = uint64_t(keyBits(v.x)) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(keyBits(v.y)) * 0xC2B2AE3D27D4EB4Full;
    h ^= uint64_t(keyBits(v.z)) * 0x165667B19E3779F9ull;
    return size_t(h ^ (h >> 32));
}

} // namespace

int32_t PositionMerger::indexOf(const Vertex& v) {
    // Growing first leaves free slots, without which the probe below might never end. With 4096
    // slots and 2048 positions held, 4098 > 4096 doubles the table.
    if ((positions_.size() + 1) * 2 > slots_.size()) grow();
    for (size_t slot = hashOf(v) & mask_;; slot = (slot + 1) & mask_) {
        const int32_t held = slots_[slot];
        if (held < 0) {
            if (positions_.size() >= kMostIndexed) return -1;
            slots_[slot] = int32_t(positions_.size());
            positions_.push_back(v);
            return slots_[slot];
        }
        if (samePosition(positions_[size_t(held)], v)) return held;
    }
}

void PositionMerger::prefetch(const Vertex* v, size_t count) const {
    if (slots_.empty()) return;
    for (size_t k = 0; k < count; ++k) __builtin_prefetch(&slots_[hashOf(v[k]) & mask_]);
    // By now the first slots have arrived: the positions they name follow.
    for (size_t k = 0; k < count; ++k) {
        const int32_t held = slots_[hashOf(v[k]) & mask_];
        if (held >= 0) __builtin_prefetch(&positions_[size_t(held)]);
    }
}

void PositionMerger::grow() {
    const size_t size = slots_.empty() ? size_t{1} << 12 : slots_.size() * 2;
    slots_.assign(size, -1);
    mask_ = size - 1;
    for (size_t i = 0; i < positions_.size(); ++i) {
        // Held positions are already distinct, so a free slot is enough and nothing is compared.
        size_t slot = hashOf(positions_[i]) & mask_;
        while (slots_[slot] >= 0) slot = (slot + 1) & mask_;
        slots_[slot] = int32_t(i);
    }
}
