// Where a token ends decides where the quick line readers look for the
// next one; the vector version must find exactly what the plain one finds.
#include "scene/obj_fast_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Sixteen bytes to look at and sixteen more that may be read.
std::string window(const std::string& start) {
    std::string bytes = start;
    bytes.resize(32, 'x');
    return bytes;
}

size_t tokenLength(const char* (*find)(const char*), const std::string& bytes) {
    return size_t(find(bytes.data()) - bytes.data());
}

} // namespace

TEST(TokenEnd, StopsAtTheFirstByteAtOrBelowSpaceWithinSixteen) {
    struct Case {
        const char* name;
        std::string start;
        size_t length;
    };
    const Case cases[] = {
        {"space at once", " 1", 0},
        {"line feed after a number", "-1.450000\n", 9},
        {"tab", "12/34\t5", 5},
        {"NUL counts as an end", std::string("7\0", 2) + "8", 1},
        {"other control byte", "1.5\x01", 3},
        {"DEL is not an end", "1\x7f ", 2},
        {"high bytes are not ends", "\x80\xff\xa0 ", 3},
        {"'!' is not an end", "!!!!!!!! ", 8},
        {"end in the second word", "123456789012345 ", 15},
        {"none in sixteen", "1234567890123456 ", 16},
    };
    for (const Case& c : cases) {
        const std::string bytes = window(c.start);
        EXPECT_EQ(tokenLength(obj_fast::tokenEndPlain, bytes), c.length) << c.name;
        EXPECT_EQ(tokenLength(obj_fast::tokenEnd, bytes), c.length) << c.name;
    }
}

TEST(TokenEnd, VectorAndPlainVersionsAgreeOnGeneratedBytes) {
    std::mt19937 random(7);
    // Mostly bytes above ' ', so that ends fall at every position, in both words and in none.
    std::uniform_int_distribution<int> anyByte(0, 255), position(0, 19);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(32, 'x');
        for (char& b : bytes) b = char(0x21 + anyByte(random) % 0xDF);
        const int ends = round % 3;
        for (int k = 0; k < ends; ++k) bytes[size_t(position(random))] = char(anyByte(random) % 0x21);
        ASSERT_EQ(tokenLength(obj_fast::tokenEnd, bytes), tokenLength(obj_fast::tokenEndPlain, bytes)) << round;
    }
}
