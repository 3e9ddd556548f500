#include "picture/owner_lists.h"

void resolveRowPlain(const uint32_t* colourPlanes, size_t rowPlace, int32_t width, Rgb* out) {
    for (int32_t i = 0; i < width; ++i) {
        const size_t place = rowPlace + size_t(i);
        const uint32_t mean = meanOfSamples(colourPlanes[place], colourPlanes[kPlaneStride + place],
                                            colourPlanes[2 * kPlaneStride + place], colourPlanes[3 * kPlaneStride + place]);
        out[i] = Rgb{uint8_t(mean >> 16), uint8_t(mean >> 8), uint8_t(mean)};
    }
}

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
