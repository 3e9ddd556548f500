// The certificate that lets the vector shading skip the texel footprint of
// a whole triangle: wherever it says the image is magnified throughout,
// every pixel centre of the triangle's box must have a footprint of at most
// one as the plain shading computes it, and it must say so often enough,
// close enough to one, to be worth having.

#include "picture/shading.h"
#include "picture/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

struct Case {
    ScreenCorner corner[3];
    float u[3], v[3];
    int32_t width, height; // of the texture's image
};

// Triangles in and around a tile, from large to slivers, with their
// corners' depths up to a hundredfold apart, and coordinates spread so that
// the footprints fall on either side of one texel a pixel.
Case randomCase(std::mt19937& random) {
    std::uniform_real_distribution<float> place(-40.0f, 110.0f), unit(0.0f, 1.0f), logDepth(-2.3f, 2.3f);
    std::uniform_real_distribution<float> logScale(-3.0f, 1.0f), offset(-3.0f, 3.0f);
    constexpr int32_t kSizes[][2] = {{37, 21}, {256, 256}, {1024, 512}, {1, 1}};
    Case c{};
    for (auto& corner : c.corner) corner = {place(random), place(random), std::exp(logDepth(random))};
    if (random() % 4 == 0) { // a sliver: the third corner close to the first edge
        const float t = unit(random);
        c.corner[2].x = c.corner[0].x + t * (c.corner[1].x - c.corner[0].x) + 0.3f * unit(random);
        c.corner[2].y = c.corner[0].y + t * (c.corner[1].y - c.corner[0].y) + 0.3f * unit(random);
    }
    const auto& size = kSizes[random() % 4];
    c.width = size[0];
    c.height = size[1];
    // About a texel a pixel, give or take a factor of twenty.
    const float scale = std::exp(logScale(random)) / float(std::max(size[0], size[1]));
    const float u0 = offset(random), v0 = offset(random);
    for (int k = 0; k < 3; ++k) {
        c.u[k] = u0 + scale * (unit(random) * 100.0f);
        c.v[k] = v0 + scale * (unit(random) * 100.0f);
    }
    return c;
}

TEST(PictureFootprint, AMagnifiedTriangleIsMagnifiedAtEveryPixelCentreOfItsBox) {
    std::mt19937 random(20270105);
    constexpr int32_t kTileX = 64, kTileY = 128;
    int certified = 0, certifiedNearOne = 0, magnifiedEverywhere = 0, magnifiedNearOne = 0;
    for (int trial = 0; trial < 10000; ++trial) {
        Case c = randomCase(random);
        for (auto& corner : c.corner) corner.x += float(kTileX), corner.y += float(kTileY);
        TileTriangle t;
        bool back = false;
        if (!setUpTileTriangle(c.corner, kTileX, kTileY, kTileSize, kTileSize, t, back)) continue;
        PictureTexture texture;
        texture.levels = {MipLevel{c.width, c.height, 0}};
        ShadedTriangle r{};
        for (int k = 0; k < 3; ++k) {
            const int from = back && k > 0 ? 3 - k : k; // the tile triangle's corner order
            r.attribute[k].u = c.u[from];
            r.attribute[k].v = c.v[from];
        }
        r.flat = flatAttributes(r.attribute);
        r.texture = &texture;
        r.back = back;

        float mostLod = -HUGE_VALF;
        for (int32_t y = t.y0; y <= t.y1; ++y)
            for (int32_t x = t.x0; x <= t.x1; ++x) {
                const double cx = double(kTileX + x) + 0.5, cy = double(kTileY + y) + 0.5;
                mostLod = std::max(mostLod, interpolateAt(t, r, cx, cy).lod);
            }
        // No footprint above one texel a pixel means a level of detail not above 0.
        magnifiedEverywhere += mostLod <= 0.0f;
        magnifiedNearOne += mostLod <= 0.0f && mostLod > -0.25f; // a footprint's square above 0.7
        if (!magnifiedThroughout(t, r, kTileX, kTileY)) continue;
        ++certified;
        certifiedNearOne += mostLod > -0.25f;
        EXPECT_LE(mostLod, 0.0f) << "trial " << trial;
    }
    // Most triangles magnified throughout are known to be, some of them
    // with a footprint close to one somewhere in the box.
    EXPECT_GT(certified, magnifiedEverywhere * 3 / 4) << "of " << magnifiedEverywhere << " magnified throughout";
    EXPECT_GT(certifiedNearOne, 0) << "of " << magnifiedNearOne << " magnified, close to one";
}

} // namespace
