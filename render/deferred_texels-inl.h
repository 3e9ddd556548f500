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
    const auto draw = DrawnLanes(s, w0, w1, w2, kept, stored);
    if (hn::AllFalse(df, draw)) return;
    WriteDepths(s, draw, stored, depthAt);
    if (d.count + size_t(B::kLanes) > DeferredTexels::kCapacity) WriteDeferredTexels(d);
    const auto drawn = hn::RebindMask(di, draw);
    static_assert(kFramePixels <= 0x10000 && KeptTriangles::kCapacity <= 0x8000, "16 bits each");
    const auto where = IotaFrom(di, int32_t(at) | triangle << 16);
    // Drawn pixels are inside, where each wi lies between the area and 0.
    const auto weights = hn::Or(hn::And(w1, hn::Set(di, 0xFFFF)), hn::ShiftLeft<16>(w2));
    hn::StoreU(hn::Compress(where, drawn), di, d.where + d.count);
    hn::StoreU(hn::Compress(weights, drawn), di, d.weights + d.count);
    d.count += hn::CountTrue(di, drawn);
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
