// A regular file read in ranges by several threads must give exactly what
// one pass gives: every array bit for bit, the materials and the surface,
// and how the load ended. The split is forced onto small files, so that
// each case puts range boundaries among the lines that depend on earlier ones.

#include "scene/scene.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Loaded {
    LoadResult result;
    VertexArray vertices;
    TexCoordArray texCoords;
    FaceArray faces;
    ObjMaterialUse materials;
    ObjSurface surface;
};

// What the reader is asked for besides the mesh, as the programs ask.
enum class Asked { MeshOnly, RelativeIndices, Everything };

Loaded load(const std::string& path, Asked asked, unsigned threads, size_t blockSize) {
    Loaded out;
    ObjOptions options;
    options.blockSize = blockSize;
    options.threads = threads;
    options.rangesFromBytes = 1;
    options.relativeIndices = asked != Asked::MeshOnly;
    options.markMissingTexCoords = asked == Asked::Everything;
    if (asked == Asked::Everything) {
        options.materials = &out.materials;
        options.surface = &out.surface;
    }
    resetScene();
    out.result = loadObj(path, options);
    out.vertices = scene.vertices;
    out.texCoords = scene.texCoords;
    out.faces = scene.faces;
    return out;
}

template <typename Array>
bool sameBits(const Array& a, const Array& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(typename Array::value_type)) == 0);
}

void expectSame(const Loaded& got, const Loaded& expected, const std::string& what) {
    EXPECT_EQ(got.result.status, expected.result.status) << what;
    EXPECT_EQ(got.result.error, expected.result.error) << what;
    EXPECT_TRUE(sameBits(got.vertices, expected.vertices)) << what;
    EXPECT_TRUE(sameBits(got.texCoords, expected.texCoords)) << what;
    EXPECT_TRUE(sameBits(got.faces, expected.faces)) << what << ": " << got.faces.size() << " faces, expected "
                                                     << expected.faces.size();
    EXPECT_EQ(got.materials.libraries, expected.materials.libraries) << what;
    EXPECT_EQ(got.materials.names, expected.materials.names) << what;
    EXPECT_EQ(got.materials.faceMaterial, expected.materials.faceMaterial) << what;
    EXPECT_TRUE(sameBits(got.surface.normals, expected.surface.normals)) << what;
    EXPECT_TRUE(sameBits(got.surface.colours, expected.surface.colours)) << what;
    EXPECT_TRUE(sameBits(got.surface.faceNormals, expected.surface.faceNormals)) << what;
    EXPECT_TRUE(sameBits(got.surface.facePolygon, expected.surface.facePolygon)) << what;
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Lines picked at random from the kinds whose meaning reaches past
// themselves, and from malformed ones, so that boundaries fall among them
// in every way.
std::string randomLines(unsigned seed, int lines) {
    std::mt19937 pick(seed);
    const char* kinds[] = {
        "v 1 2 3\n", "v -1.5 2.25 3e2 0.5 0.25 1\n", "v 4 5 6 x\n", "vt 0.5 0.5\n", "vn 0 0 1\n",
        "f 1 2 3\n", "f -1 -2 -3\n", "f -1/-1/-1 -2/-1/-1 -3/-1/-1\n", "f -3//-1 -2// -1\n", "f 1/1 2/2 3/3 4/4\n",
        "f -9 -1 -2\n", "f -1 x -2\n", "f -2147483647 -1 -2\n", "f 1 2\n", "usemtl red\n", "usemtl  blue \n",
        "mtllib a.mtl b.mtl\n", "# comment\n", "\n", "v 7 8 9\r\n", "f -1 -2 -3\r\n", "  v\t1\t2\t3\n", "vt 1\n",
        "f 2147483647 -1 -2\n", "g group\n", "usemtl red\n",
    };
    std::string out;
    for (int i = 0; i < lines; ++i) out += kinds[pick() % std::size(kinds)];
    return out;
}

struct Case {
    const char* name;
    std::string text;
};

std::vector<Case> cases() {
    std::string faceLine = "f";
    for (int i = 1; i <= 40; ++i) faceLine += " -" + std::to_string(i % 7 + 1) + "/-1/-1";
    return {
        {"counting back across boundaries",
         repeat("v 1 2 3\nvt 0 1\nvn 0 1 0\nf -1 -2 -3\nf -1/-1/-1 -2/-1/-1 -3//-1\nf -4 -1 -2\n", 12)},
        {"counting back past the start", "f -1 -2 -3\nv 1 2 3\nf -2 -1 -1\nv 4 5 6\n" + repeat("f -3 -2 -1\nv 0 0 0\n", 6)},
        {"bad lines", repeat("v 1 2 3\nv 1 x 3\nvt a b\nf 1 x 3\nf 1/y 2 3\nf 1 2\nv 1e999 -1e999 3\nf 0 -1 4\n", 6)},
        {"CR LF", repeat("v 1 2 3\r\nvt 0.25 0.5\r\nf -1 -1 -1\r\nusemtl m\r\nf 1/1 1/1 1/1\r\n", 8)},
        {"no final line feed", repeat("v 1 2 3\nf -1 -1 -1\n", 9) + "f 1 2 -1"},
        {"long lines", repeat("v 1 2 3\n", 3) + faceLine + "\n" + repeat("v 4 5 6\n" + faceLine + "\n", 3) + "v " +
                           std::string(300, '1') + " 2 3\n"},
        {"materials", "f 1 2 3\nmtllib one.mtl\n" + repeat("v 1 2 3\nf -1 -1 -1\nusemtl a\nf 1 1 1\nusemtl b\n", 4) +
                          repeat("f 1 1 1\n", 6) + "usemtl a\nusemtl c\n" + repeat("f 1 1 1\n", 6) + "mtllib two.mtl\n"},
        // With 2 and 8 threads the last range is that line alone.
        {"a last usemtl without a line feed", repeat("f 1 1 1\n", 5) + "usemtl the_last_material_name"},
        {"colours from a later range", repeat("v 1 2 3\nf -1 -1 -1\n", 10) + repeat("v 1 2 3 0.5 0.5 0.5\nv 4 5 6\n", 4) +
                                           repeat("v 1 2 3\nvn 1 0 0\nf 1//-1 2//1 3\n", 6)},
        {"lines of one length", repeat("v 1 2 3\n", 32)},
        {"records only at the ends", "v 1 2 3\n" + repeat("# nothing here\n", 40) + "f -1 -1 -1\n"},
        {"empty lines only", "\n\n\n\n\n\n\n\n"},
        {"random 1", randomLines(1, 400)},
        {"random 2", randomLines(2, 400)},
        {"random 3", randomLines(3, 600)},
    };
}

} // namespace

TEST(ObjRanges, EveryThreadCountGivesTheSinglePassScene) {
    TempFiles files;
    const unsigned threadCounts[] = {2, 3, 8};
    const size_t blockSizes[] = {kObjReadBlockBytes, 64}; // 64: longer lines are read piece by piece
    const Asked askings[] = {Asked::MeshOnly, Asked::RelativeIndices, Asked::Everything};
    for (const Case& c : cases()) {
        const std::string path = files.write("model.obj", c.text);
        for (size_t blockSize : blockSizes)
            for (Asked asked : askings) {
                const Loaded expected = load(path, asked, 1, blockSize);
                for (unsigned threads : threadCounts)
                    expectSame(load(path, asked, threads, blockSize), expected,
                               std::string(c.name) + ", " + std::to_string(threads) + " threads, block " +
                                   std::to_string(blockSize) + ", asked " + std::to_string(int(asked)));
            }
    }
}

// Files big enough that the ranges' records move into the scene as pages:
// shifted within their chunks to their place in the destination's pages,
// across chunks where a range holds more than one, the pages two ranges
// share pieced together; the arrays too small for pages of their own are
// copied beside them.
TEST(ObjRanges, BigFilesGiveTheSinglePassScene) {
    TempFiles files;
    std::string mixed, faces = "v 1 2 3\n";
    for (int i = 0; mixed.size() < (size_t{6} << 20); ++i)
        mixed += "v " + std::to_string(i) + " 2 3\nvt 0.5 0.25\nf -1/-1 -2/-1 " + std::to_string(i % 50 + 1) + "\n" +
                 (i % 997 == 0 ? "usemtl m" + std::to_string(i % 5) + "\n" : "") + "f 1 2 3\nf 3 2 1\n";
    const std::string path = files.write("mixed.obj", mixed);
    for (Asked asked : {Asked::MeshOnly, Asked::Everything}) {
        const Loaded expected = load(path, asked, 1, kObjReadBlockBytes);
        for (unsigned threads : {2u, 3u, 8u})
            expectSame(load(path, asked, threads, kObjReadBlockBytes), expected,
                       std::to_string(threads) + " threads, " + std::to_string(expected.faces.size()) + " faces");
    }
    // Eight ranges on two threads, each holding two chunks of faces.
    while (faces.size() < (size_t{22} << 20)) faces += "f 1 2 3\nf -1 -1 -1\n";
    const std::string facesPath = files.write("faces.obj", faces);
    expectSame(load(facesPath, Asked::RelativeIndices, 2, kObjReadBlockBytes),
               load(facesPath, Asked::RelativeIndices, 1, kObjReadBlockBytes), "faces");
}

TEST(ObjRanges, TheCheckHearsEveryByteInOrderOnTheCallingThread) {
    TempFiles files;
    const std::string text = repeat("v 1 2 3\nf -1 -1 -1\n", 100000);
    const std::string path = files.write("model.obj", text);
    std::vector<uint64_t> heard;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    ObjOptions options;
    options.threads = 3;
    options.rangesFromBytes = 1;
    options.blockSize = 4096;
    options.check = [&](uint64_t bytes) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        heard.push_back(bytes);
        return false;
    };
    resetScene();
    EXPECT_EQ(loadObj(path, options).status, LoadStatus::Complete);
    EXPECT_FALSE(elsewhere);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.back(), text.size());
    EXPECT_EQ(scene.faces.size(), 100000u);
}

// A stop asked for while the ranges are read abandons the whole load:
// nothing of any range reaches the scene, the materials or the surface.
TEST(ObjRanges, AStopLeavesNothingHalfBuilt) {
    TempFiles files;
    const std::string path = files.write("model.obj", repeat("mtllib a.mtl\nusemtl a\nv 1 2 3 1 0 0\nvn 0 0 1\nf -1 -1 -1\n", 100000));
    for (uint64_t stopAfter : {uint64_t{0}, uint64_t{1} << 20}) {
        ObjMaterialUse materials;
        ObjSurface surface;
        std::atomic<int> askedAfterStop{0};
        bool stopped = false;
        ObjOptions options;
        options.threads = 2;
        options.rangesFromBytes = 1;
        options.blockSize = 4096;
        options.materials = &materials;
        options.surface = &surface;
        options.check = [&](uint64_t bytes) {
            if (stopped) ++askedAfterStop;
            stopped = stopped || bytes >= stopAfter;
            return stopped;
        };
        resetScene();
        scene.vertices.push_back({1, 2, 3});
        EXPECT_EQ(loadObj(path, options).status, LoadStatus::Cancelled) << stopAfter;
        EXPECT_EQ(askedAfterStop, 0) << stopAfter;
        EXPECT_TRUE(scene.vertices.empty() && scene.texCoords.empty() && scene.faces.empty()) << stopAfter;
        EXPECT_TRUE(materials.libraries.empty() && materials.names.empty() && materials.faceMaterial.empty());
        EXPECT_TRUE(surface.normals.empty() && surface.colours.empty() && surface.faceNormals.empty() &&
                    surface.facePolygon.empty());
    }
}
