#include "render/processor_targets.h"

#include <hwy/highway.h>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

namespace {

#if HWY_ARCH_X86
// On x86 the answer comes from the compiler's own processor check rather
// than Highway's library: loading that library measures its timer's
// resolution, about 5 ms at every start of every program, a tenth of a
// thumbnail's whole budget. A target runs where the processor has every
// instruction set its code was compiled for (Highway's HWY_TARGET_STR_*);
// the compiler's check also asks the system whether it saves the AVX and
// AVX-512 registers.
// Clang's check does not know "f16c"; the processor's identification
// says it in one bit.
bool hasF16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
}

int64_t askProcessor() {
    __builtin_cpu_init();
    int64_t targets = HWY_SCALAR | HWY_EMU128;
    const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
    const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
    const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("fma") && hasF16c();
    const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    if (ssse3) targets |= HWY_SSSE3;
    if (sse4) targets |= HWY_SSE4;
    if (avx2) targets |= HWY_AVX2;
    if (avx3) targets |= HWY_AVX3;
    return targets;
}
#else
int64_t askProcessor() { return hwy::SupportedTargets(); }
#endif

} // namespace

int64_t processorTargets() {
    static const int64_t targets = askProcessor();
    return targets;
}
