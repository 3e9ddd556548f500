// The shading stage written once with Highway and compiled for every
// instruction set it targets (foreach_target.h re-includes this file once
// per target). A vector holds a run of the listed pixels, one lane each:
// every lane computes what shadePlain computes for its pixel, in the same
// order, one IEEE operation at a time, each branch of shadePlain's a
// selection.

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "picture/shade_vector.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <limits>

#include "picture/cover_paths.h"
#include "picture/shading.h"
#include "picture/stages.h"
#include "render/lean_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace picture {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using softview::HWY_NAMESPACE::IotaFrom;
using softview::HWY_NAMESPACE::TruncateInRange;

// A triangle's three edges as vectors: edgeValueAt lane by lane, but for
// its sign (see ShadingConstants).
template <class DD>
struct EdgeVectors {
    using VD = hn::Vec<DD>;
    VD originX[3], originY[3], stepX[3], stepY[3];

    VD Unsigned(int k, VD x, VD y) const {
        return hn::Sub(hn::Mul(hn::Sub(x, originX[k]), stepY[k]), hn::Mul(hn::Sub(y, originY[k]), stepX[k]));
    }
};

// exact_math::log2Positive, lane by lane.
template <class DF>
HWY_INLINE hn::Vec<DF> Log2Positive(DF df, hn::Vec<DF> x) {
    const hn::RebindToSigned<DF> di;
    const hn::RebindToUnsigned<DF> du;
    auto bits = hn::BitCast(du, x);
    auto exponent = hn::Sub(hn::BitCast(di, hn::ShiftRight<23>(bits)), hn::Set(di, 127));
    const auto subnormal = hn::RebindMask(di, hn::Eq(hn::ShiftRight<23>(bits), hn::Zero(du)));
    if (HWY_UNLIKELY(!hn::AllFalse(di, subnormal))) { // almost never: the other lanes keep what they have
        const auto scaled = hn::BitCast(du, hn::Mul(x, hn::Set(df, 8388608.0f)));
        bits = hn::IfThenElse(hn::RebindMask(du, subnormal), scaled, bits);
        exponent = hn::IfThenElse(
            subnormal, hn::Sub(hn::BitCast(di, hn::ShiftRight<23>(scaled)), hn::Set(di, 127 + 23)), exponent);
    }
    auto m = hn::BitCast(df, hn::Or(hn::And(bits, hn::Set(du, 0x007FFFFFu)), hn::Set(du, 0x3F800000u)));
    const auto above = hn::Gt(m, hn::Set(df, 1.41421356f));
    m = hn::IfThenElse(above, hn::Mul(m, hn::Set(df, 0.5f)), m);
    exponent = hn::IfThenElse(hn::RebindMask(di, above), hn::Add(exponent, hn::Set(di, 1)), exponent);
    const auto s = hn::Div(hn::Sub(m, hn::Set(df, 1.0f)), hn::Add(m, hn::Set(df, 1.0f)));
    const auto s2 = hn::Mul(s, s);
    auto series = hn::Set(df, 1.0f / 9.0f);
    series = hn::Add(hn::Mul(series, s2), hn::Set(df, 1.0f / 7.0f));
    series = hn::Add(hn::Mul(series, s2), hn::Set(df, 1.0f / 5.0f));
    series = hn::Add(hn::Mul(series, s2), hn::Set(df, 1.0f / 3.0f));
    series = hn::Add(hn::Mul(series, s2), hn::Set(df, 1.0f));
    return hn::Add(hn::ConvertTo(df, exponent), hn::Mul(hn::Mul(s, series), hn::Set(df, 2.88539008f)));
}

// exact_math::exp2NonPositive, lane by lane.
template <class DF>
HWY_INLINE hn::Vec<DF> Exp2NonPositive(DF df, hn::Vec<DF> x) {
    const hn::RebindToSigned<DF> di;
    const auto inRange = hn::Gt(x, hn::Set(df, -126.0f));
    const auto safe = hn::IfThenElseZero(inRange, x);
    auto whole = hn::ConvertTo(df, TruncateInRange(di, safe)); // toward zero
    whole = hn::IfThenElse(hn::Gt(whole, safe), hn::Sub(whole, hn::Set(df, 1.0f)), whole);
    const auto t = hn::Mul(hn::Sub(safe, whole), hn::Set(df, 0.693147181f));
    auto p = hn::Set(df, 1.0f / 5040.0f);
    p = hn::Add(hn::Mul(p, t), hn::Set(df, 1.0f / 720.0f));
    p = hn::Add(hn::Mul(p, t), hn::Set(df, 1.0f / 120.0f));
    p = hn::Add(hn::Mul(p, t), hn::Set(df, 1.0f / 24.0f));
    p = hn::Add(hn::Mul(p, t), hn::Set(df, 1.0f / 6.0f));
    p = hn::Add(hn::Mul(p, t), hn::Set(df, 0.5f));
    p = hn::Add(hn::Mul(p, t), hn::Set(df, 1.0f));
    p = hn::Add(hn::Mul(p, t), hn::Set(df, 1.0f));
    const auto scale = hn::BitCast(df, hn::ShiftLeft<23>(hn::Add(TruncateInRange(di, whole), hn::Set(di, 127))));
    return hn::IfThenElseZero(inRange, hn::Mul(p, scale));
}

// exact_math::powUnit, lane by lane.
template <class DF>
HWY_INLINE hn::Vec<DF> PowUnit(DF df, hn::Vec<DF> base, float exponent) {
    const auto positive = hn::Gt(base, hn::Zero(df));
    const auto whole = hn::Ge(base, hn::Set(df, 1.0f));
    const auto safe = hn::IfThenElse(hn::AndNot(whole, positive), base, hn::Set(df, 0.5f));
    const auto power = Exp2NonPositive(df, hn::Mul(hn::Set(df, exponent), Log2Positive(df, safe)));
    return hn::IfThenElseZero(positive, hn::IfThenElse(whole, hn::Set(df, 1.0f), power));
}

// The fraction of a coordinate, as repeat() in the plain shading.
template <class DF>
HWY_INLINE hn::Vec<DF> Repeat(DF df, hn::Vec<DF> u) {
    auto f = hn::Sub(u, hn::Floor(u));
    f = hn::IfThenElseZero(hn::Lt(f, hn::Set(df, 1.0f)), f);
    return hn::IfThenElseZero(hn::IsFinite(u), f);
}

// wrap() of the plain shading for the two texels a lane blends, whose
// first lies in [−1, size − 1] (the coordinate was repeated into [0, 1)
// first): only −1 wraps for the first, and only `size` for the second.
template <class DI>
HWY_INLINE hn::Vec<DI> WrapFirst(DI di, hn::Vec<DI> i, hn::Vec<DI> size) {
    return hn::IfThenElse(hn::Lt(i, hn::Zero(di)), hn::Add(i, size), i);
}
template <class DI>
HWY_INLINE hn::Vec<DI> WrapSecond(DI, hn::Vec<DI> i, hn::Vec<DI> size) {
    return hn::IfThenElseZero(hn::Lt(i, size), i);
}

// Each lane's texel at byte `at` of the texels and the one to its right,
// each as the word that starts at its red byte, by one 64-bit read a lane:
// half as many elements gathered, which is what a gather's time goes by.
template <class DU>
HWY_INLINE void GatherPairs(DU du, const PictureTexture& texture, hn::Vec<DU> at, hn::Vec<DU>& left,
                            hn::Vec<DU>& right) {
#if HWY_TARGET == HWY_SCALAR // one lane: two words
    const uint32_t* words = reinterpret_cast<const uint32_t*>(texture.texels.data());
    left = hn::GatherOffset(du, words, hn::BitCast(hn::RebindToSigned<DU>(), at));
    right = hn::GatherOffset(du, words, hn::BitCast(hn::RebindToSigned<DU>(), hn::Add(at, hn::Set(du, 3u))));
#else
    const hn::Half<DU> dh;
    const hn::Rebind<uint64_t, decltype(dh)> dq;
    const hn::RebindToSigned<decltype(dq)> dqi;
    const uint64_t* pairs = reinterpret_cast<const uint64_t*>(texture.texels.data());
    const auto low = hn::GatherOffset(dq, pairs, hn::BitCast(dqi, hn::PromoteTo(dq, hn::LowerHalf(dh, at))));
    const auto high = hn::GatherOffset(dq, pairs, hn::BitCast(dqi, hn::PromoteTo(dq, hn::UpperHalf(dh, at))));
    left = hn::ConcatEven(du, hn::BitCast(du, high), hn::BitCast(du, low));
    right = hn::ConcatEven(du, hn::BitCast(du, hn::ShiftRight<24>(high)), hn::BitCast(du, hn::ShiftRight<24>(low)));
#endif
}

// sampleBilinear at each lane's own level.
template <class DF>
HWY_INLINE void Bilinear(DF df, const PictureTexture& texture, hn::Vec<hn::RebindToSigned<DF>> level, hn::Vec<DF> u,
              hn::Vec<DF> v, hn::Vec<DF> (&rgb)[3]) {
    const hn::RebindToSigned<DF> di;
    const hn::RebindToUnsigned<DF> du;
    // Most runs of pixels read one level: its sizes then need no gathers.
    const int32_t firstLevel = hn::GetLane(level);
    const bool oneLevel = hn::AllTrue(di, hn::Eq(level, hn::Set(di, firstLevel)));
    const auto width = oneLevel ? hn::Set(di, texture.widths[size_t(firstLevel)])
                                : hn::GatherIndex(di, texture.widths.data(), level);
    const auto height = oneLevel ? hn::Set(di, texture.heights[size_t(firstLevel)])
                                 : hn::GatherIndex(di, texture.heights.data(), level);
    const auto offset = oneLevel ? hn::Set(di, texture.offsets[size_t(firstLevel)])
                                 : hn::GatherIndex(di, texture.offsets.data(), level);
    const auto x = hn::Sub(hn::Mul(u, hn::ConvertTo(df, width)), hn::Set(df, 0.5f));
    const auto y = hn::Sub(hn::Mul(v, hn::ConvertTo(df, height)), hn::Set(df, 0.5f));
    const auto x0 = hn::Floor(x), y0 = hn::Floor(y);
    const auto ax = hn::Sub(x, x0), ay = hn::Sub(y, y0);
    const auto ix = TruncateInRange(di, x0), iy = TruncateInRange(di, y0);
    const auto one = hn::Set(di, 1), three = hn::Set(di, 3);
    const auto rowBytes = hn::Mul(width, three);
    const auto row0 = hn::Add(offset, hn::Mul(WrapFirst(di, iy, height), rowBytes));
    const auto row1 = hn::Add(offset, hn::Mul(WrapSecond(di, hn::Add(iy, one), height), rowBytes));
    // Each texel read as the word that starts at its red byte; a lane's two
    // columns side by side, unless the second wrapped, as one read.
    hn::Vec<decltype(du)> w00, w10, w01, w11;
    if (hn::AllTrue(di, hn::And(hn::Gt(ix, hn::Set(di, -1)), hn::Lt(hn::Add(ix, one), width)))) {
        const auto i0 = hn::Mul(ix, three); // neither column wraps
        GatherPairs(du, texture, hn::BitCast(du, hn::Add(row0, i0)), w00, w10);
        GatherPairs(du, texture, hn::BitCast(du, hn::Add(row1, i0)), w01, w11);
    } else {
        const auto i0 = hn::Mul(WrapFirst(di, ix, width), three);
        const auto i1 = hn::Mul(WrapSecond(di, hn::Add(ix, one), width), three);
        const uint32_t* words = reinterpret_cast<const uint32_t*>(texture.texels.data());
        w00 = hn::GatherOffset(du, words, hn::Add(row0, i0));
        w10 = hn::GatherOffset(du, words, hn::Add(row0, i1));
        w01 = hn::GatherOffset(du, words, hn::Add(row1, i0));
        w11 = hn::GatherOffset(du, words, hn::Add(row1, i1));
    }
    const auto byte = hn::Set(du, 0xFFu);
    auto channel = [&](hn::Vec<decltype(du)> word, int c) {
        return hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRightSame(word, 8 * c), byte)));
    };
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const auto t00 = channel(w00, c), t10 = channel(w10, c), t01 = channel(w01, c), t11 = channel(w11, c);
        const auto bottom = hn::Add(t00, hn::Mul(hn::Sub(t10, t00), ax));
        const auto top = hn::Add(t01, hn::Mul(hn::Sub(t11, t01), ax));
        rgb[c] = hn::Add(bottom, hn::Mul(hn::Sub(top, bottom), ay));
    }
}

// What the double part of shading needs of a triangle, as numbers: the
// edges, and each corner's 1/Z times its edge's sign. A weight is the edge
// value times the 1/Z, (e·sign)·iz, which is e·(sign·iz) to the bit: the
// sign is ±1, so both are e·iz rounded and perhaps negated, rounding to
// nearest being the same either side of zero.
struct ShadingConstants {
    enum : size_t { kOriginX, kOriginY = kOriginX + 3, kStepX = kOriginY + 3, kStepY = kStepX + 3,
                    kSignedInverseZ = kStepY + 3, kCount = kSignedInverseZ + 3 };
    double value[kCount];

    explicit ShadingConstants(const TileTriangle& t) {
        for (int k = 0; k < 3; ++k) {
            value[kOriginX + k] = t.originX[k];
            value[kOriginY + k] = t.originY[k];
            value[kStepX + k] = t.stepX[k];
            value[kStepY + k] = t.stepY[k];
            value[kSignedInverseZ + k] = t.sign[k] * double(t.corner[k].inverseZ);
        }
    }
};

// The same as vectors: every lane one triangle's, or each lane its own;
// lane(j) gives constant j of each lane's triangle.
template <class DD>
struct DoubleShading {
    using VD = hn::Vec<DD>;
    EdgeVectors<DD> edges;
    VD signedInverseZ[3];

    DoubleShading(DD dd, const TileTriangle& t) {
        const ShadingConstants c(t);
        fill([&](size_t j) { return hn::Set(dd, c.value[j]); });
    }

    template <class Lane>
    DoubleShading(DD, Lane&& lane) {
        fill(lane);
    }

private:
    template <class Lane>
    void fill(Lane&& lane) {
        for (int k = 0; k < 3; ++k) {
            edges.originX[k] = lane(ShadingConstants::kOriginX + size_t(k));
            edges.originY[k] = lane(ShadingConstants::kOriginY + size_t(k));
            edges.stepX[k] = lane(ShadingConstants::kStepX + size_t(k));
            edges.stepY[k] = lane(ShadingConstants::kStepY + size_t(k));
            signedInverseZ[k] = lane(ShadingConstants::kSignedInverseZ + size_t(k));
        }
    }
};

// The part of shading done in double, for the listed pixels from `first`
// (a run of the double lanes): each pixel's perspective weights and the
// inverse of their sum, as floats.
template <class DD>
HWY_INLINE void WeighPixels(DD dd, const DoubleShading<DD>& c, int32_t tileX, int32_t tileY, const uint32_t* won,
                            size_t first, size_t count, bool rowRun, hn::Vec<hn::Rebind<float, DD>> (&mu)[3],
                            hn::Vec<hn::Rebind<float, DD>>& inverse) {
    using VD = hn::Vec<DD>;
    const hn::Rebind<float, DD> dh;
    const size_t lanes = hn::Lanes(dd);
    const hn::Rebind<int32_t, DD> di;
    static_assert(kTileSize == 64, "a place's column and row are its low six bits and the rest");
    VD w[3];
    if (rowRun) {
        // Neighbouring pixels of one row, place after place: their row's
        // part of each edge value is one number, worked out once in the
        // same operations.
        const uint32_t place = won[first] >> 4;
        const VD cx = hn::Add(hn::PromoteTo(dd, IotaFrom(di, int32_t(place % kTileSize) + tileX)), hn::Set(dd, 0.5));
        const double cy = double(int32_t(place / kTileSize) + tileY) + 0.5;
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const VD rowPart = hn::Mul(hn::Sub(hn::Set(dd, cy), c.edges.originY[k]), c.edges.stepX[k]);
            w[k] = hn::Mul(hn::Sub(hn::Mul(hn::Sub(cx, c.edges.originX[k]), c.edges.stepY[k]), rowPart), c.signedInverseZ[k]);
        }
    } else {
        // Lanes past the list repeat its last pixel, and are not written;
        // the list may be read a vector past its end.
        auto entries = hn::LoadU(di, reinterpret_cast<const int32_t*>(won + first));
        if (first + lanes > count)
            entries = hn::IfThenElse(hn::FirstN(di, count - first), entries, hn::Set(di, int32_t(won[count - 1])));
        const auto place = hn::ShiftRight<4>(entries);
        const auto column = hn::Add(hn::And(place, hn::Set(di, kTileSize - 1)), hn::Set(di, tileX));
        const auto row = hn::Add(hn::ShiftRight<6>(place), hn::Set(di, tileY));
        const VD cx = hn::Add(hn::PromoteTo(dd, column), hn::Set(dd, 0.5));
        const VD cy = hn::Add(hn::PromoteTo(dd, row), hn::Set(dd, 0.5));
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) w[k] = hn::Mul(c.edges.Unsigned(k, cx, cy), c.signedInverseZ[k]);
    }
    VD total = hn::Add(hn::Add(w[0], w[1]), w[2]);
    // Positive and finite (not a number fails both), else the middle stands in.
    const auto measured = hn::And(hn::Gt(total, hn::Zero(dd)), hn::Lt(total, hn::Set(dd, std::numeric_limits<double>::infinity())));
    if (HWY_UNLIKELY(!hn::AllTrue(dd, measured))) { // only about the horizon
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) w[k] = hn::IfThenElse(measured, w[k], hn::Set(dd, 1.0));
        total = hn::IfThenElse(measured, total, hn::Set(dd, 3.0));
    }
    const VD reciprocal = hn::Div(hn::Set(dd, 1.0), total);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) mu[k] = hn::DemoteTo(dh, hn::Mul(w[k], reciprocal));
    inverse = hn::DemoteTo(dh, reciprocal);
}

// footprintSquared lane by lane, from each lane's slopes and corner
// coordinates.
template <class DF>
HWY_INLINE hn::Vec<DF> FootprintLanes(DF df, const hn::Vec<DF> (&slopeX)[3], const hn::Vec<DF> (&slopeY)[3],
                                      const hn::Vec<DF> (&cornerU)[3], const hn::Vec<DF> (&cornerV)[3], hn::Vec<DF> u,
                                      hn::Vec<DF> v, hn::Vec<DF> reciprocal, const MipLevel& image) {
    using VF = hn::Vec<DF>;
    VF du[3], dv[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        du[k] = hn::Sub(cornerU[k], u);
        dv[k] = hn::Sub(cornerV[k], v);
    }
    auto derivative = [&](const VF (&slope)[3], const VF (&d)[3]) {
        return hn::Mul(hn::Add(hn::Add(hn::Mul(slope[0], d[0]), hn::Mul(slope[1], d[1])), hn::Mul(slope[2], d[2])),
                       reciprocal);
    };
    const VF width = hn::Set(df, float(image.width)), height = hn::Set(df, float(image.height));
    const VF dudx = hn::Mul(derivative(slopeX, du), width), dvdx = hn::Mul(derivative(slopeX, dv), height);
    const VF dudy = hn::Mul(derivative(slopeY, du), width), dvdy = hn::Mul(derivative(slopeY, dv), height);
    const VF alongX = hn::Add(hn::Mul(dudx, dudx), hn::Mul(dvdx, dvdx));
    const VF alongY = hn::Add(hn::Mul(dudy, dudy), hn::Mul(dvdy, dvdy));
    return hn::IfThenElse(hn::Lt(alongX, alongY), alongY, alongX);
}

// The headlight at each lane's normal, as lightingOf gives it: what the
// base colour is multiplied by, and the highlight. `back` holds the lanes
// whose triangle shows its back.
template <class DF>
HWY_INLINE void LightLanes(DF df, const FrameView& view, const PictureMaterial& material, hn::Vec<DF> nx, hn::Vec<DF> ny,
                           hn::Vec<DF> nz, hn::Mask<DF> back, hn::Vec<DF>& diffuse, hn::Vec<DF>& highlight) {
    using VF = hn::Vec<DF>;
    const VF zr = hn::Sub(hn::Mul(hn::Set(df, view.cosYaw), nz), hn::Mul(hn::Set(df, view.sinYaw), nx));
    const VF z = hn::Add(hn::Mul(hn::Set(df, view.cosPitch), zr), hn::Mul(hn::Set(df, view.sinPitch), ny));
    const VF length = hn::Sqrt(hn::Add(hn::Add(hn::Mul(nx, nx), hn::Mul(ny, ny)), hn::Mul(nz, nz)));
    const VF facing = hn::Div(hn::IfThenElse(back, z, hn::Neg(z)), length);
    const auto lit = hn::And(hn::Gt(length, hn::Zero(df)), hn::IsFinite(length));
    const VF d = hn::IfThenElseZero(lit, hn::IfThenElseZero(hn::Gt(facing, hn::Zero(df)), facing));
    diffuse = hn::Add(hn::Set(df, 0.3f), hn::Mul(hn::Set(df, 0.7f), d));
    highlight = material.highlight ? PowUnit(df, d, material.shininess) : hn::Zero(df);
}

// The colours (0x00RRGGBB) of a vector of pixels of triangles of one
// material and texture, as shadePixel gives them: mix(field, group)
// interpolates an attribute in each lane, footprint(u, v) gives the square
// of the texel footprint there (unless every lane is known to be
// `knownMagnified`), light(nx, ny, nz, diffuse, highlight) lights it.
template <class DF, class Mix, class Footprint, class Light>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> ColourLanes(DF df, const PictureMaterial& material,
                                                       const PictureTexture* picked, bool knownMagnified, bool light,
                                                       Mix&& mix, Footprint&& footprint, Light&& lightLanes) {
    using VF = hn::Vec<DF>;
    const hn::RebindToSigned<DF> di;
    const VF nx = mix(&CornerAttributes::nx, kFlatNormal), ny = mix(&CornerAttributes::ny, kFlatNormal),
             nz = mix(&CornerAttributes::nz, kFlatNormal);
    VF base[3] = {hn::Mul(hn::Set(df, material.diffuse[0]), mix(&CornerAttributes::red, kFlatColour)),
                  hn::Mul(hn::Set(df, material.diffuse[1]), mix(&CornerAttributes::green, kFlatColour)),
                  hn::Mul(hn::Set(df, material.diffuse[2]), mix(&CornerAttributes::blue, kFlatColour))};

    if (picked) {
        const PictureTexture& texture = *picked;
        const VF u = mix(&CornerAttributes::u, 0), v = mix(&CornerAttributes::v, 0);
        // Where every pixel is known to be magnified, its footprint is not
        // worked out: it would be at most 1 in every lane.
        const VF rho2 = knownMagnified ? hn::Zero(df) : footprint(u, v);
        const VF ru = Repeat(df, u), rv = Repeat(df, v);
        VF low[3], high[3], texel[3];
        // Magnified in every lane (or without a footprint): the level of
        // detail is not above 0 exactly where the footprint's square is not
        // above 1 (log2 is 0 at 1 and keeps its sign on either side), and
        // then every lane reads the image alone, whatever its level.
        if (hn::AllFalse(df, hn::Gt(rho2, hn::Set(df, 1.0f)))) {
            Bilinear(df, texture, hn::Zero(di), ru, rv, texel);
        } else {
            const VF most = hn::Set(df, 3.4e38f);
            const auto measured = hn::And(hn::Gt(rho2, hn::Zero(df)), hn::Le(rho2, most));
            const VF lod = hn::IfThenElse(
                measured, hn::Mul(hn::Set(df, 0.5f), Log2Positive(df, hn::IfThenElse(measured, rho2, hn::Set(df, 1.0f)))),
                hn::IfThenElseZero(hn::Gt(rho2, most), hn::Set(df, 1e30f)));

            // sampleTrilinear: both levels always, the same one twice where
            // magnified or past the chain.
            const VF last = hn::Set(df, float(texture.levels.size() - 1));
            const auto magnified = hn::Not(hn::Gt(lod, hn::Zero(df))), beyond = hn::Ge(lod, last);
            const auto single = hn::Or(magnified, beyond);
            const VF whole = hn::IfThenElseZero(hn::Not(magnified), hn::IfThenElse(beyond, last, hn::Floor(lod)));
            const VF upper = hn::IfThenElse(single, whole, hn::Add(whole, hn::Set(df, 1.0f)));
            const VF fraction = hn::IfThenElseZero(hn::Not(single), hn::Sub(lod, whole));
            Bilinear(df, texture, TruncateInRange(di, whole), ru, rv, low);
            // Where every lane reads one level, low + (high − low)·0 is low
            // to the bit (texels are never −0): the second read is skipped.
            const bool oneLevel = hn::AllTrue(df, single);
            if (!oneLevel) Bilinear(df, texture, TruncateInRange(di, upper), ru, rv, high);
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c)
                texel[c] = oneLevel ? low[c] : hn::Add(low[c], hn::Mul(hn::Sub(high[c], low[c]), fraction));
        }
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) base[c] = hn::Mul(base[c], hn::Div(texel[c], hn::Set(df, 255.0f)));
    }

    VF colour[3] = {base[0], base[1], base[2]};
    if (light) {
        VF diffuse, highlight;
        lightLanes(nx, ny, nz, diffuse, highlight);
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c)
            colour[c] = hn::Add(hn::Mul(base[c], diffuse), hn::Mul(hn::Set(df, material.specular[c]), highlight));
    }
    hn::Vec<decltype(di)> rgb = hn::Zero(di);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const VF clamped = hn::IfThenElseZero(hn::Gt(colour[c], hn::Zero(df)),
                                              hn::IfThenElse(hn::Lt(colour[c], hn::Set(df, 1.0f)), colour[c], hn::Set(df, 1.0f)));
        const auto byte = TruncateInRange(di, hn::Add(hn::Mul(clamped, hn::Set(df, 255.0f)), hn::Set(df, 0.5f)));
        rgb = hn::Or(hn::ShiftLeftSame(rgb, 8), byte);
    }
    return rgb;
}

// Each lane's colour into the samples its listed pixel won, for the first
// n lanes. With scatters, a sample plane at a time: a lane whose pixel did
// not win the plane's sample, or past the n, writes its own place in the
// plane's spare room instead, which nothing reads. For pixels of many small
// triangles, mostly split between them, where storing them one by one
// went by a branch a sample that could not be foreseen.
template <class DI>
HWY_INLINE void StoreWonLanes(DI di, hn::Vec<DI> rgb, const uint32_t* won, size_t n, uint32_t* colourPlanes) {
#if HWY_TARGET <= HWY_AVX3
    const auto entry = hn::BitCast(di, hn::LoadU(hn::RebindToUnsigned<DI>(), won));
    const auto place = hn::ShiftRight<4>(entry);
    const auto spare = IotaFrom(di, int32_t(kTilePixels));
    const auto listed = hn::FirstN(di, n);
    static_assert(kPlaneStride - kTilePixels >= HWY_MAX_BYTES / sizeof(int32_t), "a spare place for every lane");
    int32_t* const planes = reinterpret_cast<int32_t*>(colourPlanes);
    for (size_t s = 0; s < 4; ++s) {
        const auto holds = hn::And(listed, hn::TestBit(entry, hn::Set(di, int32_t(1) << s)));
        hn::ScatterIndex(rgb, di, planes + s * kPlaneStride, hn::IfThenElse(holds, place, spare));
    }
#else
    HWY_ALIGN int32_t packed[HWY_MAX_BYTES / sizeof(int32_t)];
    hn::Store(rgb, di, packed);
    storeLanes(packed, won, n, colourPlanes);
#endif
}

// The double part for a vector of listed pixels from `first`, a run of the
// double lanes at a time; constants(part) gives the run's DoubleShading.
// The runs' floats are joined in registers: stored as halves and loaded
// whole, they would hold the load up until both stores had left, since a
// store cannot forward to a wider load.
template <class DF, class DD, class Constants>
HWY_INLINE void WeighVector(DF df, DD dd, Constants&& constants, int32_t tileX, int32_t tileY, const uint32_t* won,
                            size_t first, size_t count, bool rowRun, hn::Vec<DF> (&mu)[3], hn::Vec<DF>& inverse) {
    const hn::Rebind<float, DD> dh;
    using VH = hn::Vec<decltype(dh)>;
    const size_t n = std::min(hn::Lanes(df), count - first);
    auto weigh = [&](size_t part, VH (&partMu)[3], VH& partInverse) {
        if (part < n)
            return WeighPixels(dd, constants(part), tileX, tileY, won, first + part, count, rowRun, partMu, partInverse);
        // Past the list (most of the one vector of a small triangle): no
        // pixel's weights, only values every later step takes quietly.
        for (VH& lane : partMu) lane = hn::Set(dh, 1.0f / 3.0f);
        partInverse = hn::Set(dh, 1.0f / 3.0f);
    };
    VH low[3], lowInverse;
    weigh(0, low, lowInverse);
#if HWY_TARGET == HWY_SCALAR // one lane of each
    (void)df;
    for (int k = 0; k < 3; ++k) mu[k] = low[k];
    inverse = lowInverse;
#else
    static_assert(hn::MaxLanes(DF()) == 2 * hn::MaxLanes(DD()), "a float vector holds two runs of doubles");
    VH high[3], highInverse;
    weigh(hn::Lanes(dd), high, highInverse);
    for (int k = 0; k < 3; ++k) mu[k] = hn::Combine(df, high[k], low[k]);
    inverse = hn::Combine(df, highInverse, lowInverse);
#endif
}

void ShadeVector(const TileTriangle& t, const ShadedTriangle& r, const FrameView& view, bool light, int32_t tileX,
                 int32_t tileY, const uint32_t* won, size_t count, uint32_t* colourPlanes) {
    // The doubles take two runs (or one) for each full vector of floats.
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::ScalableTag<double> dd;
    using VF = hn::Vec<decltype(df)>;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
    const size_t lanes = hn::Lanes(df);
    const PictureMaterial& material = *r.material;
    if (shadedAlike(r)) return fillWon(alikeColour(r, view, light), won, count, colourPlanes);
    HWY_ALIGN int32_t packed[kMaxLanes];
    const DoubleShading<hn::ScalableTag<double>> constants(dd, t);
    // The texture's slopes and corner coordinates, for the footprint.
    VF slopeX[3], slopeY[3], cornerU[3], cornerV[3];
    const TextureSlopes slopes = textureSlopes(t);
    for (int k = 0; k < 3; ++k) {
        slopeX[k] = hn::Set(df, slopes.x[k]);
        slopeY[k] = hn::Set(df, slopes.y[k]);
        cornerU[k] = hn::Set(df, r.attribute[k].u);
        cornerV[k] = hn::Set(df, r.attribute[k].v);
    }
    // A flat normal has the same light at every pixel: worked out once.
    const bool flatLight = light && (r.flat & kFlatNormal);
    const Lighting flatLit = flatLight ? lightingOf(r, r.attribute[0].nx, r.attribute[0].ny, r.attribute[0].nz, view) : Lighting{};
    const auto back = hn::FirstN(df, r.back ? lanes : 0);
    // Worth its set-up only over a few vectors of pixels.
    const bool knownMagnified = r.texture && count >= 2 * lanes && magnifiedThroughout(t, r, tileX, tileY);

    for (size_t first = 0; first < count; first += lanes) {
        const size_t n = std::min(lanes, count - first);
        // A full run of neighbouring pixels that won all four samples, as
        // inside a large triangle: one row's pixels to weigh, and four
        // stores, one to each plane.
        const uint32_t firstPlace = won[first] >> 4;
        const hn::RebindToUnsigned<decltype(df)> du;
        const bool run = n == lanes && firstPlace % kTileSize + n <= size_t(kTileSize) && // within one row
                         hn::AllTrue(du, hn::Eq(hn::LoadU(du, won + first),
                                                hn::Or(hn::ShiftLeft<4>(IotaFrom(du, firstPlace)), hn::Set(du, 15u))));
        VF mu[3], inverse;
        WeighVector(df, dd, [&](size_t) -> const auto& { return constants; }, tileX, tileY, won, first, count, run, mu,
                    inverse);
        auto mix = [&](float CornerAttributes::*field, uint8_t group) {
            if (r.flat & group) return hn::Set(df, r.attribute[0].*field);
            return hn::Add(hn::Add(hn::Mul(mu[0], hn::Set(df, r.attribute[0].*field)),
                                   hn::Mul(mu[1], hn::Set(df, r.attribute[1].*field))),
                           hn::Mul(mu[2], hn::Set(df, r.attribute[2].*field)));
        };
        auto lightLanes = [&](VF nx, VF ny, VF nz, VF& diffuse, VF& highlight) {
            if (!flatLight) return LightLanes(df, view, material, nx, ny, nz, back, diffuse, highlight);
            diffuse = hn::Set(df, flatLit.diffuse);
            highlight = hn::Set(df, flatLit.highlight);
        };
        auto footprint = [&](VF u, VF v) {
            return FootprintLanes(df, slopeX, slopeY, cornerU, cornerV, u, v, inverse, r.texture->levels[0]);
        };
        const auto rgb = ColourLanes(df, material, r.texture, knownMagnified, light, mix, footprint, lightLanes);
        if (run) {
            for (size_t s = 0; s < 4; ++s)
                hn::StoreU(rgb, di, reinterpret_cast<int32_t*>(colourPlanes + s * kPlaneStride + firstPlace));
            continue;
        }
        hn::Store(rgb, di, packed);
        storeLanes(packed, won + first, n, colourPlanes);
    }
}

// Triangles that each hold less than half a vector of pixels, shaded in
// one vector, each lane with its own triangle's numbers: a small
// triangle's one vector was otherwise mostly lanes past its list. Every
// lane computes what ShadeVector computes for its pixel, in the same order
// (a flat normal's light included, which the lane works out as
// lightingOf does). The triangles share a material and a texture; there
// are at most as many as double lanes, so that a table of one number of
// each fits a vector.
void ShadeSmall(const ShadeJob* jobs, size_t count, const FrameView& view, bool light, int32_t tileX, int32_t tileY,
                uint32_t* colourPlanes) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::ScalableTag<double> dd;
    const hn::RebindToSigned<decltype(dd)> dl;
    using VF = hn::Vec<decltype(df)>;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float), kMaxDoubleLanes = HWY_MAX_BYTES / sizeof(double);
    const size_t lanes = hn::Lanes(df);
    const ShadedTriangle& first = jobs[0].shaded;
    const PictureMaterial& material = *first.material;

    // Each lane's pixel and triangle; lanes past the pixels repeat the last.
    HWY_ALIGN uint32_t won[kMaxLanes] = {};
    HWY_ALIGN int32_t slot[kMaxLanes] = {}, flatNormal[kMaxLanes], flatColour[kMaxLanes], back[kMaxLanes];
    HWY_ALIGN int64_t doubleSlot[kMaxLanes];
    size_t n = 0;
    for (size_t j = 0; j < count; ++j)
        for (size_t k = 0; k < jobs[j].count; ++k, ++n) {
            won[n] = jobs[j].won[k];
            slot[n] = int32_t(j);
        }
    if (n == 0) return; // every job lists a pixel or more
    for (size_t i = 0; i < lanes; ++i) {
        const size_t from = std::min(i, n - 1);
        won[i] = won[from];
        slot[i] = slot[from];
        doubleSlot[i] = slot[i];
        const ShadedTriangle& r = jobs[size_t(slot[i])].shaded;
        flatNormal[i] = (r.flat & kFlatNormal) ? -1 : 0;
        flatColour[i] = (r.flat & kFlatColour) ? -1 : 0;
        back[i] = r.back ? -1 : 0;
    }

    // A table of each number, one entry a triangle.
    HWY_ALIGN double numbers[ShadingConstants::kCount][kMaxDoubleLanes] = {};
    HWY_ALIGN float corners[8][3][kMaxLanes] = {}, slopes[2][3][kMaxLanes] = {};
    constexpr float CornerAttributes::*kFields[8] = {&CornerAttributes::u,  &CornerAttributes::v,   &CornerAttributes::nx,
                                                    &CornerAttributes::ny, &CornerAttributes::nz,  &CornerAttributes::red,
                                                    &CornerAttributes::green, &CornerAttributes::blue};
    for (size_t j = 0; j < count; ++j) {
        const ShadingConstants c(*jobs[j].triangle);
        for (size_t v = 0; v < ShadingConstants::kCount; ++v) numbers[v][j] = c.value[v];
        const TextureSlopes slope = textureSlopes(*jobs[j].triangle);
        for (size_t k = 0; k < 3; ++k) {
            slopes[0][k][j] = slope.x[k];
            slopes[1][k][j] = slope.y[k];
        }
        for (size_t f = 0; f < 8; ++f)
            for (size_t k = 0; k < 3; ++k) corners[f][k][j] = jobs[j].shaded.attribute[k].*kFields[f];
    }
    auto fieldIndex = [&](float CornerAttributes::*field) {
        return size_t(std::find(kFields, kFields + 8, field) - kFields);
    };

    VF mu[3], inverse;
    WeighVector(
        df, dd,
        [&](size_t part) {
            const auto index = hn::IndicesFromVec(dd, hn::Load(dl, doubleSlot + part));
            return DoubleShading<hn::ScalableTag<double>>(dd, [&](size_t v) { return hn::TableLookupLanes(hn::Load(dd, numbers[v]), index); });
        },
        tileX, tileY, won, 0, n, false, mu, inverse);
    const auto index = hn::IndicesFromVec(df, hn::Load(di, slot));
    auto maskOf = [&](const int32_t* flags) { return hn::RebindMask(df, hn::Ne(hn::Load(di, flags), hn::Zero(di))); };
    auto lookUp = [&](const float (&table)[3][kMaxLanes], VF (&at)[3]) {
        for (size_t k = 0; k < 3; ++k) at[k] = hn::TableLookupLanes(hn::Load(df, table[k]), index);
    };
    auto mix = [&](float CornerAttributes::*field, uint8_t group) {
        VF at[3];
        lookUp(corners[fieldIndex(field)], at);
        const VF mixed = hn::Add(hn::Add(hn::Mul(mu[0], at[0]), hn::Mul(mu[1], at[1])), hn::Mul(mu[2], at[2]));
        if (group == 0) return mixed;
        return hn::IfThenElse(maskOf(group == kFlatNormal ? flatNormal : flatColour), at[0], mixed);
    };
    auto lightLanes = [&](VF nx, VF ny, VF nz, VF& diffuse, VF& highlight) {
        LightLanes(df, view, material, nx, ny, nz, maskOf(back), diffuse, highlight);
    };
    auto footprint = [&](VF u, VF v) {
        VF slopeX[3], slopeY[3], cornerU[3], cornerV[3];
        lookUp(slopes[0], slopeX);
        lookUp(slopes[1], slopeY);
        lookUp(corners[fieldIndex(&CornerAttributes::u)], cornerU);
        lookUp(corners[fieldIndex(&CornerAttributes::v)], cornerV);
        return FootprintLanes(df, slopeX, slopeY, cornerU, cornerV, u, v, inverse, first.texture->levels[0]);
    };
    StoreWonLanes(di, ColourLanes(df, material, first.texture, false, light, mix, footprint, lightLanes), won, n,
                  colourPlanes);
}

// Each job by ShadeVector, but neighbouring small ones that share a
// material and a texture together by ShadeSmall.
void ShadeJobs(const ShadeJob* jobs, size_t count, const FrameView& view, bool light, int32_t tileX, int32_t tileY,
               uint32_t* colourPlanes) {
    const size_t lanes = hn::Lanes(hn::ScalableTag<float>()), most = hn::Lanes(hn::ScalableTag<double>());
    auto small = [&](const ShadeJob& job) { return job.count <= lanes / 2 && !shadedAlike(job.shaded); };
    for (size_t k = 0; k < count;) {
        size_t end = k + 1, pixels = jobs[k].count;
        if (small(jobs[k]))
            while (end < count && end - k < most && small(jobs[end]) && pixels + jobs[end].count <= lanes &&
                   jobs[end].shaded.material == jobs[k].shaded.material &&
                   jobs[end].shaded.texture == jobs[k].shaded.texture)
                pixels += jobs[end++].count;
        if (end - k > 1) {
            ShadeSmall(jobs + k, end - k, view, light, tileX, tileY, colourPlanes);
        } else {
            const ShadeJob& job = jobs[k];
            ShadeVector(*job.triangle, job.shaded, view, light, tileX, tileY, job.won, job.count, colourPlanes);
        }
        k = end;
    }
}

} // namespace HWY_NAMESPACE
} // namespace picture
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace picture {

struct CompiledShade {
    DrawPath path;
    int64_t targets; // Highway target bits that run it
    ShadeFunction shade;
};

// Each instruction set's build, or nullptr when Highway did not build it.
const CompiledShade kCompiledShades[] = {
    {DrawPath::Portable, HWY_SCALAR | HWY_EMU128, HWY_CHOOSE_FALLBACK(ShadeJobs)},
    {DrawPath::Ssse3, HWY_SSSE3, HWY_CHOOSE_SSSE3(ShadeJobs)},
    {DrawPath::Sse4, HWY_SSE4, HWY_CHOOSE_SSE4(ShadeJobs)},
    {DrawPath::Avx2, HWY_AVX2, HWY_CHOOSE_AVX2(ShadeJobs)},
    {DrawPath::Avx512, HWY_AVX3, HWY_CHOOSE_AVX3(ShadeJobs)},
    {DrawPath::Neon, HWY_NEON, HWY_CHOOSE_NEON(ShadeJobs)},
};

} // namespace picture

ShadeFunction vectorShade(DrawPath path) {
    for (const picture::CompiledShade& compiled : picture::kCompiledShades)
        if (compiled.path == path && compiled.shade != nullptr && compiledPathRuns(path, compiled.targets))
            return compiled.shade;
    return nullptr;
}
#endif
