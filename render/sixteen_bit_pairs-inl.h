// Per instruction set: products of 16-bit pairs. Each 32-bit lane holds two
// signed 16-bit numbers, low half then high half; PairProducts gives
// a.low·b.low + a.high·b.high per lane, one multiply-add instruction on the
// x86 vector targets.
// Callers keep every product and the sum within int32.

#if defined(SOFTVIEW_RENDER_SIXTEEN_BIT_PAIRS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_SIXTEEN_BIT_PAIRS_INL_H_
#undef SOFTVIEW_RENDER_SIXTEEN_BIT_PAIRS_INL_H_
#else
#define SOFTVIEW_RENDER_SIXTEEN_BIT_PAIRS_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class VI> HWY_INLINE VI PairProducts(VI a, VI b) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
    if constexpr (sizeof(VI) == 64) {
#if HWY_TARGET <= HWY_AVX3
        return VI{_mm512_madd_epi16(a.raw, b.raw)};
#endif
    } else if constexpr (sizeof(VI) == 32) {
#if HWY_TARGET <= HWY_AVX2
        return VI{_mm256_madd_epi16(a.raw, b.raw)};
#endif
    } else if constexpr (sizeof(VI) == 16) {
        return VI{_mm_madd_epi16(a.raw, b.raw)};
    }
#endif
    // Sign-extended halves, for any lane count.
    const auto low = [](VI v) HWY_ATTR { return hn::ShiftRight<16>(hn::ShiftLeft<16>(v)); };
    return hn::Add(hn::Mul(low(a), low(b)), hn::Mul(hn::ShiftRight<16>(a), hn::ShiftRight<16>(b)));
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
