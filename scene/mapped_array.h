// The storage of the scene's big arrays. An array of a megabyte or more
// lives in a mapping of its own, aligned to a huge page, so that a finished
// load can move its staged pages into it instead of copying them: the
// records are written once, and their memory is cleared by the system once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

constexpr size_t kPageBytes = 4096;
constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr size_t kMappedFromBytes = size_t{1} << 20; // smaller arrays come from the heap

inline size_t roundUpToPage(size_t bytes) { return (bytes + kPageBytes - 1) & ~(kPageBytes - 1); }

// A mapping of `bytes` (rounded up to whole pages) at a huge-page boundary,
// advised to use huge pages; throws std::bad_alloc when there is no room.
void* mapAligned(size_t bytes);
void unmapAligned(void* data, size_t bytes);

// While set, a std::vector of MappedAllocator grows by resize() without
// writing the new elements: they are already there, moved in as pages.
// Only the staging arrays set it, around one resize.
inline thread_local bool elementsAlreadyInPlace = false;

template <typename T>
struct MappedAllocator {
    using value_type = T;

    MappedAllocator() = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedFromBytes) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(mapAligned(bytes));
    }
    void deallocate(T* data, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedFromBytes)
            ::operator delete(data);
        else
            unmapAligned(data, bytes);
    }

    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    void construct(U* at) {
        if (!elementsAlreadyInPlace) ::new (static_cast<void*>(at)) U();
    }

    template <typename U>
    bool operator==(const MappedAllocator<U>&) const {
        return true;
    }
};

template <typename T>
using MappedArray = std::vector<T, MappedAllocator<T>>;

// Gives the array's memory back. `array = {}` would not: it picks the
// initializer-list assignment, which empties the array and keeps its room.
template <typename Array>
void freeArray(Array& array) {
    Array().swap(array);
}

// Gives the pages of [data, data + bytes) back to the system, keeping the
// mapping; only whole pages inside the span go. They read as zeros after.
void releasePages(void* data, size_t bytes);

// The same for elements [from, to) of an array in a mapping of its own,
// for a reader that will not look at them again; an array on the heap
// keeps them until it is freed. Everything before `to` must be done with:
// the page that holds element `from` goes back whole.
template <typename T>
void releaseElements(MappedArray<T>& array, size_t from, size_t to) {
    if (array.capacity() * sizeof(T) < kMappedFromBytes || to <= from) return;
    const size_t start = (from * sizeof(T)) & ~(kPageBytes - 1); // the mapping starts on a page
    releasePages(reinterpret_cast<char*>(array.data()) + start, std::min(to, array.capacity()) * sizeof(T) - start);
}
