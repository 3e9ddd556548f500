/*
 * Draws small triangles into the global frame and depth buffers and reads pixels back to check
 * projection, face selection, texture lookup and depth handling. The fixture puts the shared
 * scene, camera and buffers into a known state before each test. Some tests fill the scene and
 * call drawMesh, which projects the faces and picks those to draw; others hand screen points
 * straight to drawTriangle. Texels are coloured by their position, so a pixel shows which column
 * and row were looked up.
 */
#include "render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// A texture whose texel at column c, row r has colour (c, r, 7), so a pixel
// tells which texel it was given.
void useCoordinateTexture(int32_t width, int32_t height) {
    scene.texture.width = width;
    scene.texture.height = height;
    scene.texture.pixels.clear();
    // Rows are the outer loop, so texel (c, r) lands at index r * width + c. Past 256 columns or
    // rows uint8_t wraps and colours repeat.
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) scene.texture.pixels.push_back(Rgb{uint8_t(c), uint8_t(r), 7});
}

int countWritten() {
    int written = 0;
    for (float d : depthBuffer) written += d != kDepthClear;
    return written;
}

// No bounds check: x and y must lie inside the frame.
Rgb pixelAt(int x, int y) { return frameBuffer[size_t(y * kFrameWidth + x)]; }
float depthAt(int x, int y) { return depthBuffer[size_t(y * kFrameWidth + x)]; }

// Equal coordinates at the three corners leave interpolation and the pull toward the mean nothing
// to change, so apart from rounding one texel is expected over the whole triangle.
void fill(ScreenPoint a, ScreenPoint b, ScreenPoint c, TexCoord t, float depth = 5.0f) {
    drawTriangle(a, b, c, t, t, t, depth);
}

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        resetScene();
        // Has to follow resetScene, which empties the texels.
        useCoordinateTexture(4, 4);
        clearBuffers();
        camera = CameraState{0.0f, 0.0f, 5.0f};
    }
};

} // namespace

TEST_F(Render, ProjectionPinsTheArithmetic) {
    struct Case {
        float yaw, pitch;
        Vertex vertex;
        ScreenPoint expected;
    };
    const float pi = std::numbers::pi_v<float>;
    // First row: 128 + 200 * 1 / (0 + 5) = 168. With yaw 0.5 the same point turns to x = 0.878, z
    // = -0.479, giving 128 + 175.5 / 4.521 = 166.8, cut to 166.
    const Case cases[] = {
        {0, 0, {1, 0, 0}, {168, 128}},   {0, 0, {0, 1, 0}, {128, 168}},    {0, 0, {0, 0, 0}, {128, 128}},
        {pi, 0, {1, 0, 0}, {88, 128}},   {0.5f, 0, {1, 0, 0}, {166, 128}}, {0.5f, 0, {0, 0, 1}, {144, 128}},
        {0.5f, 0, {0, 0, -1}, {104, 128}}, {0, 0.5f, {0, 1, 0}, {128, 160}}, {0, 0.5f, {0, 0, 1}, {128, 111}},
        {0, 0.5f, {0, 0, -1}, {128, 151}},
        {0, 0, {-3.21f, 0, 0}, {0, 128}}, // -0.4 truncates toward zero
        {0, 0, {0, 0, -10}, {128, 128}},  // behind the eye: same formulas
        {0, 0, {1, 1, -10}, {88, 88}},    // mirrored through the centre
    };
    for (const Case& c : cases) {
        ProjectedVertex p = projectVertex(c.vertex, CameraState{c.yaw, c.pitch, 5.0f});
        EXPECT_TRUE(p.fitsInt32);
        EXPECT_EQ(p.point.x, c.expected.x) << c.yaw << " " << c.pitch << " " << c.vertex.x;
        EXPECT_EQ(p.point.y, c.expected.y) << c.yaw << " " << c.pitch << " " << c.vertex.y;
    }
    EXPECT_EQ(projectVertex({0, 0, 0}, CameraState{0, 0, 5}).z, 5.0f);
    EXPECT_FALSE(projectVertex({1, 0, -5}, CameraState{0, 0, 5}).fitsInt32); // on the eye plane
    EXPECT_FALSE(projectVertex({0, 0, -5}, CameraState{0, 0, 5}).fitsInt32); // 0 / 0
    EXPECT_FALSE(projectVertex({1e9f, 0, 0}, CameraState{0, 0, 5}).fitsInt32); // beyond int32
}

TEST_F(Render, OnlyCounterClockwiseTrianglesAreDrawn) {
    scene.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    scene.texCoords = {{0, 0}};
    scene.faces = {{{0, 1, 2}, {0, 0, 0}}}; // area +1600 in the image: facing away
    drawMesh();
    EXPECT_EQ(countWritten(), 0);

    scene.faces = {{{0, 2, 1}, {0, 0, 0}}}; // area -1600
    drawMesh();
    EXPECT_GT(countWritten(), 0);
    EXPECT_EQ(depthAt(130, 130), 5.0f);

    // Without this clear, pixels left by the draw above could satisfy the count below.
    clearBuffers();
    scene.faces = {{{0, 1, 2}, {0, 0, 0}}};
    camera.yaw = std::numbers::pi_v<float>; // seen from behind, the winding flips
    drawMesh();
    EXPECT_GT(countWritten(), 0);
    // Half a turn mirrors x, so the corner at x = 1 lands on column 88 and the triangle lies left
    // of the centre.
    EXPECT_EQ(pixelAt(100, 130), (Rgb{0, 3, 7}));
}

TEST_F(Render, FacesNamingMissingEntriesAreSkipped) {
    // In the order 0, 1, 2 these wind to -1600, the drawn side, so an empty image can only be due
    // to the bad index.
    scene.vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    scene.texCoords = {{0, 0}};
    const int32_t bad[] = {-1, 3, INT32_MAX, INT32_MIN};
    for (int32_t index : bad) {
        scene.faces = {{{0, 1, index}, {0, 0, 0}}, {{0, 1, 2}, {0, index, 0}}};
        drawMesh();
        EXPECT_EQ(countWritten(), 0) << index;
    }
    scene.texture = TextureImage{}; // no texel at all
    scene.faces = {{{0, 1, 2}, {0, 0, 0}}};
    drawMesh();
    EXPECT_EQ(countWritten(), 0);
}

TEST_F(Render, EmptySceneLeavesClearedBuffers) {
    drawMesh();
    EXPECT_EQ(countWritten(), 0);
    for (Rgb p : frameBuffer) ASSERT_EQ(p, (Rgb{0, 0, 0}));
}

TEST_F(Render, WeightsThatSumBelowOneReachTheNeighbouringColumn) {
    // u = 1 stands for column 3, but where the three float weights sum to just under 1, u * 3
    // falls below 3 and truncates to 2. Pixel (1, 1) is the one place where that is expected.
    fill({0, 0}, {0, 2}, {12, 0}, {1, 1});
    int covered = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 13; ++x) {
            if (depthAt(x, y) == kDepthClear) continue;
            ++covered;
            Rgb expected = (x == 1 && y == 1) ? Rgb{2, 0, 7} : Rgb{3, 0, 7};
            EXPECT_EQ(pixelAt(x, y), expected) << x << "," << y;
        }
    // Edges count as inside: x + 6y <= 12 holds for 13, 7 and 1 pixels in rows 0 to 2.
    EXPECT_EQ(covered, 21);
}

TEST_F(Render, ExactCoordinatesAndThePull) {
    fill({0, 0}, {0, 20}, {20, 0}, {0, 0});
    for (int y = 0; y <= 20; ++y)
        for (int x = 0; x + y <= 20; ++x) ASSERT_EQ(pixelAt(x, y), (Rgb{0, 3, 7})) << x << "," << y;

    // The corner carrying v = 0 is pulled to v = 0.01 by the mean 0.5: row 2, not 3.
    clearBuffers();
    drawTriangle({100, 100}, {100, 140}, {140, 100}, {0, 0}, {0, 0.75f}, {0, 0.75f}, 5.0f);
    EXPECT_EQ(pixelAt(100, 100), (Rgb{0, 2, 7}));
}

TEST_F(Render, CoordinatesOutsideTheTextureClampToItsBorder) {
    struct Case {
        TexCoord t;
        Rgb expected;
    };
    const float nan = std::nanf("");
    // v runs upwards and is scaled by height - 1: 0.5 gives (1 - 0.5) * 3 = 1.5, row 1, and 9
    // clamps to row 0. Values such as 1e30 and NaN have no int32 form, so they must be dealt with
    // before the conversion to an index.
    const Case cases[] = {
        {{-3.0f, 0.5f}, {0, 1, 7}},  {{7.5f, 0.5f}, {3, 1, 7}},  {{0.5f, 9.0f}, {1, 0, 7}},
        {{0.5f, -9.0f}, {1, 3, 7}},  {{1e30f, -1e30f}, {3, 3, 7}}, {{-1e30f, 1e30f}, {0, 0, 7}},
        {{nan, nan}, {0, 0, 7}},
    };
    for (const Case& c : cases) {
        clearBuffers();
        fill({10, 10}, {10, 30}, {30, 10}, c.t);
        EXPECT_EQ(pixelAt(12, 12), c.expected) << c.t.u << "," << c.t.v;
    }
}

TEST_F(Render, EqualDepthKeepsTheFirstTriangle) {
    // Two halves of a square share the diagonal x + y = 60.
    auto drawPair = [](bool firstIsLeft) {
        clearBuffers();
        ScreenPoint a{10, 10}, b{50, 10}, c{10, 50}, d{50, 50};
        if (firstIsLeft) {
            // This winds to +1600 while other tests pass negative windings; drawTriangle is
            // expected to draw both, as the choice by winding belongs to drawMesh.
            fill(a, b, c, {0, 0});
            fill(b, d, c, {0.5f, 1});
        } else {
            fill(b, d, c, {0.5f, 1});
            fill(a, b, c, {0, 0});
        }
    };
    // Both orders pass only if a pixel is replaced by a strictly smaller depth, not by an equal
    // one.
    drawPair(true);
    for (int x = 10; x <= 50; ++x) ASSERT_EQ(pixelAt(x, 60 - x), (Rgb{0, 3, 7})) << x;
    drawPair(false);
    for (int x = 10; x <= 50; ++x) ASSERT_EQ(pixelAt(x, 60 - x), (Rgb{1, 0, 7})) << x;

    fill({0, 0}, {0, 255}, {255, 0}, {0, 0}, 4.0f); // nearer wins
    EXPECT_EQ(depthAt(20, 20), 4.0f);
}

TEST_F(Render, OnlyTheOnImagePartIsVisited) {
    fill({-50, 10}, {-50, 70}, {10, 10}, {0, 0});
    int written = countWritten();
    int expected = 0;
    // The condition reduces to x + y <= 20: 11 pixels in column 0 down to 1 in column 10, 66
    // together.
    for (int y = 10; y <= 70; ++y)
        for (int x = 0; x <= 10; ++x) expected += (x + 50) * 60 + (y - 10) * 60 <= 60 * 60;
    EXPECT_EQ(written, expected);

    clearBuffers();
    fill({-100, -100}, {-100, -10}, {-10, -100}, {0, 0}); // wholly off the image
    fill({300, 10}, {400, 10}, {300, 90}, {0, 0});
    fill({10, 10}, {20, 20}, {30, 30}, {0, 0}); // no area
    EXPECT_EQ(countWritten(), 0);

    fill({-1000, -1000}, {-1000, 5000}, {5000, -1000}, {0, 0}); // covers the whole frame
    EXPECT_EQ(countWritten(), kFramePixels);
}

TEST_F(Render, TrianglesBeyondInt32ArithmeticAreSkippedWhole) {
    // Winding overflows.
    fill({-2000000000, 0}, {2000000000, 0}, {0, 2000000000}, {0, 0});
    // Winding fits, but edge values inside the clamped box would not.
    fill({0, 0}, {-2147483600, 0}, {255, 1}, {0, 0});
    // The same corners with the other winding, +2147483600, which is 47 below INT32_MAX; the x
    // distance 255 + 2147483600 is already beyond it.
    fill({0, 0}, {255, 1}, {-2147483600, 0}, {0, 0});
    EXPECT_EQ(countWritten(), 0);

    // Through drawMesh: corners far outside, at the eye plane, or behind it.
    scene.vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, -5}, {3e8f, 0, 0}, {0, 0, -10}, {-1, 0, -4.999f}};
    scene.texCoords = {{0, 0}};
    // Vertex 2 has depth 0, vertex 3 projects to about 1.2e10, vertex 4 has depth -5, and vertex 5
    // at depth 0.001 lands near x = -200000, which still fits int32.
    scene.faces = {{{0, 1, 2}, {0, 0, 0}}, {{0, 1, 3}, {0, 0, 0}}, {{5, 4, 1}, {0, 0, 0}}, {{4, 5, 0}, {0, 0, 0}}};
    drawMesh();
    SUCCEED(); // what matters here is that the sanitizers stay silent
}
