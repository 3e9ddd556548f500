// Big arrays that are filled once, front to back, are backed by huge pages
// where the system allows it: one page fault per 2 MiB instead of per 4 KiB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline void adviseHugePages(void* data, size_t bytes) {
    constexpr size_t kHugePage = size_t{2} << 20;
    if (bytes < 2 * kHugePage) return;
    auto start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    auto stop = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
}

// Makes room for `more` entries beyond the current size.
template <typename T, typename Allocator>
void reserveMore(std::vector<T, Allocator>& array, size_t more) {
    if (array.capacity() - array.size() >= more) return;
    array.reserve(array.size() + more);
    adviseHugePages(array.data(), array.capacity() * sizeof(T));
}
