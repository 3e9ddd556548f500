// One index per distinct position: corners with equal coordinates, −0
// equal to 0, share a position, so that a format which repeats every
// corner of every triangle (STL) still shows which corners meet. An open
// hash table of indices into the positions already staged, kept at most
// half full, grown by doubling: four to eight bytes per distinct position,
// released when the load ends.
#pragma once

#include "formats/mesh_staging.h"

#include <cstdint>
#include <vector>

class PositionMerger {
public:
    explicit PositionMerger(ChunkedArray<Vertex>& positions) : positions_(positions) {}

    // The index of `v` among the positions, appended when it is new; -1
    // when it is new and the positions already hold kMostIndexed.
    int32_t indexOf(const Vertex& v);

    // A hint that indexOf will be asked for these next: their slots, and
    // the positions the slots hold, are fetched into the cache together
    // rather than one miss after another. Changes nothing else.
    void prefetch(const Vertex* v, size_t count) const;

private:
    void grow();

    ChunkedArray<Vertex>& positions_;
    std::vector<int32_t> slots_; // -1 for an empty slot
    size_t mask_ = 0;
};
