// One index per distinct position: corners with equal coordinates, −0
// equal to 0, share a position, so that a format which repeats every
// corner of every triangle (STL) still shows which corners meet. An open
// hash table whose slots hold a position's coordinates beside its index,
// so that a look-up touches one slot rather than a slot and then the
// position it names; kept at most half full, grown by doubling: 32 to 64
// bytes per distinct position, released when the load ends.
#pragma once

#include "formats/mesh_staging.h"

#include <cstdint>
#include <vector>

class PositionMerger {
public:
    explicit PositionMerger(ChunkedArray<Vertex>& positions) : positions_(positions) {}

    // Room for `count` positions without growing, for a reader that knows
    // from the file's size about how many corners will come. Changes no index.
    void expect(size_t count);

    // The index of `v` among the positions, appended when it is new; -1
    // when it is new and the positions already hold kMostIndexed.
    int32_t indexOf(const Vertex& v);

    // A hint that indexOf will be asked for these next: their slots are
    // fetched into the cache together rather than one miss after another.
    // Changes nothing else.
    void prefetch(const Vertex* v, size_t count) const;

private:
    struct Slot {
        uint32_t x, y, z; // the coordinates' bits, −0 as 0
        int32_t index;    // -1 for an empty slot
    };

    void grow(size_t size);

    ChunkedArray<Vertex>& positions_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};
