/*
 * Holds scanStreamFloat to the behaviour of the standard stream's float extraction. A text goes
 * through both, and the value, the success flag and the unread remainder must agree; the texts are
 * hand-picked, random, or close to rounding boundaries. No expected floats are written down, so a
 * new case needs only its spelling. parseLeadingInt is checked separately against a table.
 */
#include "scene/stream_numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StreamResult {
    float value;
    bool ok;
    std::string rest; // what the stream left unread
};

StreamResult extractWithStream(const std::string& text) {
    std::istringstream in(text);
    // Fixes the decimal point to '.' and rules out digit grouping, whatever the global locale is.
    in.imbue(std::locale::classic());
    float value = 12345.0f; // overwritten by every extraction that gets past the white space
    in >> value;
    bool ok = !in.fail();
    in.clear();
    // Reads the buffer directly, so white space is not skipped and stays part of the remainder.
    std::string rest(std::istreambuf_iterator<char>(in), {});
    return {value, ok, rest};
}

void expectSameAsStream(const std::string& text) {
    StreamResult expected = extractWithStream(text);
    ScannedFloat actual = scanStreamFloat(text.data(), text.data() + text.size());
    // Comparing bits rather than floats tells -0 from 0.
    uint32_t expectedBits, actualBits;
    std::memcpy(&expectedBits, &expected.value, 4);
    std::memcpy(&actualBits, &actual.value, 4);
    // A failed ASSERT returns from this helper only, so the loops that call it go on to the next
    // text.
    ASSERT_EQ(actualBits, expectedBits) << "\"" << text << "\": " << actual.value << " vs " << expected.value;
    ASSERT_EQ(actual.ok, expected.ok) << "\"" << text << "\"";
    ASSERT_EQ(std::string(actual.next, text.data() + text.size()), expected.rest) << "\"" << text << "\"";
}

std::string digits(std::mt19937& rng, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += char('0' + rng() % 10);
    return out;
}

// Random spellings of decimal numbers in every form the stream accepts.
std::string randomSpelling(std::mt19937& rng) {
    std::string s;
    switch (rng() % 3) {
    case 0: s += '-'; break;
    case 1: if (rng() % 4 == 0) s += '+'; break;
    default: break;
    }
    int intDigits = int(rng() % 12), fracDigits = int(rng() % 12);
    if (rng() % 20 == 0) intDigits = 20 + int(rng() % 60); // far more digits than a float holds
    if (rng() % 20 == 0) fracDigits = 20 + int(rng() % 60);
    // At least one digit is guaranteed; with no integer digits there is a fraction, as in ".5".
    if (intDigits + fracDigits == 0) intDigits = 1;
    s += digits(rng, intDigits);
    if (fracDigits > 0 || rng() % 8 == 0) s += '.'; // includes "5." spellings
    s += digits(rng, fracDigits);
    if (rng() % 2) {
        s += (rng() % 2) ? 'e' : 'E';
        int sign = int(rng() % 3);
        if (sign == 1) s += '-';
        if (sign == 2) s += '+';
        // Exponents reach 49 either way, which together with up to 79 integer digits goes past the
        // float range at both ends.
        s += std::to_string(rng() % 50);
    }
    return s;
}

} // namespace

TEST(StreamFloat, HandPickedSpellingsMatchStreamExtraction) {
    const char* cases[] = {
        "0", "-0", "+0", "1", "-1", "+1.5", ".5", "-.5", "5.", "5.e3", "1e5", "1E5", "1e+5", "1e-5", "1.5e-3",
        "0001.2500", "3.14159265358979323846264338327950288", "16777217", "16777216.5", "0.1", "0.3",
        "1.17549435e-38", "1e-40", "1.4e-45", "7e-46", "7.1e-46", "1e-50", "-1e-50", "3.4028235e38",
        "3.4028236e38", "3.5e38", "1e39", "-1e39", "1e400", "1e-400",
        // spellings the stream only partly accepts, or rejects
        "-", "+", ".", "-.", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", "1e5.5", "1e5e5", "--1", "+-1",
        "0x1p3", "inf", "nan", "1,5", "12abc", "1.5f", "1ee5", "1d5",
    };
    // Some cases sit on an edge: 16777217 is 2^24 + 1, halfway between two floats, and 7e-46 lies
    // just below half the smallest subnormal while 7.1e-46 lies just above.
    for (const char* text : cases) expectSameAsStream(text);
}

TEST(StreamFloat, GeneratedSpellingsMatchStreamExtraction) {
    // The fixed seed makes a failing spelling come up again on the next run.
    std::mt19937 rng(20261215);
    for (int i = 0; i < 200000; ++i) expectSameAsStream(randomSpelling(rng));
}

TEST(StreamFloat, RoundingAtHalfwayPointsMatchesStreamExtraction) {
    // Decimal spellings at and next to the midpoints between neighbouring
    // floats, normal and subnormal: where a double-rounding parser goes wrong.
    std::mt19937 rng(7);
    // The upper bound is the bit pattern of FLT_MAX, so the draws are finite and not negative.
    std::uniform_int_distribution<uint32_t> bitsOf(0, 0x7f7fffffu);
    char text[128];
    for (int i = 0; i < 20000; ++i) {
        uint32_t bits = bitsOf(rng);
        if (i % 4 == 0) bits &= 0x007fffffu; // subnormal
        float low;
        std::memcpy(&low, &bits, 4);
        float high = std::nextafter(low, FLT_MAX);
        // Exact, since the sum of two neighbouring floats fits easily in a double.
        double mid = (double(low) + double(high)) / 2;
        // The midpoint and the nearest doubles on both sides: a parser that rounds to double first
        // and float second can lose the difference.
        for (double probe : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 1e300)}) {
            std::snprintf(text, sizeof text, "%.60g", probe);
            expectSameAsStream(text);
        }
    }
}

TEST(LeadingInt, ConvertsLikeStoiAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* text;
        std::optional<int32_t> expected;
    };
    // Text after the digits is ignored, so "5/3" gives 5. No digits, or a value one past either
    // int32 limit, gives nullopt rather than a wrapped or clamped number.
    const Case cases[] = {
        {"7", 7}, {"-3", -3}, {"+12", 12}, {"007", 7}, {"5x", 5}, {"5/3", 5}, {" \t9", 9},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"x1", std::nullopt}, {"/3", std::nullopt}, {"+-1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLeadingInt(c.text), c.expected) << '"' << c.text << '"';
}
