// The one texture softview-open draws with: every material's texture and
// the shades in one atlas, sampled by the unchanged rasterizer.

#include "import/import.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

TextureImage flat(int32_t width, int32_t height, Rgb colour) {
    return TextureImage{width, height, std::vector<Rgb>(size_t(width) * size_t(height), colour)};
}

Rgb placeColour(size_t texture) { return Rgb{uint8_t(10 + texture), 200, uint8_t(50 + 3 * texture)}; }
Rgb shadeColour(size_t shade) { return Rgb{77, uint8_t(shade), 1}; }

TexCoord randomCoord(std::mt19937& random) {
    // Mostly inside, often outside, sometimes not a number at all.
    std::uniform_real_distribution<float> usual(-0.5f, 1.5f);
    std::uniform_int_distribution<int> kind(0, 19);
    auto one = [&]() {
        switch (kind(random)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -3e38f;
        case 3: return 0.0f;
        case 4: return 1.0f;
        default: return usual(random);
        }
    };
    return TexCoord{one(), one()};
}

ScreenPoint randomPoint(std::mt19937& random) {
    std::uniform_int_distribution<int32_t> position(-40, 295);
    return ScreenPoint{position(random), position(random)};
}

// Draws one triangle with the rasterizer; every pixel it wrote must be `expected`.
void expectEveryPixel(const TexCoord (&t)[3], Rgb expected, std::mt19937& random, const char* what) {
    clearBuffers();
    drawTriangle(randomPoint(random), randomPoint(random), randomPoint(random), t[0], t[1], t[2], 1.0f);
    for (size_t p = 0; p < frameBuffer.size(); ++p) {
        if (depthBuffer[p] == kDepthClear) continue;
        ASSERT_EQ(frameBuffer[p], expected) << what << " at pixel " << p << ", coordinates (" << t[0].u << ", "
                                            << t[0].v << ") (" << t[1].u << ", " << t[1].v << ") (" << t[2].u
                                            << ", " << t[2].v << ")";
    }
}

} // namespace

TEST(Atlas, NoSampleLeavesItsMaterialsPlace) {
    // Each texture is one flat colour, so its border repeats the same
    // colour; anything else under a triangle came from a neighbour or the
    // empty space between places.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {1, 37}, {53, 1}, {2, 2},  {64, 64},
                                                            {3, 200}, {200, 3}, {17, 9}, {128, 32}};
    std::vector<TextureImage> textures;
    for (size_t i = 0; i < sizes.size(); ++i) textures.push_back(flat(sizes[i].first, sizes[i].second, placeColour(i)));
    std::vector<Rgb> shades;
    for (size_t k = 0; k < 150; ++k) shades.push_back(shadeColour(k));
    const Atlas atlas = buildAtlas(textures, shades);
    ASSERT_EQ(atlas.places.size(), sizes.size());
    scene.texture = atlas.image;

    std::mt19937 random(2024);
    for (int round = 0; round < 3000; ++round) {
        const size_t i = size_t(round) % sizes.size();
        TexCoord t[3];
        for (TexCoord& c : t) c = atlasCoord(randomCoord(random), atlas.places[i], atlas);
        expectEveryPixel(t, placeColour(i), random, "texture");
        if (HasFatalFailure()) return;
    }
    for (size_t k = 0; k < shades.size(); ++k) {
        const TexCoord c = shadeCoord(k, atlas);
        expectEveryPixel({c, c, c}, shadeColour(k), random, "shade");
        if (HasFatalFailure()) return;
    }
}

TEST(Atlas, ATexturedQuadLooksTheSameFromTheAtlasAsFromItsOwnTexture) {
    // A texture of all-different texels drawn over the whole frame, once on
    // its own and once from its place among others: the same texels, save
    // for the odd pixel where a coordinate sits on a texel edge and the
    // rounding of the longer product tips it over.
    TextureImage own{37, 23, {}};
    for (int32_t k = 0; k < own.width * own.height; ++k) own.pixels.push_back(Rgb{uint8_t(k), uint8_t(k >> 8), 9});
    const std::vector<TextureImage> textures = {flat(50, 50, Rgb{1, 1, 1}), own, flat(9, 70, Rgb{2, 2, 2})};
    const Atlas atlas = buildAtlas(textures, {Rgb{3, 3, 3}});

    const ScreenPoint corners[4] = {{0, 0}, {255, 0}, {255, 255}, {0, 255}};
    const TexCoord coords[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    auto drawQuad = [&](auto mapped) {
        clearBuffers();
        drawTriangle(corners[0], corners[1], corners[2], mapped(coords[0]), mapped(coords[1]), mapped(coords[2]), 1);
        drawTriangle(corners[0], corners[2], corners[3], mapped(coords[0]), mapped(coords[2]), mapped(coords[3]), 1);
        return frameBuffer;
    };
    scene.texture = own;
    const FrameBuffer alone = drawQuad([](TexCoord c) { return c; });
    scene.texture = atlas.image;
    const FrameBuffer packed = drawQuad([&](TexCoord c) { return atlasCoord(c, atlas.places[1], atlas); });
    size_t differing = 0;
    for (size_t p = 0; p < alone.size(); ++p) differing += alone[p] == packed[p] ? 0 : 1;
    EXPECT_LT(differing, alone.size() / 100);
}

TEST(Atlas, StaysWithinTheTexelCapAndSideByHalvingTheLargest) {
    const std::vector<TextureImage> textures = {flat(kMaxAtlasSide + 1, 3, Rgb{5, 5, 5}), flat(4, 4, Rgb{6, 6, 6})};
    const Atlas atlas = buildAtlas(textures, {});
    EXPECT_LE(atlas.image.width, kMaxAtlasSide);
    EXPECT_LE(int64_t{atlas.image.width} * atlas.image.height, kMaxTextureTexels);
    EXPECT_EQ(atlas.reduced, std::vector<size_t>{0});
    EXPECT_EQ(atlas.places[0].width, (kMaxAtlasSide + 2) / 2);
    EXPECT_EQ(atlas.places[0].height, 2);
    EXPECT_EQ(atlas.places[1].width, 4);
}

TEST(Shading, NoShadeIsBlackWhateverTheColourOrTheFace) {
    const Diffuse colours[] = {{0, 0, 0}, kDefaultDiffuse, {1, 0, 0}, {1, 1, 1}, {-5, 2, std::nanf("")}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vertex faces[][3] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},    // facing away from the eye
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},    // facing the eye
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},    // no area
        {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}},  // not finite
        {{0, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}},
    };
    for (const Diffuse& colour : colours)
        for (const auto& f : faces) {
            const Rgb shade = shadeFace(f[0], f[1], f[2], colour);
            EXPECT_GT(shade.r + shade.g + shade.b, 0) << colour.r << " " << colour.g << " " << colour.b;
        }
}

TEST(Shading, FacesTurnedTowardsTheUpperLeftFrontAreBrighter) {
    // View space: up is −y, left is −x, the eye's side is −z. Each pair is
    // one face wound both ways, so only the normal differs.
    struct Pair {
        const char* towards;
        Vertex a, b, c; // counter-clockwise seen from the side named
    };
    const Pair pairs[] = {
        {"front", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {"top", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {"left", {0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"upper left front", {-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    };
    auto brightness = [](Rgb c) { return int(c.r) + c.g + c.b; };
    for (const Pair& p : pairs) {
        const int towards = brightness(shadeFace(p.a, p.b, p.c, kDefaultDiffuse));
        const int away = brightness(shadeFace(p.a, p.c, p.b, kDefaultDiffuse));
        EXPECT_GT(towards, away) << p.towards;
    }
    // The three faces of a box seen from that corner come out different.
    const int front = brightness(shadeFace(pairs[0].a, pairs[0].b, pairs[0].c, kDefaultDiffuse));
    const int top = brightness(shadeFace(pairs[1].a, pairs[1].b, pairs[1].c, kDefaultDiffuse));
    const int left = brightness(shadeFace(pairs[2].a, pairs[2].b, pairs[2].c, kDefaultDiffuse));
    EXPECT_GT(front, top);
    EXPECT_GT(top, left);
    // The colour carries through: a red material stays red.
    const Rgb red = shadeFace(pairs[0].a, pairs[0].b, pairs[0].c, {1, 0, 0});
    EXPECT_GT(red.r, 4 * red.g);
    EXPECT_EQ(red.g, red.b);
}
