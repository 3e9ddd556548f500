// Per instruction set (included by draw_vector.cpp through Highway's
// foreach_target.h): one triangle filled eight pixels of a row at a time,
// as vectors of up to eight lanes.
//
// The plain loop visits each box pixel and evaluates
//   w0 = (y − p1.y)(p2.x − p1.x) − (x − p1.x)(p2.y − p1.y), w1, w2 alike,
// skips pixels outside the triangle, weighs the corners' texture coordinates
// by wi / area, pulls them 2 % toward their mean, samples, depth-tests and
// writes. This fill gives the same bits:
// - Edge values step by their x and y coefficients in wrapping 32-bit lanes
//   (see TriangleFill). Lanes outside the box can hold anything; they are
//   masked out.
// - Culling left only area < 0, and w0 + w1 + w2 = area everywhere, so
//   "all wi ≥ 0" cannot hold; inside is "all wi ≤ 0".
// - The depth test comes before the texture arithmetic, and lanes that fail
//   it are not computed, which changes nothing written: a triangle visits
//   each pixel once, so its own writes never feed its tests.
// - Every float lane performs the plain operations one IEEE operation at a
//   time in the written order.

#if defined(SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_
#undef SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_
#else
#define SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_
#endif

#include "render/draw_vector.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A segment is eight neighbouring pixels of one row, as wide as a tile.
using SegmentFloats = hn::CappedTag<float, kTileSize>;
using SegmentInts = hn::RebindToSigned<SegmentFloats>;
using SegmentBits = hn::RebindToUnsigned<SegmentFloats>;
using FloatLanes = hn::Vec<SegmentFloats>;
using IntLanes = hn::Vec<SegmentInts>;
using BitLanes = hn::Vec<SegmentBits>;

// The triangle's constants for the per-pixel arithmetic, one per lane.
struct Shading {
    FloatLanes depth, area, u0, u1, u2, v0, v1, v2, uMean, vMean, maxColumn, maxRow;
    IntLanes maxColumnIndex, maxRowIndex, width;
    BitLanes laneStepX[3]; // edge value change from lane 0 to each lane
};

inline Shading MakeShading(const TriangleFill& tri, const TexelSource& texture) {
    const SegmentFloats df;
    const SegmentInts di;
    const SegmentBits du;
    Shading s;
    s.depth = hn::Set(df, tri.depth);
    s.area = hn::Set(df, tri.area);
    s.u0 = hn::Set(df, tri.u[0]), s.u1 = hn::Set(df, tri.u[1]), s.u2 = hn::Set(df, tri.u[2]);
    s.v0 = hn::Set(df, tri.v[0]), s.v1 = hn::Set(df, tri.v[1]), s.v2 = hn::Set(df, tri.v[2]);
    s.uMean = hn::Set(df, tri.uMean), s.vMean = hn::Set(df, tri.vMean);
    s.maxColumn = hn::Set(df, texture.maxColumn), s.maxRow = hn::Set(df, texture.maxRow);
    s.maxColumnIndex = hn::Set(di, texture.width - 1);
    s.maxRowIndex = hn::Set(di, texture.height - 1);
    s.width = hn::Set(di, texture.width);
    for (int i = 0; i < 3; ++i) s.laneStepX[i] = hn::Mul(hn::Iota(du, 0), hn::Set(du, tri.stepX[i]));
    return s;
}

// texelIndex for a vector: NaN and every negative give 0, where the scalar
// code ends too (a negative truncates to at most 0, then max 0). Values are
// limited to 2^30 before the conversion so that it stays in range; anything
// lowered truncates above every index the vector path allows (below 2^28),
// so the min with maxIndex gives maxIndex for it, as the scalar code does
// for all values from 2^31 on.
HWY_INLINE IntLanes TexelIndex(FloatLanes scaled, IntLanes maxIndex) {
    const SegmentFloats df;
    const SegmentInts di;
    const auto usable = hn::Ge(scaled, hn::Zero(df));
    const auto limited = hn::IfThenElseZero(usable, hn::Min(scaled, hn::Set(df, 1073741824.0f)));
    return hn::Min(hn::ConvertTo(di, limited), maxIndex); // truncation toward zero, as static_cast
}

// The plain per-pixel arithmetic from the edge values to 3·(texel index),
// operation for operation.
HWY_INLINE IntLanes TexelOffsets(const Shading& s, IntLanes w0, IntLanes w1, IntLanes w2) {
    const SegmentFloats df;
    const auto b0 = hn::Div(hn::ConvertTo(df, w0), s.area);
    const auto b1 = hn::Div(hn::ConvertTo(df, w1), s.area);
    const auto b2 = hn::Div(hn::ConvertTo(df, w2), s.area);
    auto u = hn::Add(hn::Add(hn::Mul(s.u0, b0), hn::Mul(s.u1, b1)), hn::Mul(s.u2, b2));
    auto v = hn::Add(hn::Add(hn::Mul(s.v0, b0), hn::Mul(s.v1, b1)), hn::Mul(s.v2, b2));
    const auto pull = hn::Set(df, 0.02f);
    u = hn::Add(u, hn::Mul(hn::Sub(s.uMean, u), pull));
    v = hn::Add(v, hn::Mul(hn::Sub(s.vMean, v), pull));
    const auto column = TexelIndex(hn::Mul(u, s.maxColumn), s.maxColumnIndex);
    const auto row = TexelIndex(hn::Mul(hn::Sub(hn::Set(df, 1.0f), v), s.maxRow), s.maxRowIndex);
    // row·width + column ≤ width·height − 1 < 2^28, and three times that
    // still fits: exact in 32 bits.
    const auto index = hn::Add(hn::Mul(row, s.width), column);
    return hn::Add(index, hn::Add(index, index));
}

// Copies the texels at `offsets` to the pixels from `out` whose bit is set
// in `lanes`.
HWY_INLINE void WriteTexels(uint8_t* out, IntLanes offsets, unsigned lanes, const TexelSource& texture) {
    const SegmentInts di;
    const size_t count = hn::Lanes(di);
    alignas(64) int32_t at[kTileSize];
    hn::Store(offsets, di, at);
    const uint8_t* texels = texture.bytes;
    const unsigned all = (1u << count) - 1;
    if (count > 1 && lanes == all && hn::AllFalse(di, hn::Gt(offsets, hn::Set(di, texture.lastFourByteRead)))) {
        // Every pixel, in order, moving 4 bytes each: the fourth byte lands
        // on the next pixel's first byte, which the next move overwrites; the
        // last moves 3, so no byte past these pixels changes.
        for (size_t k = 0; k + 1 < count; ++k) std::memcpy(out + 3 * k, texels + at[k], 4);
        std::memcpy(out + 3 * (count - 1), texels + at[count - 1], 3);
        return;
    }
    while (lanes != 0) {
        const unsigned k = unsigned(__builtin_ctz(lanes));
        std::memcpy(out + 3 * k, texels + at[k], 3);
        lanes &= lanes - 1;
    }
}

// Rows firstRow to lastRow of the eight columns from x0, keeping only the
// pixels inside the box; column x0 + 7 is inside the frame.
HWY_INLINE void FillColumns(const TriangleFill& tri, const Shading& s, const TexelSource& texture, int32_t x0,
                            int32_t firstRow, int32_t lastRow) {
    const SegmentFloats df;
    const SegmentInts di;
    const SegmentBits du;
    const int32_t lanes = int32_t(hn::Lanes(df));
    // Edge values at (x0, firstRow); a column or row before the box wraps, as the steps do.
    const uint32_t columnOffset = uint32_t(x0 - tri.minX), rowOffset = uint32_t(firstRow - tri.minY);
    uint32_t rowEdge[3];
    for (int i = 0; i < 3; ++i) rowEdge[i] = tri.edge[i] + columnOffset * tri.stepX[i] + rowOffset * tri.stepY[i];
    const auto minX = hn::Set(di, tri.minX), maxX = hn::Set(di, tri.maxX);
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        float* depthRow = depthBuffer.data() + size_t(y) * kFrameWidth;
        uint8_t* pixelRow = reinterpret_cast<uint8_t*>(frameBuffer.data() + size_t(y) * kFrameWidth);
        for (int32_t c = 0; c < kTileSize; c += lanes) {
            const int32_t x = x0 + c;
            const uint32_t chunk = uint32_t(c);
            const auto w0 = hn::BitCast(di, hn::Add(hn::Set(du, rowEdge[0] + chunk * tri.stepX[0]), s.laneStepX[0]));
            const auto w1 = hn::BitCast(di, hn::Add(hn::Set(du, rowEdge[1] + chunk * tri.stepX[1]), s.laneStepX[1]));
            const auto w2 = hn::BitCast(di, hn::Add(hn::Set(du, rowEdge[2] + chunk * tri.stepX[2]), s.laneStepX[2]));
            const auto columns = hn::Iota(di, x);
            const auto inBox = hn::Not(hn::Or(hn::Gt(minX, columns), hn::Gt(columns, maxX)));
            const auto inside = hn::Not(hn::Gt(hn::Max(hn::Max(w0, w1), w2), hn::Zero(di)));
            const auto stored = hn::LoadU(df, depthRow + x);
            const auto nearer = hn::Lt(s.depth, stored); // strict: at equal depth the earlier triangle stays
            const auto draw = hn::And(hn::RebindMask(df, hn::And(inBox, inside)), nearer);
            if (hn::AllFalse(df, draw)) continue; // nothing inside and nearer: the texture arithmetic would write nothing
            uint8_t bits[8] = {0};
            hn::StoreMaskBits(df, draw, bits);
            WriteTexels(pixelRow + 3 * size_t(x), TexelOffsets(s, w0, w1, w2), bits[0], texture);
            hn::StoreU(hn::IfThenElse(draw, s.depth, stored), df, depthRow + x);
        }
        for (int i = 0; i < 3; ++i) rowEdge[i] += tri.stepY[i];
    }
}

// The largest stored depth of a tile, NaN left out (no depth is below it);
// -infinity when every one is NaN.
inline float MeasureTile(int32_t tileX, int32_t tileY) {
    const SegmentFloats df;
    const size_t lanes = hn::Lanes(df);
    auto largest = hn::Set(df, -std::numeric_limits<float>::infinity());
    for (int32_t row = 0; row < kTileSize; ++row) {
        const float* at = depthBuffer.data() + size_t(tileY * kTileSize + row) * kFrameWidth + size_t(tileX * kTileSize);
        for (size_t k = 0; k < size_t(kTileSize); k += lanes) {
            const auto stored = hn::LoadU(df, at + k);
            largest = hn::Max(largest, hn::IfThenElse(hn::Eq(stored, stored), stored, largest));
        }
    }
    return hn::GetLane(hn::MaxOfLanes(df, largest));
}

// The largest tile bound: an upper bound of every stored depth but NaN.
inline float MeasureFrame(const DepthBounds& bounds) {
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    auto largest = hn::Set(df, -std::numeric_limits<float>::infinity());
    for (size_t k = 0; k < std::size(bounds.tile); k += lanes) largest = hn::Max(largest, hn::LoadU(df, bounds.tile + k));
    return hn::GetLane(hn::MaxOfLanes(df, largest));
}

// Boxes at most a segment wide take one segment per row, from
// min(minX, 248) so that it stays in the row. Wider ones are walked tile by
// tile: a tile whose bound is not above the depth is skipped, and every
// tile drawn into is measured again, so that later triangles behind this
// one skip it.
inline void FillTriangle(const TriangleFill& tri, const TexelSource& texture, DepthBounds& bounds) {
    const Shading s = MakeShading(tri, texture);
    if (tri.maxX - tri.minX < kTileSize) {
        FillColumns(tri, s, texture, std::min(tri.minX, kFrameWidth - kTileSize), tri.minY, tri.maxY);
        return;
    }
    for (int32_t tileY = tri.minY / kTileSize; tileY <= tri.maxY / kTileSize; ++tileY) {
        const int32_t firstRow = std::max(tri.minY, tileY * kTileSize);
        const int32_t lastRow = std::min(tri.maxY, tileY * kTileSize + kTileSize - 1);
        for (int32_t tileX = tri.minX / kTileSize; tileX <= tri.maxX / kTileSize; ++tileX) {
            float& bound = bounds.tile[tileY * kTileColumns + tileX];
            if (!(tri.depth < bound)) continue; // no stored depth here is above the triangle's
            FillColumns(tri, s, texture, tileX * kTileSize, firstRow, lastRow);
            const float measured = MeasureTile(tileX, tileY);
            if (measured < bound) {
                bound = measured;
                bounds.frameStale = true;
            }
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
