// The shapes that make up nearly every OBJ file a program writes, read in
// one tight pass over a line that ends in a line feed, with seven more
// readable bytes after it (digits are read eight bytes at a time): "v" with three plain
// decimals, "vt" with two, and "f" with corners of plain digits. Each
// function answers false for anything else, having stored nothing, and the
// general reader then reads the line the slow, stream-exact way.
#pragma once

#include <cstdint>
#include <cstring>

namespace obj_fast {


inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool endsToken(char c) { return c == '\n' || isBlank(c); } // the line's own line feed ends it

// Powers of ten that a float holds exactly (up to 10^10, as 5^10 < 2^24).
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// The run of decimal digits at `p`, up to eight of them, read with one
// eight-byte load: how many there were (8 meaning eight or more), and the
// value of those counted.
[[gnu::always_inline]] inline int readDigitRun(const char* p, uint32_t& value) {
    uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    // Per byte, c − '0' is 0…9 for a digit; a byte below '0' wraps and one
    // above '9' reaches 0x80 once 0x76 is added, so the high bit marks the
    // first byte that is not a digit. Borrows and carries only travel
    // towards later bytes, which are not used.
    const uint64_t offsets = bytes - 0x3030303030303030ull;
    const uint64_t stops = (offsets | (offsets + 0x7676767676767676ull)) & 0x8080808080808080ull;
    const int count = stops ? __builtin_ctzll(stops) / 8 : 8;
    if (count == 0) return 0;
    uint64_t digits = offsets << (8 * (8 - count)); // leading zero digits in the low bytes
    // Pairs of digits, then the four pairs in two independent products.
    digits = digits * 10 + (digits >> 8);
    digits = (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
              (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
             32;
    value = uint32_t(digits);
    return count;
}

// A plain decimal such as "-1.450000", "3", ".5" or "2.", followed by white
// space or the line's end, with fewer than eight digits on either side of
// the point, whose digits form an integer m below 2^24 with k of them after
// the point. m and 10^k are then exact floats, so the one division m / 10^k
// is the correctly rounded value, which is what a stream stores. Leaves `p`
// after the number.
[[gnu::always_inline]] inline bool readPlainDecimal(const char*& p, float& value) {
    const char* q = p;
    const bool negative = *q == '-';
    q += negative;
    uint32_t whole = 0, part = 0;
    const int wholeDigits = readDigitRun(q, whole);
    q += wholeDigits;
    int fraction = 0;
    if (*q == '.') {
        ++q;
        fraction = readDigitRun(q, part);
        q += fraction;
    }
    if (wholeDigits == 8 || fraction == 8 || wholeDigits + fraction == 0 || !endsToken(*q)) return false;
    static constexpr uint32_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const uint64_t m = uint64_t(whole) * kScale[fraction] + part;
    if (m >= (uint64_t{1} << 24)) return false;
    const float magnitude = float(m) / kExactPowersOfTen[fraction];
    value = negative ? -magnitude : magnitude;
    p = q;
    return true;
}

// `count` plain decimals after the keyword: where they end, or null.
[[gnu::always_inline]] inline const char* readPlainDecimals(const char* p, float* values, int count) {
    for (int k = 0; k < count; ++k) {
        if (!isBlank(*p)) return nullptr;
        while (isBlank(*p)) ++p;
        if (!readPlainDecimal(p, values[k])) return nullptr;
    }
    return p;
}

// The start of the line after the one `p` is in.
inline const char* nextLine(const char* p) {
    while (*p != '\n') ++p;
    return p + 1;
}

// Digits only, one to seven of them.
[[gnu::always_inline]] inline bool readSmallNumber(const char*& p, int32_t& number) {
    uint32_t value = 0;
    const int digits = readDigitRun(p, value);
    if (digits == 0 || digits == 8) return false;
    p += digits;
    number = int32_t(value);
    return true;
}

// One corner: "v", "v/t", "v//n" or "v/t/n" in plain digits, followed by
// white space or the line's end.
struct PlainCorner {
    int32_t vertex, texture;
    bool hasTexture;
};

[[gnu::always_inline]] inline bool readPlainCorner(const char*& p, PlainCorner& corner) {
    if (!readSmallNumber(p, corner.vertex)) return false;
    corner.hasTexture = false;
    if (*p == '/') {
        ++p;
        if (*p != '/') {
            if (!readSmallNumber(p, corner.texture)) return false;
            corner.hasTexture = true;
        }
        if (*p == '/') {
            ++p;
            int32_t normal;
            if (!readSmallNumber(p, normal)) return false;
        }
    }
    return endsToken(*p);
}

} // namespace obj_fast
