// Per instruction set (included by draw_vector.cpp through Highway's
// foreach_target.h): the texels of small triangles, computed later and a
// whole vector of pixels at a time. Used where vectors have sixteen lanes.
//
// A dense mesh's triangles are a few pixels each, so a block of one of them
// holds a pixel or two, and its texel arithmetic (three divisions and a
// long chain after them) would run on mostly empty lanes. Instead each
// block does its depth test and writes its depths at once, in file order as
// before, and lists the pixels it draws with their edge values. The list is
// turned into texels a full vector at a time and written in the listed
// order, so a pixel drawn twice ends with the later texel, as it would have.
// The list is written out before any other fill writes texels, before the
// batch's set-up is replaced, and when it is full.
//
// Each listed pixel goes through the very operations FillBlock's lanes do,
// with its triangle's values picked from the batch's set-up instead of
// broadcast, so the texels are the same.

#if defined(SOFTVIEW_RENDER_DEFERRED_TEXELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_DEFERRED_TEXELS_INL_H_
#undef SOFTVIEW_RENDER_DEFERRED_TEXELS_INL_H_
#else
#define SOFTVIEW_RENDER_DEFERRED_TEXELS_INL_H_
#endif

#include "render/draw_vector.h"
#include "render/fill_block-inl.h"
#include "render/frame_constants.h"
#include "render/set_up_kept-inl.h"
#include "render/lean_ops-inl.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

struct DeferredTexels {
    static constexpr size_t kCapacity = 4096;
    static constexpr size_t kRoom = kCapacity + 64; // a whole vector may be stored past the last entry
    size_t count = 0;
    const TexelSource* texture = nullptr;
    const KeptTriangles* triangles = nullptr; // the batch's set-up, by kept position
    // The pixel's index in the frame in the low 16 bits, the kept position
    // of the triangle that drew it in the high 16.
    alignas(64) int32_t where[kRoom];
    // Its edge values w1 (low 16 bits) and w2 (high 16) there, signed.
    alignas(64) int32_t weights[kRoom];
};

// Computes and writes the listed texels, in the listed order, and empties
// the list.
inline void WriteDeferredTexels(DeferredTexels& d) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const size_t lanes = hn::Lanes(df);
    const KeptTriangles& t = *d.triangles;
    const TexelSource& texture = *d.texture;
    const auto limits = MakeTexelLimits(df, texture);
    uint8_t* pixels = reinterpret_cast<uint8_t*>(frameBuffer.data());
    alignas(64) int32_t offsets[64];
    for (size_t e = 0; e < d.count; e += lanes) {
        const size_t here = std::min(lanes, d.count - e);
        // Lanes past the list take the last entry's triangle and are not written.
        [[maybe_unused]] const int32_t firstTriangle = d.where[e] >> 16;
        const int32_t lastTriangle = d.where[e + here - 1] >> 16;
        const auto k = hn::IfThenElse(hn::FirstN(di, here), hn::ShiftRight<16>(hn::LoadU(di, d.where + e)),
                                      hn::Set(di, lastTriangle));
        const auto weights = hn::LoadU(di, d.weights + e);
        const auto w1 = hn::ShiftRight<16>(hn::ShiftLeft<16>(weights)), w2 = hn::ShiftRight<16>(weights);
        hn::Vec<decltype(df)> area, u0, u1, u2, v0, v1, v2, uMean, vMean;
#if HWY_TARGET <= HWY_AVX3
        if (lastTriangle - firstTriangle < 32) {
            // The entries' triangles lie within 32 of the first: each value
            // comes from two loaded vectors by one permute instead of a gather
            // (KeptTriangles has room past the last kept face).
            const auto at = hn::Sub(k, hn::Set(di, firstTriangle));
            const auto pick = [&](const float* values) {
                const float* from = values + firstTriangle;
                const auto low = hn::LoadU(df, from), high = hn::LoadU(df, from + 16);
                return decltype(area){_mm512_permutex2var_ps(low.raw, at.raw, high.raw)};
            };
            area = pick(t.area), uMean = pick(t.uMean), vMean = pick(t.vMean);
            u0 = pick(t.u[0]), u1 = pick(t.u[1]), u2 = pick(t.u[2]);
            v0 = pick(t.v[0]), v1 = pick(t.v[1]), v2 = pick(t.v[2]);
        } else
#endif
        {
            area = hn::GatherIndex(df, t.area, k);
            uMean = hn::GatherIndex(df, t.uMean, k), vMean = hn::GatherIndex(df, t.vMean, k);
            u0 = hn::GatherIndex(df, t.u[0], k), u1 = hn::GatherIndex(df, t.u[1], k);
            u2 = hn::GatherIndex(df, t.u[2], k);
            v0 = hn::GatherIndex(df, t.v[0], k), v1 = hn::GatherIndex(df, t.v[1], k);
            v2 = hn::GatherIndex(df, t.v[2], k);
        }
        // w0 + w1 + w2 is the doubled area, a small integer exact as a float.
        const auto w0 = hn::Sub(hn::Sub(TruncateInRange(di, area), w1), w2);
        const auto x0 = hn::ConvertTo(df, w0), x1 = hn::ConvertTo(df, w1), x2 = hn::ConvertTo(df, w2);
        const auto b0 = hn::Div(x0, area), b1 = hn::Div(x1, area), b2 = hn::Div(x2, area);
        const auto u = Interpolate(u0, u1, u2, b0, b1, b2), v = Interpolate(v0, v1, v2, b0, b1, b2);
        hn::Store(OffsetsOf(u, v, uMean, vMean, limits), di, offsets);
        for (size_t j = 0; j < here; ++j)
            std::memcpy(pixels + 3 * size_t(d.where[e + j] & 0xFFFF), texture.bytes + offsets[j], 3);
    }
    d.count = 0;
}

// Lists the lanes of `drawn`, whose pixels are at `pixels` in the frame and
// whose edge values are w1, w2 (and w0, the area less them), for the kept
// faces' `triangle`-th.
template <class VI, class M>
HWY_INLINE void ListDrawn(VI pixels, VI w1, VI w2, M drawn, int32_t triangle, DeferredTexels& d) {
    const hn::DFromV<VI> di;
    if (d.count + hn::MaxLanes(di) > DeferredTexels::kCapacity) WriteDeferredTexels(d);
    static_assert(kFramePixels <= 0x10000 && KeptTriangles::kCapacity <= 0x8000, "16 bits each");
    const auto where = hn::Or(pixels, hn::Set(di, triangle << 16));
    // Drawn pixels are inside, where each wi lies between the area and 0;
    // DrawTriangle defers only areas that fit 16 bits (kMaxDeferredArea).
    const auto weights = hn::Or(hn::And(w1, hn::Set(di, 0xFFFF)), hn::ShiftLeft<16>(w2));
    hn::StoreU(hn::Compress(where, drawn), di, d.where + d.count);
    hn::StoreU(hn::Compress(weights, drawn), di, d.weights + d.count);
    d.count += hn::CountTrue(di, drawn);
}

// A block of a narrow triangle, the kept faces' `triangle`-th: the depth
// test and the depths now, the texels listed.
template <class B, class VU, class M>
HWY_INLINE void DeferBlock(const Shading<B>& s, size_t at, VU e0, VU e1, VU e2, M kept, int32_t triangle,
                           DeferredTexels& d) {
    const typename B::Floats df;
    const typename B::Ints di;
    const auto w0 = hn::BitCast(di, e0), w1 = hn::BitCast(di, e1), w2 = hn::BitCast(di, e2);
    float* depthAt = depthBuffer.data() + at;
    const auto stored = hn::LoadU(df, depthAt);
    const auto draw = DrawnLanes(s.depth, w0, w1, w2, kept, stored);
    if (hn::AllFalse(df, draw)) return;
    WriteDepths(s, draw, stored, depthAt);
    ListDrawn(IotaFrom(di, int32_t(at)), w1, w2, hn::RebindMask(di, draw), triangle, d);
}

#if HWY_TARGET <= HWY_AVX3
// Lane i of a pair of four-pixel rows: column i % 4 of row i / 4, and its
// pixel's offset in the frame from the first lane's.
alignas(32) constexpr int32_t kPairColumn[8] = {0, 1, 2, 3, 0, 1, 2, 3};
alignas(32) constexpr int32_t kPairRow[8] = {0, 0, 0, 0, 1, 1, 1, 1};
alignas(32) constexpr int32_t kPairFrameOffset[8] = {0, 1, 2, 3, kFrameWidth, kFrameWidth + 1, kFrameWidth + 2,
                                                     kFrameWidth + 3};

// A small triangle at most four pixels wide, two rows to a vector of eight
// lanes: a dense mesh's triangles span a row or two, which then take one
// block instead of one a row. Its blocks test and list as DeferBlock's do,
// and write each row's depths by a masked store of four lanes.
HWY_INLINE void DeferRowPairs(const TriangleFill& tri, int32_t triangle, DeferredTexels& d) {
    const hn::CappedTag<float, 8> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::CappedTag<float, 4> dRow;
    const auto column = hn::Load(di, kPairColumn), row = hn::Load(di, kPairRow);
    const int32_t x0 = std::min(tri.minX, kFrameWidth - 4); // as WalkRows: the rows stay in the frame
    const auto columnsKept = ColumnsWithin(hn::Add(column, hn::Set(di, x0)), tri.minX, tri.maxX);
    // Edge values step as in BlockEdge, modulo 2^32.
    const auto laneEdge = [&](int i) HWY_ATTR {
        return hn::Add(hn::Set(du, tri.edge[i] + uint32_t(x0 - tri.minX) * tri.stepX[i]),
                       hn::Add(hn::Mul(hn::BitCast(du, column), hn::Set(du, tri.stepX[i])),
                               hn::Mul(hn::BitCast(du, row), hn::Set(du, tri.stepY[i]))));
    };
    auto e0 = laneEdge(0), e1 = laneEdge(1), e2 = laneEdge(2);
    const auto down0 = hn::Set(du, 2 * tri.stepY[0]), down1 = hn::Set(du, 2 * tri.stepY[1]);
    const auto down2 = hn::Set(du, 2 * tri.stepY[2]);
    const auto depth = hn::Set(df, tri.depth);
    const auto rowDepth = hn::Set(dRow, tri.depth);
    const auto frameOffset = hn::Load(di, kPairFrameOffset);
    float* const depths = depthBuffer.data() + x0;
    for (int32_t y = tri.minY; y <= tri.maxY; y += 2) {
        const bool secondRow = y < tri.maxY;
        const auto kept = hn::And(columnsKept, hn::FirstN(di, secondRow ? 8 : 4));
        float* const first = depths + size_t(y) * kFrameWidth;
        float* const second = secondRow ? first + kFrameWidth : first; // a row past the box is not read
        const auto stored = hn::Combine(df, hn::LoadU(dRow, second), hn::LoadU(dRow, first));
        const auto w0 = hn::BitCast(di, e0), w1 = hn::BitCast(di, e1), w2 = hn::BitCast(di, e2);
        e0 = hn::Add(e0, down0), e1 = hn::Add(e1, down1), e2 = hn::Add(e2, down2);
        const auto draw = DrawnLanes(depth, w0, w1, w2, kept, stored);
        const unsigned bits = unsigned(draw.raw);
        if (bits == 0) continue;
        using RowMask = hn::Mask<decltype(dRow)>;
        hn::BlendedStore(rowDepth, RowMask{static_cast<decltype(RowMask().raw)>(bits & 0xF)}, dRow, first);
        hn::BlendedStore(rowDepth, RowMask{static_cast<decltype(RowMask().raw)>(bits >> 4)}, dRow, second);
        ListDrawn(hn::Add(frameOffset, hn::Set(di, y * kFrameWidth + x0)), w1, w2, hn::RebindMask(di, draw), triangle,
                  d);
    }
}
#endif

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
