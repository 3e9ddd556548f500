/*
 * Lists a tile's pixels by owner in two passes: the first notes whole-pixel runs and split pixels
 * in row order while counting per owner, the second writes the entries. On return, each owner's
 * listEnd stands one past its last entry in `won`.
 */
#include "picture/owner_lists.h"

void listOwnersPlain(const uint32_t* ownerPlanes, int32_t width, int32_t height, size_t owners, uint32_t* listEnd,
                     uint32_t* won, HeldPixels* held) {
    const size_t found = noteByOwner(owners, listEnd, held, [&](auto&& takeRun, auto&& take) {
        for (int32_t y = 0; y < height; ++y) {
            RowRuns runs(takeRun);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t place = uint32_t(y * kTileSize + x);
                const uint32_t owner = ownerPlanes[place];
                if (owner == ownerPlanes[kPlaneStride + place] && owner == ownerPlanes[2 * kPlaneStride + place] &&
                    owner == ownerPlanes[3 * kPlaneStride + place]) {
                    runs.extend(owner, place, 1);
                    continue;
                }
                // Ended before the split pixel is noted, so each owner's entries stay in row
                // order.
                runs.end();
                forEachHeld(ownerPlanes, place, take);
            }
            runs.end();
        }
    });
    for (size_t k = 0; k < found; ++k) {
        uint32_t first, count;
        entriesOf(held[k], first, count);
        uint32_t* const out = won + listEnd[held[k].owner];
        // Steps by 16 because the place sits above four sample bits.
        for (uint32_t i = 0; i < count; ++i) out[i] = first + (i << 4);
        listEnd[held[k].owner] += count;
    }
}
