// The coverage stage written once with Highway and compiled for every
// instruction set it targets (foreach_target.h re-includes this file once
// per target). A vector holds neighbouring pixels of a row, one lane each,
// in double: every lane computes what coverPlain computes for its pixel, in
// the same order, one IEEE operation at a time.

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "picture/cover_vector.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "picture/cover_paths.h"
#include "picture/stages.h"

HWY_BEFORE_NAMESPACE();
namespace picture {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

size_t CoverVector(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes, uint32_t* won) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const hn::Rebind<int32_t, decltype(dd)> di;
    using VD = hn::Vec<decltype(dd)>;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);
    const size_t lanes = hn::Lanes(dd);

    VD originX[3], originY[3], stepX[3], stepY[3], sign[3], weight[3];
    for (int k = 0; k < 3; ++k) {
        originX[k] = hn::Set(dd, t.originX[k]);
        originY[k] = hn::Set(dd, t.originY[k]);
        stepX[k] = hn::Set(dd, t.stepX[k]);
        stepY[k] = hn::Set(dd, t.stepY[k]);
        sign[k] = hn::Set(dd, t.sign[k]);
        weight[k] = hn::Set(dd, t.depthWeight[k]);
    }
    const VD zero = hn::Zero(dd);
    HWY_ALIGN int32_t bits[kMaxLanes];

    size_t count = 0;
    for (int32_t y = t.y0; y <= t.y1; ++y) {
        for (int32_t x = t.x0; x <= t.x1; x += int32_t(lanes)) {
            const size_t place = size_t(y) * kTileSize + size_t(x);
            const auto valid = hn::FirstN(dd, size_t(t.x1 - x + 1));
            const VD column = hn::Iota(dd, double(tileX + x));
            VD samples = zero;
            for (int s = 0; s < 4; ++s) {
                const VD sx = hn::Add(column, hn::Set(dd, double(kSampleX[s])));
                const VD sy = hn::Set(dd, double(tileY + y) + double(kSampleY[s]));
                VD e[3];
                auto inside = valid;
                for (int k = 0; k < 3; ++k) {
                    e[k] = hn::Mul(hn::Sub(hn::Mul(hn::Sub(sx, originX[k]), stepY[k]),
                                           hn::Mul(hn::Sub(sy, originY[k]), stepX[k])),
                                   sign[k]);
                    inside = hn::And(inside, t.owns[k] ? hn::Ge(e[k], zero) : hn::Gt(e[k], zero));
                }
                const VD sum = hn::Add(hn::Add(hn::Mul(e[0], weight[0]), hn::Mul(e[1], weight[1])), hn::Mul(e[2], weight[2]));
                // Compared and kept as floats, widened exactly to double.
                const VD depth = hn::PromoteTo(dd, hn::DemoteTo(df, sum));
                float* plane = depthPlanes + size_t(s) * kTilePixels + place;
                const VD stored = hn::PromoteTo(dd, hn::LoadU(df, plane));
                const auto win = hn::And(inside, hn::Gt(depth, stored));
                // Lanes past the row write back what they read (the planes are padded).
                hn::StoreU(hn::DemoteTo(df, hn::IfThenElse(win, depth, stored)), df, plane);
                samples = hn::Add(samples, hn::IfThenElseZero(win, hn::Set(dd, double(1 << s))));
            }
            if (hn::AllTrue(dd, hn::Eq(samples, zero))) continue;
            hn::Store(hn::DemoteTo(di, samples), di, bits);
            for (size_t i = 0; i < lanes; ++i)
                if (bits[i]) won[count++] = uint32_t(place + i) << 4 | uint32_t(bits[i]);
        }
    }
    return count;
}

} // namespace HWY_NAMESPACE
} // namespace picture
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace picture {

struct CompiledCover {
    DrawPath path;
    int64_t targets; // Highway target bits that run it
    CoverFunction cover;
};

// Each instruction set's build, or nullptr when Highway did not build it.
const CompiledCover kCompiledCovers[] = {
    {DrawPath::Portable, HWY_SCALAR | HWY_EMU128, HWY_CHOOSE_FALLBACK(CoverVector)},
    {DrawPath::Ssse3, HWY_SSSE3, HWY_CHOOSE_SSSE3(CoverVector)},
    {DrawPath::Sse4, HWY_SSE4, HWY_CHOOSE_SSE4(CoverVector)},
    {DrawPath::Avx2, HWY_AVX2, HWY_CHOOSE_AVX2(CoverVector)},
    {DrawPath::Avx512, HWY_AVX3, HWY_CHOOSE_AVX3(CoverVector)},
    {DrawPath::Neon, HWY_NEON, HWY_CHOOSE_NEON(CoverVector)},
};

} // namespace picture

CoverFunction vectorCover(DrawPath path) {
    static const int64_t supported = hwy::SupportedTargets(); // costly: asks the processor
    for (const picture::CompiledCover& compiled : picture::kCompiledCovers) {
        if (compiled.path != path || compiled.cover == nullptr) continue;
        const bool runs = path == DrawPath::Portable || (supported & compiled.targets) != 0;
        return runs ? compiled.cover : nullptr;
    }
    return nullptr;
}
#endif
