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
#include <cstring>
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
// kStagingChunkBytes; throws std::bad_alloc when the system has no room.
// Without huge pages a chunk's untouched end costs nothing, where a touched
// huge page is resident whole. `smallFirst` keeps the first huge page's
// room in small pages, for the first chunk of an array that may stay small,
// until useHugePagesFromNow.
MappedChunk mapChunk(bool hugePages = true, bool smallFirst = false);
// The records of a chunk of huge pages that its first stretches keep in
// small pages (mapChunk's `smallFirst`).
constexpr size_t kSmallStartBytes = size_t{256} << 10;
// The first huge page of a chunk mapped with `smallFirst` on huge pages from
// now on, its small pages gathered into one where the system can.
void useHugePagesFromNow(void* chunk);
// Makes the pages that hold [data, data + bytes) resident and writable in
// one call; where the system cannot, they are faulted in as they are written.
void populatePages(void* data, size_t bytes);
// Moves the first `bytes` (rounded up to pages) of `chunk` to `target`, a
// page boundary inside a mapping of the caller's, and unmaps the rest.
// Throws std::bad_alloc when the system cannot, leaving `chunk` as it was.
void moveChunkPages(MappedChunk& chunk, size_t bytes, void* target);
// Moves the pages [from, to) of `chunk` (page boundaries) to `target`, a page
// boundary, and unmaps the rest of it. Throws std::bad_alloc when the system
// cannot, leaving `chunk` as it was.
void moveChunkSpan(MappedChunk& chunk, size_t from, size_t to, void* target);

template <typename T>
class ChunkedArray {
    static_assert(std::is_trivially_copyable_v<T>, "records are written into raw mapped memory");

public:
    static constexpr size_t kPerChunk = kStagingChunkBytes / sizeof(T);
    static_assert(kStagingChunkBytes % sizeof(T) == 0, "chunks hold whole records");

    // Chunks of small pages, made resident a stretch at a time ahead of
    // the records, so that an array ends with at most a stretch unused
    // (see mapChunk) and its pages cost one call a stretch, not a fault each.
    void useSmallPages() { hugePages_ = false; }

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
        stop_ = hugePages_ && k > 0 ? start_ + kPerChunk : next_; // small pages: the next record asks for its stretch
    }

    // Gives back the pages past the last record, and the chunk kept after
    // it for reuse, for an array that is done growing: a huge page touched
    // only at its start would otherwise stay resident whole until the
    // records move. A record pushed after all asks for its pages again.
    void releaseUnused() {
        if (!start_) return;
        const size_t k = base_ / kPerChunk;
        if (chunks_.size() > k + 1) chunks_.resize(k + 1);
        releasePages(next_, size_t(start_ + kPerChunk - next_) * sizeof(T));
        stop_ = next_;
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

    // Calls fix(records, count, index of the first) on the records where
    // they are, a chunk at a time.
    template <typename Fix>
    void fixInPlace(Fix fix) {
        const size_t total = size();
        for (size_t first = 0; first < total; first += kPerChunk)
            fix(static_cast<T*>(chunks_[first / kPerChunk].get()), std::min(kPerChunk, total - first), first);
    }

    // Moves the records to `target`, anywhere inside a mapping of the
    // caller's (page-aligned, with room for them), and empties this array.
    // Each whole page of the destination takes a page of the chunks, the
    // records first shifted within them to `target`'s place in its page, so
    // nothing is copied but that shift and nothing is faulted in. The records
    // that share the destination's first page with what lies before
    // `target` are copied to `head` instead (at most a page): the count of
    // their bytes is returned, for the caller to place once that page is
    // settled. The bytes after the records up to the end of their last page
    // are overwritten. Throws std::bad_alloc when the system cannot.
    size_t moveUnalignedTo(char* target, char* head) {
        const size_t bytes = size() * sizeof(T);
        const size_t lead = reinterpret_cast<uintptr_t>(target) % kPageBytes;
        const size_t headBytes = lead == 0 ? 0 : std::min(bytes, kPageBytes - lead);
        if (headBytes > 0) std::memcpy(head, chunks_[0].get(), headBytes);
        if (headBytes < bytes) {
            if (lead > 0) shiftForward(lead, bytes);
            const size_t end = roundUpToPage(lead + bytes);
            char* const base = target - lead;
            for (size_t k = 0; k * kStagingChunkBytes < end; ++k) {
                const size_t from = k == 0 && lead > 0 ? kPageBytes : 0; // the first page is the caller's to write
                const size_t to = std::min(kStagingChunkBytes, end - k * kStagingChunkBytes);
                moveChunkSpan(chunks_[k], from, to, base + k * kStagingChunkBytes + from);
            }
        }
        clear();
        return headBytes;
    }

    // Copies every record to `out`, then calls fix(copied, count, index of
    // the first) on each run of copies, and empties this array. Each run's
    // source pages go back to the system once copied, so the records are
    // held twice only a run at a time.
    template <typename Fix>
    void drainTo(T* out, Fix fix) {
        constexpr size_t kRun = (size_t{1} << 20) / sizeof(T); // a megabyte of records
        const size_t total = size();
        for (size_t first = 0; first < total;) {
            T* chunk = static_cast<T*>(chunks_[first / kPerChunk].get());
            const size_t inChunk = first % kPerChunk;
            const size_t n = std::min({kRun, kPerChunk - inChunk, total - first});
            std::memcpy(out + first, chunk + inChunk, n * sizeof(T));
            fix(out + first, n, first);
            releasePages(chunk + inChunk, n * sizeof(T));
            first += n;
        }
        clear();
    }

private:
    // Moves the first `bytes` of the records `lead` bytes further on, across
    // chunks, from the last chunk back, adding a chunk when they need one.
    void shiftForward(size_t lead, size_t bytes) {
        constexpr size_t C = kStagingChunkBytes;
        const size_t needed = (lead + bytes + C - 1) / C;
        while (chunks_.size() < needed) chunks_.push_back(mapChunk(hugePages_));
        for (size_t k = needed; k-- > 0;) {
            char* chunk = static_cast<char*>(chunks_[k].get());
            if (k * C < bytes) std::memmove(chunk + lead, chunk, std::min(C - lead, bytes - k * C));
            if (k > 0 && k * C - lead < bytes)
                std::memcpy(chunk, static_cast<char*>(chunks_[k - 1].get()) + C - lead, std::min(lead, bytes - (k * C - lead)));
        }
    }

    void movePagesInto(MappedArray<T>& out) {
        const size_t total = size();
        out.reserve(total); // a mapping of its own, at a huge-page boundary
        char* at = reinterpret_cast<char*>(out.data());
        size_t left = total * sizeof(T);
        for (size_t k = 0; left > 0; ++k) {
            const size_t bytes = std::min(left, kStagingChunkBytes);
            moveChunkPages(chunks_[k], bytes, at);
            at += bytes;
            left -= bytes;
        }
        clear();
        elementsAlreadyInPlace = true;
        out.resize(total);
        elementsAlreadyInPlace = false;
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
    [[gnu::noinline]] void nextChunk() { // once per chunk or stretch: kept out of every push_back
        if (start_ && stop_ < start_ + kPerChunk) {
            stop_ = residentStretch(stop_);
            return;
        }
        if (start_) base_ += kPerChunk;
        const size_t k = base_ / kPerChunk;
        if (k == chunks_.size()) chunks_.push_back(mapChunk(hugePages_, k == 0));
        start_ = next_ = static_cast<T*>(chunks_[k].get());
        stop_ = hugePages_ && k > 0 ? start_ + kPerChunk : residentStretch(start_);
    }

    // Makes the stretch from `from` resident; where it ends. A stretch of a
    // quarter of what the chunk holds already, from 16 KiB to 256 KiB, so
    // that what is resident and unused is never more than a quarter of the
    // records and 16 KiB, and an array of a few records costs a few pages.
    // In huge pages only the first chunk's first 256 KiB goes a stretch at a
    // time, so that a small file's arrays take a few small pages each; an
    // array that grows past them has them gathered into a huge page.
    T* residentStretch(T* from) {
        const size_t bytes = std::clamp(size_t(from - start_) * sizeof(T) / 4, size_t{16} << 10, size_t{256} << 10);
        T* to = std::min(start_ + kPerChunk, from + bytes / sizeof(T));
        if (hugePages_ && size_t(to - start_) * sizeof(T) >= kSmallStartBytes) {
            useHugePagesFromNow(start_);
            return start_ + kPerChunk;
        }
        populatePages(from, size_t(to - from) * sizeof(T));
        return to;
    }

    std::vector<MappedChunk> chunks_;
    bool hugePages_ = true;
    size_t base_ = 0; // records in the chunks before the one being filled
    T* start_ = nullptr;
    T* next_ = nullptr;
    T* stop_ = nullptr;
};
