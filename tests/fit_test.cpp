// The fit that stands a model upright at the catalogue models' size: its
// exact numbers, the half turn, and the positions it leaves out.

#include "import/import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Face triangle(int32_t a, int32_t b, int32_t c) { return Face{{a, b, c}, {0, 0, 0}}; }

VertexArray fitted(VertexArray vertices, const FaceArray& faces) {
    applyFit(computeFit(vertices, faces), vertices);
    return vertices;
}

void expectSameBits(const Vertex& actual, const Vertex& expected, size_t index) {
    EXPECT_EQ(std::signbit(actual.x), std::signbit(expected.x)) << index;
    EXPECT_EQ(actual.x, expected.x) << index;
    EXPECT_EQ(actual.y, expected.y) << index;
    EXPECT_EQ(actual.z, expected.z) << index;
}

} // namespace

TEST(Fit, AnOctahedronAroundTenTwentyThirtyIsCentredHalvedAndTurned) {
    // Radius 3 about (10, 20, 30): scale exactly 0.5. +y up becomes −y, the
    // front (+z) turns towards the eye (−z); x stays.
    const VertexArray in = {{13, 20, 30}, {7, 20, 30}, {10, 23, 30}, {10, 17, 30}, {10, 20, 33},
                                    {10, 20, 27}, {1000, 0, 0}};
    const FaceArray faces = {triangle(0, 2, 4), triangle(1, 3, 5)}; // the last position is never used
    const Fit fit = computeFit(in, faces);
    EXPECT_EQ(fit.cx, 10.0);
    EXPECT_EQ(fit.cy, 20.0);
    EXPECT_EQ(fit.cz, 30.0);
    EXPECT_EQ(fit.scale, 0.5);
    const VertexArray out = fitted(in, faces);
    const Vertex expected[] = {{1.5f, -0.0f, -0.0f}, {-1.5f, -0.0f, -0.0f}, {0.0f, -1.5f, -0.0f},
                               {0.0f, 1.5f, -0.0f},  {0.0f, -0.0f, -1.5f}, {0.0f, -0.0f, 1.5f},
                               {495.0f, 10.0f, 15.0f}};
    for (size_t k = 0; k < out.size(); ++k) expectSameBits(out[k], expected[k], k);
}

TEST(Fit, EachProductIsRoundedOnceFromDouble) {
    // Expected values worked out apart from this code, in double with one
    // rounding to float; rounding (x − cx) to float first gives others.
    const VertexArray in = {{0.1f, 0.2f, 0.3f}, {1.7f, -0.4f, 2.2f}, {-0.9f, 3.1f, 0.5f}};
    const VertexArray out = fitted(in, {triangle(0, 1, 2)});
    const Vertex expected[] = {{-0x1.838c74p-3f, 0x1.736696p-1f, 0x1.32cf2ep-1f},
                               {0x1.a3d824p-1f, 0x1.1a9666p+0f, -0x1.32cf2ep-1f},
                               {-0x1.a3d824p-1f, -0x1.1a9666p+0f, 0x1.e46f8ep-2f}};
    for (size_t k = 0; k < out.size(); ++k) expectSameBits(out[k], expected[k], k);
}

TEST(Fit, OnlyFinitePositionsThatFacesUseCount) {
    struct Case {
        const char* name;
        VertexArray vertices;
        FaceArray faces;
        Fit expected;
    };
    const Case cases[] = {
        {"a point alone: radius 0, scale 1", {{5, 5, 5}}, {triangle(0, 0, 0)}, {5, 5, 5, 1}},
        {"no face", {{5, 5, 5}}, {}, {0, 0, 0, 1}},
        {"indices past the end and negative are skipped",
         {{0, 0, 0}, {2, 0, 0}},
         {triangle(0, 1, 7), triangle(-1, 0, 1)},
         {1, 0, 0, 1.5}},
        {"infinite and NaN positions are skipped",
         {{0, 0, 0}, {0, 4, 0}, {kInf, 0, 0}, {0, kNaN, 0}},
         {triangle(0, 1, 2), triangle(0, 1, 3)},
         {0, 2, 0, 0.75}},
        {"only non-finite positions: nothing to fit", {{kInf, 0, 0}}, {triangle(0, 0, 0)}, {0, 0, 0, 1}},
        {"positions near float's limit: the squares are taken in double",
         {{-3e38f, -3e38f, -3e38f}, {3e38f, 3e38f, 3e38f}},
         {triangle(0, 1, 1)},
         {0, 0, 0, 1.5 / std::sqrt(3 * double(3e38f) * double(3e38f))}},
    };
    for (const Case& c : cases) {
        const Fit fit = computeFit(c.vertices, c.faces);
        EXPECT_EQ(fit.cx, c.expected.cx) << c.name;
        EXPECT_EQ(fit.cy, c.expected.cy) << c.name;
        EXPECT_EQ(fit.cz, c.expected.cz) << c.name;
        EXPECT_DOUBLE_EQ(fit.scale, c.expected.scale) << c.name;
    }
}

TEST(Fit, EveryUsedPositionEndsWithinOneAndAHalfOfTheOrigin) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> offset(-1e6f, 1e6f), size(1e-4f, 1e5f), unit(-1.0f, 1.0f);
    for (int model = 0; model < 200; ++model) {
        const float cx = offset(random), cy = offset(random), cz = offset(random), s = size(random);
        VertexArray vertices;
        FaceArray faces;
        for (int k = 0; k < 30; ++k) vertices.push_back({cx + s * unit(random), cy + s * unit(random), cz + s * unit(random)});
        for (int32_t k = 0; k + 2 < 30; k += 3) faces.push_back(triangle(k, k + 1, k + 2));
        float farthest = 0;
        for (const Vertex& v : fitted(vertices, faces))
            farthest = std::max(farthest, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
        EXPECT_LE(farthest, 1.5f * (1 + 1e-6f)) << model;
        EXPECT_GE(farthest, 1.5f * (1 - 1e-6f)) << model;
    }
}

// A model of millions of faces is marked on several threads: a position
// that only the last faces of a part use, or only the very last face, must
// count as it does when one thread marks them all.
TEST(Fit, APositionUsedOnlyAtTheEndOfALargeModelCounts) {
    const size_t faceCount = size_t{5} << 20;
    VertexArray vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-40, 0, 0}, {0, 0, 90}, {500, 500, 500}};
    FaceArray faces(faceCount, triangle(0, 1, 2));
    faces[faceCount / 2 - 1] = triangle(0, 1, 3); // the last face of a first half
    faces.back() = triangle(0, 1, 4);
    const Fit fit = computeFit(vertices, faces); // position 5 is used by no face
    EXPECT_EQ(fit.cx, (-40.0 + 1.0) / 2);
    EXPECT_EQ(fit.cy, 0.5);
    EXPECT_EQ(fit.cz, 45.0);
    const double dx = -40.0 - fit.cx, dz = 0.0 - fit.cz;
    EXPECT_EQ(fit.scale, 1.5 / std::sqrt(dx * dx + 0.5 * 0.5 + dz * dz));
}
