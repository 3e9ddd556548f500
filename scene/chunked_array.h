// An append-only array in fixed-size chunks, for records whose final count
// is unknown until a source has been read to its end. Growing it never
// copies what is already there, so a load's peak memory is its records plus
// one chunk, where a doubling array would briefly hold them twice.
#pragma once

#include "scene/huge_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

constexpr size_t kStagingChunkBytes = size_t{1} << 20;

// Chunks are mapped and unmapped one by one, so a released chunk goes back
// to the system at once; from the heap it could stay resident.
struct UnmapChunk {
    void operator()(void* chunk) const;
};
using MappedChunk = std::unique_ptr<void, UnmapChunk>;
MappedChunk mapChunk(); // kStagingChunkBytes; throws std::bad_alloc when the system has no room

template <typename T>
class ChunkedArray {
    static_assert(std::is_trivially_copyable_v<T>, "records are written into raw mapped memory");

public:
    static constexpr size_t kPerChunk = kStagingChunkBytes / sizeof(T);

    size_t size() const { return base_ + size_t(next_ - start_); }

    void push_back(const T& value) {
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

    // Appends every record to `out` and empties this array, releasing each
    // chunk as soon as it has been copied.
    void moveAppendTo(std::vector<T>& out) {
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

    void clear() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        base_ = 0;
        start_ = next_ = stop_ = nullptr;
    }

private:
    void nextChunk() {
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
