#include "scene/chunked_array.h"

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25 // Linux 6.1; older systems refuse it, and the pages come as they are written
#endif

void UnmapChunk::operator()(void* chunk) const { munmap(chunk, kStagingChunkBytes); }

MappedChunk mapChunk(bool hugePages, bool smallFirst) {
    if (hugePages) {
        MappedChunk chunk(mapAligned(kStagingChunkBytes));
        if (smallFirst) madvise(chunk.get(), kHugePageBytes, MADV_NOHUGEPAGE);
        return chunk;
    }
    void* chunk = mmap(nullptr, kStagingChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) throw std::bad_alloc();
    return MappedChunk(chunk);
}

void useHugePagesFromNow(void* chunk) {
    madvise(chunk, kHugePageBytes, MADV_HUGEPAGE);
    // Without it the rest of that huge page is faulted in small pages.
    madvise(chunk, kHugePageBytes, MADV_COLLAPSE);
}

void moveChunkPages(MappedChunk& chunk, size_t bytes, void* target) {
    const size_t moved = roundUpToPage(bytes);
    // MREMAP_FIXED replaces whatever was mapped at the target.
    if (mremap(chunk.get(), moved, moved, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) throw std::bad_alloc();
    void* rest = static_cast<char*>(chunk.release()) + moved; // the moved pages are the array's now
    if (moved < kStagingChunkBytes) munmap(rest, kStagingChunkBytes - moved);
}

void populatePages(void* data, size_t bytes) {
    // Rounds outward to whole pages: with 4 KiB pages, 0x1000 bytes at 0x1010 give 0x1000 to
    // 0x3000.
    const uintptr_t start = reinterpret_cast<uintptr_t>(data) & ~uintptr_t(kPageBytes - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + kPageBytes - 1) & ~uintptr_t(kPageBytes - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void moveChunkSpan(MappedChunk& chunk, size_t from, size_t to, void* target) {
    char* const start = static_cast<char*>(chunk.get());
    // An empty span skips the remap, which rejects a zero length; the two unmaps below then free
    // the whole chunk.
    if (to > from && mremap(start + from, to - from, to - from, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED)
        throw std::bad_alloc();
    chunk.release(); // the moved pages are the target's now
    if (from > 0) munmap(start, from);
    if (to < kStagingChunkBytes) munmap(start + to, kStagingChunkBytes - to);
}
