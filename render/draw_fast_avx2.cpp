// The Avx2 fill loops: the Sse2 loop (draw_fast_sse2.cpp, where the reasons
// each step equals the plain code are written out) eight lanes wide. Boxes
// more than four columns wide are walked in blocks of 8 × 1 pixels; narrower
// ones, which dense meshes are full of, in tiles of 4 × 2 so that a small
// triangle takes one or two passes.
//
// Only the functions marked SOFTVIEW_AVX2 use AVX2, so this file builds with
// the project's flags and nothing in it runs unless the processor has AVX2.
// AVX2 does not enable FMA: every float operation stays one rounding.

#include "render/draw_fast.h"

#include <algorithm>

#if defined(__x86_64__)

#include <immintrin.h>

#define SOFTVIEW_AVX2 __attribute__((target("avx2")))
#define SOFTVIEW_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// The triangle's constants for the per-pixel arithmetic, one per lane.
struct Shading {
    __m256 depth, area;
    __m256 u0, u1, u2, v0, v1, v2, uMean, vMean;
    __m256 maxColumn, maxRow;
    __m256i maxColumnIndex, maxRowIndex, width, lastFourByteRead;
};

SOFTVIEW_AVX2_INLINE Shading makeShading(const TriangleFill& tri, const TexelSource& texture) {
    Shading s;
    s.depth = _mm256_set1_ps(tri.depth);
    s.area = _mm256_set1_ps(tri.area);
    s.u0 = _mm256_set1_ps(tri.u[0]), s.u1 = _mm256_set1_ps(tri.u[1]), s.u2 = _mm256_set1_ps(tri.u[2]);
    s.v0 = _mm256_set1_ps(tri.v[0]), s.v1 = _mm256_set1_ps(tri.v[1]), s.v2 = _mm256_set1_ps(tri.v[2]);
    s.uMean = _mm256_set1_ps(tri.uMean), s.vMean = _mm256_set1_ps(tri.vMean);
    s.maxColumn = _mm256_set1_ps(texture.maxColumn), s.maxRow = _mm256_set1_ps(texture.maxRow);
    s.maxColumnIndex = _mm256_set1_epi32(texture.width - 1);
    s.maxRowIndex = _mm256_set1_epi32(texture.height - 1);
    s.width = _mm256_set1_epi32(texture.width);
    s.lastFourByteRead = _mm256_set1_epi32(texture.lastFourByteRead);
    return s;
}

// Edge value i for lane k at column x0 + laneColumn[k], row minY + laneRow[k],
// stepped from its value at (minX, minY), modulo 2^32.
SOFTVIEW_AVX2_INLINE __m256i edgeLanes(const TriangleFill& tri, int i, int32_t x0, __m256i laneColumn,
                                       __m256i laneRow) {
    const uint32_t first = tri.edge[i] + uint32_t(x0 - tri.minX) * tri.stepX[i];
    return _mm256_add_epi32(_mm256_set1_epi32(int32_t(first)),
                            _mm256_add_epi32(_mm256_mullo_epi32(laneColumn, _mm256_set1_epi32(int32_t(tri.stepX[i]))),
                                             _mm256_mullo_epi32(laneRow, _mm256_set1_epi32(int32_t(tri.stepY[i])))));
}

// texelIndex for eight lanes. max(s, 0) returns its second operand when s
// is NaN, so NaN and every negative become 0, where the scalar code ends too.
// From 2^31 on the conversion gives 0x80000000, which as an unsigned number
// is above every index, so the unsigned min gives maxIndex for it as the
// scalar code does; below 2^31 the unsigned min is the signed one.
SOFTVIEW_AVX2_INLINE __m256i texelIndex8(__m256 scaled, __m256i maxIndex) {
    return _mm256_min_epu32(_mm256_cvttps_epi32(_mm256_max_ps(scaled, _mm256_setzero_ps())), maxIndex);
}

// The plain per-pixel arithmetic from the edge values to 3·(texel index),
// operation for operation.
SOFTVIEW_AVX2_INLINE __m256i texelOffsets8(const Shading& s, __m256i w0, __m256i w1, __m256i w2) {
    const __m256 b0 = _mm256_div_ps(_mm256_cvtepi32_ps(w0), s.area);
    const __m256 b1 = _mm256_div_ps(_mm256_cvtepi32_ps(w1), s.area);
    const __m256 b2 = _mm256_div_ps(_mm256_cvtepi32_ps(w2), s.area);
    __m256 u = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(s.u0, b0), _mm256_mul_ps(s.u1, b1)), _mm256_mul_ps(s.u2, b2));
    __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(s.v0, b0), _mm256_mul_ps(s.v1, b1)), _mm256_mul_ps(s.v2, b2));
    const __m256 pull = _mm256_set1_ps(0.02f);
    u = _mm256_add_ps(u, _mm256_mul_ps(_mm256_sub_ps(s.uMean, u), pull));
    v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_sub_ps(s.vMean, v), pull));
    const __m256i column = texelIndex8(_mm256_mul_ps(u, s.maxColumn), s.maxColumnIndex);
    const __m256i row = texelIndex8(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), v), s.maxRow), s.maxRowIndex);
    // row·width + column ≤ width·height − 1 < 2^28, and three times that
    // still fits: exact in 32 bits.
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(row, s.width), column);
    return _mm256_add_epi32(index, _mm256_add_epi32(index, index));
}

// Which lanes to draw: inside the triangle (all wi ≤ 0, see the Sse2 loop)
// and nearer than the stored depth (strict, so at equal depth the earlier
// triangle stays); with `keep`, only among the lanes it selects.
SOFTVIEW_AVX2_INLINE __m256 drawLanes(__m256i w0, __m256i w1, __m256i w2, __m256 stored, __m256 depth) {
    const __m256i outside = _mm256_cmpgt_epi32(_mm256_max_epi32(_mm256_max_epi32(w0, w1), w2), _mm256_setzero_si256());
    return _mm256_andnot_ps(_mm256_castsi256_ps(outside), _mm256_cmp_ps(depth, stored, _CMP_LT_OQ));
}
SOFTVIEW_AVX2_INLINE __m256 drawLanes(__m256i w0, __m256i w1, __m256i w2, __m256 stored, __m256 depth, __m256i keep) {
    return _mm256_and_ps(drawLanes(w0, w1, w2, stored, depth), _mm256_castsi256_ps(keep));
}

// Texels for lanes 0–3 to `low`, lanes 4–7 to `high`, four pixels each; see
// writeTexels4 for the 4-byte moves.
SOFTVIEW_AVX2_INLINE void writeTexels8(Rgb* low, Rgb* high, __m256i offsets, unsigned lanes, const Shading& s,
                                       const uint8_t* texels) {
    const __m256i beyond = _mm256_cmpgt_epi32(offsets, s.lastFourByteRead);
    const bool wideReads = _mm256_testz_si256(beyond, beyond);
    if (lanes == 0xFF && wideReads && high == low + 4) {
        // Eight neighbouring pixels (a row block, not a tile): 4-byte moves in
        // pixel order, 3 bytes for the last.
        uint8_t* out = reinterpret_cast<uint8_t*>(low);
        const __m128i first = _mm256_castsi256_si128(offsets), second = _mm256_extracti128_si256(offsets, 1);
        const uint64_t o01 = uint64_t(_mm_cvtsi128_si64(first)), o23 = uint64_t(_mm_extract_epi64(first, 1));
        const uint64_t o45 = uint64_t(_mm_cvtsi128_si64(second)), o67 = uint64_t(_mm_extract_epi64(second, 1));
        std::memcpy(out, texels + uint32_t(o01), 4);
        std::memcpy(out + 3, texels + (o01 >> 32), 4);
        std::memcpy(out + 6, texels + uint32_t(o23), 4);
        std::memcpy(out + 9, texels + (o23 >> 32), 4);
        std::memcpy(out + 12, texels + uint32_t(o45), 4);
        std::memcpy(out + 15, texels + (o45 >> 32), 4);
        std::memcpy(out + 18, texels + uint32_t(o67), 4);
        uint32_t last;
        std::memcpy(&last, texels + (o67 >> 32), 4);
        std::memcpy(out + 21, &last, 3);
        return;
    }
    if (lanes & 0xF) writeTexels4(low, _mm256_castsi256_si128(offsets), lanes & 0xF, wideReads, texels);
    if (lanes >> 4) writeTexels4(high, _mm256_extracti128_si256(offsets, 1), lanes >> 4, wideReads, texels);
}

// Eight pixels of one row from column x. `keep`, when given, selects the
// lanes inside the box that no earlier block of this row has done; without
// it all eight are.
SOFTVIEW_AVX2_INLINE void fillBlock8(int32_t y, int32_t x, __m256i w0, __m256i w1, __m256i w2, const Shading& s,
                                     const uint8_t* texels, const __m256i* keep = nullptr) {
    float* depthAt = depthBuffer.data() + size_t(y) * kFrameWidth + size_t(x);
    Rgb* pixelsAt = frameBuffer.data() + size_t(y) * kFrameWidth + size_t(x);
    const __m256 stored = _mm256_loadu_ps(depthAt);
    const __m256 draw = keep ? drawLanes(w0, w1, w2, stored, s.depth, *keep) : drawLanes(w0, w1, w2, stored, s.depth);
    const unsigned lanes = unsigned(_mm256_movemask_ps(draw));
    if (lanes == 0) return; // nothing inside and nearer: the texture arithmetic would write nothing
    writeTexels8(pixelsAt, pixelsAt + 4, texelOffsets8(s, w0, w1, w2), lanes, s, texels);
    _mm256_storeu_ps(depthAt, _mm256_blendv_ps(stored, s.depth, draw));
}

// Blocks of 8 × 1 from column min(minX, 248). Every block but the row's last
// lies inside the box and the frame. The last one starts at most at column
// 248 so it stays in the row, and only its lanes from its nominal start to
// maxX are kept; the block positions are the same in every row, so that mask
// is computed once.
SOFTVIEW_AVX2 void fillRows8(const TriangleFill& tri, const TexelSource& texture) {
    constexpr int32_t kLanes = 8;
    const int32_t firstStart = std::min(tri.minX, kFrameWidth - kLanes);
    const int32_t lastNominal = firstStart + (tri.maxX - firstStart) / kLanes * kLanes;
    const int32_t lastStart = std::min(lastNominal, kFrameWidth - kLanes);
    const __m256i laneColumn = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lastColumns = _mm256_add_epi32(_mm256_set1_epi32(lastStart), laneColumn);
    const __m256i lastKeep = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(std::max(lastNominal, tri.minX)), lastColumns),
                        _mm256_cmpgt_epi32(lastColumns, _mm256_set1_epi32(tri.maxX))),
        _mm256_set1_epi32(-1));

    __m256i rowEdge[3], blockStep[3], rowStep[3], lastBack[3];
    for (int i = 0; i < 3; ++i) {
        rowEdge[i] = edgeLanes(tri, i, firstStart, laneColumn, _mm256_setzero_si256());
        blockStep[i] = _mm256_set1_epi32(int32_t(uint32_t(kLanes) * tri.stepX[i]));
        rowStep[i] = _mm256_set1_epi32(int32_t(tri.stepY[i]));
        lastBack[i] = _mm256_set1_epi32(int32_t(uint32_t(lastNominal - lastStart) * tri.stepX[i]));
    }
    const Shading s = makeShading(tri, texture);
    const uint8_t* texels = texture.bytes;

    for (int32_t y = tri.minY; y <= tri.maxY; ++y) {
        __m256i e0 = rowEdge[0], e1 = rowEdge[1], e2 = rowEdge[2];
        for (int32_t x = firstStart; x < lastNominal; x += kLanes) {
            fillBlock8(y, x, e0, e1, e2, s, texels);
            e0 = _mm256_add_epi32(e0, blockStep[0]);
            e1 = _mm256_add_epi32(e1, blockStep[1]);
            e2 = _mm256_add_epi32(e2, blockStep[2]);
        }
        fillBlock8(y, lastStart, _mm256_sub_epi32(e0, lastBack[0]), _mm256_sub_epi32(e1, lastBack[1]),
                   _mm256_sub_epi32(e2, lastBack[2]), s, texels, &lastKeep);
        rowEdge[0] = _mm256_add_epi32(rowEdge[0], rowStep[0]);
        rowEdge[1] = _mm256_add_epi32(rowEdge[1], rowStep[1]);
        rowEdge[2] = _mm256_add_epi32(rowEdge[2], rowStep[2]);
    }
}

// Tiles of 4 × 2 for boxes at most four columns wide: lanes 0–3 are row y,
// lanes 4–7 row y + 1, columns min(minX, 252) onward. When the box has an odd
// number of rows the last tile touches only its top row in memory.
SOFTVIEW_AVX2 void fillTiles4x2(const TriangleFill& tri, const TexelSource& texture) {
    const int32_t x0 = std::min(tri.minX, kFrameWidth - 4);
    const __m256i laneColumn = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
    const __m256i laneRow = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(x0), laneColumn);
    const __m256i inBox = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(tri.minX), columns),
                                                              _mm256_cmpgt_epi32(columns, _mm256_set1_epi32(tri.maxX))),
                                              _mm256_set1_epi32(-1));
    const __m256i topRowOnly = _mm256_and_si256(inBox, _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0));
    __m256i e0 = edgeLanes(tri, 0, x0, laneColumn, laneRow);
    __m256i e1 = edgeLanes(tri, 1, x0, laneColumn, laneRow);
    __m256i e2 = edgeLanes(tri, 2, x0, laneColumn, laneRow);
    const __m256i pairStep0 = _mm256_set1_epi32(int32_t(2 * tri.stepY[0]));
    const __m256i pairStep1 = _mm256_set1_epi32(int32_t(2 * tri.stepY[1]));
    const __m256i pairStep2 = _mm256_set1_epi32(int32_t(2 * tri.stepY[2]));
    const Shading s = makeShading(tri, texture);
    const uint8_t* texels = texture.bytes;

    for (int32_t y = tri.minY; y <= tri.maxY; y += 2) {
        const bool twoRows = y < tri.maxY;
        float* top = depthBuffer.data() + size_t(y) * kFrameWidth + size_t(x0);
        float* bottom = twoRows ? top + kFrameWidth : top;
        const __m128 storedTop = _mm_loadu_ps(top);
        const __m128 storedBottom = twoRows ? _mm_loadu_ps(bottom) : _mm_setzero_ps();
        const __m256 stored = _mm256_set_m128(storedBottom, storedTop);
        const __m256 draw = drawLanes(e0, e1, e2, stored, s.depth, twoRows ? inBox : topRowOnly);
        const unsigned lanes = unsigned(_mm256_movemask_ps(draw));
        if (lanes != 0) {
            Rgb* pixels = frameBuffer.data() + size_t(y) * kFrameWidth + size_t(x0);
            writeTexels8(pixels, twoRows ? pixels + kFrameWidth : pixels, texelOffsets8(s, e0, e1, e2), lanes, s,
                         texels);
            const __m256 merged = _mm256_blendv_ps(stored, s.depth, draw);
            _mm_storeu_ps(top, _mm256_castps256_ps128(merged));
            if (twoRows) _mm_storeu_ps(bottom, _mm256_extractf128_ps(merged, 1));
        }
        e0 = _mm256_add_epi32(e0, pairStep0);
        e1 = _mm256_add_epi32(e1, pairStep1);
        e2 = _mm256_add_epi32(e2, pairStep2);
    }
}

} // namespace

SOFTVIEW_AVX2 void fillTriangleAvx2(const TriangleFill& tri, const TexelSource& texture) {
    if (tri.maxX - tri.minX < 4)
        fillTiles4x2(tri, texture);
    else
        fillRows8(tri, texture);
}

#endif
