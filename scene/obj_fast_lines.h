// The shapes that make up nearly every OBJ file a program writes, read in
// one tight pass over a line that ends in a line feed, with fifteen more
// readable bytes after it (bytes are read eight at a time, two words ahead
// at most): "v" with three plain decimals, "vt" with two, and "f" with
// corners of plain digits. Each function answers false (or null) for
// anything else, having stored nothing, and the general reader then reads
// the line the slow, stream-exact way.
//
// A line is read as a chain of tokens, each one's start known only once the
// one before it has ended, so that chain is kept short: where a token ends
// is found from its bytes alone (tokenEnd), and the token's value is read
// beside the chain, not on it, and checked to end at the same place.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace obj_fast {

// The stream's white space below the line feed's place in a line: the
// blanks that separate tokens. One comparison and one bit test per byte.
constexpr uint64_t kBlankBytes = (1ull << ' ') | (1ull << '\t') | (1ull << '\r') | (1ull << '\v') | (1ull << '\f');
constexpr uint64_t kTokenEnds = kBlankBytes | (1ull << '\n'); // the line's own line feed ends a token too

inline bool isBlank(char c) {
    const unsigned byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((kBlankBytes >> byte) & 1);
}
inline bool endsToken(char c) {
    const unsigned byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((kTokenEnds >> byte) & 1);
}

inline const char* skipBlanks(const char* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// Powers of ten that a float holds exactly (up to 10^10, as 5^10 < 2^24).
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Eight bytes from `p` as one word, the first in the lowest byte.
inline uint64_t loadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// A word's bytes less '0': 0…9 where they are digits.
inline uint64_t digitOffsets(uint64_t word) { return word - '0' * kEveryByte; }

// How many digits start the word whose digit offsets are given, from 0 to
// 7. Eight or more read as seven, and the caller then finds a digit where
// the run should have ended, which no caller accepts.
[[gnu::always_inline]] inline int leadingDigits(uint64_t offsets) {
    // A byte below '0' wraps, and one above '9' reaches 0x80 once 0x76 is
    // added, so the high bit marks the first byte that is not a digit.
    // Borrows and carries only travel towards later bytes, which are not
    // used. The top bit stands for an end after seven, so the count needs
    // no test for a word of digits alone.
    const uint64_t stops = ((offsets | (offsets + 0x76 * kEveryByte)) & (0x80 * kEveryByte)) | (1ull << 63);
    return __builtin_ctzll(stops) >> 3;
}

// The value of the first `count` (0 to 7) digits of a word's digit offsets.
[[gnu::always_inline]] inline uint32_t valueOfDigits(uint64_t offsets, int count) {
    // The run's last digit to the top byte, zeros below its first. Shifted
    // in two steps, so that a count of 0 shifts by 64 without overflow.
    uint64_t digits = (offsets << 8) << (56 - 8 * count);
    // Pairs of digits, then the four pairs in two independent products.
    digits = digits * 10 + (digits >> 8);
    digits = (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
              (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
             32;
    return uint32_t(digits);
}

// Where the token at `p` ends: at its first byte at or below ' ' (white
// space, the line feed, or another control byte, which no plain token
// holds) among the sixteen from `p`, or at p + 16 when none of them is.
// The plain version, eight bytes at a time:
inline const char* tokenEndPlain(const char* p) {
    // A byte below 0x21 wraps to a set high bit, which it did not have;
    // borrows only travel towards later bytes, which are not used. The
    // flags move to bits 0, 8, …, 56, with bit 63 as a stop, so that one
    // more and a division by eight count 0 to 7 bytes, or 8 for none.
    auto lowBytes = [](uint64_t word) {
        const uint64_t low = (word - 0x21 * kEveryByte) & ~word & (0x80 * kEveryByte);
        return (__builtin_ctzll((low >> 7) | (1ull << 63)) + 1) >> 3;
    };
    const int first = lowBytes(loadWord(p));
    const int second = lowBytes(loadWord(p + 8));
    return p + first + (second & -(first >> 3)); // the second word counts only when the first has none
}

#if defined(__SSE2__)
// The same with one sixteen-byte compare (every x86-64 processor has SSE2).
inline const char* tokenEnd(const char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(' ')), bytes);
    return p + __builtin_ctz(unsigned(_mm_movemask_epi8(low)) | 0x10000u);
}
#else
inline const char* tokenEnd(const char* p) { return tokenEndPlain(p); }
#endif

// A plain decimal such as "-1.450000", "3", ".5" or "2.", with at most
// seven digits in all. Its digits then form an integer m below 10^7 < 2^24
// with k ≤ 7 of them after the point, so m and 10^k are exact floats and
// the one division m / 10^k is the correctly rounded value, which is what a
// stream stores, provided the token ends where the number does. The byte
// after the number, or null.
[[gnu::always_inline]] inline const char* readPlainDecimal(const char* p, float& value) {
    const char* q = p;
    const bool negative = *q == '-';
    q += negative;
    const uint64_t word = loadWord(q);
    uint64_t offsets = digitOffsets(word);
    const int whole = leadingDigits(offsets);
    int digits = whole;
    const char* end = q + whole;
    if (*end == '.') {
        // With the point taken out and the ninth byte moved in, one run
        // holds the whole part and the fraction together. (Taken out of the
        // bytes themselves: the point's offset would borrow from the next.)
        const uint64_t wholeBytes = (1ull << (8 * whole)) - 1;
        const uint64_t ninth = uint64_t(uint8_t(q[8])) << 56;
        offsets = digitOffsets((word & wholeBytes) | ((word >> 8) & ~wholeBytes) | ninth);
        digits = leadingDigits(offsets);
        end = q + digits + 1;
    }
    if (digits == 0) return nullptr;
    const float magnitude = float(valueOfDigits(offsets, digits)) / kExactPowersOfTen[digits - whole];
    // The sign set as a bit, not chosen by a branch: signs in a mesh follow
    // no pattern a predictor could learn.
    value = std::bit_cast<float>(std::bit_cast<uint32_t>(magnitude) | uint32_t(negative) << 31);
    return end;
}

// What follows a plain token, read at `p`, the byte after it.
enum class After {
    Token,   // another token, and `p` is now at its start
    LineEnd, // only blanks up to the line feed, and `p` is now at the line feed
    Other,   // a byte that does not end a token: the token was not plain
};

[[gnu::always_inline]] inline After afterToken(const char*& p) {
    if (*p == ' ' && static_cast<unsigned char>(p[1]) > ' ') { // one space, as nearly every writer puts it
        ++p;
        return After::Token;
    }
    if (*p == '\n') return After::LineEnd;
    if (!isBlank(*p)) return After::Other;
    p = skipBlanks(p);
    return *p == '\n' ? After::LineEnd : After::Token;
}

// `count` plain decimals, the first at the token after `p`'s blank: where
// the last ends, or null. Later tokens are not looked at.
[[gnu::always_inline]] inline const char* readPlainDecimals(const char* p, float* values, int count) {
    for (int k = 0;; ++k) {
        if (afterToken(p) != After::Token) return nullptr;
        const char* end = tokenEnd(p);
        if (readPlainDecimal(p, values[k]) != end) return nullptr;
        p = end;
        if (k + 1 == count) return endsToken(*p) ? p : nullptr;
    }
}

// The start of the line after the one `p` is in.
inline const char* nextLine(const char* p) {
    while (*p != '\n') ++p;
    return p + 1;
}

// Digits only, one to seven of them.
[[gnu::always_inline]] inline bool readSmallNumber(const char*& p, int32_t& number) {
    const uint64_t offsets = digitOffsets(loadWord(p));
    const int digits = leadingDigits(offsets);
    if (digits == 0) return false;
    number = int32_t(valueOfDigits(offsets, digits));
    p += digits;
    return true;
}

// The same, where only its spelling matters: the normal index of a reader
// that does not store it.
[[gnu::always_inline]] inline bool skipSmallNumber(const char*& p) {
    const int digits = leadingDigits(digitOffsets(loadWord(p)));
    p += digits;
    return digits != 0;
}

// One corner: "v", "v/t", "v//n" or "v/t/n" in plain digits, seven at
// most each; the normal is read only when asked for, and must be plain
// either way. The byte after it, or null; the corner is plain only when its
// token ends there.
struct PlainCorner {
    int32_t vertex = 0, texture = 0;
    bool hasTexture = false;
    int32_t normal;  // set only when asked for
    bool hasNormal;  // set only when asked for
};

template <bool kReadNormal = false>
[[gnu::always_inline]] inline const char* readPlainCorner(const char* p, PlainCorner& corner) {
    if (!readSmallNumber(p, corner.vertex)) return nullptr;
    if constexpr (kReadNormal) corner.hasNormal = false;
    if (*p == '/') {
        ++p;
        if (*p != '/') {
            if (!readSmallNumber(p, corner.texture)) return nullptr;
            corner.hasTexture = true;
        }
        if (*p == '/') {
            ++p;
            if constexpr (kReadNormal) {
                if (!readSmallNumber(p, corner.normal)) return nullptr;
                corner.hasNormal = true;
            } else if (!skipSmallNumber(p)) {
                return nullptr;
            }
        }
    }
    return p;
}

// A plain corner at `p` and where its token ends, or null.
template <bool kReadNormal = false>
[[gnu::always_inline]] inline const char* readPlainCornerToken(const char* p, PlainCorner& corner) {
    const char* end = tokenEnd(p);
    const char* read = readPlainCorner<kReadNormal>(p, corner);
    if (read == end) return end; // `end`, not `read`: the chain must not wait for the numbers
    // A corner longer than tokenEnd looks ends where it was read to end.
    return read && end == p + 16 && endsToken(*read) ? read : nullptr;
}

} // namespace obj_fast
