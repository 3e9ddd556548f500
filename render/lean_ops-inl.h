// Per instruction set: Highway operations in leaner forms, for what the
// kernels know about their lanes.

#if defined(SOFTVIEW_RENDER_LEAN_OPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_LEAN_OPS_INL_H_
#undef SOFTVIEW_RENDER_LEAN_OPS_INL_H_
#else
#define SOFTVIEW_RENDER_LEAN_OPS_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes first, first + 1, and so on. Highway's Iota with a start known only
// at run time fills the lanes one by one through memory; a constant vector
// plus the broadcast start is two instructions.
template <class D> HWY_INLINE hn::Vec<D> IotaFrom(D d, hn::TFromD<D> first) {
    return hn::Add(hn::Iota(d, 0), hn::Set(d, first));
}

// Float lanes to int32 by truncation toward zero. Highway's ConvertTo also
// saturates lanes beyond int32's range, four more operations a vector on
// x86; callers whose lanes are known to be in range, or that rely on x86's
// own answer for the others, take the bare instruction instead.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
// x86's truncating conversion: lanes outside int32's range and NaN give
// 0x80000000.
template <class DI, class VF> HWY_INLINE hn::Vec<DI> TruncateX86(DI, VF v) {
    if constexpr (sizeof(VF) == 64) {
#if HWY_TARGET <= HWY_AVX3
        return hn::Vec<DI>{_mm512_cvttps_epi32(v.raw)};
#endif
    } else if constexpr (sizeof(VF) == 32) {
#if HWY_TARGET <= HWY_AVX2
        return hn::Vec<DI>{_mm256_cvttps_epi32(v.raw)};
#endif
    } else {
        return hn::Vec<DI>{_mm_cvttps_epi32(v.raw)};
    }
}
#endif

// For lanes in [−2^31, 2^31); the others give an unspecified value.
template <class DI, class VF> HWY_INLINE hn::Vec<DI> TruncateInRange(DI di, VF v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
    return TruncateX86(di, v);
#else
    return hn::ConvertTo(di, v);
#endif
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
