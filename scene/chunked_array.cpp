#include "scene/chunked_array.h"

void UnmapChunk::operator()(void* chunk) const { munmap(chunk, kStagingChunkBytes); }

MappedChunk mapChunk() {
    void* chunk = mmap(nullptr, kStagingChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) throw std::bad_alloc();
    return MappedChunk(chunk);
}
