// An append-only array in fixed-size chunks, for records whose final count
// is unknown until a source has been read to its end. Growing it never
// copies what is already there, so a load's peak memory is its records plus
// one chunk, where a doubling array would briefly hold them twice. At the
// end the chunks' pages move into the scene's array, which costs no copy.
#pragma once

#include "scene/huge_pages.h"
#include "scene/mapped_array.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// Three huge pages: a whole number of 4-, 8-, 12- and 24-byte records, so
// every chunk starts at a page boundary of the array it ends up in.
constexpr size_t kStagingChunkBytes = 3 * kHugePageBytes;

// Chunks are mapped and unmapped one by one, so a released chunk goes back
// to the system at once; from the heap it could stay resident.
struct UnmapChunk {
    void operator()(void* chunk) const;
};
using MappedChunk = std::unique_ptr<void, UnmapChunk>;
MappedChunk mapChunk(); // kStagingChunkBytes; throws std::bad_alloc when the system has no room
// Moves the first `bytes` (rounded up to pages) of `chunk` to `target`, a
// page boundary inside a mapping of the caller's, and unmaps the rest.
// Throws std::bad_alloc when the system cannot, leaving `chunk` as it was.
void moveChunkPages(MappedChunk& chunk, size_t bytes, void* target);

template <typename T>
class ChunkedArray {
    static_assert(std::is_trivially_copyable_v<T>, "records are written into raw mapped memory");

public:
    static constexpr size_t kPerChunk = kStagingChunkBytes / sizeof(T);
    static_assert(kStagingChunkBytes % sizeof(T) == 0, "chunks hold whole records");

    size_t size() const { return base_ + size_t(next_ - start_); }

    // A record already pushed, for readers that look back at what they
    // staged (the STL reader's merging of equal positions).
    const T& operator[](size_t index) const {
        return static_cast<const T*>(chunks_[index / kPerChunk].get())[index % kPerChunk];
    }

    [[gnu::always_inline]] void push_back(const T& value) {
        if (next_ == stop_) nextChunk();
        *next_++ = value;
    }

    // Drops the records from `count` on. One chunk past the one in use is
    // kept for reuse, so a rejected line costs nothing once it is gone.
    void truncate(size_t count) {
        if (count >= size()) return;
        const size_t k = count / kPerChunk;
        if (chunks_.size() > k + 2) chunks_.resize(k + 2);
        base_ = k * kPerChunk;
        start_ = static_cast<T*>(chunks_[k].get());
        next_ = start_ + (count - base_);
        stop_ = start_ + kPerChunk;
    }

    // Appends every record to `out` and empties this array. Into an empty
    // array of a mapping's size the chunks' pages move; otherwise each chunk
    // is copied and released at once.
    template <typename Allocator>
    void moveAppendTo(std::vector<T, Allocator>& out) {
        if constexpr (std::is_same_v<Allocator, MappedAllocator<T>>) {
            if (out.empty() && size() * sizeof(T) >= kMappedFromBytes) return movePagesInto(out);
        }
        copyAppendTo(out);
    }

private:
    void movePagesInto(MappedArray<T>& out) {
        const size_t total = size();
        out.reserve(total); // a mapping of its own, at a huge-page boundary
        char* target = reinterpret_cast<char*>(out.data());
        size_t left = total * sizeof(T);
        for (size_t k = 0; left > 0; ++k) {
            const size_t bytes = std::min(left, kStagingChunkBytes);
            moveChunkPages(chunks_[k], bytes, target);
            target += bytes;
            left -= bytes;
        }
        elementsAlreadyInPlace = true;
        out.resize(total);
        elementsAlreadyInPlace = false;
        clear();
    }

    template <typename Allocator>
    void copyAppendTo(std::vector<T, Allocator>& out) {
        size_t left = size();
        reserveMore(out, left);
        for (size_t k = 0; k < chunks_.size() && left > 0; ++k) {
            const size_t n = std::min(left, kPerChunk);
            const T* records = static_cast<const T*>(chunks_[k].get());
            out.insert(out.end(), records, records + n);
            chunks_[k].reset();
            left -= n;
        }
        clear();
    }

public:
    void clear() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        base_ = 0;
        start_ = next_ = stop_ = nullptr;
    }

private:
    [[gnu::noinline]] void nextChunk() { // once per chunk: kept out of every push_back
        if (start_) base_ += kPerChunk;
        const size_t k = base_ / kPerChunk;
        if (k == chunks_.size()) chunks_.push_back(mapChunk());
        start_ = next_ = static_cast<T*>(chunks_[k].get());
        stop_ = start_ + kPerChunk;
    }

    std::vector<MappedChunk> chunks_;
    size_t base_ = 0; // records in the chunks before the one being filled
    T* start_ = nullptr;
    T* next_ = nullptr;
    T* stop_ = nullptr;
};
