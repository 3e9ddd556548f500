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

// Reads one corner token and leaves the source after it. Anything after a
// number up to the next "/" is ignored, and so is everything after a second
// "/". False when the vertex part, or a texture part that is not empty, does
// not start with an int32 number.
template <typename Source>
bool readCornerNumbers(Source& in, CornerNumbers& corner) {
    if (!readIndexNumber(in, corner.vertex)) return false;
    int byte = in.peek();
    while (byte >= 0 && byte != '/' && !isSpaceByte(byte)) in.advance(), byte = in.peek();
    corner.hasTexture = false;
    if (byte == '/') {
        in.advance();
        byte = in.peek();
        if (byte >= 0 && byte != '/' && !isSpaceByte(byte)) {
            if (!readIndexNumber(in, corner.texture)) return false;
            corner.hasTexture = true;
        }
    }
    while (!isSpaceByte(in.peek()) && in.peek() >= 0) in.advance();
    return true;
}
