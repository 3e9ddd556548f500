#include "scene/chunked_array.h"


void UnmapChunk::operator()(void* chunk) const { munmap(chunk, kStagingChunkBytes); }

MappedChunk mapChunk() { return MappedChunk(mapAligned(kStagingChunkBytes)); }

void moveChunkPages(MappedChunk& chunk, size_t bytes, void* target) {
    const size_t moved = roundUpToPage(bytes);
    if (mremap(chunk.get(), moved, moved, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) throw std::bad_alloc();
    void* rest = static_cast<char*>(chunk.release()) + moved; // the moved pages are the array's now
    if (moved < kStagingChunkBytes) munmap(rest, kStagingChunkBytes - moved);
}
