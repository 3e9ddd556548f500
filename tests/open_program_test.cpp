// softview-open end to end, headless: golden frames of real-world models
// through --snapshot, what it prints, and its exit codes.

#include "tests/e2e/harness.h"
#include "tests/support/png_frames.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

const std::string kProgram = SOFTVIEW_OPEN_BINARY;

std::string fixture(const std::string& name) { return std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/" + name; }

// Without a display or a video driver, as the snapshot path must need neither.
ToolResult runOpen(const std::vector<std::string>& args) {
    SpawnOptions options;
    options.argv = {kProgram};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", "no-such-driver"}};
    return runTool(options, milliseconds{30000});
}

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

struct Golden {
    std::string model;
    std::vector<std::string> camera;
    std::string frame; // in tests/golden/
    std::string summary;
};

// The PNG at `out` holds tests/golden/FRAME.png's pixels; when it does not,
// it is kept in golden-actual/ beside the test for a look.
void expectGolden(const std::string& out, const std::string& frame, size_t width, size_t height) {
    const std::string expected = readPngPixels(std::string(SOFTVIEW_SOURCE_DIR) + "/tests/golden/" + frame + ".png");
    ASSERT_EQ(expected.size(), width * height * 3) << frame;
    if (readPngPixels(out) == expected) return;
    const std::string failures = std::filesystem::current_path().string() + "/golden-actual";
    std::filesystem::create_directories(failures);
    std::filesystem::copy_file(out, failures + "/" + frame + ".png", std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << frame << " differs; the frame drawn is in " << failures;
}

} // namespace

TEST(OpenProgram, RealWorldModelsMatchTheirGoldenFrames) {
    const Golden goldens[] = {
        {fixture("real-mtl/cube.obj"), {"--yaw", "0.6", "--pitch", "0.4"}, "open_cube_0p6_0p4_5",
         "Loaded 8 verts, 12 tris, 3 materials (0 textured)\n"},
        {fixture("real-obj/tinyobjloader_map-bump.obj"), {"--yaw", "-0.5", "--pitch", "0.3", "--distance", "3.5"},
         "open_map-bump_m0p5_0p3_3p5", "Loaded 218 verts, 400 tris, 2 materials (0 textured)\n"},
        {fixture("open/crate/crate.obj"), {"--yaw", "0.4", "--pitch", "0.3", "--distance", "4.5"},
         "open_crate_0p4_0p3_4p5", "Loaded 24 verts, 12 tris, 1 materials (1 textured)\n"},
    };
    TempFiles files;
    for (const Golden& g : goldens) {
        const std::string out = files.path(g.frame + ".png");
        std::vector<std::string> args = g.camera;
        args.insert(args.end(), {"--exact", "--snapshot", out, g.model});
        const ToolResult run = runOpen(args);
        ASSERT_EQ(run.exitCode(), 0) << g.frame << ": " << run.errors;
        EXPECT_EQ(run.output, g.summary) << g.frame;

        expectGolden(out, g.frame, 256, 256);
    }
}

TEST(OpenProgram, RealModelsMatchTheirGoldenPictures) {
    // The picture renderer at a small size: a Blender export lit through
    // its own normals, and a crate with a BMP texture (whose decoding, unlike
    // JPEG's, leaves no room for rounding).
    const Golden goldens[] = {
        {fixture("real-obj/tinyobjloader_map-bump.obj"), {"--yaw", "-0.5", "--pitch", "0.3"}, "picture_map-bump_160x120",
         "Loaded 218 verts, 400 tris, 2 materials (0 textured)\n"},
        {fixture("open/crate/crate.obj"), {"--yaw", "0.4", "--pitch", "0.3"}, "picture_crate_160x120",
         "Loaded 24 verts, 12 tris, 1 materials (1 textured)\n"},
    };
    TempFiles files;
    for (const Golden& g : goldens)
        for (const std::string threads : {"", "1", "3"}) { // "": one per core
            const std::string out = files.path(g.frame + "-" + threads + ".png");
            std::vector<std::string> args = g.camera;
            if (!threads.empty()) args.insert(args.end(), {"--threads", threads});
            args.insert(args.end(), {"--size", "160x120", "--snapshot", out, g.model});
            const ToolResult run = runOpen(args);
            ASSERT_EQ(run.exitCode(), 0) << g.frame << ": " << run.errors;
            EXPECT_EQ(run.output, g.summary) << g.frame;
            expectGolden(out, g.frame, 160, 120);
        }
}

TEST(OpenProgram, MaterialFilesAsExportersWriteThemGiveEveryTexture) {
    // JPEG and BMP textures through SDL2_image, a material file in a
    // subfolder naming its textures with backslashes, options and spaces.
    // Not compared with a golden frame: JPEG decoders may round differently.
    struct Case {
        std::string model, summary;
    };
    const Case cases[] = {
        {fixture("open/house/house.obj"), "Loaded 78 verts, 38 tris, 4 materials (3 textured)\n"},
        {fixture("open/crate/crate.obj"), "Loaded 24 verts, 12 tris, 1 materials (1 textured)\n"},
        {fixture("open/rocket/rocket.obj"), "Loaded 48 verts, 22 tris, 0 materials (0 textured)\n"},
    };
    TempFiles files;
    for (const Case& c : cases) {
        const ToolResult run = runOpen({"--snapshot", files.path("out.ppm"), c.model});
        EXPECT_EQ(run.exitCode(), 0) << c.model;
        EXPECT_EQ(run.errors, "") << c.model;
        EXPECT_EQ(run.output, c.summary) << c.model;
    }
}

TEST(OpenProgram, PpmAndPngSnapshotsHoldTheSameFrame) {
    TempFiles files;
    const std::string model = fixture("real-mtl/cube.obj");
    ASSERT_EQ(runOpen({"--exact", "--snapshot", files.path("a.png"), model}).exitCode(), 0);
    ASSERT_EQ(runOpen({"--exact", "--snapshot", files.path("a.ppm"), model}).exitCode(), 0);
    const std::string ppm = readWholeFile(files.path("a.ppm"));
    const std::string header = "P6\n256 256\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    EXPECT_TRUE(ppm.substr(header.size()) == readPngPixels(files.path("a.png")));
}

TEST(OpenProgram, HelpPrintsTheUsageAndExitsZero) {
    const ToolResult run = runOpen({"--help"});
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(run.output.rfind("usage: softview-open ", 0), 0u) << run.output;
    EXPECT_EQ(run.errors, "");
}

TEST(OpenProgram, BadUsageIsOneLineOnStandardErrorAndExitCode2) {
    TempFiles files;
    const std::string model = fixture("real-mtl/cube.obj"), out = files.path("out.png");
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"--as-is"},
        {model, model, model},
        {"--scale", "0", model},
        {"--scale", "2x", model},
        {"--scale", "-3", model},
        {"--scale"},
        {"--snapshot", files.path("out.bmp"), model},
        {"--snapshot"},
        {"--yaw", "left", "--snapshot", out, model},
        {"--pitch", "", "--snapshot", out, model},
        {"--distance", "5m", "--snapshot", out, model},
        {"--threads", "0", model},
        {"--threads", "257", model},
        {"--bogus", model},
        {"-x", model},
    };
    for (const std::vector<std::string>& call : calls) {
        const ToolResult run = runOpen(call);
        std::string shown;
        for (const std::string& a : call) shown += a + " ";
        EXPECT_EQ(run.exitCode(), 2) << shown;
        EXPECT_EQ(lines(run.errors), 1u) << shown << "\n" << run.errors;
        EXPECT_EQ(run.errors.rfind("softview-open: ", 0), 0u) << shown;
        EXPECT_EQ(run.output, "") << shown;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OpenProgram, AModelThatCannotBeShownIsOneLineNamingItAndExitCode1) {
    TempFiles files;
    const std::string out = files.path("out.png");
    const std::vector<std::pair<std::string, std::string>> models = {
        {files.path("nothing.obj"), "No such file or directory"},
        {files.path(""), "no face that can be drawn (read error: Is a directory"},
        {files.write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"), "no face that can be drawn"},
        {files.write("empty.obj", ""), "no face that can be drawn"},
    };
    for (const auto& [model, reason] : models) {
        const ToolResult run = runOpen({"--snapshot", out, model});
        EXPECT_EQ(run.exitCode(), 1) << model;
        EXPECT_EQ(lines(run.errors), 1u) << run.errors;
        EXPECT_EQ(run.errors.rfind("softview-open: " + model + ": " + reason, 0), 0u) << run.errors;
        EXPECT_EQ(run.output, "") << model;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OpenProgram, AnUnreadableTextureIsOneWarningAndTheModelIsShaded) {
    TempFiles files;
    const std::string out = files.path("out.png"), texture = files.write("texture.png", "not an image");
    const ToolResult run = runOpen({"--exact", "--snapshot", out, fixture("real-mtl/cube.obj"), texture});
    EXPECT_EQ(run.exitCode(), 0) << run.errors;
    EXPECT_EQ(lines(run.errors), 1u) << run.errors;
    EXPECT_EQ(run.errors.rfind("softview-open: warning: cannot read texture " + texture, 0), 0u) << run.errors;
    EXPECT_EQ(run.output, "Loaded 8 verts, 12 tris, 1 materials (0 textured)\n");
    const std::string frame = readPngPixels(out);
    ASSERT_EQ(frame.size(), size_t(256 * 256 * 3));
    EXPECT_NE(frame.find_first_not_of('\0'), std::string::npos); // shaded, not black
}

TEST(OpenProgram, MaterialFilesAndMaterialsThatAreMissingAreWarnings) {
    TempFiles files;
    const std::string out = files.path("no/such/folder/out.png");
    const ToolResult run = runOpen({"--snapshot", out, fixture("real-mtl/mtllib-multiple-files-issue-112.obj")});
    // The frame cannot be written there, but the model was read and named its problems first.
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_EQ(lines(run.errors), 4u) << run.errors;
    EXPECT_NE(run.errors.find("warning: cannot read material file " + fixture("real-mtl/invalid-file-aaa.mtl")),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("warning: cannot read texture " + fixture("real-mtl/tmp.png")), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("softview-open: cannot write " + out), std::string::npos) << run.errors;
}
