// log2 and exp2 written out as a fixed sequence of float operations, so that
// the level of detail and the highlight come out the same bits wherever the
// frame is drawn: the C library's versions differ between processors and
// between its own variants. Accurate to a few units in 10^7 over the range
// the renderer uses.
#pragma once

#include <bit>
#include <cstdint>

namespace exact_math {

// log2(x) for finite x > 0; callers keep 0, negative and non-finite values away.
inline float log2Positive(float x) {
    uint32_t bits = std::bit_cast<uint32_t>(x);
    int32_t exponent = int32_t(bits >> 23) - 127;
    if ((bits >> 23) == 0) { // subnormal: scale into the normal range first
        bits = std::bit_cast<uint32_t>(x * 8388608.0f);
        exponent = int32_t(bits >> 23) - 127 - 23;
    }
    // The mantissa m in [1, 2), moved to [√½, √2) so that the series below
    // converges fast on both sides of 1.
    float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    if (m > 1.41421356f) {
        m = m * 0.5f;
        exponent += 1;
    }
    // log2(m) = 2/ln 2 · atanh(s), s = (m − 1)/(m + 1), |s| ≤ 0.172.
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    float series = 1.0f / 9.0f;
    series = series * s2 + 1.0f / 7.0f;
    series = series * s2 + 1.0f / 5.0f;
    series = series * s2 + 1.0f / 3.0f;
    series = series * s2 + 1.0f;
    return float(exponent) + (s * series) * 2.88539008f;
}

// 2^x for x ≤ 0 (the highlight's d^Ns with d ≤ 1); below −126 it is 0.
inline float exp2NonPositive(float x) {
    if (!(x > -126.0f)) return 0.0f;
    float whole = float(int32_t(x)); // truncates toward zero, so it is ≥ x
    if (whole > x) whole = whole - 1.0f;
    const float f = x - whole; // in [0, 1)
    // e^(f·ln 2) to the seventh power of its series: error below 2·10^-6.
    const float t = f * 0.693147181f;
    float p = 1.0f / 5040.0f;
    p = p * t + 1.0f / 720.0f;
    p = p * t + 1.0f / 120.0f;
    p = p * t + 1.0f / 24.0f;
    p = p * t + 1.0f / 6.0f;
    p = p * t + 0.5f;
    p = p * t + 1.0f;
    p = p * t + 1.0f;
    const float scale = std::bit_cast<float>(uint32_t(int32_t(whole) + 127) << 23);
    return p * scale;
}

// base^exponent for base in [0, 1] and exponent ≥ 1.
inline float powUnit(float base, float exponent) {
    if (!(base > 0.0f)) return 0.0f;
    if (base >= 1.0f) return 1.0f;
    return exp2NonPositive(exponent * log2Positive(base));
}

} // namespace exact_math
