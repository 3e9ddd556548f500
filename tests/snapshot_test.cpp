// The snapshot tool end to end: golden frames of the catalogue models, and
// its handling of bad calls.

#include "tests/e2e/harness.h"
#include "tests/support/png_frames.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kTool = SOFTVIEW_SNAPSHOT_TOOL;
// The exact bytes expected before the pixels of a PPM frame.
const std::string kFrameHeader = "P6\n256 256\n255\n";

struct SnapshotRun {
    int exitCode = -1; // -1 unless the tool exited normally within the time allowed
    std::string out, err;
};

// Puts the tool's path before args and allows 30 seconds. A crash or a timeout leaves exitCode at
// -1, which matches none of the codes the tests expect.
SnapshotRun runSnapshot(const std::vector<std::string>& args) {
    SpawnOptions options;
    options.argv = {kTool};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    ToolResult result = runTool(options, milliseconds{30000});
    SnapshotRun run{-1, result.output, result.errors};
    if (result.status && WIFEXITED(*result.status)) run.exitCode = WEXITSTATUS(*result.status);
    return run;
}

// The view is kept as text because it is passed unchanged on the command line. The fixture name
// serves the frame written, the golden PNG and the copy saved on a mismatch.
struct Golden {
    const char* mesh;
    const char* texture;
    const char* yaw;
    const char* pitch;
    const char* distance;
    const char* fixture;
};

// Three models, each in the same four views. In a fixture name p stands for the decimal point and
// m for minus, so 2p4_m0p5_3p5 is yaw 2.4, pitch -0.5, distance 3.5. A new row needs a PNG of its
// name in tests/golden.
const Golden kGoldens[] = {
    {"tavikprisme.obj", "texture.ppm", "0", "0", "5", "tavikprisme_0_0_5"},
    {"tavikprisme.obj", "texture.ppm", "0.6", "0.4", "5", "tavikprisme_0p6_0p4_5"},
    {"tavikprisme.obj", "texture.ppm", "2.4", "-0.5", "3.5", "tavikprisme_2p4_m0p5_3p5"},
    {"tavikprisme.obj", "texture.ppm", "-1.3", "0.9", "8", "tavikprisme_m1p3_0p9_8"},
    {"pyramid.obj", "texture.ppm", "0", "0", "5", "pyramid_0_0_5"},
    {"pyramid.obj", "texture.ppm", "0.6", "0.4", "5", "pyramid_0p6_0p4_5"},
    {"pyramid.obj", "texture.ppm", "2.4", "-0.5", "3.5", "pyramid_2p4_m0p5_3p5"},
    {"pyramid.obj", "texture.ppm", "-1.3", "0.9", "8", "pyramid_m1p3_0p9_8"},
    {"Grass_Block.obj", "texturegrass.ppm", "0", "0", "5", "Grass_Block_0_0_5"},
    {"Grass_Block.obj", "texturegrass.ppm", "0.6", "0.4", "5", "Grass_Block_0p6_0p4_5"},
    {"Grass_Block.obj", "texturegrass.ppm", "2.4", "-0.5", "3.5", "Grass_Block_2p4_m0p5_3p5"},
    {"Grass_Block.obj", "texturegrass.ppm", "-1.3", "0.9", "8", "Grass_Block_m1p3_0p9_8"},
};

} // namespace

TEST(Snapshot, CatalogueModelsMatchTheirGoldenFrames) {
    TempFiles files;
    const std::string failures = std::filesystem::current_path().string() + "/golden-actual";
    for (const Golden& g : kGoldens) {
        std::string out = files.path(std::string(g.fixture) + ".ppm");
        SnapshotRun run = runSnapshot({assetPath(g.mesh), assetPath(g.texture), g.yaw, g.pitch, g.distance, out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the line open.
        EXPECT_EQ(run.out.rfind("Loaded ", 0), 0u) << run.out;

        std::string frame = readWholeFile(out);
        // Must come before the substr below, which throws if the frame is shorter than the header.
        ASSERT_EQ(frame.substr(0, kFrameHeader.size()), kFrameHeader);
        std::string actual = frame.substr(kFrameHeader.size());
        std::string expected =
            readPngPixels(std::string(SOFTVIEW_SOURCE_DIR) + "/tests/golden/" + g.fixture + ".png");
        // Tells a golden file of the wrong size apart from a frame that was drawn differently.
        ASSERT_EQ(expected.size(), size_t(256 * 256 * 3)) << g.fixture;
        // The comparison is exact, byte for byte. A difference is recorded without leaving the
        // loop, so one run reports the differing frames of several models, whereas a failed ASSERT
        // above ends the test.
        if (actual != expected) {
            std::filesystem::create_directories(failures);
            writePngFrame(failures + "/" + g.fixture + ".png", actual);
            ADD_FAILURE() << g.fixture << " differs; the frame drawn is in " << failures;
        }
    }
}

TEST(Snapshot, RepeatedDrawingWritesTheSameFrameAsPng) {
    TempFiles files;
    std::string once = files.path("once.png"), many = files.path("many.png");
    const std::string mesh = assetPath("pyramid.obj"), texture = assetPath("texture.ppm");
    ASSERT_EQ(runSnapshot({mesh, texture, "0.6", "0.4", "5", once}).exitCode, 0);
    // Seven draws must end in the same picture as one, so nothing a draw leaves behind may show in
    // the next.
    ASSERT_EQ(runSnapshot({"--repeat", "7", mesh, texture, "0.6", "0.4", "5", many}).exitCode, 0);
    std::string a = readPngPixels(once), b = readPngPixels(many);
    // Without the size check two empty results would pass as equal.
    EXPECT_EQ(a.size(), size_t(256 * 256 * 3));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == readPngPixels(std::string(SOFTVIEW_SOURCE_DIR) + "/tests/golden/pyramid_0p6_0p4_5.png"));
}

TEST(Snapshot, BadCallsGiveOneLineOnStandardErrorAndExitCode2) {
    TempFiles files;
    const std::string mesh = assetPath("pyramid.obj"), texture = assetPath("texture.ppm");
    const std::string out = files.path("out.ppm");
    // A full call has six arguments after any option: mesh, texture, yaw, pitch, distance and
    // output. The rows break that by count, by numbers that are not wholly numeric ("0.4x", ""),
    // by outputs in a missing directory or with an unsupported extension, and by a repeat count
    // that is zero, not a number or absent.
    const std::vector<std::vector<std::string>> calls = {
        {},
        {mesh, texture, "0", "0", "5"},
        {mesh, texture, "0", "0", "5", out, "extra"},
        {mesh, texture, "left", "0", "5", out},
        {mesh, texture, "0", "0.4x", "5", out},
        {mesh, texture, "0", "0", "", out},
        {mesh, texture, "0", "0", "5", files.path("no/such/dir/out.ppm")},
        {mesh, texture, "0", "0", "5", files.path("no/such/dir/out.png")},
        {mesh, texture, "0", "0", "5", files.path("out.bmp")},
        {"--repeat", "0", mesh, texture, "0", "0", "5", out},
        {"--repeat", "x", mesh, texture, "0", "0", "5", out},
        {"--repeat"},
    };
    for (const std::vector<std::string>& call : calls) {
        SnapshotRun run = runSnapshot(call);
        std::string shown;
        for (const std::string& a : call) shown += a + " ";
        EXPECT_EQ(run.exitCode, 2) << shown;
        // Counting newlines checks that there is exactly one finished line, without fixing its
        // wording.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << "\n" << run.err;
    }
}

// Files that cannot be read are named on standard error; the frame is still
// drawn from what was read, as the viewer would show it. Running out of
// memory is no picture at all: exit code 1.
TEST(Snapshot, LoadProblemsAreNamedAndOutOfMemoryExitsWith1) {
    TempFiles files;
    const std::string mesh = assetPath("pyramid.obj");
    const std::string missing = files.path("missing.obj");
    SnapshotRun run = runSnapshot({missing, assetPath("texture.ppm"), "0", "0", "5", files.path("a.ppm")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "softview-snapshot: " + missing + ": No such file or directory\n");

    // An empty name gives the temporary directory itself as the texture: it can be opened, but
    // reading from it fails.
    run = runSnapshot({mesh, files.path(""), "0", "0", "5", files.path("b.ppm")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("read error: Is a directory"), std::string::npos) << run.err;

#if defined(__SANITIZE_ADDRESS__)
    // The skip leaves the test here, after the checks above have run.
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front and aborts on a failed allocation";
#endif
    if (!programInPath("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    // A texture header that asks for 192 MiB, under a 128 MiB address space.
    const std::string huge = files.write("huge.ppm", "P6\n8192 8192\n255\n");
    SpawnOptions options;
    // prlimit sets the limit and then becomes the tool, so the exit status is the tool's own. The
    // limit is 128 * 1024 * 1024 bytes, while the header asks for 8192 * 8192 * 3 = 201326592.
    // runSnapshot would put the tool first, hence the direct call.
    options.argv = {"prlimit", "--as=134217728", SOFTVIEW_SNAPSHOT_TOOL, mesh, huge, "0", "0", "5",
                    files.path("c.ppm")};
    const ToolResult limited = runTool(options, milliseconds(15000));
    // WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(limited.status && WIFEXITED(*limited.status)) << describeStatus(limited.status);
    EXPECT_EQ(WEXITSTATUS(*limited.status), 1) << limited.errors;
    EXPECT_EQ(limited.errors, "softview-snapshot: " + huge + ": out of memory; the load was abandoned\n");
    // A failed load must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(files.path("c.ppm")));
}
