// What the listing stage does at one pixel, for the plain and the vector
// paths alike.
#pragma once

#include "picture/stages.h"

#include <algorithm>
#include <bit>
#include <cstdint>

// Calls take(owner, place << 4 | bits) once for each owner holding samples
// of the pixel at `place`, in the order of their first samples, with the
// bits of the samples it holds.
template <class Take>
inline void forEachHeld(const uint32_t* ownerPlanes, size_t place, Take&& take) {
    const uint32_t owner[4] = {ownerPlanes[place], ownerPlanes[kPlaneStride + place],
                               ownerPlanes[2 * kPlaneStride + place], ownerPlanes[3 * kPlaneStride + place]};
    // The samples not yet handed out; each round takes the first of them
    // and every other sample with its owner.
    uint32_t left = 15u;
    while (left != 0) {
        const uint32_t first = owner[std::countr_zero(left)];
        const uint32_t bits = uint32_t(owner[0] == first) | uint32_t(owner[1] == first) << 1 |
                              uint32_t(owner[2] == first) << 2 | uint32_t(owner[3] == first) << 3;
        if (first != 0) take(first, uint32_t(place) << 4 | bits);
        left &= ~bits;
    }
}

// Neighbouring pixels of a row whose four samples one owner holds, handed
// to takeRun(owner, place, count) as one run when the run ends.
template <class TakeRun>
class RowRuns {
public:
    explicit RowRuns(TakeRun& takeRun) : takeRun_(takeRun) {}

    // `count` pixels from `place`, each held whole by `owner` (0: by none).
    void extend(uint32_t owner, uint32_t place, uint32_t count) {
        if (owner == owner_ && place == place_ + count_) {
            count_ += count;
            return;
        }
        end();
        owner_ = owner;
        place_ = place;
        count_ = count;
    }

    void end() {
        if (owner_ != 0 && count_ != 0) takeRun_(owner_, place_, count_);
        owner_ = 0;
        count_ = 0;
    }

private:
    TakeRun& takeRun_;
    uint32_t owner_ = 0, place_ = 0, count_ = 0;
};

// A counting sort by owner, stable in row order, up to where the entries
// are written out. eachHeld(takeRun, take) visits the tile's pixels in row
// order, calling takeRun(owner, place, count) for `count` neighbouring
// pixels of a row from `place` whose four samples one owner holds, and
// take(owner, entry) as forEachHeld does for the rest. What it finds is
// noted in `held` and each owner's pixels counted; the counts become where
// each owner's run begins. Returns the number of notes, which the caller
// writes out in turn (see entriesOf), each run's cursor ending where the
// run ends.
template <class EachHeld>
inline size_t noteByOwner(size_t owners, uint32_t* listEnd, HeldPixels* held, EachHeld&& eachHeld) {
    std::fill_n(listEnd, owners + 1, 0u);
    size_t found = 0;
    eachHeld(
        [&](uint32_t owner, uint32_t place, uint32_t count) {
            held[found++] = {owner, place, count};
            listEnd[owner] += count;
        },
        [&](uint32_t owner, uint32_t entry) {
            held[found++] = {owner, entry, 0};
            ++listEnd[owner];
        });
    uint32_t begin = 0;
    for (size_t k = 1; k <= owners; ++k) {
        const uint32_t count = listEnd[k];
        listEnd[k] = begin;
        begin += count;
    }
    return found;
}

// The entries a note stands for: first + 16·i for i < count, a run of
// whole pixels (place << 4 | 15, place after place) or one split pixel's
// entry. Without a branch between the two: they come mixed along the
// edges of small triangles.
inline void entriesOf(const HeldPixels& h, uint32_t& first, uint32_t& count) {
    const uint32_t run = 0u - uint32_t(h.count != 0); // all ones for a run
    count = h.count | (~run & 1u);
    first = (h.entry & ~run) | ((h.entry << 4 | 15u) & run);
}
