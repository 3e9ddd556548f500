// The textures of a model decoded several at once must come out as when
// they are read one after another: the same texels, halved the same way
// within the same budget, the same notes in the same order, the same
// materials, and a stop still ends the load.

#include "import/import.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// AddressSanitizer's allocator (as GCC 12 ships it) is not locked around
// fork: a decoder child forked while another thread allocates can wait on
// its lock for ever, which is why the import decodes one texture at a time
// in such a build. ThreadSanitizer's runtime does not support fork beside
// running threads either: under load one child in this comparison once hung
// until its time limit, which changes the outcome compared. These tests ask
// for several at once, so they run in the other builds, the Release suite's
// among them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_FORK_IS_UNSAFE() GTEST_SKIP() << "no fork beside running threads under this sanitizer"
#else
#define SKIP_WHERE_FORK_IS_UNSAFE() (void)0
#endif

std::string bigEndian32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string pngHead(uint32_t width, uint32_t height) {
    return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + bigEndian32(width) + bigEndian32(height) +
           std::string("\x08\x02\0\0\0", 5);
}

// Texels that tell the files apart and show where each came from: the size
// is read from the name ("t40x24.png"), the colour varies across the image
// so halving is seen. Some names crash the decoder, hang it or make it talk.
bool patternDecode(const std::string& path, TextureImage& image, std::string& reason) {
    if (path.find("crash") != std::string::npos) raise(SIGSEGV);
    if (path.find("hang") != std::string::npos)
        for (;;) pause();
    if (path.find("talks") != std::string::npos) {
        std::fprintf(stderr, "decoder: bad chunk\n");
        reason = "cannot decode it";
        return false;
    }
    int width = 0, height = 0;
    const size_t at = path.rfind('/') + 2;
    if (std::sscanf(path.c_str() + at, "%dx%d", &width, &height) != 2) return false;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels[size_t(y) * size_t(width) + size_t(x)] = Rgb{uint8_t(x * 7 + width), uint8_t(y * 5 + height), uint8_t(x ^ y)};
    return true;
}

struct Outcome {
    ImportResult result;
    ModelLooks looks;
};

Outcome open(const std::string& obj, unsigned threads, uint64_t budget) {
    Outcome out;
    OpenRequest request{obj, {}, false, patternDecode, &out.looks};
    request.textureLimits.decodeThreads = threads;
    request.textureLimits.memoryBytes = budget;
    request.textureLimits.decodeTime = 60s; // no file here hangs; a slow machine (a sanitizer's fork) must not look like one
    out.result = openModel(request, {});
    return out;
}

// A sanitizer's report of a crash, which becomes part of the reason, names
// the child's process and addresses after its first line.
std::string withoutProcessDetails(const std::string& reason) { return reason.substr(0, reason.find("; ==")); }

void expectSame(const Outcome& got, const Outcome& expected, const std::string& what) {
    EXPECT_EQ(got.result.load.status, expected.result.load.status) << what;
    EXPECT_EQ(got.result.materials, expected.result.materials) << what;
    EXPECT_EQ(got.result.texturedMaterials, expected.result.texturedMaterials) << what;
    ASSERT_EQ(got.result.notes.size(), expected.result.notes.size()) << what;
    for (size_t k = 0; k < got.result.notes.size(); ++k) {
        EXPECT_EQ(got.result.notes[k].kind, expected.result.notes[k].kind) << what << ", note " << k;
        EXPECT_EQ(got.result.notes[k].subject, expected.result.notes[k].subject) << what << ", note " << k;
        EXPECT_EQ(withoutProcessDetails(got.result.notes[k].reason), withoutProcessDetails(expected.result.notes[k].reason))
            << what << ", note " << k;
    }
    EXPECT_EQ(got.looks.texture, expected.looks.texture) << what;
    ASSERT_EQ(got.looks.textures.size(), expected.looks.textures.size()) << what;
    for (size_t k = 0; k < got.looks.textures.size(); ++k) {
        EXPECT_EQ(got.looks.textures[k].width, expected.looks.textures[k].width) << what << ", texture " << k;
        EXPECT_EQ(got.looks.textures[k].height, expected.looks.textures[k].height) << what << ", texture " << k;
        EXPECT_TRUE(got.looks.textures[k].pixels == expected.looks.textures[k].pixels) << what << ", texture " << k;
    }
}

} // namespace

// Decodable files of several sizes, binary PPM read in the parent, files
// refused from their first bytes, a missing one, a decoder crash, one that
// says why it fails, and one file under two names; with a budget that all
// fit in, and one that halves the later textures as they arrive.
TEST(TexturesAtOnce, TheOutcomeIsTheOneAfterAnotherOutcome) {
    SKIP_WHERE_FORK_IS_UNSAFE();
    TempFiles files;
    struct Texture {
        const char* material;
        const char* file;
        std::string bytes;
    };
    const std::vector<Texture> textures = {
        {"a", "t40x24.png", pngHead(40, 24)},
        {"b", "t64x64.png", pngHead(64, 64)},
        {"c", "own.ppm", std::string("P6\n2 2\n255\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 23)},
        {"d", "crash.png", pngHead(3, 2)},
        {"e", "t17x33.png", pngHead(17, 33)},
        {"f", "vector.svg", "<svg/>"},
        {"g", "missing.png", ""},
        {"h", "talks.png", pngHead(3, 2)},
        {"i", "t128x8.png", pngHead(128, 8)},
        {"j", "./t40x24.png", ""}, // the first file again, by another name
        {"k", "t50x50.png", pngHead(50, 50)},
    };
    std::string mtl, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
    for (const Texture& t : textures) {
        if (!t.bytes.empty()) files.write(t.file, t.bytes);
        mtl += std::string("newmtl ") + t.material + "\nmap_Kd " + t.file + "\n";
        obj += std::string("usemtl ") + t.material + "\nf 1/1 2/2 3/3\n";
    }
    obj += "usemtl nowhere\nf 1/1 2/2 3/3\n";
    files.write("m.mtl", mtl);
    const std::string model = files.write("m.obj", obj);
    for (uint64_t budget : {uint64_t{64} << 20, uint64_t{64 * 64 * 3 + 40 * 24 * 3 + 900}}) {
        const Outcome expected = open(model, 1, budget);
        ASSERT_EQ(expected.result.load.status, LoadStatus::Complete);
        ASSERT_GE(expected.result.notes.size(), 5u) << "the crash, the refusals and the missing material are noted";
        for (unsigned threads : {2u, 3u, 8u})
            expectSame(open(model, threads, budget), expected,
                       std::to_string(threads) + " threads, budget " + std::to_string(budget));
    }
}

TEST(TexturesAtOnce, AStopWhileTheyDecodeEndsTheLoad) {
    SKIP_WHERE_FORK_IS_UNSAFE();
    TempFiles files;
    std::string mtl, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int k = 0; k < 6; ++k) {
        const std::string name = k % 2 ? "hang" + std::to_string(k) + ".png" : "t" + std::to_string(20 + k) + "x20.png";
        files.write(name, pngHead(200, 200));
        mtl += "newmtl m" + std::to_string(k) + "\nmap_Kd " + name + "\n";
        obj += "usemtl m" + std::to_string(k) + "\nf 1 2 3\n";
    }
    files.write("m.mtl", mtl);
    ModelLooks looks;
    OpenRequest request{files.write("m.obj", obj), {}, false, patternDecode, &looks};
    request.textureLimits.decodeThreads = 3;
    request.textureLimits.decodeTime = 60s;
    const auto start = std::chrono::steady_clock::now();
    const ImportResult result = openModel(request, [&](uint64_t) { return std::chrono::steady_clock::now() - start > 300ms; });
    EXPECT_EQ(result.load.status, LoadStatus::Cancelled);
    EXPECT_TRUE(scene.faces.empty());
}
