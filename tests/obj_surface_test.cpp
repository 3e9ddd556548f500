// What the OBJ reader collects for a program that lights and colours a
// model: "vn" lines, vertex colours, each face's normal indices and the
// polygon it came from. Asking for them must never change the mesh.

#include "scene/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Triples = std::vector<std::array<float, 3>>;
using IndexTriples = std::vector<std::array<int32_t, 3>>;
constexpr int32_t kNo = kNoNormal;
constexpr size_t kLongLinesOnly = 24; // a buffer shorter than every padded line below

// The mesh is a copy of the global scene, so one result stays whole when the next load resets that
// scene. This lets a test hold two loads side by side and compare them.
struct Loaded {
    Scene mesh;
    ObjSurface surface;
};

// Reads the text into the global scene and returns a copy of it. With withSurface false the reader
// gets a null surface pointer, so out.surface stays empty and the mesh shows what a load gives
// when nobody asks for normals or colours.
Loaded load(std::string_view text, size_t blockSize, bool relative, bool withSurface) {
    Loaded out;
    // The reset comes before every load here, so that the copied mesh depends on this text and
    // these options and not on an earlier load.
    resetScene();
    loadObjFromMemory(text, ObjOptions{.relativeIndices = relative,
                                       .surface = withSurface ? &out.surface : nullptr,
                                       .check = {},
                                       .blockSize = blockSize});
    out.mesh = scene;
    return out;
}

// Compares bytes rather than values: 0 and -0 count as different, and a NaN equals another with
// the same bits. Any difference in how a number was read therefore shows, even where == would hide
// it.
template <typename Array>
bool sameBits(const Array& a, const Array& b) {
    // The size test comes first, since memcmp uses a's length for both arrays and would read past
    // a shorter b. The empty test keeps a null data() pointer from reaching memcmp.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(typename Array::value_type)) == 0);
}

// Covers positions, texture coordinates and faces, the parts of the scene these tests compare.
// Anything else the scene holds is not looked at.
bool sameMesh(const Scene& a, const Scene& b) {
    return sameBits(a.vertices, b.vertices) && sameBits(a.texCoords, b.texCoords) && sameBits(a.faces, b.faces);
}

bool sameSurface(const ObjSurface& a, const ObjSurface& b) {
    return sameBits(a.normals, b.normals) && sameBits(a.colours, b.colours) && sameBits(a.faceNormals, b.faceNormals) &&
           sameBits(a.facePolygon, b.facePolygon);
}

// This and the two functions below turn the reader's structs into nested arrays, which compare
// with == and which gtest can print when a case fails. Unlike sameBits, these comparisons treat 0
// and -0 as equal.
Triples normalsOf(const ObjSurface& s) {
    Triples out;
    for (const Vertex& n : s.normals) out.push_back({n.x, n.y, n.z});
    return out;
}

Triples coloursOf(const ObjSurface& s) {
    Triples out;
    for (const VertexColour& c : s.colours) out.push_back({c.r, c.g, c.b});
    return out;
}

IndexTriples faceNormalsOf(const ObjSurface& s) {
    IndexTriples out;
    for (const FaceNormals& f : s.faceNormals) out.push_back({f.normalIndex[0], f.normalIndex[1], f.normalIndex[2]});
    return out;
}

// Thirty blanks after each line's keyword: read as before, but every line is
// longer than kLongLinesOnly, so a buffer that short reads each byte by byte.
std::string padded(std::string_view text) {
    std::string out;
    // Two flags carry the state from one character to the next. For "vn 1\n" the v sets inKeyword,
    // the blank after n adds thirty more before itself, and the 1 is copied as it is.
    bool atLineStart = true, inKeyword = false;
    for (char c : text) {
        // A line feed ends a keyword as well as a blank does, so a bare "vn" or "f" line is padded
        // too. The test stands before the one that sets inKeyword, so a line's first character is
        // never taken for the end of its keyword.
        if (inKeyword && (c == ' ' || c == '\n')) {
            out += std::string(30, ' ');
            inKeyword = false;
        }
        // An empty line has no keyword and is left unpadded.
        if (atLineStart && c != '\n') inKeyword = true;
        atLineStart = c == '\n';
        out += c;
    }
    // A text that stops inside a keyword, with neither blank nor line feed after it, gets its
    // padding here.
    if (inKeyword) out += std::string(30, ' ');
    return out;
}

// Five positions and two texture coordinates, but no normals. The absolute normal numbers in the
// cases built on it therefore name nothing that was read, which shows that they are stored without
// a range check.
const char* kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 2 0\nvt 0 0\nvt 1 1\n";

} // namespace

// Each case is read four ways: as written and with its lines padded past the
// buffer, each through a buffer of the usual size and one of 24 bytes, which
// reads every padded line byte by byte. All four must store what the case
// says, and the same mesh as a load without a surface.
TEST(ObjSurface, LinesAndWhatTheyStore) {
    struct Case {
        const char* name;
        bool relative;
        std::string text;
        Triples normals;
        Triples colours;
        IndexTriples faceNormals;
        // One entry for each stored triangle, holding its polygon's number counted from 0. A quad
        // as the first polygon gives two triangles and so the entries 0, 0.
        std::vector<uint32_t> facePolygon;
    };
    const std::string square = kSquare;
    // Stored normal indices are the file's numbers less one: "1//5x" gives 4, "1//0" gives -1 and
    // an absolute -1 gives -2. With relative indices a negative number is added to the count of vn
    // lines so far: after three of them -1 gives 2 and -4 gives -1. Polygons are split as a fan,
    // so normals 4 5 6 7 become {3, 4, 5} and {3, 5, 6}. Lines that add no face use up no polygon
    // number, so the triangle after "f 1 2", "f 1 2 x" and "f" is polygon 1.
    const Case cases[] = {
        {"normals in file order", false, "vn 0 0 1\nvn 1.5 -2 0.25\n", {{0, 0, 1}, {1.5f, -2, 0.25f}}, {}, {}, {}},
        {"normals read like positions", false, "vn 1\nvn x 2 3\nvn 1 y 3\nvn 4 5 6 7\nvn\nvn 1e0 -.5 +2\nvn 2 3 4x\n",
         {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {4, 5, 6}, {0, 0, 0}, {1, -0.5f, 2}, {2, 3, 4}}, {}, {}, {}},
        {"only vn is a normal", false, "vn 1 2 3\nVN 1 1 1\nvnx 1 1 1\nvp 1 1\n", {{1, 2, 3}}, {}, {}, {}},
        {"corners without normals", false, square + "f 1 2 3\nf 1/1 2/2 3/1\nf 1/ 2/1/ 3//\n", {}, {},
         {{kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo}}, {0, 1, 2}},
        {"v//n and v/t/n", false, square + "f 1//1 2//2 3//3\nf 1/1/4 2/2/5 3/1/6 4/1/7\n", {},
         {}, {{0, 1, 2}, {3, 4, 5}, {3, 5, 6}}, {0, 1, 1}},
        {"mixed corners", false, square + "f 1//2 2 3/1/\n", {}, {}, {{1, kNo, kNo}}, {0}},
        {"normal numbers kept as read", false, square + "f 1//0 2//-1 3//+2\nf 1//00000002 2//2147483647 3//-7\n", {},
         {}, {{-1, -2, 1}, {1, 2147483646, -8}}, {0, 1}},
        {"text around a normal number", false, square + "f 1//5x 2/1/6/7 3x//8\nf 1x/1y/9z 2/1x/3 3\n", {}, {},
         {{4, 5, 7}, {8, 2, kNo}}, {0, 1}},
        // A normal part that names no number keeps its line, as when normals are not read.
        {"malformed normal parts", false, square + "f 1/1/x 2//- 3/1/99999999999 4//-2147483648\nf 1/1/ 2// 3//\t\n",
         {}, {}, {{kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo}}, {0, 0, 1}},
        {"a bad texture still drops the line", false, square + "f 1/x/1 2//2 3//3\nf 1//1 2//2 3//3\n", {}, {},
         {{0, 1, 2}}, {0}},
        {"relative normals count the vn lines read so far", true,
         square + "vn 0 0 1\nf 1//-1 2//-1 3//1\nvn 0 1 0\nvn 1 0 0\nf -1//-1 -2//-3 -3//-4\n",
         {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, {}, {{0, 0, 0}, {2, 0, -1}}, {0, 1}},
        {"polygons count the lines that added faces", false,
         square + "f 1 2 3 4\nf 1 2\nf 1 2 x\nf\nf 2 3 4\nf 1 2 3 4 5 x\nf 1 2 3 4 5/1x\nf 3//1 4//2 5//3\n", {}, {},
         {{kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo},
          {0, 1, 2}},
         {0, 0, 1, 2, 2, 2, 3}},
        {"colour on every vertex", false, "v 1 2 3 0.5 0.25 1\nv 4 5 6 0 0 0\n", {}, {{0.5f, 0.25f, 1}, {0, 0, 0}}, {},
         {}},
        {"no colour anywhere", false, "v 1 2 3\nv 4 5 6 1\nv 7 8 9 0.5 0.5\n", {}, {}, {}, {}},
        {"white before the first colour and after", false, "v 0 0 0\nv 1 1 1 2\nv 2 2 2 0.1 0.2 0.3\nv 3 3 3\nv 4 4 4 0.5\n",
         {}, {{1, 1, 1}, {1, 1, 1}, {0.1f, 0.2f, 0.3f}, {1, 1, 1}, {1, 1, 1}}, {}, {}},
        {"colour values as the file gives them", false, "v 0 0 0 2 -1 1e3\nv 0 0 0 .5e0 +0.25 1.\nv 0 0 0 0.5\t0.5 0.5 0.9\r\n",
         {}, {{2, -1, 1000}, {0.5f, 0.25f, 1}, {0.5f, 0.5f, 0.5f}}, {}, {}},
        {"a colour is three tokens read to their end", false,
         "v 0 0 0 0.1 0.2 0.3\nv 0 0 0 0.5x 1 1\nv 0 0 0 0.5 0.5 0.5x\nv 0 0 0 1 1 x\nv 0 0 0 1e39 0 0\nv 0 0 0 0 0 -\n",
         {}, {{0.1f, 0.2f, 0.3f}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {}, {}},
        // A position the stream cannot read ends the line's reading: what follows is no colour.
        {"an unreadable position reads no colour", false, "v 0 0 0 0.1 0.2 0.3\nv x 0 0 0.5 0.5 0.5\nv 1 2 3z 0.5 0.5 0.5\nv 1 2\n",
         {}, {{0.1f, 0.2f, 0.3f}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {}, {}},
    };
    for (const Case& c : cases) {
        for (const std::string& text : {c.text, padded(c.text)}) {
            for (size_t blockSize : {kObjReadBlockBytes, kLongLinesOnly}) {
                // The label tells the four reads of a case apart in a failure. Every case has a
                // keyword to pad, so the padded text never equals the original.
                const std::string what = std::string(c.name) + (text == c.text ? "" : ", padded") + ", block " +
                                         std::to_string(blockSize);
                const Loaded with = load(text, blockSize, c.relative, true);
                EXPECT_EQ(normalsOf(with.surface), c.normals) << what;
                EXPECT_EQ(coloursOf(with.surface), c.colours) << what;
                EXPECT_EQ(faceNormalsOf(with.surface), c.faceNormals) << what;
                EXPECT_EQ(std::vector<uint32_t>(with.surface.facePolygon.begin(), with.surface.facePolygon.end()),
                          c.facePolygon)
                    << what;
                // Must hold even where no corner names a normal: such a face still has an entry,
                // filled with kNo, so that faceNormals can be indexed by face number.
                EXPECT_EQ(with.surface.faceNormals.size(), with.mesh.faces.size()) << what;
                const Loaded without = load(text, blockSize, c.relative, false);
                EXPECT_TRUE(sameMesh(with.mesh, without.mesh)) << what;
            }
        }
    }
}

namespace {

// Lines of every kind that bear on a surface, well formed or not, in
// spellings that take the quick road and spellings that do not.
std::string surfaceObjText(size_t bytes, unsigned seed) {
    // A fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    // Some of these are no numbers at all ("x", "-"), one is past the range of a float ("1e39")
    // and one has text after its digits ("0.5x").
    const char* numbers[] = {"0", "1", "-1", "0.5", "0.25", "-0.125", "1e0", ".5", "5.", "+2", "x", "1e39", "0.5x",
                             "12345678", "0.1234567", "-", "7"};
    const char* corners[] = {"1", "2/1", "3//2", "4/2/3", "1//-1", "2/1/-2", "3/-1/1", "5/1/", "6//", "1/1/x",
                             "2//99999999999", "3//00000004", "1/x", "x", "4x/2y/3z", "2/1/3/4", "-1//-1"};
    auto number = [&] { return std::string(numbers[rng() % std::size(numbers)]); };
    auto corner = [&] { return std::string(corners[rng() % std::size(corners)]); };
    std::string text;
    while (text.size() < bytes) {
        // Values 0 to 3 give one kind of line each and the other four give a face, so about half
        // of the lines are faces.
        switch (rng() % 8) {
        case 0: text += "v " + number() + " " + number() + " " + number() + "\n"; break;
        case 1:
            text += "v " + number() + " " + number() + " " + number() + " " + number() + " " + number() + " " + number() +
                    "\n";
            break;
        case 2: text += "vn " + number() + " " + number() + " " + number() + "\n"; break;
        case 3: text += "vt " + number() + " " + number() + "\n"; break;
        default: {
            text += "f";
            // Three to six corners, hence one to four triangles when the whole line can be read.
            // One bad corner can drop the line.
            for (unsigned k = 3 + rng() % 4; k > 0; --k) text += " " + corner();
            text += rng() % 2 ? "\n" : " \r\n";
            break;
        }
        }
    }
    // A well-formed face ended only by the end of the text, so the reader has to finish a line
    // without seeing a line feed.
    return text + "f 1//1 2//1 3//1"; // no final line feed
}

} // namespace

TEST(ObjSurface, EveryBufferSizeAndEitherIndexModeReadsTheSame) {
    const std::string text = surfaceObjText(100000, 7);
    for (bool relative : {false, true}) {
        const Loaded expected = load(text, kObjReadBlockBytes, relative, true);
        // Guards the comparisons below: two loads that stored almost nothing would agree without
        // proving anything.
        ASSERT_GT(expected.surface.faceNormals.size(), 1000u);
        ASSERT_FALSE(expected.surface.colours.empty());
        // Once one vertex has a colour, every vertex needs an entry, the ones read before it
        // included, or a vertex number would pick another vertex's colour.
        EXPECT_EQ(expected.surface.colours.size(), expected.mesh.vertices.size());
        EXPECT_EQ(expected.surface.facePolygon.size(), expected.mesh.faces.size());
        EXPECT_TRUE(sameMesh(expected.mesh, load(text, kObjReadBlockBytes, relative, false).mesh));
        // Sixteen bytes are fewer than many of the lines, so those never fit the buffer whole. The
        // longest line has fewer than 100 bytes, so 333 hold several at once and lines are cut at
        // the buffer's end instead.
        for (size_t blockSize : {16, 40, 333}) {
            const Loaded got = load(text, blockSize, relative, true);
            EXPECT_TRUE(sameMesh(got.mesh, expected.mesh)) << blockSize;
            EXPECT_TRUE(sameSurface(got.surface, expected.surface)) << blockSize;
        }
    }
}

TEST(ObjSurface, AnAbandonedLoadEmptiesTheSurface) {
    std::string text;
    while (text.size() < 4096) text += "v 1 2 3 0.5 0.5 0.5\nvn 0 0 1\nf 1//1 1//1 1//1\n";
    ObjSurface surface;
    resetScene();
    loadObjFromMemory(text, ObjOptions{.surface = &surface, .check = {}});
    // The first load has to fill the surface, or finding it empty after the second would say
    // nothing about clearing.
    ASSERT_FALSE(surface.faceNormals.empty());
    // Reads into the same surface, still full from the first load, with a check that asks to stop
    // whenever it is called. Neither the old entries nor those of the abandoned load may remain,
    // since they would describe faces that the scene no longer has.
    const LoadResult result =
        loadObjFromMemory(text, ObjOptions{.surface = &surface, .check = [](uint64_t) { return true; }, .blockSize = 64});
    EXPECT_EQ(result.status, LoadStatus::Cancelled);
    EXPECT_TRUE(scene.vertices.empty());
    EXPECT_TRUE(surface.normals.empty());
    EXPECT_TRUE(surface.colours.empty());
    EXPECT_TRUE(surface.faceNormals.empty());
    EXPECT_TRUE(surface.facePolygon.empty());
}
