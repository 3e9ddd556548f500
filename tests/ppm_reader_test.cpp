/*
 * Feeds small PPM files to the loader and compares the texture it leaves in the global `scene`,
 * size and texels, with exact expected values. Each case calls resetScene() first, but the
 * texture's width and height outlive that reset, so a read that finds no header falls back on the
 * size of an earlier load. Tests that need a known start therefore zero both fields by hand.
 * Samples that the file doesn't supply are expected as 255, which is why short and unreadable
 * inputs end in white.
 */
#include "scene/scene.h"
#include "tests/support/stream_ppm_reader.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

// GoogleTest finds this operator by argument-dependent lookup when it prints a mismatch. The casts
// make the channels print as numbers, not characters.
static std::ostream& operator<<(std::ostream& out, Rgb c) {
    return out << '(' << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ')';
}

namespace {

constexpr Rgb kWhite{255, 255, 255};

// Builds the string byte by byte, so that zero samples are kept; a string made from a plain
// literal would end at the first one.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

struct Expected {
    int32_t width, height;
    std::vector<Rgb> pixels;
};

// Uses EXPECT throughout, so a wrong size doesn't hide wrong texels, and `name` tells which table
// row failed.
void expectTexture(const Expected& e, const std::string& name) {
    EXPECT_EQ(scene.texture.width, e.width) << name;
    EXPECT_EQ(scene.texture.height, e.height) << name;
    EXPECT_EQ(scene.texture.pixels, e.pixels) << name;
}

} // namespace

TEST(PpmReader, HeaderLayouts) {
    const std::string redBlue = bytes({255, 0, 0, 0, 0, 255});
    const Expected twoTexels{2, 1, {{255, 0, 0}, {0, 0, 255}}};
    struct Case {
        const char* name;
        std::string file;
        Expected expected;
    };
    // In the CR LF row the samples become 10, 255, 0 and 0, 0, 0, and the final 255 is left
    // unread. The 2 x 2 row needs twelve bytes but has six, so its last two texels stay white.
    const Case cases[] = {
        {"plain", "P6\n2 1\n255\n" + redBlue, twoTexels},
        {"comment after magic", "P6\n# made by hand\n2 1\n255\n" + redBlue, twoTexels},
        {"two comments", "P6\n# one\n#two\n2 1\n255\n" + redBlue, twoTexels},
        {"spaces and blank lines before comment", "P6 \n\n # no\n2 1\n255\n" + redBlue, twoTexels},
        {"comments between numbers", "P6\n2 # width\n# height next\n1\n#max\n255\n" + redBlue, twoTexels},
        {"comment after a carriage return", "P6\r\n# c\n2 1\n255\n" + redBlue, twoTexels},
        {"magic not tested", "XY\n2 1\n255\n" + redBlue, twoTexels},
        {"space separator", "P6 2 1 255 " + redBlue, twoTexels},
        {"maximum value ignored", "P6\n2 1\n65535\n" + redBlue, twoTexels},
        {"first sample is a line feed", "P6\n1 1\n255\n" + bytes({10, 32, 7}), {1, 1, {{10, 32, 7}}}},
        {"first sample is a space", "P6\n1 1\n255\n" + bytes({32, 10, 7}), {1, 1, {{32, 10, 7}}}},
        // CR LF after the maximum: the CR is the separator, the LF the first sample
        {"CR LF shifts the samples", "P6\n2 1\n255\r\n" + redBlue, {2, 1, {{10, 255, 0}, {0, 0, 0}}}},
        {"short file ends in white", "P6\n2 2\n255\n" + redBlue, {2, 2, {{255, 0, 0}, {0, 0, 255}, kWhite, kWhite}}},
        {"texel cut in the middle", "P6\n2 1\n255\n" + bytes({1, 2, 3, 4}), {2, 1, {{1, 2, 3}, {4, 255, 255}}}},
        {"header ends before the maximum", "P6\n2 2\n", {2, 2, {kWhite, kWhite, kWhite, kWhite}}},
        {"no separator byte", "P6\n2 1\n255", {2, 1, {kWhite, kWhite}}},
    };
    TempFiles files;
    for (const Case& c : cases) {
        resetScene();
        loadPpm(files.write("t.ppm", c.file));
        expectTexture(c.expected, c.name);
        resetScene();
        loadPpmFromMemory(c.file);
        expectTexture(c.expected, std::string(c.name) + " (from memory)");
        // The plain stream reader, which the fuzz target holds the reader
        // to, must read the table the same way.
        std::istringstream file(c.file);
        loadPpmWithStreams(file, scene.texture);
        expectTexture(c.expected, std::string(c.name) + " (stream reader)");
    }
}

// 46341 squared is 2147488281, just past the int32 maximum of 2147483647.
TEST(PpmReader, SizesWithoutTexelsGiveOneWhiteTexel) {
    const char* headers[] = {
        "P6\n0 5\n255\n",           "P6\n5 0\n255\n",
        "P6\n-2 3\n255\n",          "P6\n65536 65536\n255\n", // the 32-bit product wraps to 0
        "P6\n46341 46341\n255\n",   // wraps negative
        "P6\n8193 8193\n255\n",     // more texels than any texture we accept
        "P6\n99999999999 2\n255\n", // width beyond int32
        "P6\nabc\n",                // width unreadable
        "P6\n3 x\n255\n",           // height unreadable
        "P6\n# never ends",
    };
    TempFiles files;
    for (const char* header : headers) {
        resetScene();
        // Without this, a size left by an earlier load could survive a header whose numbers can't
        // be read.
        scene.texture.width = 0;
        scene.texture.height = 0;
        // The trailing bytes would give texels of 17, 17, 17 if they were wrongly taken as
        // samples. They hold no line feed, so the unfinished comment runs to the end of the file.
        loadPpm(files.write("t.ppm", std::string(header) + std::string(64, '\x11')));
        expectTexture({1, 1, {kWhite}}, header);
    }
}

TEST(PpmReader, UnreadableFileKeepsThePreviousSizeInWhite) {
    TempFiles files;
    resetScene();
    scene.texture.width = 0;
    scene.texture.height = 0;
    loadPpm(files.path("absent.ppm"));
    expectTexture({1, 1, {kWhite}}, "nothing read yet");

    // A good load sets the 2 x 1 size that both failed loads below must keep.
    loadPpm(files.write("t.ppm", "P6\n2 1\n255\n" + bytes({1, 2, 3, 4, 5, 6})));
    resetScene();
    loadPpm(files.path("absent.ppm"));
    expectTexture({2, 1, {kWhite, kWhite}}, "missing after a 2 x 1 texture");

    resetScene();
    loadPpm(files.write("empty.ppm", ""));
    expectTexture({2, 1, {kWhite, kWhite}}, "empty file after a 2 x 1 texture");
}

TEST(PpmReader, LargeTextureReadsEveryTexel) {
    const int side = 1000; // several read blocks
    std::string samples(size_t(side) * side * 3, '\0');
    // Values run from 0 to 250, so white filling can't pass for data. The pattern repeats every
    // 251 bytes, a prime, so a block read at the wrong offset is very likely to show.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = char(i * 7 % 251);
    TempFiles files;
    resetScene();
    // Five missing bytes cover the last texel and two channels of the one before it.
    loadPpm(files.write("big.ppm", "P6\n1000 1000\n255\n" + samples.substr(0, samples.size() - 5)));
    // Must stop the test on failure, since the raw comparison below reads that many texels.
    ASSERT_EQ(scene.texture.pixels.size(), size_t(side) * side);
    const char* got = reinterpret_cast<const char*>(scene.texture.pixels.data());
    EXPECT_EQ(std::string(got, samples.size() - 5), samples.substr(0, samples.size() - 5));
    EXPECT_EQ(std::string(got + samples.size() - 5, 5), std::string(5, '\xff'));
}
