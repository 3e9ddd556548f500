// Face corner tokens ("v", "v/t", "v/t/n") over any byte source: a span of
// a line already in memory, or a line too long to hold, read byte by byte.
// One parser for both, so a long line reads exactly as a short one.
//
// A source has `int peek()`, giving the next byte (0–255) or -1 where the
// line ends, and `void advance()`.
#pragma once

#include "scene/stream_numbers.h"

#include <cstdint>
#include <limits>

// The numbers as the file wrote them, before they become array indices.
struct CornerNumbers {
    int32_t vertex;
    int32_t texture;
    bool hasTexture; // false for "3", "3/" and "3//5"
    int32_t normal;
    bool hasNormal;  // set only when asked for; false for "3", "3/4", "3//" and "3/4/x"
};

inline bool isSpaceByte(int byte) { return byte >= 0 && isStreamSpace(static_cast<char>(byte)); }
inline bool isDigitByte(int byte) { return byte >= '0' && byte <= '9'; }

template <typename Source>
void skipSpaces(Source& in) {
    while (isSpaceByte(in.peek())) in.advance();
}

// An index as the file wrote it. The int32 minimum is refused too: as a
// 1-based index it has no zero-based value.
template <typename Source>
bool readIndexNumber(Source& in, int32_t& number) {
    return readDecimalInt32(in, number) && number != std::numeric_limits<int32_t>::min();
}

// Moves to the next "/" of the token, or to its end.
template <typename Source>
void skipToSlash(Source& in) {
    for (int byte = in.peek(); byte >= 0 && byte != '/' && !isSpaceByte(byte); byte = in.peek()) in.advance();
}

// Reads one corner token and leaves the source after it. Anything after a
// number up to the next "/" is ignored; after a second "/" nothing is read
// but, when asked for, the normal's number. False when the vertex part, or
// a texture part that is not empty, does not start with an int32 number.
// The normal part never makes a corner malformed, so a reader that asks for
// normals accepts exactly the lines one that ignores them accepts.
template <bool kReadNormal = false, typename Source>
bool readCornerNumbers(Source& in, CornerNumbers& corner) {
    if (!readIndexNumber(in, corner.vertex)) return false;
    skipToSlash(in);
    corner.hasTexture = false;
    if constexpr (kReadNormal) corner.hasNormal = false;
    if (in.peek() == '/') {
        in.advance();
        const int byte = in.peek();
        if (byte >= 0 && byte != '/' && !isSpaceByte(byte)) {
            if (!readIndexNumber(in, corner.texture)) return false;
            corner.hasTexture = true;
        }
        if constexpr (kReadNormal) {
            skipToSlash(in);
            if (in.peek() == '/') {
                in.advance();
                corner.hasNormal = readIndexNumber(in, corner.normal); // an empty part, or one that is no number, names none
            }
        }
    }
    while (!isSpaceByte(in.peek()) && in.peek() >= 0) in.advance();
    return true;
}
