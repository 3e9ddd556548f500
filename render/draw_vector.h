// The pieces shared by the vector drawMesh (draw_vector.cpp, one source
// compiled for every instruction set) and its scalar helpers: vertices
// projected once per frame, the texture as the fill reads it, one
// front-facing triangle ready to fill, and the depth bounds per tile.
// Internal to the renderer.
//
// Every path must give the bits drawMeshPlain gives. The plain code computes
// every value from scratch per face and per pixel; the vector path computes
// the same values in fewer steps, and every shortcut is exact for a stated
// reason, written next to it.
#pragma once

#include "render/render.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A triangle whose corners all lie within 8192 pixels of the origin cannot
// overflow any product the plain path checks: winding factors are at most
// 2^14, so products are at most 2^28 and their difference 2^29; edge factors
// like y − p1.y (y in the frame) are below 2^14 + 256, so the same bounds
// hold. Such triangles skip the 64-bit checks, which always pass for them.
constexpr int32_t kNearRange = 8192;

// Every vertex as the set-up needs it near the origin, one array per field
// so that a vector of faces can gather its corners. A triangle with a corner
// elsewhere is rare; its set-up projects its corners again from `vertices`,
// which gives the same results, so that the frame only writes two words a
// vertex.
struct ScreenVertices {
    std::vector<int32_t> packed;      // packedPoint: the point in one word, kNotNear when not near
    std::vector<float> z;             // view depth
    const Vertex* vertices = nullptr; // what the last projection projected, and how
    ViewRotation view{};
};

// A point that fits int32 and lies within ±kNearRange on both axes packed
// in one word, y in the high 16 bits and x in the low 16 (both fit); kNotNear
// for any other, which no near point packs to (its y would be −32768).
constexpr int32_t kNotNear = INT32_MIN;
inline int32_t packedPoint(const ProjectedVertex& p) {
    const bool near = p.fitsInt32 && p.point.x >= -kNearRange && p.point.x <= kNearRange &&
                      p.point.y >= -kNearRange && p.point.y <= kNearRange;
    if (!near) return kNotNear;
    return int32_t((uint32_t(p.point.y) << 16) | (uint32_t(p.point.x) & 0xFFFF));
}

// The texture for one frame, checked to have a texel and at most
// kMaxVectorTexels of them, so that 3·index fits int32.
struct TexelSource {
    const uint8_t* bytes; // the texels as RGB24 bytes; texel i at 3·i
    int32_t width, height;
    float maxColumn, maxRow; // width − 1 and height − 1 as the plain code converts them
    // Largest offset from which a 4-byte read stays inside the texel array
    // (3·count − 4; negative for a single texel).
    int32_t lastFourByteRead;
};

// Most texels the vector path samples from: 3·index and every clamped column
// and row stay far inside int32. Larger textures go to the plain path.
constexpr size_t kMaxVectorTexels = size_t{1} << 28;

// The texture as the fill reads it. False when drawTriangle would return
// before drawing anything, for every triangle.
bool makeTexelSource(const TextureImage& texture, TexelSource& out);

// A triangle that passed every skip rule of the plain path: indices, corner
// validity, winding overflow, culling (area < 0), a non-empty box inside the
// frame, and edge values that fit int32 everywhere in that box.
struct TriangleFill {
    int32_t minX, maxX, minY, maxY; // the box, clamped to the frame
    // Edge values w0, w1, w2 at (minX, minY) and their change per column and
    // per row, all as 32-bit wrapping integers: each edge value is affine in
    // (x, y) and fits int32 over the box, so stepping it modulo 2^32 gives
    // the plain value at every box pixel.
    uint32_t edge[3];
    uint32_t stepX[3];
    uint32_t stepY[3];
    int32_t texIndex[3]; // the corners' texture coordinates, checked to exist; read when a pixel is drawn
    float area;          // the doubled signed area, negative, as a float
    float depth;         // one depth for the whole triangle
};

// setUpTriangle (triangle_setup.h) fills one in.

// Tiles of 32 × 8 pixels, 8 × 32 of them: wide enough that keeping their
// bounds costs little beside filling them, small enough to skip by.
constexpr int32_t kTileWidth = 32;
constexpr int32_t kTileHeight = 8;
constexpr int32_t kTileColumns = kFrameWidth / kTileWidth;
constexpr int32_t kTileRows = kFrameHeight / kTileHeight;

// Upper bounds of the stored depths a triangle could still replace, for each
// tile and for the whole frame. A pixel is written only when the triangle's
// depth is below the stored one, so a triangle whose depth is not below a
// tile's bound writes nothing there. NaN stored depths are left out: no
// depth is below them. Drawing only lowers stored depths, so a bound stays
// an upper bound however much is drawn; it is lowered when a triangle covers
// the tile whole, or when a tile that was partly drawn on is measured again,
// which waits until a triangle's depth is below its bound: the tiles of a
// model's surface are seldom drawn on twice.
struct DepthBounds {
    float tile[kTileRows * kTileColumns];          // row-major
    bool worthMeasuring[kTileRows * kTileColumns]; // partly drawn on since its bound was set
    float frame;                                   // at least every tile's bound
    bool frameStale;                               // a tile bound fell since `frame` was measured
};

// Nothing known: every bound +infinity. Each frame starts so, since code
// outside drawMesh may have written any depth.
void forgetDepthBounds(DepthBounds& bounds);

// Sizes the per-frame scratch for the scene as loaded.
void reserveVectorScratch();

// projectVertex for every vertex into `out` (sized for them), the point as
// packedPoint packs it, as the vector path compiled for `path` does it;
// nullptr when vectorDrawMesh(path) is.
using ProjectVerticesFunction = void (*)(const Vertex* vertices, size_t count, const ViewRotation& view,
                                         ScreenVertices& out);
ProjectVerticesFunction vectorProjection(DrawPath path);
