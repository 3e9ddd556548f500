/*
 * Maps memory with some to spare, trims it to a huge-page boundary, and later returns it whole or
 * page by page.
 */
#include "scene/mapped_array.h"

#include <sys/mman.h>

#include <cstdint>

void* mapAligned(size_t bytes) {
    const size_t length = roundUpToPage(bytes);
    void* mapped = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // The extra 2 MiB ensures an aligned start: a mapping at 3 MiB yields 4 MiB, and 1 MiB is
    // unmapped at either side.
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = aligned + length, mappedEnd = start + length + kHugePageBytes;
    if (mappedEnd > end) munmap(reinterpret_cast<void*>(end), mappedEnd - end);
    void* data = reinterpret_cast<void*>(aligned);
    madvise(data, length, MADV_HUGEPAGE); // one fault per 2 MiB instead of per 4 KiB
    return data;
}

// Needs the size given to mapAligned, so both round to one length.
void unmapAligned(void* data, size_t bytes) { munmap(data, roundUpToPage(bytes)); }

void releasePages(void* data, size_t bytes) {
    // Rounds inwards to spare neighbours' bytes: from a page-aligned base, offsets 100 to 9000
    // release only 4096 to 8192.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPageBytes - 1) & ~uintptr_t(kPageBytes - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(kPageBytes - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}
