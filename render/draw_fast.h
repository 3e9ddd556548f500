// The pieces shared by the vectorised drawMesh paths (Sse2, Avx2): vertices
// projected once per frame, one front-facing triangle ready to fill, and the
// texture as the fill loops read it. Internal to the renderer.
//
// Each path must give the bits drawMeshPlain gives. The plain code computes
// every value from scratch per face and per pixel; these paths compute the
// same values in fewer steps, and every shortcut is exact for a stated
// reason, written next to it.
#pragma once

#include "render/render.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// One vertex as projectVertex gives it, 16 bytes so a face loads a corner in
// one read.
struct ScreenVertex {
    int32_t x, y;   // projectVertex's point; meaningless without kFitsInt32
    float z;        // view depth
    uint32_t flags; // kFitsInt32, kNearOrigin
};
static_assert(sizeof(ScreenVertex) == 16);

constexpr uint32_t kFitsInt32 = 1;  // projectVertex says fitsInt32
constexpr uint32_t kNearOrigin = 2; // and both coordinates lie within ±kNearRange

// A triangle whose corners all lie within 8192 pixels of the origin cannot
// overflow any product the plain path checks: winding factors are at most
// 2^14, so products are at most 2^28 and their difference 2^29; edge factors
// like y − p1.y (y in the frame) are below 2^14 + 256, so the same bounds
// hold. Such triangles skip the 64-bit checks, which always pass for them.
constexpr int32_t kNearRange = 8192;

// The texture for one frame, checked to have a texel and at most
// kMaxFastTexels of them, so that 3·index fits int32.
struct TexelSource {
    const uint8_t* bytes;    // the texels as RGB24 bytes; texel i at 3·i
    int32_t width, height;
    float maxColumn, maxRow; // width − 1 and height − 1 as the plain code converts them
    // Largest offset from which a 4-byte read stays inside the texel array
    // (3·count − 4; negative for a single texel).
    int32_t lastFourByteRead;
};

// A triangle that passed every skip rule of the plain path: indices, corner
// validity, winding overflow, culling (area < 0), a non-empty box inside the
// frame, and edge values that fit int32 everywhere in that box.
struct TriangleFill {
    int32_t minX, maxX, minY, maxY; // the box, clamped to the frame
    // Edge values w0, w1, w2 at (minX, minY) and their change per column and
    // per row, all as 32-bit wrapping integers (see fillTriangle*).
    uint32_t edge[3];
    uint32_t stepX[3];
    uint32_t stepY[3];
    float u[3], v[3];     // texture coordinates of the corners
    float uMean, vMean;   // as the plain code averages them
    float area;           // the doubled signed area, negative, as a float
    float depth;          // one depth for the whole triangle
};

// Most texels the fast paths sample from: 3·index and every clamped column
// and row stay far inside int32. Larger textures go to the plain path.
constexpr size_t kMaxFastTexels = size_t{1} << 28;

// projectVertex for every vertex, four at a time with the same operations
// in the same order per lane.
void projectVerticesSse2(const Vertex* vertices, size_t count, const ViewRotation& view, ScreenVertex* out);

// Fill one triangle: for every pixel of the box inside the triangle whose
// depth is nearer than the buffer's, write the sampled texel and the depth.
void fillTriangleSse2(const TriangleFill& tri, const TexelSource& texture);
void fillTriangleAvx2(const TriangleFill& tri, const TexelSource& texture); // needs a processor with AVX2

// Sizes the per-frame scratch for the scene as loaded.
void reserveFastScratch();

#if defined(__x86_64__)
// Writes texels to four consecutive pixels. `offsets` holds 3·index per lane
// into `texels`; bit k of `lanes` selects pixel k. `wideReads` promises every
// offset is at most lastFourByteRead. Plain SSE2, so both fill loops inline it.
inline void writeTexels4(Rgb* pixels, __m128i offsets, unsigned lanes, bool wideReads, const uint8_t* texels) {
    uint8_t* out = reinterpret_cast<uint8_t*>(pixels);
    if (lanes == 0xF && wideReads) {
        // All four, in pixel order, moving 4 bytes each: the fourth byte lands
        // on the next pixel's first byte, which the next move overwrites; the
        // last moves 3, so no byte past these four pixels changes.
        const uint64_t low = uint64_t(_mm_cvtsi128_si64(offsets));
        const uint64_t high = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets)));
        std::memcpy(out, texels + uint32_t(low), 4);
        std::memcpy(out + 3, texels + (low >> 32), 4);
        std::memcpy(out + 6, texels + uint32_t(high), 4);
        std::memcpy(out + 9, texels + (high >> 32), 3);
        return;
    }
    alignas(16) uint32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), offsets);
    while (lanes != 0) {
        const unsigned k = unsigned(__builtin_ctz(lanes));
        std::memcpy(out + 3 * k, texels + at[k], 3);
        lanes &= lanes - 1;
    }
}
#endif
