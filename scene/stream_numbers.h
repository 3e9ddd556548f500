// Number reading that matches formatted stream extraction in the classic
// locale exactly, without streams, locales or allocation.
#pragma once

#include <cstdint>
#include <optional>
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

// Reads an optional sign and decimal digits at `p`, stopping at the first
// non-digit, and moves `p` past them. False when there is no digit or the
// value does not fit in int32 (`p` is then unspecified).
bool readDecimalInt32(const char*& p, const char* end, int32_t& value);

// Converts a decimal prefix the way std::stoi does (leading white space,
// optional sign, digits up to the first non-digit). Nothing when there is no
// digit or the value does not fit in int32.
std::optional<int32_t> parseLeadingInt(std::string_view text);

// The whole of `text` as one float, spelled as the stream accepts it; nothing
// when it is empty or anything is left over.
std::optional<float> parseWholeFloat(std::string_view text);

// The whole of `text` as a positive int32 written in decimal digits alone.
std::optional<int32_t> parsePositiveCount(std::string_view text);
