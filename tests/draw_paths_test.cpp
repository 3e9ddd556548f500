// The vectorised drawMesh paths against the plain one: the same frame and
// depth buffer bit for bit, over generated triangles, hand-picked edge cases
// and the catalogue models; the per-frame vertex projection against
// projectVertex; and no allocation while a frame is drawn.

#include "render/draw_vector.h"
#include "render/int32_checks.h"
#include "render/render.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

// Counting allocator: every operator new of the program passes here, and is
// counted while `countAllocations` is set. While `guardAllocations` is set,
// each block instead ends exactly where an inaccessible page begins, so that
// a read past it stops the test. The sanitizer cannot stand in for that: it
// does not see the vector path's gathers. Such a block starts wherever its
// size puts it, so only arrays of bytes (the test textures' three-byte
// texels) are allocated so.
namespace {
bool countAllocations = false;
bool guardAllocations = false;
long allocationCount = 0;

struct GuardedBlock {
    void* data = nullptr;
    void* mapping = nullptr;
    size_t length = 0;
};
GuardedBlock guardedBlocks[16];

void* allocateGuarded(std::size_t size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t usable = (size + page - 1) / page * page;
    for (GuardedBlock& block : guardedBlocks) {
        if (block.data != nullptr) continue;
        void* mapping = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return nullptr;
        char* guard = static_cast<char*>(mapping) + usable;
        mprotect(guard, page, PROT_NONE);
        block = {guard - size, mapping, usable + page};
        return block.data;
    }
    return nullptr; // no slot free: an ordinary block
}

void* allocate(std::size_t size) {
    if (countAllocations) ++allocationCount;
    if (guardAllocations && size != 0) {
        if (void* p = allocateGuarded(size)) return p;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void release(void* p) {
    for (GuardedBlock& block : guardedBlocks) {
        if (p == nullptr || block.data != p) continue;
        munmap(block.mapping, block.length);
        block = {};
        return;
    }
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (countAllocations) ++allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

const DrawPath startupPath = currentDrawPath(); // before any test chooses one

std::vector<DrawPath> vectorPathsHere() {
    std::vector<DrawPath> paths;
    for (DrawPath path : kDrawPaths)
        if (path != DrawPath::Plain && drawPathAvailable(path)) paths.push_back(path);
    return paths;
}

struct Buffers {
    FrameBuffer frame;
    DepthBuffer depth;
};
// Large: kept out of the stack.
Buffers before, reference;

void save(Buffers& into) {
    into.frame = frameBuffer;
    into.depth = depthBuffer;
}

void restore(const Buffers& from) {
    frameBuffer = from.frame;
    depthBuffer = from.depth;
    markBuffersWritten();
}

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Compares the live buffers with `expected` byte for byte and bit for bit,
// naming the first pixel that differs.
::testing::AssertionResult buffersEqual(const Buffers& expected) {
    if (std::memcmp(expected.frame.data(), frameBuffer.data(), sizeof frameBuffer) == 0 &&
        std::memcmp(expected.depth.data(), depthBuffer.data(), sizeof depthBuffer) == 0)
        return ::testing::AssertionSuccess();
    for (int i = 0; i < kFramePixels; ++i) {
        const Rgb want = expected.frame[size_t(i)], got = frameBuffer[size_t(i)];
        const float wantDepth = expected.depth[size_t(i)], gotDepth = depthBuffer[size_t(i)];
        if (want == got && bitsOf(wantDepth) == bitsOf(gotDepth)) continue;
        return ::testing::AssertionFailure()
               << "first difference at pixel (" << i % kFrameWidth << ", " << i / kFrameWidth << "): plain colour ("
               << int(want.r) << ", " << int(want.g) << ", " << int(want.b) << ") depth " << wantDepth
               << ", this path colour (" << int(got.r) << ", " << int(got.g) << ", " << int(got.b) << ") depth "
               << gotDepth;
    }
    return ::testing::AssertionFailure() << "buffers differ";
}

// Draws the scene with Plain from the current buffers, then with every
// other path available here (every instruction set built in that this
// processor has, not only the one drawMesh picks) from the same buffers,
// and compares.
void expectPathsAgree(const std::string& what) {
    save(before);
    setDrawPath(DrawPath::Plain);
    drawMesh();
    save(reference);
    for (DrawPath path : vectorPathsHere()) {
        restore(before);
        setDrawPath(path);
        drawMesh();
        EXPECT_TRUE(buffersEqual(reference)) << what << ", path " << drawPathName(path);
    }
    setDrawPath(startupPath);
}

int pixelsWritten(const Buffers& from, const Buffers& to) {
    int written = 0;
    for (int y = 0; y < kFrameHeight; ++y) { // a row at a time: cheap in unoptimised builds too
        uint32_t a[kFrameWidth], b[kFrameWidth];
        std::memcpy(a, from.depth.data() + y * kFrameWidth, sizeof a);
        std::memcpy(b, to.depth.data() + y * kFrameWidth, sizeof b);
        for (int x = 0; x < kFrameWidth; ++x) written += a[x] != b[x];
    }
    return written;
}

// A model point that projects to pixel (x, y) at view depth `zView` with the
// camera at yaw 0, pitch 0 and the given distance: aimed at the pixel's
// middle, away from the truncation boundary.
Vertex towardPixel(double x, double y, double zView, double distance) {
    const double sx = x >= 0 ? x + 0.5 : x - 0.5, sy = y >= 0 ? y + 0.5 : y - 0.5;
    return {float((sx - 128.0) / 200.0 * zView), float((sy - 128.0) / 200.0 * zView), float(zView - distance)};
}

TextureImage makeTexture(int32_t width, int32_t height, size_t extraTexels, std::mt19937& rng) {
    TextureImage texture;
    texture.width = width;
    texture.height = height;
    // Built at its final size, so that the array ends at its last texel,
    // right before an inaccessible page.
    guardAllocations = true;
    texture.pixels = std::vector<Rgb>(size_t(width) * size_t(height) + extraTexels);
    guardAllocations = false;
    for (Rgb& texel : texture.pixels) texel = Rgb{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    return texture;
}

class DrawPaths : public ::testing::Test {
protected:
    void SetUp() override {
        resetScene();
        clearBuffers();
        camera = CameraState{0.0f, 0.0f, 5.0f};
    }
    void TearDown() override { setDrawPath(startupPath); }
};

} // namespace

TEST_F(DrawPaths, StartsOnTheFastestAvailablePath) {
    EXPECT_TRUE(drawPathAvailable(DrawPath::Plain));
    EXPECT_TRUE(drawPathAvailable(DrawPath::Portable));
    const std::vector<DrawPath> vector = vectorPathsHere();
    EXPECT_EQ(startupPath, vector.back()); // kDrawPaths runs from the plainest to the widest
    for (DrawPath path : kDrawPaths) {
        setDrawPath(path);
        EXPECT_EQ(currentDrawPath(), drawPathAvailable(path) ? path : startupPath) << drawPathName(path);
        setDrawPath(startupPath);
    }
}

// Each instruction set the vector path is built for is available exactly
// where Highway's own check of the processor says it runs, so that the
// tests here run every one this processor has, not only the widest, and no
// program chooses one it lacks.
TEST_F(DrawPaths, EveryInstructionSetThisProcessorHasIsAvailable) {
    const int64_t highway = hwy::SupportedTargets();
    struct Case {
        DrawPath path;
        int64_t targets;
    };
    const Case cases[] = {{DrawPath::Ssse3, HWY_SSSE3}, {DrawPath::Sse4, HWY_SSE4}, {DrawPath::Avx2, HWY_AVX2},
                          {DrawPath::Avx512, HWY_AVX3}, {DrawPath::Neon, HWY_NEON}};
    EXPECT_TRUE(drawPathAvailable(DrawPath::Portable));
    for (const Case& c : cases)
        EXPECT_EQ(drawPathAvailable(c.path), (highway & c.targets) != 0) << drawPathName(c.path);
}

TEST_F(DrawPaths, VertexProjectionMatchesProjectVertex) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    std::vector<Vertex> vertices = {
        {0, 0, 0},      {1, 0, 0},       {0, 1, -10},    {1, 0, -5},     {0, 0, -5},   {-1, 0, -4.999f},
        {3e8f, 0, 0},   {-3e8f, 5, 1},   {1e38f, 1e38f, 1e38f}, {inf, 0, 0}, {0, -inf, 0}, {nan, 0, 0},
        {0, 0, nan},    {1e-40f, -1e-40f, 0}, {-3.21f, 0, 0}, {0.65f, -0.64f, 0.1f}, {2e7f, 2e7f, 2e7f},
        // Around ±8192 pixels from the first camera, where kNearOrigin ends.
        {201.6f, 0, 0}, {201.625f, 0, 0}, {0, 201.6f, 0}, {0, 201.65f, 0}, {-208.0f, 0, 0}, {0, -208.05f, 0},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> near(-3.0f, 3.0f), wide(-1e6f, 1e6f);
    for (int i = 0; i < 2000; ++i) vertices.push_back({near(rng), near(rng), i % 5 == 0 ? wide(rng) : near(rng)});
    vertices.push_back({0.5f, 0.5f, 0.5f}); // a count that is not a multiple of any vector width

    const CameraState cameras[] = {{0, 0, 5}, {0.6f, 0.4f, 3}, {3.1f, -1.2f, 8}, {-2.0f, 2.9f, 0.5f}, {1, 1, -2}};
    ScreenVertices projected;
    projected.packed.resize(vertices.size());
    projected.z.resize(vertices.size());
    for (DrawPath path : vectorPathsHere()) {
        for (const CameraState& cam : cameras) {
            const ViewRotation view = makeViewRotation(cam);
            vectorProjection(path)(vertices.data(), vertices.size(), view, projected);
            for (size_t i = 0; i < vertices.size(); ++i) {
                const ProjectedVertex expected = projectVertex(vertices[i], view);
                SCOPED_TRACE(std::string(drawPathName(path)) + " vertex " + std::to_string(i) + " camera yaw " +
                             std::to_string(cam.yaw));
                ASSERT_EQ(bitsOf(projected.z[i]), bitsOf(expected.z));
                const bool near = expected.fitsInt32 && expected.point.x >= -kNearRange &&
                                  expected.point.x <= kNearRange && expected.point.y >= -kNearRange &&
                                  expected.point.y <= kNearRange;
                if (near) { // both halves give back the coordinates
                    ASSERT_EQ(int16_t(projected.packed[i] & 0xFFFF), expected.point.x);
                    ASSERT_EQ(projected.packed[i] >> 16, expected.point.y);
                } else {
                    ASSERT_EQ(projected.packed[i], kNotNear);
                }
            }
        }
    }
}

// Many small scenes of generated triangles, each drawn by every path from
// the same starting buffers.
TEST_F(DrawPaths, GeneratedTrianglesMatchPlain) {
    constexpr int kBatches = 400;
    constexpr int kTrianglesPerBatch = 250;
    std::mt19937 rng(20240611);
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    auto chance = [&](double p) { return uniform(0, 1) < p; };
    auto pick = [&](int count) { return int(rng() % unsigned(count)); };

    struct TextureSize {
        int32_t width, height;
    };
    const TextureSize sizes[] = {{1, 1}, {2, 1}, {1, 5}, {7, 3}, {102, 34}, {16, 16}, {128, 128}, {3, 300}};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const float extremeCoords[] = {nan, inf, -inf, 3e38f, -3e38f, 1e20f, -1e20f, 0.0f, 1.0f, -0.0f};

    auto texCoord = [&](int kind) -> TexCoord {
        switch (kind) {
        case 0: return {float(uniform(0, 1)), float(uniform(0, 1))};
        case 1: return {float(uniform(-3, 4)), float(uniform(-3, 4))};
        case 2: return {float(uniform(-1e9, 1e9)), float(uniform(-1e9, 1e9))};
        default: return {extremeCoords[pick(10)], chance(0.5) ? extremeCoords[pick(10)] : float(uniform(0, 1))};
        }
    };

    // Corners around a centre near the frame, spread by up to `reach` pixels:
    // tiny to frame-filling, far outside, beyond int32. Shares in thousandths,
    // few large ones so that unoptimised builds stay quick.
    struct Shape {
        int perMille;
        double reach;
        enum { Spread, Degenerate, OneFarCorner } kind;
    };
    const Shape shapes[] = {{400, 3, Shape::Spread},      {250, 12, Shape::Spread},    {70, 40, Shape::Spread},
                            {3, 300, Shape::Spread},      {50, 1e5, Shape::Spread},    {50, 3e9, Shape::Spread},
                            {80, 3, Shape::OneFarCorner}, {97, 10, Shape::Degenerate}};
    auto pickShape = [&]() -> const Shape& {
        int roll = pick(1000);
        for (const Shape& shape : shapes) {
            if (roll < shape.perMille) return shape;
            roll -= shape.perMille;
        }
        return shapes[0];
    };

    long drawnPixels = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
        resetScene();
        const TextureSize size = sizes[pick(8)];
        scene.texture = makeTexture(size.width, size.height, chance(0.2) ? size_t(pick(3)) : 0, rng);
        const double distance = uniform(1, 8);
        camera = CameraState{0.0f, 0.0f, float(distance)};
        const bool scrambled = chance(0.1); // a turned camera: corners land anywhere
        if (scrambled) camera = CameraState{float(uniform(-4, 4)), float(uniform(-4, 4)), float(distance)};
        // Depth: a few shared planes make equal depths (ties) common.
        const int depthMode = pick(4);
        const double planes[] = {2.0, 3.0, 3.0 + 1.0 / 3.0};

        double cx = 128, cy = 128;
        for (int t = 0; t < kTrianglesPerBatch; ++t) {
            const Shape& shape = pickShape();
            const bool sharesCorner = t > 0 && chance(0.1); // a neighbour of the previous triangle
            if (!sharesCorner) cx = uniform(-20, 276), cy = uniform(-20, 276);
            double px[3], py[3];
            for (int k = 0; k < 3; ++k) {
                px[k] = cx + uniform(-shape.reach, shape.reach);
                py[k] = cy + uniform(-shape.reach, shape.reach);
            }
            if (shape.kind == Shape::Degenerate) { // on one line, or two corners equal
                const double s = chance(0.5) ? 0.0 : uniform(-2, 2);
                px[2] = px[0] + s * (px[1] - px[0]);
                py[2] = py[0] + s * (py[1] - py[0]);
            } else if (shape.kind == Shape::OneFarCorner) {
                px[2] = cx + uniform(-1e7, 1e7);
                py[2] = cy + uniform(-1e7, 1e7);
            }
            double z[3];
            for (double& zk : z) {
                switch (depthMode) {
                case 0: zk = planes[0]; break;
                case 1: zk = planes[pick(3)]; break;
                case 2: zk = uniform(0.5, 20); break;
                default: // mostly in front; some behind the eye, on its plane or beyond the clear depth
                    zk = chance(0.9)    ? uniform(0.5, 20)
                         : chance(0.1)  ? uniform(1e6, 3e6)
                         : chance(0.5)  ? -uniform(0.5, 5)
                                        : 0.0;
                    break;
                }
            }
            const int32_t first = int32_t(scene.vertices.size());
            for (int k = 0; k < 3; ++k) scene.vertices.push_back(towardPixel(px[k], py[k], z[k], distance));
            const int coordKind = pick(10) < 6 ? 0 : pick(4);
            const int32_t firstCoord = int32_t(scene.texCoords.size());
            for (int k = 0; k < 3; ++k) scene.texCoords.push_back(texCoord(coordKind));

            Face face{{first, first + 1, first + 2}, {firstCoord, firstCoord + 1, firstCoord + 2}};
            if (chance(0.5)) std::swap(face.vertexIndex[1], face.vertexIndex[2]); // either winding
            if (sharesCorner) face.vertexIndex[0] = first - 1;
            if (chance(0.02)) { // an index the file never gave
                const int32_t bad[] = {-1, INT32_MIN, INT32_MAX, first + 3};
                (chance(0.5) ? face.vertexIndex : face.texIndex)[pick(3)] = bad[pick(4)];
            }
            scene.faces.push_back(face);
        }
        if (chance(0.02)) scene.texture.pixels.resize(scene.texture.pixels.size() / 2); // too few texels: nothing drawn

        clearBuffers();
        if (chance(0.5)) { // earlier contents: random depths, some equal to the planes, some NaN or beyond the clear depth
            for (int i = 0; i < 3000; ++i) {
                const size_t pixel = size_t(pick(kFramePixels));
                depthBuffer[pixel] = chance(0.1)    ? nan
                                     : chance(0.05) ? (chance(0.5) ? inf : 2 * kDepthClear)
                                     : chance(0.3)  ? float(planes[pick(3)])
                                                    : float(uniform(0, 25));
                frameBuffer[pixel] = Rgb{uint8_t(rng()), uint8_t(rng()), 1};
            }
            markBuffersWritten();
        }
        prepareDrawing();
        expectPathsAgree("batch " + std::to_string(batch) + (scrambled ? " (turned camera)" : ""));
        drawnPixels += pixelsWritten(before, reference);
        if (HasFailure()) break;
    }
    EXPECT_GT(drawnPixels, 1000000); // the batches draw, not only skip
}

// Hand-picked shapes where the fill loops take their rarer steps: last
// texel read, box against the right and bottom edges, one-column boxes, edge
// values that overflow int32 just outside the box.
TEST_F(DrawPaths, EdgeCasesMatchPlain) {
    // Texture coordinates at the three corners.
    const TexCoord lastTexel[] = {{1, 0}, {1, 0}, {1, 0}}; // column W − 1, row H − 1
    const TexCoord middle[] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    const TexCoord spread[] = {{0, 0}, {0, 1}, {1, 0}}; // neighbouring pixels sample different texels
    // A corner at (0, 0) adds only zeros to the weighted sums; with signed
    // zeros, and with u zero at every corner, the sums themselves are zeros.
    const TexCoord originSecond[] = {{1, 0}, {0, 0}, {0, 1}};
    const TexCoord negativeOriginLast[] = {{0, 1}, {1, 0.25f}, {-0.0f, -0.0f}};
    const TexCoord zeroColumn[] = {{0, 0}, {-0.0f, 1}, {0, 0.5f}};
    struct Case {
        const char* name;
        ScreenPoint corners[3]; // counter-clockwise in the image
        const TexCoord* coords;
        int32_t textureWidth, textureHeight;
        double viewDepth;
    };
    const Case cases[] = {
        {"last texel of 7x3 everywhere", {{-10, -10}, {-10, 300}, {300, -10}}, lastTexel, 7, 3, 5},
        {"last texel of 102x34 everywhere", {{20, 20}, {20, 200}, {200, 20}}, lastTexel, 102, 34, 5},
        {"last texel, blocks of four", {{20, 20}, {20, 60}, {23, 20}}, lastTexel, 7, 3, 5},
        {"last texel, blocks of eight", {{20, 20}, {20, 60}, {27, 20}}, lastTexel, 7, 3, 5},
        {"only texel of 1x1", {{-10, -10}, {-10, 300}, {300, -10}}, middle, 1, 1, 5},
        {"box ending at the right edge", {{230, 0}, {230, 40}, {262, 0}}, spread, 102, 34, 5},
        {"box starting past column 248", {{250, 10}, {250, 50}, {400, 10}}, spread, 102, 34, 5},
        {"one column at the right edge", {{255, 10}, {255, 50}, {256, 10}}, spread, 102, 34, 5},
        {"narrow box at the bottom right", {{253, 250}, {253, 255}, {255, 250}}, spread, 102, 34, 5},
        {"narrow box, odd rows, bottom row", {{100, 253}, {100, 300}, {103, 253}}, spread, 102, 34, 5},
        {"same, behind the eye", {{100, 253}, {100, 300}, {103, 253}}, spread, 102, 34, -2},
        {"narrow box, odd rows, top rows", {{2, 0}, {0, 2}, {2, 2}}, spread, 102, 34, 5},
        {"wide single row", {{0, 100}, {0, 101}, {255, 100}}, spread, 102, 34, 5},
        {"origin at the second corner", {{20, 20}, {20, 200}, {200, 20}}, originSecond, 102, 34, 5},
        {"negative origin at the last corner", {{20, 20}, {20, 200}, {200, 20}}, negativeOriginLast, 102, 34, 5},
        {"u zero at every corner", {{20, 20}, {20, 200}, {200, 20}}, zeroColumn, 102, 34, 5},
        {"u zero at every corner, narrow", {{20, 20}, {20, 200}, {26, 20}}, zeroColumn, 102, 34, 5},
        // Corners outside, box clamped to a few pixels at the frame's corner,
        // where the in-frame corner's pixel has w2 = area: small boxes whose
        // areas lie at, just past and far past what a small triangle's
        // 16-bit edge values hold.
        {"small box, area at the 16-bit limit", {{3, -212}, {-148, 5}, {3, 5}}, spread, 102, 34, 5},
        {"small box, area one past it", {{3, -326}, {-96, 5}, {3, 5}}, spread, 102, 34, 5},
        {"small box, edge values far past 16 bits", {{3, -200}, {-200, 5}, {3, 5}}, spread, 102, 34, 5},
        // Corners at the ends of the range whose differences the cull and the
        // set-up take from 16-bit halves, and one just past it.
        {"corners at the ends of the near range", {{-8192, -8192}, {-8192, 8192}, {8192, -8192}}, spread, 102, 34, 5},
        {"one corner just past it", {{-8192, -8192}, {-8192, 8192}, {8193, -8192}}, spread, 102, 34, 5},
        // Texel offsets come from one multiply-add of 16-bit pairs up to
        // these sizes and from a 32-bit multiply beyond them.
        {"widest texture for 16-bit pairs", {{20, 20}, {20, 200}, {200, 20}}, spread, 10922, 3, 5},
        {"last texel, widest for them", {{20, 20}, {20, 200}, {200, 20}}, lastTexel, 10922, 3, 5},
        {"one column too wide for them", {{20, 20}, {20, 200}, {200, 20}}, spread, 10923, 3, 5},
        {"last texel, one column too wide", {{20, 20}, {20, 200}, {200, 20}}, lastTexel, 10923, 3, 5},
        {"tallest texture for 16-bit pairs", {{20, 20}, {20, 200}, {200, 20}}, spread, 3, 32768, 5},
        {"last texel, tallest for them", {{20, 20}, {20, 200}, {200, 20}}, lastTexel, 3, 32768, 5},
        {"one row too tall for them", {{20, 20}, {20, 200}, {200, 20}}, spread, 3, 32769, 5},
        {"last texel, one row too tall", {{20, 20}, {20, 200}, {200, 20}}, lastTexel, 3, 32769, 5},
    };
    std::mt19937 rng(3);
    // One triangle at model points `corners` from the camera at `distance`,
    // on every path from cleared buffers; it must draw something.
    auto expectTriangleAgrees = [&](const Vertex (&corners)[3], const TexCoord* coords, TextureImage texture,
                                    float distance, const std::string& name) {
        resetScene();
        clearBuffers();
        scene.texture = std::move(texture);
        scene.vertices.assign(corners, corners + 3);
        scene.texCoords.assign(coords, coords + 3);
        scene.faces = {{{0, 1, 2}, {0, 1, 2}}};
        camera = CameraState{0.0f, 0.0f, distance};
        expectPathsAgree(name);
        EXPECT_GT(pixelsWritten(before, reference), 0) << name;
    };
    for (const Case& c : cases) {
        Vertex corners[3];
        for (int k = 0; k < 3; ++k) corners[k] = towardPixel(c.corners[k].x, c.corners[k].y, c.viewDepth, 5.0);
        expectTriangleAgrees(corners, c.coords, makeTexture(c.textureWidth, c.textureHeight, 0, rng), 5.0f, c.name);
    }

    const TexCoord spreadFromOrigin[] = {{0, 0}, {1, 0}, {0, 1}};
    // Tall triangles whose edge values fit inside the clamped box (so they
    // are drawn) but overflow int32 a few columns right of it, where the
    // wrapped values look inside: the columns the last block (8 wide) or the
    // tile (4 wide) of each row also computes, and must mask out.
    const ScreenPoint tall[][3] = {{{112, 22826699}, {23, -938836}, {69, 20737457}},
                                   {{2, 658463622}, {1, -363628342}, {1, 252423769}},
                                   {{-2, -104431979}, {1, 426928793}, {-1, -461563552}}};
    const CameraState viewDepthOne{0.0f, 0.0f, 1.0f}; // view depth 1: x lands at 200·x + 128
    for (const auto& points : tall) {
        Vertex corners[3];
        ScreenPoint q[3];
        for (int k = 0; k < 3; ++k) {
            const ScreenPoint p = points[k];
            corners[k] = {(float(p.x) + 0.5f - 128.0f) / 200.0f, (float(p.y) + 0.5f - 128.0f) / 200.0f, 0};
            const ProjectedVertex projected = projectVertex(corners[k], viewDepthOne);
            ASSERT_TRUE(projected.fitsInt32);
            q[k] = projected.point;
        }
        const int32_t minX = std::max(std::min({q[0].x, q[1].x, q[2].x}), 0);
        const int32_t maxX = std::min(std::max({q[0].x, q[1].x, q[2].x}), kFrameWidth - 1);
        ASSERT_TRUE(windingFits(q[0], q[1], q[2]));
        ASSERT_TRUE(edgeValuesFitInBox(q[0], q[1], q[2], minX, maxX, 0, kFrameHeight - 1));
        bool overflowsBeside = false;
        for (int32_t x = maxX + 1; x <= maxX + 5; ++x) overflowsBeside |= !edgeValuesFit(q[0], q[1], q[2], x, 0);
        ASSERT_TRUE(overflowsBeside) << "box " << minX << ".." << maxX;
        expectTriangleAgrees(corners, spreadFromOrigin, makeTexture(7, 3, 0, rng), viewDepthOne.distance,
                             "tall triangle, box columns " + std::to_string(minX) + ".." + std::to_string(maxX));
    }

    // Slivers small enough to defer (boxes of at most 64 pixels) with a
    // corner so far away that the edge values one column right of the box,
    // or one row below an odd number of rows, leave int32 and wrap to look
    // inside: a block of two rows computes those lanes too, and must mask
    // them out. Found by search; the pixels at view depth 1 are in comments.
    const Vertex slivers[][3] = {
        // (100, 224), (100, 257), (101, 1073742080)
        {{-0.1375f, 0.4825f, 0}, {-0.1375f, 0.6475f, 0}, {-0.1325f, 5368709.5f, 0}},
        // (-32, 100), (-429496736, 104), (0, 100)
        {{-0.8025f, -0.1375f, 0}, {-2147484.25f, -0.1175f, 0}, {-0.6375f, -0.1375f, 0}},
    };
    for (const auto& corners : slivers)
        expectTriangleAgrees(corners, spreadFromOrigin, makeTexture(64, 64, 0, rng), viewDepthOne.distance,
                             "sliver from " + std::to_string(corners[0].x) + ", " + std::to_string(corners[0].y));
}

// Scenes of large triangles stacked in depth, where tiles and whole
// triangles are skipped by their depth bounds: every order of layers, ties,
// tiles only partly covered, and earlier buffer contents beyond the clear
// depth.
TEST_F(DrawPaths, LayeredScenesMatchPlain) {
    struct Layer {
        ScreenPoint corners[3]; // counter-clockwise in the image
        double viewDepth;
    };
    const ScreenPoint whole[3] = {{-10, -10}, {-10, 600}, {600, -10}};
    const ScreenPoint topHalf[3] = {{-10, -10}, {-10, 130}, {600, -10}};
    const ScreenPoint small[3] = {{60, 60}, {60, 75}, {75, 60}}; // crosses tile borders at 64
    const ScreenPoint strip[3] = {{3, -10}, {3, 600}, {9, -10}};  // narrower than a tile
    auto repeat = [](const ScreenPoint* corners, int count, double first, double step) {
        std::vector<Layer> layers;
        for (int k = 0; k < count; ++k) layers.push_back({{corners[0], corners[1], corners[2]}, first + k * step});
        return layers;
    };
    auto join = [](std::vector<Layer> a, const std::vector<Layer>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<Layer> layers;
        float earlierDepth; // written everywhere before drawing, when not the clear depth
        bool drawsAnything = true;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"near first", repeat(whole, 8, 2.0, 0.25), kDepthClear},
        {"far first", repeat(whole, 8, 4.0, -0.25), kDepthClear},
        {"all at one depth", repeat(whole, 40, 3.0, 0.0), kDepthClear},
        {"small, then whole behind it, then whole in front",
         join(join(repeat(small, 1, 2.0, 0), repeat(whole, 3, 3.0, 0.5)), repeat(whole, 1, 1.5, 0)), kDepthClear},
        {"half in front, then whole behind, then whole between",
         join(join(repeat(topHalf, 2, 2.0, 0), repeat(whole, 2, 4.0, 0)), repeat(whole, 1, 3.0, 0)), kDepthClear},
        {"narrow strips, then whole at the same depth", join(repeat(strip, 3, 3.0, 0), repeat(whole, 2, 3.0, 0)),
         kDepthClear},
        {"beyond the clear depth over infinity", repeat(whole, 3, 2e6, -1e5), inf},
        {"behind everything stored", repeat(whole, 3, 20.0, 1.0), 10.0f, false},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        resetScene();
        scene.texture = makeTexture(16, 16, 0, rng);
        for (const Layer& layer : c.layers) {
            const int32_t first = int32_t(scene.vertices.size());
            for (ScreenPoint p : layer.corners) scene.vertices.push_back(towardPixel(p.x, p.y, layer.viewDepth, 5.0));
            scene.faces.push_back({{first, first + 1, first + 2}, {first, first + 1, first + 2}});
            scene.texCoords.insert(scene.texCoords.end(), {{0, 0}, {0, 1}, {1, 0}});
        }
        camera = CameraState{0.0f, 0.0f, 5.0f};
        clearBuffers();
        if (c.earlierDepth != kDepthClear) {
            std::fill(depthBuffer.begin(), depthBuffer.end(), c.earlierDepth);
            markBuffersWritten();
        }
        expectPathsAgree(c.name);
        EXPECT_EQ(pixelsWritten(before, reference) > 0, c.drawsAnything) << c.name;
    }
}

// Hundreds of small triangles, each sampling a different part of the
// texture: a batch of them draws more pixels than a fast path may hold back
// before writing their texels. Side by side, every pixel shows whether its
// texel was written; over the same pixels, each nearer than the last or
// level with it, only writes in the right order leave the plain frame.
TEST_F(DrawPaths, ManySmallTrianglesMatchPlain) {
    // Boxes of at most 8 × 8 pixels, offsets from a cell's corner.
    const ScreenPoint shapes[][3] = {{{0, 0}, {0, 7}, {7, 0}}, {{4, 0}, {1, 7}, {7, 7}}, {{0, 1}, {2, 7}, {7, 1}}};
    struct Case {
        const char* name;
        bool sideBySide;
    };
    for (const Case c : {Case{"side by side", true}, Case{"over each other", false}}) {
        resetScene();
        std::mt19937 rng(12);
        scene.texture = makeTexture(64, 64, 0, rng);
        std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
        for (int k = 0; k < 1024; ++k) {
            const int32_t cellX = c.sideBySide ? 8 * (k % 32) : 40, cellY = c.sideBySide ? 8 * (k / 32) : 40;
            // Over each other, every eighth is level with the one before, which stays.
            const double depth = c.sideBySide ? 4.0 : 4.0 - 0.002 * double(k - k / 8);
            const int32_t first = int32_t(scene.vertices.size());
            for (ScreenPoint p : shapes[k % 3]) {
                scene.vertices.push_back(towardPixel(cellX + p.x, cellY + p.y, depth, 5.0));
                scene.texCoords.push_back({coordinate(rng), coordinate(rng)});
            }
            scene.faces.push_back({{first, first + 1, first + 2}, {first, first + 1, first + 2}});
        }
        clearBuffers();
        expectPathsAgree(c.name);
        EXPECT_GT(pixelsWritten(before, reference), c.sideBySide ? 20000 : 40) << c.name;
    }
}

// However the buffers were last written, clearBuffers leaves every pixel
// black at the clear depth, though it clears only what drawing wrote.
TEST_F(DrawPaths, ClearingLeavesClearedBuffersAfterAnyDrawing) {
    loadObj(SOFTVIEW_SOURCE_DIR "/assets/Grass_Block.obj");
    loadPpm(SOFTVIEW_SOURCE_DIR "/assets/texturegrass.ppm");
    prepareDrawing();
    struct Case {
        std::string name;
        std::function<void()> write;
    };
    std::vector<Case> cases;
    for (DrawPath path : kDrawPaths) {
        if (!drawPathAvailable(path)) continue;
        cases.push_back({std::string("drawMesh on ") + drawPathName(path), [path] {
                             setDrawPath(path);
                             camera = CameraState{0.4f, 0.3f, 2.5f};
                             drawMesh();
                         }});
    }
    cases.push_back({"drawTriangle in a corner", [] {
                         drawTriangle({250, 250}, {250, 255}, {255, 250}, {0, 0}, {0, 1}, {1, 0}, 2.0f);
                     }});
    cases.push_back({"a corner pixel written directly", [] {
                         depthBuffer.back() = 1.0f;
                         frameBuffer.front() = Rgb{1, 2, 3};
                         markBuffersWritten();
                     }});
    cases.push_back({"a large frame, then a small one over it", [] {
                         camera = CameraState{0.0f, 0.0f, 1.5f};
                         drawMesh();
                         camera = CameraState{0.0f, 0.0f, 9.0f};
                         drawMesh();
                     }});
    for (DrawPath path : kDrawPaths) {
        if (!drawPathAvailable(path)) continue;
        cases.push_back({std::string("a frame stopped after its first batch on ") + drawPathName(path), [path] {
                             const FaceArray model = scene.faces;
                             while (scene.faces.size() < 2 * kFacesPerStopCheck)
                                 scene.faces.insert(scene.faces.end(), model.begin(), model.end());
                             setDrawPath(path);
                             camera = CameraState{0.4f, 0.3f, 2.5f};
                             drawMesh([] { return true; });
                             scene.faces = model;
                         }});
    }
    for (const Case& c : cases) {
        clearBuffers();
        c.write();
        clearBuffers();
        int uncleared = 0;
        for (size_t i = 0; i < size_t(kFramePixels); ++i)
            uncleared += depthBuffer[i] != kDepthClear || frameBuffer[i] != Rgb{0, 0, 0};
        EXPECT_EQ(uncleared, 0) << c.name;
    }
}

TEST_F(DrawPaths, CatalogueModelsMatchPlainFromEveryCamera) {
    struct Model {
        const char* obj;
        const char* ppm;
    };
    const Model models[] = {{"tavikprisme.obj", "texture.ppm"},
                            {"pyramid.obj", "texture.ppm"},
                            {"Grass_Block.obj", "texturegrass.ppm"}};
    for (const Model& model : models) {
        resetScene();
        loadObj(std::string(SOFTVIEW_SOURCE_DIR "/assets/") + model.obj);
        loadPpm(std::string(SOFTVIEW_SOURCE_DIR "/assets/") + model.ppm);
        ASSERT_FALSE(scene.faces.empty()) << model.obj;
        prepareDrawing();
        for (int k = 0; k < 12; ++k) {
            const float turn = float(k) * 0.5236f; // a twelfth of the circle
            camera = CameraState{turn, std::sin(turn * 3.0f) * 1.5f, 3.0f + float(k % 6)};
            clearBuffers();
            expectPathsAgree(std::string(model.obj) + " camera " + std::to_string(k));
            EXPECT_GT(pixelsWritten(before, reference), 100) << model.obj << " camera " << k;
        }
    }
}

TEST_F(DrawPaths, FramesDoNotAllocate) {
    loadObj(SOFTVIEW_SOURCE_DIR "/assets/Grass_Block.obj");
    loadPpm(SOFTVIEW_SOURCE_DIR "/assets/texturegrass.ppm");
    prepareDrawing();
    for (DrawPath path : kDrawPaths) {
        if (!drawPathAvailable(path)) continue;
        setDrawPath(path);
        allocationCount = 0;
        countAllocations = true;
        for (int frame = 0; frame < 4; ++frame) {
            camera.yaw = 0.3f * float(frame);
            clearBuffers();
            drawMesh();
        }
        countAllocations = false;
        EXPECT_EQ(allocationCount, 0) << drawPathName(path);
    }
}

// A frame can be stopped between batches of faces. Every path asks at the
// same face counts, so one that stops at its first question has drawn exactly
// the first batch, and one that is never stopped draws the whole frame.
TEST_F(DrawPaths, StopEndsTheFrameBetweenBatchesOnEveryPath) {
    const size_t batches = 3;
    scene.vertices = {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}};
    scene.texCoords = {{0, 0}, {0, 1}, {1, 0}};
    scene.texture = TextureImage{1, 1, {Rgb{9, 8, 7}}};
    // Every face covers the same pixels; depth decides nothing, so the
    // count of faces drawn shows only through how often stop was asked.
    scene.faces.assign(batches * kFacesPerStopCheck, Face{{0, 1, 2}, {0, 1, 2}});
    prepareDrawing();
    for (DrawPath path : kDrawPaths) {
        if (!drawPathAvailable(path)) continue;
        setDrawPath(path);
        int asked = 0;
        clearBuffers();
        EXPECT_FALSE(drawMesh([&] { return ++asked == 1; })) << drawPathName(path);
        EXPECT_EQ(asked, 1) << drawPathName(path);
        asked = 0;
        clearBuffers();
        EXPECT_TRUE(drawMesh([&] { return ++asked < 0; })) << drawPathName(path);
        EXPECT_EQ(asked, int(batches) - 1) << drawPathName(path);
        EXPECT_EQ(frameBuffer[128 * kFrameWidth + 120], (Rgb{9, 8, 7})) << drawPathName(path);
    }
}
