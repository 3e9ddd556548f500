// Four lanes of SSE2, which every x86-64 processor has: the per-frame vertex
// projection for both vectorised paths and the Sse2 fill loop.
//
// Exactness: each float lane performs the plain code's operations one IEEE
// operation at a time in the written order (addps, mulps, divps, cvtdq2ps
// round exactly like their scalar forms under the same MXCSR, and the build
// forbids contraction into FMA). The integer lanes wrap modulo 2^32 and are
// only read where the true value fits int32, where the wrapped value is it.

#include "render/draw_fast.h"

#include <algorithm>

#if defined(__x86_64__)

#include <emmintrin.h>

namespace {

constexpr int kLanes = 4;
constexpr float kFocalScale = 200.0f; // as projectVertex
constexpr float kCentre = 128.0f;

// Four packed Vertex records (x y z x | y z x y | z x y z) to one register
// per coordinate.
void loadVertices4(const Vertex* vertices, __m128& x, __m128& y, __m128& z) {
    const float* f = &vertices->x;
    const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8);
    x = _mm_shuffle_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 3, 0)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)),
                       _MM_SHUFFLE(2, 0, 1, 0));
    y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)),
                       _MM_SHUFFLE(2, 0, 2, 0));
    z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)),
                       _MM_SHUFFLE(2, 0, 2, 0));
}

// texelIndex for four lanes. max(s, 0) returns its second operand when s is
// NaN, so NaN and every negative become 0, where the scalar code ends too
// (NaN → 0; a negative truncates to at most 0, then max 0). min(…, 2^30)
// keeps the conversion in range (SSE2 has no unsigned lane min to catch its
// out-of-range result); anything it lowers truncates above every index this
// path allows (below 2^28), so the integer min below gives maxIndex for it as
// the scalar code does for all values from 2^31 on.
__m128i texelIndex4(__m128 scaled, __m128i maxIndex) {
    const __m128 limited = _mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(1073741824.0f));
    const __m128i index = _mm_cvttps_epi32(limited); // truncation toward zero, as static_cast
    const __m128i over = _mm_cmpgt_epi32(index, maxIndex);
    return _mm_or_si128(_mm_and_si128(over, maxIndex), _mm_andnot_si128(over, index));
}

// The low 32 bits of a·b per lane (SSE2 multiplies only lanes 0 and 2 into
// 64 bits at a time).
__m128i multiplyLanes(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

__m128i lanesFrom(uint32_t first, uint32_t step) {
    return _mm_setr_epi32(int32_t(first), int32_t(first + step), int32_t(first + 2 * step),
                          int32_t(first + 3 * step));
}

} // namespace

void projectVerticesSse2(const Vertex* vertices, size_t count, const ViewRotation& view, ScreenVertex* out) {
    const __m128 sinYaw = _mm_set1_ps(view.sinYaw), cosYaw = _mm_set1_ps(view.cosYaw);
    const __m128 sinPitch = _mm_set1_ps(view.sinPitch), cosPitch = _mm_set1_ps(view.cosPitch);
    const __m128 distance = _mm_set1_ps(view.distance);
    const __m128 focal = _mm_set1_ps(kFocalScale), centre = _mm_set1_ps(kCentre);
    const __m128 low = _mm_set1_ps(-2147483648.0f), high = _mm_set1_ps(2147483648.0f);
    const __m128i nearLow = _mm_set1_epi32(-kNearRange - 1), nearHigh = _mm_set1_epi32(kNearRange + 1);
    const __m128i fitsFlag = _mm_set1_epi32(kFitsInt32), nearFlag = _mm_set1_epi32(kNearOrigin);
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        __m128 x, y, z;
        loadVertices4(vertices + i, x, y, z);
        // The statements of projectVertex, lane by lane.
        const __m128 xr = _mm_add_ps(_mm_mul_ps(cosYaw, x), _mm_mul_ps(sinYaw, z));
        const __m128 zr = _mm_sub_ps(_mm_mul_ps(cosYaw, z), _mm_mul_ps(sinYaw, x));
        const __m128 yp = _mm_sub_ps(_mm_mul_ps(cosPitch, y), _mm_mul_ps(sinPitch, zr));
        const __m128 zp = _mm_add_ps(_mm_mul_ps(cosPitch, zr), _mm_mul_ps(sinPitch, y));
        const __m128 depth = _mm_add_ps(zp, distance);
        const __m128 sx = _mm_add_ps(_mm_mul_ps(_mm_div_ps(xr, depth), focal), centre);
        const __m128 sy = _mm_add_ps(_mm_mul_ps(_mm_div_ps(yp, depth), focal), centre);
        // toPixel's range test; ordered compares are false for NaN, like the scalar ones.
        const __m128 valid = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(sx, low), _mm_cmplt_ps(sx, high)),
                                        _mm_and_ps(_mm_cmpge_ps(sy, low), _mm_cmplt_ps(sy, high)));
        const __m128i px = _mm_cvttps_epi32(sx), py = _mm_cvttps_epi32(sy);
        const __m128i near = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(px, nearLow), _mm_cmpgt_epi32(nearHigh, px)),
                                           _mm_and_si128(_mm_cmpgt_epi32(py, nearLow), _mm_cmpgt_epi32(nearHigh, py)));
        const __m128i flags = _mm_and_si128(_mm_castps_si128(valid),
                                            _mm_or_si128(fitsFlag, _mm_and_si128(near, nearFlag)));
        __m128 r0 = _mm_castsi128_ps(px);
        __m128 r1 = _mm_castsi128_ps(py);
        __m128 r2 = depth;
        __m128 r3 = _mm_castsi128_ps(flags);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // four ScreenVertex records
        float* record = reinterpret_cast<float*>(out + i);
        _mm_storeu_ps(record, r0);
        _mm_storeu_ps(record + 4, r1);
        _mm_storeu_ps(record + 8, r2);
        _mm_storeu_ps(record + 12, r3);
    }
    for (; i < count; ++i) {
        const ProjectedVertex p = projectVertex(vertices[i], view);
        const bool near = p.point.x >= -kNearRange && p.point.x <= kNearRange && p.point.y >= -kNearRange &&
                          p.point.y <= kNearRange;
        out[i] = {p.point.x, p.point.y, p.z, p.fitsInt32 ? kFitsInt32 | (near ? kNearOrigin : 0) : 0};
    }
}

namespace {

// The triangle's constants for the per-pixel arithmetic, one per lane.
struct Shading {
    __m128 depth, area;
    __m128 u0, u1, u2, v0, v1, v2, uMean, vMean;
    __m128 maxColumn, maxRow;
    __m128i maxColumnIndex, maxRowIndex, width, lastFourByteRead;
    const uint8_t* texels;
};

Shading makeShading(const TriangleFill& tri, const TexelSource& texture) {
    Shading s;
    s.depth = _mm_set1_ps(tri.depth);
    s.area = _mm_set1_ps(tri.area);
    s.u0 = _mm_set1_ps(tri.u[0]), s.u1 = _mm_set1_ps(tri.u[1]), s.u2 = _mm_set1_ps(tri.u[2]);
    s.v0 = _mm_set1_ps(tri.v[0]), s.v1 = _mm_set1_ps(tri.v[1]), s.v2 = _mm_set1_ps(tri.v[2]);
    s.uMean = _mm_set1_ps(tri.uMean), s.vMean = _mm_set1_ps(tri.vMean);
    s.maxColumn = _mm_set1_ps(texture.maxColumn), s.maxRow = _mm_set1_ps(texture.maxRow);
    s.maxColumnIndex = _mm_set1_epi32(texture.width - 1);
    s.maxRowIndex = _mm_set1_epi32(texture.height - 1);
    s.width = _mm_set1_epi32(texture.width);
    s.lastFourByteRead = _mm_set1_epi32(texture.lastFourByteRead);
    s.texels = texture.bytes;
    return s;
}

// The plain per-pixel arithmetic from the edge values to 3·(texel index),
// operation for operation.
__attribute__((always_inline)) inline __m128i texelOffsets4(const Shading& s, __m128i w0, __m128i w1, __m128i w2) {
    const __m128 b0 = _mm_div_ps(_mm_cvtepi32_ps(w0), s.area);
    const __m128 b1 = _mm_div_ps(_mm_cvtepi32_ps(w1), s.area);
    const __m128 b2 = _mm_div_ps(_mm_cvtepi32_ps(w2), s.area);
    __m128 u = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s.u0, b0), _mm_mul_ps(s.u1, b1)), _mm_mul_ps(s.u2, b2));
    __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s.v0, b0), _mm_mul_ps(s.v1, b1)), _mm_mul_ps(s.v2, b2));
    const __m128 pull = _mm_set1_ps(0.02f);
    u = _mm_add_ps(u, _mm_mul_ps(_mm_sub_ps(s.uMean, u), pull));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(s.vMean, v), pull));
    const __m128i column = texelIndex4(_mm_mul_ps(u, s.maxColumn), s.maxColumnIndex);
    const __m128i row = texelIndex4(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), v), s.maxRow), s.maxRowIndex);
    // row·width + column ≤ width·height − 1 < 2^28, and three times that
    // still fits: exact in 32 bits.
    const __m128i index = _mm_add_epi32(multiplyLanes(row, s.width), column);
    return _mm_add_epi32(index, _mm_add_epi32(index, index));
}

// Four pixels of one row from column x, leaving out the lanes set in `skip`
// (outside the box, or done by the row's previous block).
__attribute__((always_inline)) inline void fillBlock4(int32_t y, int32_t x, __m128i w0, __m128i w1, __m128i w2,
                                                      __m128i skip, const Shading& s) {
    const __m128i zero = _mm_setzero_si128();
    float* depthAt = depthBuffer.data() + size_t(y) * kFrameWidth + size_t(x);
    const __m128i outside =
        _mm_or_si128(_mm_cmpgt_epi32(w0, zero), _mm_or_si128(_mm_cmpgt_epi32(w1, zero), _mm_cmpgt_epi32(w2, zero)));
    const __m128 stored = _mm_loadu_ps(depthAt);
    const __m128 draw = _mm_andnot_ps(_mm_castsi128_ps(_mm_or_si128(outside, skip)),
                                      _mm_cmplt_ps(s.depth, stored)); // strict: ties keep the earlier triangle
    const unsigned lanes = unsigned(_mm_movemask_ps(draw));
    if (lanes == 0) return;
    const __m128i offsets = texelOffsets4(s, w0, w1, w2);
    const bool wideReads = _mm_movemask_epi8(_mm_cmpgt_epi32(offsets, s.lastFourByteRead)) == 0;
    writeTexels4(frameBuffer.data() + size_t(y) * kFrameWidth + size_t(x), offsets, lanes, wideReads, s.texels);
    _mm_storeu_ps(depthAt, _mm_or_ps(_mm_and_ps(draw, s.depth), _mm_andnot_ps(draw, stored)));
}

} // namespace

// The plain loop visits each box pixel and evaluates
//   w0 = (y − p1.y)(p2.x − p1.x) − (x − p1.x)(p2.y − p1.y), w1, w2 alike,
// skips pixels outside the triangle, weighs the corners' texture coordinates
// by wi / area, pulls them 2 % toward their mean, samples, depth-tests and
// writes. This loop walks the box four columns at a time:
// - Edge values step by their x and y coefficients in wrapping 32-bit lanes.
//   Each is affine in (x, y) and the box-corner check bounds it inside int32
//   over the whole box, so at every box pixel the stepped value is the plain
//   value. Lanes outside the box can hold anything; they are masked out.
// - Culling left only area < 0, and w0 + w1 + w2 = area everywhere, so
//   "all wi ≥ 0" cannot hold; inside is "all wi ≤ 0".
// - The depth test comes before the texture arithmetic, and a block with no
//   pixel both inside and nearer is skipped, which changes nothing written:
//   a triangle visits each pixel once, so its own writes never feed its tests.
// - Blocks start at min(minX, 252) and every one but the row's last lies
//   inside the box and the frame. The last starts at most at column 252 so it
//   stays in the row, and keeps only its lanes from its nominal start (the
//   ones before were done by the previous block) to maxX. Block positions are
//   the same in every row, so that mask is computed once.
void fillTriangleSse2(const TriangleFill& tri, const TexelSource& texture) {
    const int32_t firstStart = std::min(tri.minX, kFrameWidth - kLanes);
    const int32_t lastNominal = firstStart + (tri.maxX - firstStart) / kLanes * kLanes;
    const int32_t lastStart = std::min(lastNominal, kFrameWidth - kLanes);
    const __m128i lastColumns = _mm_add_epi32(_mm_set1_epi32(lastStart), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i lastSkip = _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(std::max(lastNominal, tri.minX)), lastColumns),
                                          _mm_cmpgt_epi32(lastColumns, _mm_set1_epi32(tri.maxX)));
    __m128i rowEdge[3], blockStep[3], rowStep[3], lastBack[3];
    for (int i = 0; i < 3; ++i) {
        // Moving left from minX to firstStart is a negative multiple of the step.
        const uint32_t first = tri.edge[i] + uint32_t(firstStart - tri.minX) * tri.stepX[i];
        rowEdge[i] = lanesFrom(first, tri.stepX[i]);
        blockStep[i] = _mm_set1_epi32(int32_t(uint32_t(kLanes) * tri.stepX[i]));
        rowStep[i] = _mm_set1_epi32(int32_t(tri.stepY[i]));
        lastBack[i] = _mm_set1_epi32(int32_t(uint32_t(lastNominal - lastStart) * tri.stepX[i]));
    }
    const Shading s = makeShading(tri, texture);

    for (int32_t y = tri.minY; y <= tri.maxY; ++y) {
        __m128i e0 = rowEdge[0], e1 = rowEdge[1], e2 = rowEdge[2];
        for (int32_t x = firstStart; x < lastNominal; x += kLanes) {
            fillBlock4(y, x, e0, e1, e2, _mm_setzero_si128(), s);
            e0 = _mm_add_epi32(e0, blockStep[0]);
            e1 = _mm_add_epi32(e1, blockStep[1]);
            e2 = _mm_add_epi32(e2, blockStep[2]);
        }
        fillBlock4(y, lastStart, _mm_sub_epi32(e0, lastBack[0]), _mm_sub_epi32(e1, lastBack[1]),
                   _mm_sub_epi32(e2, lastBack[2]), lastSkip, s);
        rowEdge[0] = _mm_add_epi32(rowEdge[0], rowStep[0]);
        rowEdge[1] = _mm_add_epi32(rowEdge[1], rowStep[1]);
        rowEdge[2] = _mm_add_epi32(rowEdge[2], rowStep[2]);
    }
}

#endif
