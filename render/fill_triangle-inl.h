// Per instruction set (included by draw_vector.cpp through Highway's
// foreach_target.h): one triangle filled a block of pixels of a row at a
// time, one pixel a lane, with tiles skipped by their depth bounds.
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
// - The depth test comes before the texture arithmetic, and a block with no
//   pixel both inside and nearer is skipped, which changes nothing written:
//   a triangle visits each pixel once, so its own writes never feed its
//   tests.
// - Every float lane performs the plain operations one IEEE operation at a
//   time in the written order.

#if defined(SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_
#undef SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_
#else
#define SOFTVIEW_RENDER_FILL_TRIANGLE_INL_H_
#endif

#include "render/draw_vector.h"
#include "render/deferred_texels-inl.h"
#include "render/fill_block-inl.h"
#include "render/frame_constants.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Edge value i of each lane of the block from column x, row y; a column or
// row before the box wraps, as the steps do.
template <class B>
HWY_INLINE hn::Vec<typename B::Bits> BlockEdge(const TriangleFill& tri, const Shading<B>& s, int i, int32_t x,
                                               int32_t y) {
    const typename B::Bits du;
    const uint32_t first = tri.edge[i] + uint32_t(x - tri.minX) * tri.stepX[i] + uint32_t(y - tri.minY) * tri.stepY[i];
    return hn::Add(hn::Set(du, first), s.laneStepX[i]);
}

// Which lanes of the block from column x lie from column firstColumn to
// column lastColumn.
template <class B>
HWY_INLINE hn::Mask<typename B::Ints> ColumnsKept(int32_t x, int32_t firstColumn, int32_t lastColumn) {
    return ColumnsWithin(IotaFrom(typename B::Ints(), x), firstColumn, lastColumn);
}

// The largest stored depth of a tile, NaN left out (no depth is below it);
// -infinity when every one is NaN.
inline float MeasureTile(int32_t tileX, int32_t tileY) {
    const BlockFloats df;
    const size_t lanes = hn::Lanes(df);
    auto largest = hn::Set(df, -std::numeric_limits<float>::infinity());
    for (int32_t row = 0; row < kTileHeight; ++row) {
        const float* at =
            depthBuffer.data() + size_t(tileY * kTileHeight + row) * kFrameWidth + size_t(tileX * kTileWidth);
        for (size_t k = 0; k < size_t(kTileWidth); k += lanes) {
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
    for (size_t k = 0; k < size_t(kTileRows * kTileColumns); k += lanes)
        largest = hn::Max(largest, hn::LoadU(df, bounds.tile + k));
    return hn::GetLane(hn::MaxOfLanes(df, largest));
}

// Boxes this wide or wider are walked tile by tile.
constexpr int32_t kTileWalkFromWidth = 32;

// Rows y0 to y1 of columns x0 to x1 (inside the box), a row at a time, in
// blocks from x0; the last block starts at most B::kLanes before the
// row's end so that it stays in the row, keeping only the columns the block
// before it left. Each block goes to block(at, e0, e1, e2, kept): the frame
// index of its first pixel, its edge values and the lanes it keeps.
template <class B, class Block>
HWY_INLINE void WalkRows(const Shading<B>& s, const TriangleFill& tri, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                         const Block& block) {
    constexpr int32_t kLanes = B::kLanes;
    const typename B::Ints di;
    const typename B::Bits du;
    const auto all = hn::FirstN(di, size_t(kLanes));
    const auto rowStep0 = hn::Set(du, tri.stepY[0]), rowStep1 = hn::Set(du, tri.stepY[1]),
               rowStep2 = hn::Set(du, tri.stepY[2]);
    const int32_t blocks = (x1 - x0) / kLanes + 1;
    const int32_t lastNominal = x0 + (blocks - 1) * kLanes;
    const int32_t lastStart = std::min(lastNominal, kFrameWidth - kLanes);
    const auto lastKept = ColumnsKept<B>(lastStart, lastNominal, x1);
    auto r0 = BlockEdge(tri, s, 0, x0, y0), r1 = BlockEdge(tri, s, 1, x0, y0), r2 = BlockEdge(tri, s, 2, x0, y0);
    if (blocks == 1 && lastStart == x0) { // one block a row, as most triangles of a dense mesh
        for (int32_t y = y0; y <= y1; ++y) {
            block(size_t(y) * kFrameWidth + size_t(x0), r0, r1, r2, lastKept);
            r0 = hn::Add(r0, rowStep0), r1 = hn::Add(r1, rowStep1), r2 = hn::Add(r2, rowStep2);
        }
        return;
    }
    const auto blockStep0 = hn::Set(du, uint32_t(kLanes) * tri.stepX[0]);
    const auto blockStep1 = hn::Set(du, uint32_t(kLanes) * tri.stepX[1]);
    const auto blockStep2 = hn::Set(du, uint32_t(kLanes) * tri.stepX[2]);
    // From the last block's nominal start back to where it starts.
    const auto back0 = hn::Set(du, uint32_t(lastNominal - lastStart) * tri.stepX[0]);
    const auto back1 = hn::Set(du, uint32_t(lastNominal - lastStart) * tri.stepX[1]);
    const auto back2 = hn::Set(du, uint32_t(lastNominal - lastStart) * tri.stepX[2]);
    for (int32_t y = y0; y <= y1; ++y) {
        const size_t rowAt = size_t(y) * kFrameWidth;
        auto e0 = r0, e1 = r1, e2 = r2;
        for (int32_t x = x0; x < lastNominal; x += kLanes) {
            block(rowAt + size_t(x), e0, e1, e2, all);
            e0 = hn::Add(e0, blockStep0), e1 = hn::Add(e1, blockStep1), e2 = hn::Add(e2, blockStep2);
        }
        block(rowAt + size_t(lastStart), hn::Sub(e0, back0), hn::Sub(e1, back1), hn::Sub(e2, back2), lastKept);
        r0 = hn::Add(r0, rowStep0), r1 = hn::Add(r1, rowStep1), r2 = hn::Add(r2, rowStep2);
    }
}

// Calls use(B()) with the narrowest Blocks that hold `width` columns where
// the vectors are wider than that: the divider takes as long per lane at
// every width, so a dense mesh's small triangles waste less of it.
template <class Use> HWY_INLINE void WithBlocksFor(int32_t width, const Use& use) {
    if constexpr (kBlockLanes > 4) {
        if (width <= 4) return use(Blocks<4>());
    }
    if constexpr (kBlockLanes > 8) {
        if (width <= 8) return use(Blocks<8>());
    }
    use(WideBlocks());
}

// WalkRows with each block filled at once.
template <class B>
HWY_INLINE void FillRows(Shading<B>& s, const TriangleFill& tri, const TexelSource& texture, int32_t x0, int32_t x1,
                         int32_t y0, int32_t y1) {
    // Inlined by force: a call per block costs more than the block.
    WalkRows(s, tri, x0, x1, y0, y1,
             [&](size_t at, auto e0, auto e1, auto e2, auto kept) HWY_ATTR __attribute__((always_inline)) {
                 FillBlock(s, tri, texture, depthBuffer.data() + at,
                           reinterpret_cast<uint8_t*>(frameBuffer.data() + at), e0, e1, e2, kept);
             });
}

// A small triangle (see DrawTriangle), the kept faces' `triangle`-th:
// depths now, texels listed in `deferred`.
inline void DeferSmallTriangle(const TriangleFill& tri, int32_t triangle, DeferredTexels& deferred) {
#if HWY_TARGET <= HWY_AVX3
    if (tri.maxX - tri.minX < 4) return DeferRowPairs(tri, triangle, deferred);
#endif
    WithBlocksFor(tri.maxX - tri.minX + 1, [&](auto blocks) HWY_ATTR __attribute__((always_inline)) {
        using B = decltype(blocks);
        const Shading<B> s = MakeShading<B>(tri);
        WalkRows(s, tri, tri.minX, tri.maxX, tri.minY, tri.maxY,
                 [&](size_t at, auto e0, auto e1, auto e2, auto kept) HWY_ATTR __attribute__((always_inline)) {
                     DeferBlock(s, at, e0, e1, e2, kept, triangle, deferred);
                 });
    });
}

// Where a tile lies against the triangle: every pixel inside, none, or
// some; Unknown when the tile leaves the box, where edge values are not
// exact. Each edge value is affine in (x, y), so over the tile it runs
// between its values at two opposite corners. A box at least
// kTileWalkFromWidth wide and kTileHeight high bounds the steps (the edge
// values at its corners fit int32), so the sums below are exact in 64 bits.
enum class TileCover { Inside, Outside, Partly, Unknown };

inline TileCover CoverOfTile(const TriangleFill& tri, int32_t tileX, int32_t tileY) {
    const int32_t left = tileX * kTileWidth, top = tileY * kTileHeight;
    if (left < tri.minX || left + kTileWidth - 1 > tri.maxX || top < tri.minY || top + kTileHeight - 1 > tri.maxY)
        return TileCover::Unknown;
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        const int64_t topLeft =
            int32_t(tri.edge[i] + uint32_t(left - tri.minX) * tri.stepX[i] + uint32_t(top - tri.minY) * tri.stepY[i]);
        const int64_t across = int64_t(kTileWidth - 1) * int32_t(tri.stepX[i]);
        const int64_t down = int64_t(kTileHeight - 1) * int32_t(tri.stepY[i]);
        const int64_t largest = topLeft + std::max<int64_t>(across, 0) + std::max<int64_t>(down, 0);
        const int64_t smallest = topLeft + std::min<int64_t>(across, 0) + std::min<int64_t>(down, 0);
        if (smallest > 0) return TileCover::Outside;
        inside = inside && largest <= 0;
    }
    return inside ? TileCover::Inside : TileCover::Partly;
}

// Whether the triangle's depth is below the bound of tile `index`, measuring
// the tile first when it has been drawn on since its bound was set.
inline bool DepthBelowTile(const TriangleFill& tri, DepthBounds& bounds, int32_t index) {
    float& bound = bounds.tile[index];
    if (!(tri.depth < bound)) return false; // no stored depth here is above the triangle's
    if (!bounds.worthMeasuring[index]) return true;
    bounds.worthMeasuring[index] = false;
    const float now = MeasureTile(index % kTileColumns, index / kTileColumns);
    if (now < bound) {
        bound = now;
        bounds.frameStale = true;
    }
    return tri.depth < bound;
}

// Boxes narrower than kTileWalkFromWidth are walked a row at a time. Wider
// ones a row of tiles at a time: each run of neighbouring tiles whose bound
// is above the triangle's depth is walked a row at a time, and the rest
// left out. A tile the triangle covers whole then holds nothing above the
// depth, which becomes its bound; one it may have touched is marked for
// measuring.
inline void FillTriangle(const TriangleFill& tri, const TexelSource& texture, DepthBounds& bounds) {
    const int32_t width = tri.maxX - tri.minX + 1;
    if (width < kTileWalkFromWidth) {
        WithBlocksFor(width, [&](auto blocks) HWY_ATTR __attribute__((always_inline)) {
            using B = decltype(blocks);
            Shading<B> s = MakeShading<B>(tri);
            FillRows(s, tri, texture, tri.minX, tri.maxX, tri.minY, tri.maxY);
        });
        return;
    }
    Shading<WideBlocks> s = MakeShading<WideBlocks>(tri);
    const int32_t firstTile = tri.minX / kTileWidth, lastTile = tri.maxX / kTileWidth;
    for (int32_t tileY = tri.minY / kTileHeight; tileY <= tri.maxY / kTileHeight; ++tileY) {
        const int32_t firstRow = std::max(tri.minY, tileY * kTileHeight);
        const int32_t lastRow = std::min(tri.maxY, tileY * kTileHeight + kTileHeight - 1);
        const int32_t rowFirst = tileY * kTileColumns;
        for (int32_t runStart = firstTile; runStart <= lastTile;) {
            if (!DepthBelowTile(tri, bounds, rowFirst + runStart)) {
                ++runStart;
                continue;
            }
            int32_t runEnd = runStart;
            while (runEnd < lastTile && DepthBelowTile(tri, bounds, rowFirst + runEnd + 1)) ++runEnd;
            FillRows(s, tri, texture, std::max(tri.minX, runStart * kTileWidth),
                     std::min(tri.maxX, runEnd * kTileWidth + kTileWidth - 1), firstRow, lastRow);
            for (int32_t tileX = runStart; tileX <= runEnd; ++tileX) {
                const TileCover cover = CoverOfTile(tri, tileX, tileY);
                if (cover == TileCover::Outside) continue; // nothing written there
                if (cover == TileCover::Inside) {
                    // Every pixel now holds the depth or less (NaN aside), and
                    // the depth was below the bound.
                    bounds.tile[rowFirst + tileX] = tri.depth;
                    bounds.worthMeasuring[rowFirst + tileX] = false;
                    bounds.frameStale = true;
                } else {
                    bounds.worthMeasuring[rowFirst + tileX] = true;
                }
            }
            runStart = runEnd + 1;
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
