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
#include "render/frame_constants.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A block is neighbouring pixels of one row, one a lane: eight on x86 with
// 256-bit vectors, sixteen with 512-bit ones, fewer on narrower vectors.
using BlockFloats = hn::CappedTag<float, 16>;
using BlockInts = hn::RebindToSigned<BlockFloats>;
using BlockBits = hn::RebindToUnsigned<BlockFloats>;
using FloatLanes = hn::Vec<BlockFloats>;
using IntLanes = hn::Vec<BlockInts>;
using BitLanes = hn::Vec<BlockBits>;

constexpr int32_t kBlockLanes = int32_t(hn::MaxLanes(BlockFloats()));
static_assert(kTileWidth % kBlockLanes == 0, "a tile row is a whole number of blocks");

// The triangle's constants for the per-pixel arithmetic, one per lane. The
// sampling part is filled in when the first pixel is drawn: many small
// triangles of a dense mesh draw none.
struct Shading {
    FloatLanes depth;
    BitLanes laneStepX[3]; // edge value change from lane 0 to each lane
    bool sampling = false; // the members below are set
    FloatLanes area, u0, u1, u2, v0, v1, v2, uMean, vMean, maxColumn, maxRow;
    IntLanes maxColumnIndex, maxRowIndex, width;
};

inline Shading MakeShading(const TriangleFill& tri) {
    const BlockFloats df;
    const BlockBits du;
    Shading s;
    s.depth = hn::Set(df, tri.depth);
    for (int i = 0; i < 3; ++i) s.laneStepX[i] = hn::Mul(hn::Iota(du, 0), hn::Set(du, tri.stepX[i]));
    return s;
}

HWY_NOINLINE void PrepareSampling(Shading& s, const TriangleFill& tri, const TexelSource& texture) {
    const BlockFloats df;
    const BlockInts di;
    const TexCoord& t0 = scene.texCoords[size_t(tri.texIndex[0])];
    const TexCoord& t1 = scene.texCoords[size_t(tri.texIndex[1])];
    const TexCoord& t2 = scene.texCoords[size_t(tri.texIndex[2])];
    s.area = hn::Set(df, tri.area);
    s.u0 = hn::Set(df, t0.u), s.u1 = hn::Set(df, t1.u), s.u2 = hn::Set(df, t2.u);
    s.v0 = hn::Set(df, t0.v), s.v1 = hn::Set(df, t1.v), s.v2 = hn::Set(df, t2.v);
    s.uMean = hn::Set(df, (t0.u + t1.u + t2.u) / 3.0f); // as the plain code averages them
    s.vMean = hn::Set(df, (t0.v + t1.v + t2.v) / 3.0f);
    s.maxColumn = hn::Set(df, texture.maxColumn), s.maxRow = hn::Set(df, texture.maxRow);
    s.maxColumnIndex = hn::Set(di, texture.width - 1);
    s.maxRowIndex = hn::Set(di, texture.height - 1);
    s.width = hn::Set(di, texture.width);
    s.sampling = true;
}

// texelIndex for a vector: NaN and every negative give 0, where the scalar
// code ends too (a negative truncates to at most 0, then max 0).
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSE4
// x86's max returns its second operand when the first is NaN, so max(s, 0)
// sends NaN and every negative to 0. From 2^31 on the truncation gives
// 0x80000000, which as an unsigned number is above every index, so the
// unsigned min gives maxIndex for it as the scalar code does; below 2^31
// the unsigned min is the signed one.
HWY_INLINE IntLanes TexelIndex(FloatLanes scaled, IntLanes maxIndex) {
    const BlockFloats df;
    const BlockInts di;
    const BlockBits du;
    const auto nonNegative = hn::Max(scaled, hn::Zero(df)); // x86 operand order: NaN gives the 0
#if HWY_TARGET <= HWY_AVX3
    const IntLanes truncated{_mm512_cvttps_epi32(nonNegative.raw)};
#elif HWY_TARGET <= HWY_AVX2
    const IntLanes truncated{_mm256_cvttps_epi32(nonNegative.raw)};
#else
    const IntLanes truncated{_mm_cvttps_epi32(nonNegative.raw)};
#endif
    return hn::BitCast(di, hn::Min(hn::BitCast(du, truncated), hn::BitCast(du, maxIndex)));
}
#else
// Values are limited to 2^30 before the conversion so that it stays in
// range; anything lowered truncates above every index the vector path
// allows (below 2^28), so the min with maxIndex gives maxIndex for it, as
// the scalar code does for all values from 2^31 on.
HWY_INLINE IntLanes TexelIndex(FloatLanes scaled, IntLanes maxIndex) {
    const BlockFloats df;
    const BlockInts di;
    const auto usable = hn::Ge(scaled, hn::Zero(df));
    const auto limited = hn::IfThenElseZero(usable, hn::Min(scaled, hn::Set(df, 1073741824.0f)));
    return hn::Min(hn::ConvertTo(di, limited), maxIndex); // truncation toward zero, as static_cast
}
#endif

// The plain per-pixel arithmetic from the edge values to 3·(texel index),
// operation for operation.
HWY_INLINE IntLanes TexelOffsets(const Shading& s, IntLanes w0, IntLanes w1, IntLanes w2) {
    const BlockFloats df;
    const auto b0 = hn::Div(hn::ConvertTo(df, w0), s.area);
    const auto b1 = hn::Div(hn::ConvertTo(df, w1), s.area);
    const auto b2 = hn::Div(hn::ConvertTo(df, w2), s.area);
    auto u = hn::Add(hn::Add(hn::Mul(s.u0, b0), hn::Mul(s.u1, b1)), hn::Mul(s.u2, b2));
    auto v = hn::Add(hn::Add(hn::Mul(s.v0, b0), hn::Mul(s.v1, b1)), hn::Mul(s.v2, b2));
    const auto pull = hn::Set(df, kPull);
    u = hn::Add(u, hn::Mul(hn::Sub(s.uMean, u), pull));
    v = hn::Add(v, hn::Mul(hn::Sub(s.vMean, v), pull));
    const auto column = TexelIndex(hn::Mul(u, s.maxColumn), s.maxColumnIndex);
    const auto row = TexelIndex(hn::Mul(hn::Sub(hn::Set(df, 1.0f), v), s.maxRow), s.maxRowIndex);
    // row·width + column ≤ width·height − 1 < 2^28, and three times that
    // still fits: exact in 32 bits.
    const auto index = hn::Add(hn::Mul(row, s.width), column);
    return hn::Add(index, hn::Add(index, index));
}

#if HWY_TARGET <= HWY_AVX2 // x86 with 256-bit vectors or wider: eight or sixteen lanes to a block
// Eight whole pixels from `out`, every texel offset at most
// lastFourByteRead: 4-byte moves in pixel order, the offsets taken from the
// vector two at a time. The fourth byte of each move lands on the next
// pixel's first byte, which the next move overwrites; the last moves 3, so
// no byte past these pixels changes.
template <class V> HWY_INLINE void WriteEightTexels(uint8_t* out, V offsets, const uint8_t* texels) {
    const hn::Repartition<uint64_t, hn::DFromV<V>> d64;
    const hn::Half<decltype(d64)> half;
    const auto pairs = hn::BitCast(d64, offsets);
    const auto low = hn::LowerHalf(half, pairs), high = hn::UpperHalf(half, pairs);
    const uint64_t o01 = hn::GetLane(low), o23 = hn::GetLane(hn::ShiftRightLanes<1>(half, low));
    const uint64_t o45 = hn::GetLane(high), o67 = hn::GetLane(hn::ShiftRightLanes<1>(half, high));
    std::memcpy(out, texels + uint32_t(o01), 4);
    std::memcpy(out + 3, texels + (o01 >> 32), 4);
    std::memcpy(out + 6, texels + uint32_t(o23), 4);
    std::memcpy(out + 9, texels + (o23 >> 32), 4);
    std::memcpy(out + 12, texels + uint32_t(o45), 4);
    std::memcpy(out + 15, texels + (o45 >> 32), 4);
    std::memcpy(out + 18, texels + uint32_t(o67), 4);
    std::memcpy(out + 21, texels + (o67 >> 32), 3);
}
#endif

#if HWY_TARGET <= HWY_AVX2
// Texels are fetched as 32-bit words from their first byte (the fourth
// byte belongs to the next texel) and packed to 3 bytes each at the front of
// the vector, with the same shuffles that turn the lanes' draw mask into a
// byte mask. A block's pixels then take one masked store, with no branch on
// which lanes are drawn.
using BlockBytes = hn::Repartition<uint8_t, BlockInts>;
using ByteLanes = hn::Vec<BlockBytes>;
static_assert(kBlockLanes == 4 || kBlockLanes == 8 || kBlockLanes == 16, "whole 16-byte parts");

// Per 16-byte part: the first three bytes of each word to the front, zeros
// after them.
alignas(16) constexpr uint8_t kFrontThreeOfFour[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};
// Then the parts' twelve-byte fronts side by side: word 4·p + k of part p to
// word 3·p + k, the zero words last.
alignas(64) constexpr int32_t kJoinParts[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15};
alignas(32) constexpr int32_t kJoinTwoParts[8] = {0, 1, 2, 4, 5, 6, 3, 7};

// The first three bytes of each 32-bit lane of `words`, lane after lane,
// then zero bytes.
HWY_INLINE ByteLanes PackThreeOfFour(IntLanes words) {
    const BlockBytes d8;
    const BlockBits du;
    const auto fronts = hn::TableLookupBytesOr0(hn::BitCast(d8, words), hn::LoadDup128(d8, kFrontThreeOfFour));
    if constexpr (kBlockLanes == 16) {
        return hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(du, fronts), hn::SetTableIndices(du, kJoinParts)));
    } else if constexpr (kBlockLanes == 8) {
        return hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(du, fronts), hn::SetTableIndices(du, kJoinTwoParts)));
    } else {
        return fronts; // one 16-byte part
    }
}

// Writes the texels at `offsets` to the block's pixels from `out` where
// `draw` holds, when every such offset allows a 4-byte read and the whole
// vector from `out` lies in the frame; false, having written nothing,
// otherwise.
HWY_INLINE bool WriteTexelsPacked(uint8_t* out, IntLanes offsets, hn::Mask<BlockInts> draw, const TexelSource& texture) {
    const BlockInts di;
    const BlockBytes d8;
    const uint8_t* frameEnd = reinterpret_cast<const uint8_t*>(frameBuffer.data()) + sizeof(frameBuffer);
    if (texture.lastFourByteRead < 0 || out + hn::Lanes(d8) > frameEnd) return false;
    const auto used = hn::IfThenElseZero(draw, offsets); // undrawn lanes read the first texel
    if (!hn::AllFalse(di, hn::Gt(used, hn::Set(di, texture.lastFourByteRead)))) return false;
    const auto words = hn::GatherOffset(di, reinterpret_cast<const int32_t*>(texture.bytes), used);
    const auto texels = PackThreeOfFour(words);
    const auto written = hn::MaskFromVec(PackThreeOfFour(hn::VecFromMask(di, draw)));
#if HWY_TARGET <= HWY_AVX3
    hn::BlendedStore(texels, written, d8, out); // a masked store: bytes left out are not touched
#else
    hn::StoreU(hn::IfThenElse(written, texels, hn::LoadU(d8, out)), d8, out);
#endif
    return true;
}
#endif

// Copies the texels at `offsets` to the pixels from `out` where `draw`
// holds; `lanes` has the same lanes as bits. With 512-bit vectors every
// block takes the packed store; with 256-bit ones a whole block is quicker
// moved texel by texel, and so are the 128-bit targets' blocks, for which
// the gather is texel by texel anyway.
HWY_INLINE void WriteTexels(uint8_t* out, IntLanes offsets, hn::Mask<BlockInts> draw, unsigned lanes,
                            const TexelSource& texture) {
    const BlockInts di;
    const uint8_t* texels = texture.bytes;
#if HWY_TARGET <= HWY_AVX3
    if (WriteTexelsPacked(out, offsets, draw, texture)) return;
#elif HWY_TARGET <= HWY_AVX2
    if (lanes == (1u << kBlockLanes) - 1) {
        if (hn::AllFalse(di, hn::Gt(offsets, hn::Set(di, texture.lastFourByteRead)))) {
            WriteEightTexels(out, offsets, texels);
            return;
        }
    } else if (WriteTexelsPacked(out, offsets, draw, texture)) {
        return;
    }
#else
    (void)draw;
#endif
    alignas(64) int32_t at[kBlockLanes];
    hn::Store(offsets, di, at);
    while (lanes != 0) {
        const unsigned k = unsigned(__builtin_ctz(lanes));
        std::memcpy(out + 3 * k, texels + at[k], 3);
        lanes &= lanes - 1;
    }
}

constexpr unsigned kWrote = 1;     // a pixel of the block was written
constexpr unsigned kAllInside = 2; // every kept lane lies inside the triangle, and every lane is kept

// The pixels of one block (kBlockLanes pixels of a row from depthAt and
// pixelAt) that `kept` keeps, given their edge values: kWrote, and with
// kTellCover, kAllInside.
template <bool kTellCover>
HWY_INLINE unsigned FillBlock(Shading& s, const TriangleFill& tri, const TexelSource& texture, float* depthAt,
                              uint8_t* pixelAt, BitLanes e0, BitLanes e1, BitLanes e2, hn::Mask<BlockInts> kept) {
    const BlockFloats df;
    const BlockInts di;
    const auto w0 = hn::BitCast(di, e0), w1 = hn::BitCast(di, e1), w2 = hn::BitCast(di, e2);
    const auto inside = hn::And(kept, hn::Not(hn::Gt(hn::Max(hn::Max(w0, w1), w2), hn::Zero(di))));
    const unsigned allInside = kTellCover && hn::AllTrue(di, inside) ? kAllInside : 0;
    const auto stored = hn::LoadU(df, depthAt);
    const auto draw = hn::And(hn::RebindMask(df, inside),
                              hn::Lt(s.depth, stored)); // strict: at equal depth the earlier triangle stays
    if (hn::AllFalse(df, draw))
        return allInside; // nothing inside and nearer: the texture arithmetic would write nothing
    if (!s.sampling) PrepareSampling(s, tri, texture);
    uint8_t bits[8] = {0};
    hn::StoreMaskBits(df, draw, bits);
    WriteTexels(pixelAt, TexelOffsets(s, w0, w1, w2), hn::RebindMask(di, draw), unsigned(bits[0]) | unsigned(bits[1]) << 8,
                texture);
    hn::StoreU(hn::IfThenElse(draw, s.depth, stored), df, depthAt);
    return kWrote | allInside;
}

// Edge value i of each lane of the block from column x, row y; a column or
// row before the box wraps, as the steps do.
HWY_INLINE BitLanes BlockEdge(const TriangleFill& tri, const Shading& s, int i, int32_t x, int32_t y) {
    const BlockBits du;
    const uint32_t first = tri.edge[i] + uint32_t(x - tri.minX) * tri.stepX[i] + uint32_t(y - tri.minY) * tri.stepY[i];
    return hn::Add(hn::Set(du, first), s.laneStepX[i]);
}

// Which lanes of the block from column x lie from column firstColumn to
// column lastColumn.
HWY_INLINE hn::Mask<BlockInts> ColumnsKept(int32_t x, int32_t firstColumn, int32_t lastColumn) {
    const BlockInts di;
    const auto columns = hn::Iota(di, x);
    return hn::Not(hn::Or(hn::Gt(hn::Set(di, firstColumn), columns), hn::Gt(columns, hn::Set(di, lastColumn))));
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
// blocks from x0; the last block starts at most kBlockLanes before the
// row's end so that it stays in the row, keeping only the columns the block
// before it left.
HWY_INLINE void FillRows(Shading& s, const TriangleFill& tri, const TexelSource& texture, int32_t x0, int32_t x1,
                         int32_t y0, int32_t y1) {
    const BlockInts di;
    const BlockBits du;
    const auto all = hn::FirstN(di, size_t(kBlockLanes));
    const auto rowStep0 = hn::Set(du, tri.stepY[0]), rowStep1 = hn::Set(du, tri.stepY[1]),
               rowStep2 = hn::Set(du, tri.stepY[2]);
    const int32_t blocks = (x1 - x0) / kBlockLanes + 1;
    const int32_t lastNominal = x0 + (blocks - 1) * kBlockLanes;
    const int32_t lastStart = std::min(lastNominal, kFrameWidth - kBlockLanes);
    const auto lastKept = ColumnsKept(lastStart, lastNominal, x1);
    auto r0 = BlockEdge(tri, s, 0, x0, y0), r1 = BlockEdge(tri, s, 1, x0, y0), r2 = BlockEdge(tri, s, 2, x0, y0);
    if (blocks == 1 && lastStart == x0) { // one block a row, as most triangles of a dense mesh
        for (int32_t y = y0; y <= y1; ++y) {
            const size_t at = size_t(y) * kFrameWidth + size_t(x0);
            FillBlock<false>(s, tri, texture, depthBuffer.data() + at,
                             reinterpret_cast<uint8_t*>(frameBuffer.data() + at), r0, r1, r2, lastKept);
            r0 = hn::Add(r0, rowStep0), r1 = hn::Add(r1, rowStep1), r2 = hn::Add(r2, rowStep2);
        }
        return;
    }
    const auto blockStep0 = hn::Set(du, uint32_t(kBlockLanes) * tri.stepX[0]);
    const auto blockStep1 = hn::Set(du, uint32_t(kBlockLanes) * tri.stepX[1]);
    const auto blockStep2 = hn::Set(du, uint32_t(kBlockLanes) * tri.stepX[2]);
    // From the last block's nominal start back to where it starts.
    const auto back0 = hn::Set(du, uint32_t(lastNominal - lastStart) * tri.stepX[0]);
    const auto back1 = hn::Set(du, uint32_t(lastNominal - lastStart) * tri.stepX[1]);
    const auto back2 = hn::Set(du, uint32_t(lastNominal - lastStart) * tri.stepX[2]);
    for (int32_t y = y0; y <= y1; ++y) {
        float* depthRow = depthBuffer.data() + size_t(y) * kFrameWidth;
        uint8_t* pixelRow = reinterpret_cast<uint8_t*>(frameBuffer.data() + size_t(y) * kFrameWidth);
        auto e0 = r0, e1 = r1, e2 = r2;
        for (int32_t x = x0; x < lastNominal; x += kBlockLanes) {
            FillBlock<false>(s, tri, texture, depthRow + x, pixelRow + 3 * size_t(x), e0, e1, e2, all);
            e0 = hn::Add(e0, blockStep0), e1 = hn::Add(e1, blockStep1), e2 = hn::Add(e2, blockStep2);
        }
        FillBlock<false>(s, tri, texture, depthRow + lastStart, pixelRow + 3 * size_t(lastStart), hn::Sub(e0, back0),
                         hn::Sub(e1, back1), hn::Sub(e2, back2), lastKept);
        r0 = hn::Add(r0, rowStep0), r1 = hn::Add(r1, rowStep1), r2 = hn::Add(r2, rowStep2);
    }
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
    Shading s = MakeShading(tri);
    if (tri.maxX - tri.minX + 1 < kTileWalkFromWidth) {
        FillRows(s, tri, texture, tri.minX, tri.maxX, tri.minY, tri.maxY);
        return;
    }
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
