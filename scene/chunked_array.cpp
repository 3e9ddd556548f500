#include "scene/chunked_array.h"

#include <cstdint>

void UnmapChunk::operator()(void* chunk) const { munmap(chunk, kStagingChunkBytes); }

// Aligned to its size, so that with transparent huge pages the whole chunk
// is one page: one fault instead of 512.
MappedChunk mapChunk() {
    const size_t span = 2 * kStagingChunkBytes;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kStagingChunkBytes - 1) & ~uintptr_t(kStagingChunkBytes - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t tail = aligned + kStagingChunkBytes;
    if (tail < start + span) munmap(reinterpret_cast<void*>(tail), start + span - tail);
    void* chunk = reinterpret_cast<void*>(aligned);
    madvise(chunk, kStagingChunkBytes, MADV_HUGEPAGE);
    return MappedChunk(chunk);
}
