// Per instruction set (included by fill_triangle-inl.h): the pixel work of
// a fill, a block of neighbouring pixels at a time, one pixel a lane: the
// triangle's constants per lane, the texel arithmetic, and the writes. See
// fill_triangle-inl.h for why every value equals the plain path's.

#if defined(SOFTVIEW_RENDER_FILL_BLOCK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_FILL_BLOCK_INL_H_
#undef SOFTVIEW_RENDER_FILL_BLOCK_INL_H_
#else
#define SOFTVIEW_RENDER_FILL_BLOCK_INL_H_
#endif

#include "render/draw_vector.h"
#include "render/frame_constants.h"
#include "render/sixteen_bit_pairs-inl.h"
#include "render/lean_ops-inl.h"

#include <hwy/highway.h>

#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
// A block is neighbouring pixels of one row, one a lane: eight on x86 with
// 256-bit vectors, sixteen with 512-bit ones, fewer on narrower vectors.
// Narrow triangles take narrower blocks (Blocks<4>, Blocks<8>) where the
// vectors are wide: a dense mesh's triangles are a few pixels across, and
// the divider takes as long per lane at every width.
template <size_t kMaxLanes> struct Blocks {
    using Floats = hn::CappedTag<float, kMaxLanes>;
    using Ints = hn::RebindToSigned<Floats>;
    using Bits = hn::RebindToUnsigned<Floats>;
    static constexpr int32_t kLanes = int32_t(hn::MaxLanes(Floats()));
};
using WideBlocks = Blocks<16>;
using BlockFloats = WideBlocks::Floats;
using BlockInts = WideBlocks::Ints;
using BlockBits = WideBlocks::Bits;
using IntLanes = hn::Vec<BlockInts>;
using BitLanes = hn::Vec<BlockBits>;

constexpr int32_t kBlockLanes = WideBlocks::kLanes;
static_assert(kTileWidth % kBlockLanes == 0, "a tile row is a whole number of blocks");

// Textures up to this wide and kMaxPairedRows high have 16-bit rows,
// columns and 3·width, so that one multiply-add of 16-bit pairs gives
// 3·(row·width + column) (see OffsetsOf).
constexpr int32_t kMaxPairedWidth = 32767 / 3;
constexpr int32_t kMaxPairedRows = 32768;

// The texture's sizes as the texel arithmetic uses them, one per lane.
template <class DF> struct TexelLimits {
    hn::Vec<DF> maxColumn, maxRow;
    hn::Vec<hn::RebindToSigned<DF>> maxColumnIndex, maxRowIndex, width;
    hn::Vec<hn::RebindToSigned<DF>> pairWeights; // 3·width, then 3, as 16-bit halves
    bool paired;                                 // the sizes allow the pairs
};

template <class DF> HWY_INLINE TexelLimits<DF> MakeTexelLimits(DF df, const TexelSource& texture) {
    const hn::RebindToSigned<DF> di;
    const bool paired = texture.width <= kMaxPairedWidth && texture.height <= kMaxPairedRows;
    return {hn::Set(df, texture.maxColumn),
            hn::Set(df, texture.maxRow),
            hn::Set(di, texture.width - 1),
            hn::Set(di, texture.height - 1),
            hn::Set(di, texture.width),
            hn::Set(di, paired ? int32_t(3 << 16 | 3 * texture.width) : 0),
            paired};
}

// The triangle's constants for the per-pixel arithmetic, one per lane. The
// sampling part is filled in when the first pixel is drawn: many small
// triangles of a dense mesh draw none.
template <class B> struct Shading {
    using FloatLanes = hn::Vec<typename B::Floats>;
    FloatLanes depth;
    hn::Vec<typename B::Bits> laneStepX[3]; // edge value change from lane 0 to each lane
    bool sampling = false;                  // the members below are set
    FloatLanes area, u0, u1, u2, v0, v1, v2, uMean, vMean;
    TexelLimits<typename B::Floats> limits;
    int32_t originCorner; // a corner whose texture coordinate is (0, 0), or -1 (see TexelOffsets)
};

template <class B> HWY_INLINE Shading<B> MakeShading(const TriangleFill& tri) {
    const typename B::Floats df;
    const typename B::Bits du;
    Shading<B> s;
    s.depth = hn::Set(df, tri.depth);
    for (int i = 0; i < 3; ++i) s.laneStepX[i] = hn::Mul(hn::Iota(du, 0), hn::Set(du, tri.stepX[i]));
    return s;
}

template <class B>
HWY_NOINLINE void PrepareSampling(Shading<B>& s, const TriangleFill& tri, const TexelSource& texture) {
    const typename B::Floats df;
    const TexCoord& t0 = scene.texCoords[size_t(tri.texIndex[0])];
    const TexCoord& t1 = scene.texCoords[size_t(tri.texIndex[1])];
    const TexCoord& t2 = scene.texCoords[size_t(tri.texIndex[2])];
    s.area = hn::Set(df, tri.area);
    s.u0 = hn::Set(df, t0.u), s.u1 = hn::Set(df, t1.u), s.u2 = hn::Set(df, t2.u);
    s.v0 = hn::Set(df, t0.v), s.v1 = hn::Set(df, t1.v), s.v2 = hn::Set(df, t2.v);
    s.uMean = hn::Set(df, (t0.u + t1.u + t2.u) / 3.0f); // as the plain code averages them
    s.vMean = hn::Set(df, (t0.v + t1.v + t2.v) / 3.0f);
    s.limits = MakeTexelLimits(df, texture);
    s.originCorner = t0.u == 0.0f && t0.v == 0.0f   ? 0
                     : t1.u == 0.0f && t1.v == 0.0f ? 1
                     : t2.u == 0.0f && t2.v == 0.0f ? 2
                                                    : -1;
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
template <class VF, class VI> HWY_INLINE VI TexelIndex(VF scaled, VI maxIndex) {
    const hn::DFromV<VF> df;
    const hn::DFromV<VI> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const auto nonNegative = hn::Max(scaled, hn::Zero(df)); // x86 operand order: NaN gives the 0
    const VI truncated = TruncateX86(di, nonNegative);
    return hn::BitCast(di, hn::Min(hn::BitCast(du, truncated), hn::BitCast(du, maxIndex)));
}
#else
// Values are limited to 2^30 before the conversion so that it stays in
// range; anything lowered truncates above every index the vector path
// allows (below 2^28), so the min with maxIndex gives maxIndex for it, as
// the scalar code does for all values from 2^31 on.
template <class VF, class VI> HWY_INLINE VI TexelIndex(VF scaled, VI maxIndex) {
    const hn::DFromV<VF> df;
    const hn::DFromV<VI> di;
    const auto usable = hn::Ge(scaled, hn::Zero(df));
    const auto limited = hn::IfThenElseZero(usable, hn::Min(scaled, hn::Set(df, 1073741824.0f)));
    return hn::Min(hn::ConvertTo(di, limited), maxIndex); // truncation toward zero, as static_cast
}
#endif

// u0·b0 + u1·b1 + u2·b2 in the plain code's order.
template <class V> HWY_INLINE V Interpolate(V c0, V c1, V c2, V b0, V b1, V b2) {
    return hn::Add(hn::Add(hn::Mul(c0, b0), hn::Mul(c1, b1)), hn::Mul(c2, b2));
}

// From the weighted texture coordinates to 3·(texel index): the pull toward
// the mean, then the texel, operation for operation.
template <class VF, class DF = hn::DFromV<VF>>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> OffsetsOf(VF u, VF v, VF uMean, VF vMean, const TexelLimits<DF>& limits) {
    const DF df;
    const auto pull = hn::Set(df, kPull);
    u = hn::Add(u, hn::Mul(hn::Sub(uMean, u), pull));
    v = hn::Add(v, hn::Mul(hn::Sub(vMean, v), pull));
    const auto column = TexelIndex(hn::Mul(u, limits.maxColumn), limits.maxColumnIndex);
    const auto row = TexelIndex(hn::Mul(hn::Sub(hn::Set(df, 1.0f), v), limits.maxRow), limits.maxRowIndex);
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
    if (limits.paired) {
        // Row in the low half, column in the high half: one multiply-add
        // gives row·3·width + column·3, every term below 2^31.
        return PairProducts(hn::Or(row, hn::ShiftLeft<16>(column)), limits.pairWeights);
    }
#endif
    // row·width + column ≤ width·height − 1 < 2^28, and three times that
    // still fits: exact in 32 bits.
    const auto index = hn::Add(hn::Mul(row, limits.width), column);
    return hn::Add(index, hn::Add(index, index));
}

// The plain per-pixel arithmetic from the edge values to 3·(texel index),
// operation for operation.
template <class B, class VI>
HWY_INLINE VI TexelOffsets(const Shading<B>& s, VI w0, VI w1, VI w2) {
    const typename B::Floats df;
    const auto weight = [&](VI w) HWY_ATTR { return hn::Div(hn::ConvertTo(df, w), s.area); };
    hn::Vec<decltype(df)> u, v;
    // A corner at texture coordinate (0, 0) adds a zero to u and to v. Added
    // to a sum that is not zero it changes nothing; to a zero it can change
    // only the zero's sign, and a zero of either sign gives column 0 and row
    // maxRow below. So that corner's division, the costliest step here, is
    // left out: a texture spread over a face has such a corner.
    switch (s.originCorner) {
    case 0: {
        const auto b1 = weight(w1), b2 = weight(w2);
        u = hn::Add(hn::Mul(s.u1, b1), hn::Mul(s.u2, b2));
        v = hn::Add(hn::Mul(s.v1, b1), hn::Mul(s.v2, b2));
        break;
    }
    case 1: {
        const auto b0 = weight(w0), b2 = weight(w2);
        u = hn::Add(hn::Mul(s.u0, b0), hn::Mul(s.u2, b2));
        v = hn::Add(hn::Mul(s.v0, b0), hn::Mul(s.v2, b2));
        break;
    }
    case 2: {
        const auto b0 = weight(w0), b1 = weight(w1);
        u = hn::Add(hn::Mul(s.u0, b0), hn::Mul(s.u1, b1));
        v = hn::Add(hn::Mul(s.v0, b0), hn::Mul(s.v1, b1));
        break;
    }
    default: {
        const auto b0 = weight(w0), b1 = weight(w1), b2 = weight(w2);
        u = Interpolate(s.u0, s.u1, s.u2, b0, b1, b2);
        v = Interpolate(s.v0, s.v1, s.v2, b0, b1, b2);
    }
    }
    return OffsetsOf(u, v, s.uMean, s.vMean, s.limits);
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

// Texels are fetched as 32-bit words from their first byte (the fourth
// byte belongs to the next texel) and packed to 3 bytes each at the front of
// the vector. The lanes' draw mask becomes a byte mask through the same
// shuffles, or on AVX-512 (blocks of any width) through scalar bit
// operations. A block's pixels then take one masked store, with no branch on
// which lanes are drawn.

// Per 16-byte part: the first three bytes of each word to the front, zeros
// after them.
alignas(16) constexpr uint8_t kFrontThreeOfFour[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};
// Then the parts' twelve-byte fronts side by side: word 4·p + k of part p to
// word 3·p + k, the zero words last.
alignas(64) constexpr int32_t kJoinParts[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15};
alignas(32) constexpr int32_t kJoinTwoParts[8] = {0, 1, 2, 4, 5, 6, 3, 7};

// The first three bytes of each 32-bit lane of `words`, lane after lane,
// then zero bytes.
template <class VI> HWY_INLINE auto PackThreeOfFour(VI words) {
    const hn::DFromV<VI> di;
    const hn::Repartition<uint8_t, decltype(di)> d8;
    const hn::RebindToUnsigned<decltype(di)> du;
    constexpr size_t lanes = hn::MaxLanes(di);
    static_assert(lanes == 4 || lanes == 8 || lanes == 16, "whole 16-byte parts");
    const auto fronts = hn::TableLookupBytesOr0(hn::BitCast(d8, words), hn::LoadDup128(d8, kFrontThreeOfFour));
    if constexpr (lanes == 16) {
        return hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(du, fronts), hn::SetTableIndices(du, kJoinParts)));
    } else if constexpr (lanes == 8) {
        return hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(du, fronts), hn::SetTableIndices(du, kJoinTwoParts)));
    } else {
        return fronts; // one 16-byte part
    }
}

#if HWY_TARGET <= HWY_AVX3
// The texels at `offsets` as 32-bit words from their first byte, where
// `draw` holds (other lanes are not read and hold 0). The last texel has no
// fourth byte after it: its word is read from the byte before it and
// shifted down, so every offset reads inside the texels. Needs two texels
// or more.
template <class VI, class M> HWY_INLINE VI TexelWords(VI offsets, M draw, const TexelSource& texture) {
    const hn::DFromV<VI> di;
    const auto last = hn::Gt(offsets, hn::Set(di, texture.lastFourByteRead)); // only the last texel
    const auto from = hn::IfThenElse(last, hn::Sub(offsets, hn::Set(di, 1)), offsets);
    const void* base = texture.bytes;
    VI words;
    if constexpr (sizeof(VI) == 64) {
        words = VI{_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), draw.raw, from.raw, base, 1)};
    } else if constexpr (sizeof(VI) == 32) {
        words = VI{_mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), draw.raw, from.raw, base, 1)};
    } else {
        words = VI{_mm_mmask_i32gather_epi32(_mm_setzero_si128(), draw.raw, from.raw, base, 1)};
    }
    return hn::IfThenElse(last, hn::ShiftRight<8>(words), words);
}
#endif

// Writes the texels at `offsets` to the block's pixels from `out` where
// `draw` holds, when every such offset can be read (see TexelWords) and the
// whole vector from `out` lies in the frame; false, having written nothing,
// otherwise.
template <class VI, class M>
HWY_INLINE bool WriteTexelsPacked(uint8_t* out, VI offsets, M draw, const TexelSource& texture) {
    const hn::DFromV<VI> di;
    const hn::Repartition<uint8_t, decltype(di)> d8;
    const uint8_t* frameEnd = reinterpret_cast<const uint8_t*>(frameBuffer.data()) + sizeof(frameBuffer);
    if (texture.lastFourByteRead < 0 || out + hn::Lanes(d8) > frameEnd) return false;
#if HWY_TARGET <= HWY_AVX3
    const auto words = TexelWords(offsets, draw, texture);
#else
    const auto used = hn::IfThenElseZero(draw, offsets); // undrawn lanes read the first texel
    if (!hn::AllFalse(di, hn::Gt(used, hn::Set(di, texture.lastFourByteRead)))) return false;
    const auto words = hn::GatherOffset(di, reinterpret_cast<const int32_t*>(texture.bytes), used);
#endif
    const auto texels = PackThreeOfFour(words);
#if HWY_TARGET <= HWY_AVX3
    // Lane k's bit to bits 3k to 3k + 2 of the byte mask, in scalar registers
    // rather than through the vector shuffles.
    const uint64_t laneBits = uint64_t(draw.raw) & ((uint64_t{1} << hn::MaxLanes(di)) - 1);
    const uint64_t firstBytes = _pdep_u64(laneBits, 0x249249249249ull);
    const hn::Mask<decltype(d8)> written{static_cast<decltype(hn::Mask<decltype(d8)>().raw)>(firstBytes * 7)};
    hn::BlendedStore(texels, written, d8, out); // a masked store: bytes left out are not touched
#else
    const auto written = hn::MaskFromVec(PackThreeOfFour(hn::VecFromMask(di, draw)));
    hn::StoreU(hn::IfThenElse(written, texels, hn::LoadU(d8, out)), d8, out);
#endif
    return true;
}
#endif

// Copies the texels at `offsets` to the pixels from `out` where `draw`
// holds. On AVX-512 every block of two pixels or more takes the packed
// store, unless it ends past the frame or the texture has a single texel;
// on AVX2 a whole block is quicker moved texel by texel, and so are the
// 128-bit targets' blocks, for which the gather is texel by texel anyway.
template <class VI, class M>
HWY_INLINE void WriteTexels(uint8_t* out, VI offsets, M draw, const TexelSource& texture) {
    const hn::DFromV<VI> di;
    constexpr size_t kLanes = hn::MaxLanes(di);
    const uint8_t* texels = texture.bytes;
#if HWY_TARGET <= HWY_AVX3
    // One pixel, as often in a dense mesh, is cheaper copied than gathered.
    if (hn::CountTrue(di, draw) > 1 && WriteTexelsPacked(out, offsets, draw, texture)) return;
#elif HWY_TARGET <= HWY_AVX2
    if constexpr (kLanes == 8) {
        if (hn::AllTrue(di, draw)) {
            if (hn::AllFalse(di, hn::Gt(offsets, hn::Set(di, texture.lastFourByteRead)))) {
                WriteEightTexels(out, offsets, texels);
                return;
            }
        } else if (WriteTexelsPacked(out, offsets, draw, texture)) {
            return;
        }
    } else if (hn::CountTrue(di, draw) > 1 && WriteTexelsPacked(out, offsets, draw, texture)) {
        return;
    }
#endif
    uint8_t bits[8] = {0};
    hn::StoreMaskBits(di, draw, bits);
    unsigned lanes = unsigned(bits[0]) | unsigned(bits[1]) << 8;
    alignas(64) int32_t at[kLanes];
    hn::Store(offsets, di, at);
    while (lanes != 0) {
        const unsigned k = unsigned(__builtin_ctz(lanes));
        std::memcpy(out + 3 * k, texels + at[k], 3);
        lanes &= lanes - 1;
    }
}

// Which lanes' columns lie from firstColumn to lastColumn.
template <class VI>
HWY_INLINE hn::Mask<hn::DFromV<VI>> ColumnsWithin(VI columns, int32_t firstColumn, int32_t lastColumn) {
    const hn::DFromV<VI> di;
    return hn::Not(hn::Or(hn::Gt(hn::Set(di, firstColumn), columns), hn::Gt(columns, hn::Set(di, lastColumn))));
}

// The lanes of a block that draw: kept, inside the triangle and nearer than
// `stored`, the depths there; `depth` is the triangle's in every lane.
template <class VF, class VI, class M>
HWY_INLINE hn::Mask<hn::DFromV<VF>> DrawnLanes(VF depth, VI w0, VI w1, VI w2, M kept, VF stored) {
    const hn::DFromV<VF> df;
    const hn::DFromV<VI> di;
    const auto largest = hn::Max(hn::Max(w0, w1), w2);
#if HWY_TARGET <= HWY_AVX3
    // Each test only where the one before held: compares under a mask.
    // Strict, ordered: at equal depth the earlier triangle stays, and a NaN
    // stored depth is never replaced.
    using FloatMask = hn::Mask<decltype(df)>;
    if constexpr (sizeof(VI) == 64) {
        const __mmask16 inside = _mm512_mask_cmple_epi32_mask(kept.raw, largest.raw, _mm512_setzero_si512());
        return FloatMask{_mm512_mask_cmp_ps_mask(inside, depth.raw, stored.raw, _CMP_LT_OQ)};
    } else if constexpr (sizeof(VI) == 32) {
        const __mmask8 inside = _mm256_mask_cmple_epi32_mask(kept.raw, largest.raw, _mm256_setzero_si256());
        return FloatMask{_mm256_mask_cmp_ps_mask(inside, depth.raw, stored.raw, _CMP_LT_OQ)};
    } else {
        const __mmask8 inside = _mm_mask_cmple_epi32_mask(kept.raw, largest.raw, _mm_setzero_si128());
        return FloatMask{_mm_mask_cmp_ps_mask(inside, depth.raw, stored.raw, _CMP_LT_OQ)};
    }
#else
    const auto inside = hn::And(kept, hn::Not(hn::Gt(largest, hn::Zero(di))));
    // Strict: at equal depth the earlier triangle stays.
    return hn::And(hn::RebindMask(df, inside), hn::Lt(depth, stored));
#endif
}

// Writes the triangle's depth where `draw` holds.
template <class B, class M>
HWY_INLINE void WriteDepths(const Shading<B>& s, M draw, hn::Vec<typename B::Floats> stored, float* depthAt) {
    const typename B::Floats df;
#if HWY_TARGET <= HWY_AVX3
    (void)stored;
    hn::BlendedStore(s.depth, draw, df, depthAt); // a masked store
#else
    hn::StoreU(hn::IfThenElse(draw, s.depth, stored), df, depthAt);
#endif
}

// The pixels of one block (B::kLanes pixels of a row from depthAt and
// pixelAt) that `kept` keeps, given their edge values.
template <class B, class VU, class M>
HWY_INLINE void FillBlock(Shading<B>& s, const TriangleFill& tri, const TexelSource& texture, float* depthAt,
                          uint8_t* pixelAt, VU e0, VU e1, VU e2, M kept) {
    const typename B::Floats df;
    const typename B::Ints di;
    const auto w0 = hn::BitCast(di, e0), w1 = hn::BitCast(di, e1), w2 = hn::BitCast(di, e2);
    const auto stored = hn::LoadU(df, depthAt);
    const auto draw = DrawnLanes(s.depth, w0, w1, w2, kept, stored);
    if (hn::AllFalse(df, draw)) return; // nothing inside and nearer: the texture arithmetic would write nothing
    if (!s.sampling) PrepareSampling(s, tri, texture);
    WriteTexels(pixelAt, TexelOffsets(s, w0, w1, w2), hn::RebindMask(di, draw), texture);
    WriteDepths(s, draw, stored, depthAt);
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
