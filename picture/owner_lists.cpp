#include "picture/owner_lists.h"

void listOwnersPlain(const uint32_t* ownerPlanes, int32_t width, int32_t height, size_t owners, uint32_t* listEnd,
                     uint32_t* won, HeldPixels* held) {
    sortByOwner(owners, listEnd, won, held, [&](auto&& takeRun, auto&& take) {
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
                runs.end();
                forEachHeld(ownerPlanes, place, take);
            }
            runs.end();
        }
    });
}
