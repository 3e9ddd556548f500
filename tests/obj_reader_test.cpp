#include "scene/scene.h"
#include "tests/support/stream_obj_reader.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <locale>
#include <random>
#include <vector>

namespace {

using Corners = std::vector<std::array<int32_t, 3>>;

struct FaceLists {
    Corners vertexIndices;
    Corners texIndices;
};

FaceLists facesOf(const Scene& s) {
    FaceLists out;
    for (const Face& f : s.faces) {
        out.vertexIndices.push_back({f.vertexIndex[0], f.vertexIndex[1], f.vertexIndex[2]});
        out.texIndices.push_back({f.texIndex[0], f.texIndex[1], f.texIndex[2]});
    }
    return out;
}

void loadText(const TempFiles& files, const std::string& text) {
    resetScene();
    loadObj(files.write("model.obj", text));
}

bool sameBits(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

void expectSameScene(const Scene& expected, const std::string& what) {
    ASSERT_EQ(scene.vertices.size(), expected.vertices.size()) << what;
    ASSERT_EQ(scene.texCoords.size(), expected.texCoords.size()) << what;
    ASSERT_EQ(scene.faces.size(), expected.faces.size()) << what;
    EXPECT_TRUE(sameBits(scene.vertices.data(), expected.vertices.data(), expected.vertices.size() * sizeof(Vertex)))
        << what;
    EXPECT_TRUE(
        sameBits(scene.texCoords.data(), expected.texCoords.data(), expected.texCoords.size() * sizeof(TexCoord)))
        << what;
    EXPECT_TRUE(sameBits(scene.faces.data(), expected.faces.data(), expected.faces.size() * sizeof(Face))) << what;
}

// The file reader, and the same reader fed the file's bytes from memory,
// must both give what the stream reader gives, whether or not it reads a
// surface too.
void expectMatchesStreamReader(const std::string& path) {
    Scene expected;
    loadObjWithStreams(path, expected);
    resetScene();
    loadObj(path);
    expectSameScene(expected, path);
    resetScene();
    loadObjFromMemory(readWholeFile(path));
    expectSameScene(expected, path + " (from memory)");
    ObjSurface surface;
    resetScene();
    loadObj(path, ObjOptions{.surface = &surface, .check = {}});
    expectSameScene(expected, path + " (with a surface)");
}

const char* kTriangleHeader = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nvt 0 0\nvt 1 0\nvt 0 1\n";

} // namespace

TEST(ObjReader, FaceLinesSplitIntoFansWithTheirIndices) {
    struct Case {
        const char* name;
        const char* faceLines;
        Corners vertexIndices;
        Corners texIndices;
    };
    const Case cases[] = {
        {"triangle", "f 1 2 3\n", {{0, 1, 2}}, {{0, 1, 2}}},
        {"quad", "f 1/1 2/2 3/3 4/4\n", {{0, 1, 2}, {0, 2, 3}}, {{0, 1, 2}, {0, 2, 3}}},
        {"pentagon", "f 1 2 3 4 5\n", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        {"normals ignored", "f 1/4/9 2/5/9 3/6/9\n", {{0, 1, 2}}, {{3, 4, 5}}},
        {"two corners", "f 1 2\n", {}, {}},
        {"no corners", "f\n", {}, {}},
        {"empty texture part", "f 1/ 2// 3//7\n", {{0, 1, 2}}, {{0, 1, 2}}},
        {"signs and zero kept", "f -1/+2 0/1 +3/-4\n", {{-2, -1, 2}}, {{1, 0, -5}}},
        {"int32 extremes", "f 2147483647 -2147483647 1\n", {{2147483646, -2147483648, 0}},
         {{2147483646, -2147483648, 0}}},
        {"trailing text after digits", "f 1x/2y 2 3\n", {{0, 1, 2}}, {{1, 1, 2}}},
        {"tabs and extra spaces", "f\t1  2\t\t3   \n", {{0, 1, 2}}, {{0, 1, 2}}},
        // a corner that names no number drops its whole line, and only that line
        {"letter vertex", "f a 2 3\nf 1 2 3\n", {{0, 1, 2}}, {{0, 1, 2}}},
        {"letter texture", "f 1/a 2 3 4\n", {}, {}},
        {"bad last corner of a quad", "f 1 2 3 x\n", {}, {}},
        {"vertex part empty", "f /1 2 3\n", {}, {}},
        {"above int32", "f 2147483648 2 3\n", {}, {}},
        {"int32 minimum has no index", "f -2147483648 2 3\n", {}, {}},
        {"texture above int32", "f 1/99999999999 2 3\n", {}, {}},
    };
    TempFiles files;
    for (const Case& c : cases) {
        loadText(files, std::string(kTriangleHeader) + c.faceLines);
        FaceLists got = facesOf(scene);
        EXPECT_EQ(got.vertexIndices, c.vertexIndices) << c.name;
        EXPECT_EQ(got.texIndices, c.texIndices) << c.name;
    }
}

TEST(ObjReader, OnlyExactKeywordsAct) {
    TempFiles files;
    loadText(files,
             "# comment v 1 2 3\n\nvn 0 0 1\nvp 1 2\nusemtl skin\nmtllib a.mtl\no thing\ng group\ns 1\n"
             "V 1 2 3\nvx 1 2 3\nVT 1 1\nF 1 2 3\nfo 1 2 3\n  \t \n");
    EXPECT_TRUE(scene.vertices.empty());
    EXPECT_TRUE(scene.texCoords.empty());
    EXPECT_TRUE(scene.faces.empty());

    loadText(files, "  v 1 2 3\n\tvt 0.25 0.75 0.5\nv 4 5 6 1.0\n");
    ASSERT_EQ(scene.vertices.size(), 2u);
    EXPECT_EQ(scene.vertices[1].z, 6.0f);
    ASSERT_EQ(scene.texCoords.size(), 1u);
    EXPECT_EQ(scene.texCoords[0].v, 0.75f);
}

TEST(ObjReader, ShortOrBadNumberLinesStillAddOneEntryEach) {
    TempFiles files;
    loadText(files, "v 1 2\nv 4 5 6\nv x 7 8\nv 1.5 y 9\nv\nvt 0.5\nvt 0.25 0.75\nvt\nf 2/2 3 4\n");
    ASSERT_EQ(scene.vertices.size(), 5u);
    const float expected[5][3] = {{1, 2, 0}, {4, 5, 6}, {0, 0, 0}, {1.5f, 0, 0}, {0, 0, 0}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(scene.vertices[i].x, expected[i][0]) << i;
        EXPECT_EQ(scene.vertices[i].y, expected[i][1]) << i;
        EXPECT_EQ(scene.vertices[i].z, expected[i][2]) << i;
    }
    ASSERT_EQ(scene.texCoords.size(), 3u);
    EXPECT_EQ(scene.texCoords[0].u, 0.5f);
    EXPECT_EQ(scene.texCoords[0].v, 0.0f);
    EXPECT_EQ(scene.texCoords[1].v, 0.75f);
    ASSERT_EQ(scene.faces.size(), 1u);
    EXPECT_EQ(scene.faces[0].vertexIndex[0], 1); // the complete line keeps its file position
}

TEST(ObjReader, LineEndings) {
    TempFiles files;
    const std::string lf = "v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0 1\nf 1/1 2/1 3/1\n";
    std::string crlf, cr;
    for (char c : lf) {
        if (c == '\n') {
            crlf += "\r\n";
            cr += '\r';
        } else {
            crlf += c;
            cr += c;
        }
    }
    loadText(files, lf);
    Scene fromLf = scene;
    ASSERT_EQ(fromLf.faces.size(), 1u);
    loadText(files, crlf);
    expectSameScene(fromLf, "CR LF");

    // Carriage returns alone do not end lines: the first keyword reads its
    // three numbers and the rest of the file is part of that one line.
    loadText(files, cr);
    ASSERT_EQ(scene.vertices.size(), 1u);
    EXPECT_EQ(scene.vertices[0].z, 3.0f);
    EXPECT_TRUE(scene.texCoords.empty());
    EXPECT_TRUE(scene.faces.empty());

    loadText(files, "v 1 2 3\nv 4 5 6\nv 7 8 9"); // no final line feed
    ASSERT_EQ(scene.vertices.size(), 3u);
    EXPECT_EQ(scene.vertices[2].z, 9.0f);
}

TEST(ObjReader, FacesMayNameVerticesDefinedLater) {
    TempFiles files;
    loadText(files, "f 1/1 2/2 3/3\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n");
    ASSERT_EQ(scene.faces.size(), 1u);
    EXPECT_EQ(scene.faces[0].vertexIndex[2], 2);
    EXPECT_EQ(scene.vertices.size(), 3u);
}

TEST(ObjReader, MissingFileAddsNothing) {
    TempFiles files;
    resetScene();
    loadObj(files.path("absent.obj"));
    EXPECT_TRUE(scene.vertices.empty());
    EXPECT_TRUE(scene.faces.empty());
}

TEST(ObjReader, NumbersUseTheClassicLocaleWhateverTheGlobalOne) {
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    TempFiles files;
    loadText(files, "v 1.5 -2.25 1e2\nvt 0.125 1,5\n");
    std::locale::global(previous);
    ASSERT_EQ(scene.vertices.size(), 1u);
    EXPECT_EQ(scene.vertices[0].x, 1.5f);
    EXPECT_EQ(scene.vertices[0].y, -2.25f);
    EXPECT_EQ(scene.vertices[0].z, 100.0f);
    EXPECT_EQ(scene.texCoords[0].v, 1.0f); // "1,5" is 1 followed by junk
}

TEST(ObjReader, AgreesWithTheStreamReaderOnRealAndCatalogueFiles) {
    const char* files[] = {
        "tests/fixtures/real-obj/assimp_box.obj",
        "tests/fixtures/real-obj/assimp_concave_polygon.obj",
        "tests/fixtures/real-obj/tinyobjloader_cube.obj",
        "tests/fixtures/real-obj/tinyobjloader_map-bump.obj",
        "tests/fixtures/real-obj/tinyobjloader_numeric-edge-cases.obj",
        "tests/fixtures/real-obj/tinyobjloader_texcoord-w.obj",
        "assets/tavikprisme.obj",
        "assets/pyramid.obj",
        "assets/Grass_Block.obj",
    };
    for (const char* file : files) expectMatchesStreamReader(std::string(SOFTVIEW_SOURCE_DIR) + "/" + file);
}

namespace {

// Mixed, partly malformed lines of every kind the reader meets, `bytes` long
// or a little longer, with one polygon line of `longFaceCorners` corners
// part-way through.
std::string mixedObjText(size_t bytes, int longFaceCorners, unsigned seed) {
    std::mt19937 rng(seed);
    const char* odd[] = {"+1.5", "1e", "1e+", ".5", "5.", "-.5e-3", "inf", "nan", "0x1p3", "1,5", "--1", "+-2",
                         "1e39", "-1e39", "1e-40", "1e-50", "3.4028235e38", ".", "-", "7.5x", "1.2.3", "1e5e5"};
    auto number = [&] {
        if (rng() % 10 == 0) return std::string(odd[rng() % std::size(odd)]);
        const char* forms[] = {"%.6f", "%.9g", "%g", "%.3e", "%.0f.", "%+.4f"};
        char text[64];
        std::snprintf(text, sizeof text, forms[rng() % 6], (double(rng()) / 4294967296.0 - 0.5) * 1e3);
        return std::string(text);
    };
    std::string text;
    bool longFaceWritten = false;
    while (text.size() < bytes) {
        switch (rng() % 10) {
        case 0: text += "v " + number() + " " + number() + " " + number() + "\n"; break;
        case 1: text += "vt " + number() + " " + number() + "\r\n"; break;
        case 2: text += "v " + number() + "\n"; break;
        case 3: text += "f " + std::to_string(rng() % 90) + "/" + std::to_string(rng() % 90) + " 2/3/4 5//6 7\n"; break;
        case 8: text += "f 1/-2 +3/ 4x/5y/6 -7/0/1 2147483647/1\n"; break;
        case 9: text += "  f\t1 2 3 4 5 6 x\n f 4 5 6 \n"; break;
        case 4: text += "# " + std::string(rng() % 300, 'x') + "\n"; break;
        case 5: text += "f 1 2 x3\n"; break;
        case 6: text += "vn 0 0 1\n\nvtx 1 2\nff 1 2 3\n"; break;
        default: text += "v " + number() + " " + number() + "junk " + number() + "\n"; break;
        }
        if (!longFaceWritten && text.size() > bytes / 2) {
            text += "f";
            for (int i = 1; i < longFaceCorners; ++i) text += " " + std::to_string(i);
            text += "\n";
            longFaceWritten = true;
        }
    }
    return text + "v 1 2 3"; // no final line feed
}

} // namespace

TEST(ObjReader, AgreesWithTheStreamReaderAcrossBlockBoundaries) {
    // Several megabytes, with one polygon line longer than a read block, so
    // lines straddle every block edge.
    TempFiles files;
    expectMatchesStreamReader(files.write("big.obj", mixedObjText(size_t{5} << 20, 300000, 99)));
    EXPECT_GT(scene.faces.size(), 299000u);
}

// With a buffer shorter than most lines, nearly every line is read byte by
// byte; it must read exactly as when it is held whole.
TEST(ObjReader, LinesLongerThanTheBufferReadAsWhenHeldWhole) {
    TempFiles files;
    const std::string text = mixedObjText(200000, 3000, 5);
    const std::string path = files.write("mixed.obj", text);
    Scene expected;
    loadObjWithStreams(path, expected);
    for (size_t blockSize : {16, 40, 333}) {
        resetScene();
        loadObj(path, ObjOptions{.check = {}, .blockSize = blockSize});
        expectSameScene(expected, "file, block " + std::to_string(blockSize));
        resetScene();
        loadObjFromMemory(text, ObjOptions{.check = {}, .blockSize = blockSize});
        expectSameScene(expected, "memory, block " + std::to_string(blockSize));
    }
}

// Numbers of thousands of digits are held as a digest once they outgrow a
// few kilobytes; the digest must round to the float the whole text gives.
TEST(ObjReader, NumbersLongerThanAnyBufferConvertAsTheWholeText) {
    const std::string zeros(6000, '0');
    const std::string nines(6000, '9');
    const std::string halfway = "1.000000059604644775390625"; // exactly between 1 and the next float
    const std::string numbers[] = {
        "1" + zeros + ".5",                       // past FLT_MAX: the stream's overflow value
        "0." + zeros + "1e6000",                  // 0.1 written the long way
        "-0." + zeros + "1e6000",
        "0." + zeros + "15e5990",                 // underflows below the smallest float
        zeros + "3.25",                           // leading zeros only
        halfway + zeros,                          // a tie: rounds to even
        halfway + zeros + "1",                    // one digit past the tie: rounds up
        "-" + nines + "e-5999",                   // ≈ −10
        "1" + zeros + "e",                        // an exponent with no digits fails
        "." + zeros,                              // zero with a point
        "7e" + zeros + "1",                       // a long exponent
        "+" + zeros + "." + zeros,
    };
    std::string text;
    for (const std::string& n : numbers) text += "v " + n + " " + n + " 2\n";
    TempFiles files;
    const std::string path = files.write("long-numbers.obj", text);
    Scene expected;
    loadObjWithStreams(path, expected);
    ASSERT_EQ(expected.vertices.size(), std::size(numbers));
    EXPECT_EQ(expected.vertices[1].x, 0.1f); // the reference itself reads them as meant
    EXPECT_EQ(expected.vertices[6].x, std::nextafter(1.0f, 2.0f));
    for (size_t blockSize : {size_t{64}, size_t{1} << 20}) {
        resetScene();
        loadObj(path, ObjOptions{.check = {}, .blockSize = blockSize});
        expectSameScene(expected, "block " + std::to_string(blockSize));
    }
}

// Plain decimals and corners take a quicker road than other spellings; at
// the edges of that road they must still read exactly as a stream reads them.
TEST(ObjReader, QuickAndGeneralSpellingsReadAlike) {
    const char* numbers[] = {
        "16777215", "16777216", "16777217", "1677721.7", "0.16777217", "-16777217", // around 2^24
        "1234567", "12345678", "0.1234567", "0.12345678", "1234567.1234567",         // runs of 7 and 8 digits
        "-0.0", "-0", ".5", "5.", "-.5", "0000001.5", "1.0000000", "0.0000001", "9999999.9999999",
        "3.14159", "-2.718281", "0.1", "0.2", "0.3", "1e3", "1.5e-3", "+1.5", "1.5x", "1..5", "-", ".",
        "-1.450000", "-1234567.", "1.5\x01", "1.5\x7f", "1.5\x80", "1.5\t", "1.5\r", "-1.5\x1f",  // where a token ends
    };
    std::string text;
    for (const char* n : numbers) text += std::string("v ") + n + " " + n + " " + n + "\nvt " + n + " " + n + "\n";
    const char* corners[] = {"1", "1/1", "1//1", "1/1/1", "9999999/1", "12345678/1", "1/12345678", "1/1/12345678",
                             "01/02", "1/1/", "1/", "1/x", "-1/1", "+1/1", "1/1/1/1", "0/0",
                             // corners around sixteen bytes, where the quick road stops looking for their end
                             "1234567/1234567", "1234567/12345678", "1234567/1234567/1234567", "123456/123456/1234567",
                             "1234567//1234567x", "1/1\x01", "1/1\x80"};
    for (const char* a : corners)
        for (const char* b : {"2", "2/2/2"}) text += std::string("f ") + a + " " + b + " 3/3\n";
    text += "f 1 2 3"; // the last line, without its line feed
    TempFiles files;
    expectMatchesStreamReader(files.write("spellings.obj", text));
    EXPECT_EQ(scene.vertices.size(), std::size(numbers));
}
