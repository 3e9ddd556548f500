// Number reading that matches formatted stream extraction in the classic
// locale exactly, without streams, locales or allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// White space as the classic locale defines it.
inline bool isStreamSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct ScannedFloat {
    float value;      // what `stream >> f` stores: 0 on failure, ±FLT_MAX on overflow
    bool ok;          // false where the stream would set failbit
    const char* next; // first character the stream would not have consumed
};

// Extracts one float starting exactly at `p` (white space already skipped),
// accepting the characters the stream accepts: sign, digits, one decimal
// point, and an exponent with optional sign once a digit has been seen.
ScannedFloat scanStreamFloat(const char* p, const char* end);

// The characters of one number as the stream accepts them, of any length,
// held in bounded memory: the text itself while it is short, and beyond that
// a digest that converts to the same float (the leading 800 significant
// digits, whether any later digit is not zero, and the decimal exponent).
class LongFloatText {
public:
    void append(char c);
    ScannedFloat convert() const; // `next` is not set
    size_t size() const { return consumed_; }

private:
    static constexpr size_t kKeepText = 4096;
    static constexpr size_t kKeepDigits = 800;
    std::string text_; // everything while consumed_ <= kKeepText
    size_t consumed_ = 0;
    bool negative_ = false, sawDigit_ = false, sawPoint_ = false;
    bool sawExponent_ = false, exponentNegative_ = false, sawExponentDigit_ = false;
    std::string digits_;          // significant digits, at most kKeepDigits
    bool sticky_ = false;         // a dropped significant digit was not zero
    int64_t integerDigits_ = 0;   // significant digits before the point, dropped ones too
    int64_t leadingZeros_ = 0;    // zeros after the point before the first significant digit
    int64_t exponent_ = 0;        // the written exponent's magnitude, saturated
};

// scanStreamFloat over a source read one byte at a time (`int peek()`, -1 at
// the end, and `void advance()`), consuming exactly the same characters.
template <typename Source>
ScannedFloat scanStreamFloatFrom(Source& in) {
    LongFloatText text;
    auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
    int c = in.peek();
    if (c == '+' || c == '-') text.append(char(c)), in.advance(), c = in.peek();
    bool sawDigit = false, sawPoint = false, sawExponent = false;
    for (;; c = in.peek()) {
        if (isDigit(c)) {
            sawDigit = true;
        } else if (c == '.' && !sawPoint && !sawExponent) {
            sawPoint = true;
        } else if ((c == 'e' || c == 'E') && !sawExponent && sawDigit) {
            sawExponent = true;
            text.append(char(c)), in.advance(), c = in.peek();
            if (c != '+' && c != '-') continue;
        } else {
            break;
        }
        text.append(char(c));
        in.advance();
    }
    return text.convert();
}

// A span of bytes read as a source: `int peek()` gives the next byte (0–255)
// or -1 at the end, and `void advance()` moves past it.
struct SpanSource {
    const char* p;
    const char* end;
    int peek() const { return p < end ? static_cast<unsigned char>(*p) : -1; }
    void advance() { ++p; }
};

// Reads an optional sign and decimal digits from `in`, stopping at the
// first non-digit. False when there is no digit or the value does not fit
// in int32 (how far `in` moved is then unspecified).
template <typename Source>
bool readDecimalInt32(Source& in, int32_t& value) {
    auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
    bool negative = false;
    int byte = in.peek();
    if (byte == '+' || byte == '-') {
        negative = byte == '-';
        in.advance();
        byte = in.peek();
    }
    if (!isDigit(byte)) return false;
    int64_t magnitude = 0;
    for (; isDigit(byte); in.advance(), byte = in.peek())
        if (magnitude <= (int64_t{1} << 31)) magnitude = magnitude * 10 + (byte - '0');
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

// Converts a decimal prefix the way std::stoi does (leading white space,
// optional sign, digits up to the first non-digit). Nothing when there is no
// digit or the value does not fit in int32.
std::optional<int32_t> parseLeadingInt(std::string_view text);

// The whole of `text` as one float, spelled as the stream accepts it; nothing
// when it is empty or anything is left over.
std::optional<float> parseWholeFloat(std::string_view text);

// The whole of `text` as a positive int32 written in decimal digits alone.
std::optional<int32_t> parsePositiveCount(std::string_view text);
