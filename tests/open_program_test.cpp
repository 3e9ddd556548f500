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
    // SDL fails to start its video when SDL_VIDEODRIVER names a driver it does not have, so a
    // snapshot that opened a window or needed SDL's video part would fail here even on a desktop.
    options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", "no-such-driver"}};
    // A program that hangs, for instance waiting for a window to close, is limited to thirty
    // seconds.
    return runTool(options, milliseconds{30000});
}

// Counts line feeds, so a message without a final one counts as no line. Expecting exactly 1
// therefore also checks that the message is ended properly.
size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

struct Golden {
    std::string model;
    std::vector<std::string> camera;
    std::string frame; // in tests/golden/
    // The exact standard output, line feed included.
    std::string summary;
};

// The PNG at `out` holds tests/golden/FRAME.png's pixels; when it does not,
// it is kept in golden-actual/ beside the test for a look.
void expectGolden(const std::string& out, const std::string& frame, size_t width, size_t height) {
    const std::string expected = readPngPixels(std::string(SOFTVIEW_SOURCE_DIR) + "/tests/golden/" + frame + ".png");
    // Three bytes per pixel, so a 256 by 256 frame has 196,608. A golden file that is missing or
    // of another size ends the check here, before it can be reported as a drawing difference. The
    // assertion leaves only this function, and the calling test goes on to its next model.
    ASSERT_EQ(expected.size(), width * height * 3) << frame;
    if (readPngPixels(out) == expected) return;
    const std::string failures = std::filesystem::current_path().string() + "/golden-actual";
    std::filesystem::create_directories(failures);
    // Without overwrite_existing, copy_file throws when the name is taken, so a second failing run
    // would stop here instead of replacing the older picture.
    std::filesystem::copy_file(out, failures + "/" + frame + ".png", std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << frame << " differs; the frame drawn is in " << failures;
}

} // namespace

TEST(OpenProgram, RealWorldModelsMatchTheirGoldenFrames) {
    // The frame names carry the camera, with p for the decimal point and m for minus:
    // "m0p5_0p3_3p5" is yaw -0.5, pitch 0.3, distance 3.5. A changed camera needs a new golden
    // frame under a new name.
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
        // No --size is given, so the 256 by 256 expected below is also a check of the default size
        // of an exact frame.
        args.insert(args.end(), {"--exact", "--snapshot", out, g.model});
        const ToolResult run = runOpen(args);
        // Without a successful run there may be no picture to read, so the test stops and shows
        // what the program complained of.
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
            // Each thread count writes its own file, such as "picture_crate_160x120-3.png", so a
            // run that wrote nothing cannot pass on the picture of the run before.
            const std::string out = files.path(g.frame + "-" + threads + ".png");
            std::vector<std::string> args = g.camera;
            // For the empty string the option is left out altogether, as "--threads" with an empty
            // value would be another call.
            if (!threads.empty()) args.insert(args.end(), {"--threads", threads});
            args.insert(args.end(), {"--size", "160x120", "--snapshot", out, g.model});
            const ToolResult run = runOpen(args);
            ASSERT_EQ(run.exitCode(), 0) << g.frame << ": " << run.errors;
            EXPECT_EQ(run.output, g.summary) << g.frame;
            // All three runs are held against one golden picture, so the way the work is shared
            // among threads must not change a single pixel.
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
    // The textured counts are what this test is after: three of the house's four materials must
    // have found and decoded their pictures. The rocket has no materials and shows that this is no
    // cause for a warning.
    const Case cases[] = {
        {fixture("open/house/house.obj"), "Loaded 78 verts, 38 tris, 4 materials (3 textured)\n"},
        {fixture("open/crate/crate.obj"), "Loaded 24 verts, 12 tris, 1 materials (1 textured)\n"},
        {fixture("open/rocket/rocket.obj"), "Loaded 48 verts, 22 tris, 0 materials (0 textured)\n"},
    };
    TempFiles files;
    for (const Case& c : cases) {
        const ToolResult run = runOpen({"--snapshot", files.path("out.ppm"), c.model});
        EXPECT_EQ(run.exitCode(), 0) << c.model;
        // Nothing on standard error means that no material file or texture was reported
        // unreadable. The exit code alone would not show that, since a missing texture still ends
        // in 0.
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
    // The header is fixed at 15 bytes, and all that follows is the pixels, three bytes each from
    // the top left.
    const std::string header = "P6\n256 256\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    // Compared inside EXPECT_TRUE, so a difference is reported as such and not as two dumps of
    // 196,608 binary bytes.
    EXPECT_TRUE(ppm.substr(header.size()) == readPngPixels(files.path("a.png")));
}

TEST(OpenProgram, HelpPrintsTheUsageAndExitsZero) {
    const ToolResult run = runOpen({"--help"});
    EXPECT_EQ(run.exitCode(), 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The tests below use the same form for error lines whose end is not fixed.
    EXPECT_EQ(run.output.rfind("usage: softview-open ", 0), 0u) << run.output;
    EXPECT_EQ(run.errors, "");
}

TEST(OpenProgram, BadUsageIsOneLineOnStandardErrorAndExitCode2) {
    TempFiles files;
    const std::string model = fixture("real-mtl/cube.obj"), out = files.path("out.png");
    // One model and one texture are the most names a call may give, so three are refused, and so
    // is none. "2x" and "5m" check that a number must be read to its end, and a lone "--scale" or
    // "--snapshot" that an option at the end still needs its value. A snapshot named .bmp is
    // refused for its ending. Thread counts of 0 and 257 are both out of range.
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
        // Joins the arguments so that a failure shows which call it was; the loop has no other
        // name for it.
        for (const std::string& a : call) shown += a + " ";
        EXPECT_EQ(run.exitCode(), 2) << shown;
        EXPECT_EQ(lines(run.errors), 1u) << shown << "\n" << run.errors;
        EXPECT_EQ(run.errors.rfind("softview-open: ", 0), 0u) << shown;
        EXPECT_EQ(run.output, "") << shown;
    }
    // Several of the calls name this valid path next to one bad option. A wrong call has to be
    // refused before anything is written.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OpenProgram, AModelThatCannotBeShownIsOneLineNamingItAndExitCode1) {
    TempFiles files;
    const std::string out = files.path("out.png");
    // The second text stops inside its bracket because only the start of the line is compared. The
    // folder can be opened but not read, so its message carries the system's read error, while the
    // files without faces give the same message without one.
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
        // The program's name, the model's path and the reason have to come in this order. The line
        // may go on after the reason.
        EXPECT_EQ(run.errors.rfind("softview-open: " + model + ": " + reason, 0), 0u) << run.errors;
        EXPECT_EQ(run.output, "") << model;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OpenProgram, AnUnreadableTextureIsOneWarningAndTheModelIsShaded) {
    TempFiles files;
    const std::string out = files.path("out.png"), texture = files.write("texture.png", "not an image");
    // The texture is the second name after the options, and it takes the place of the cube's own
    // materials.
    const ToolResult run = runOpen({"--exact", "--snapshot", out, fixture("real-mtl/cube.obj"), texture});
    EXPECT_EQ(run.exitCode(), 0) << run.errors;
    EXPECT_EQ(lines(run.errors), 1u) << run.errors;
    EXPECT_EQ(run.errors.rfind("softview-open: warning: cannot read texture " + texture, 0), 0u) << run.errors;
    // One material, the given texture, although the cube's own material file gives three. It still
    // counts when its picture cannot be read, but as not textured.
    EXPECT_EQ(run.output, "Loaded 8 verts, 12 tris, 1 materials (0 textured)\n");
    const std::string frame = readPngPixels(out);
    ASSERT_EQ(frame.size(), size_t(256 * 256 * 3));
    EXPECT_NE(frame.find_first_not_of('\0'), std::string::npos); // shaded, not black
}

TEST(OpenProgram, MaterialFilesAndMaterialsThatAreMissingAreWarnings) {
    TempFiles files;
    // The folders in this path do not exist, so writing the snapshot has to fail after the model
    // has been read.
    const std::string out = files.path("no/such/folder/out.png");
    const ToolResult run = runOpen({"--snapshot", out, fixture("real-mtl/mtllib-multiple-files-issue-112.obj")});
    // The frame cannot be written there, but the model was read and named its problems first.
    EXPECT_EQ(run.exitCode(), 1);
    // Two material files, one texture and the snapshot that could not be written make four lines.
    EXPECT_EQ(lines(run.errors), 4u) << run.errors;
    // Looked for anywhere in the text, since these warnings share standard error with other lines.
    EXPECT_NE(run.errors.find("warning: cannot read material file " + fixture("real-mtl/invalid-file-aaa.mtl")),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("warning: cannot read texture " + fixture("real-mtl/tmp.png")), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("softview-open: cannot write " + out), std::string::npos) << run.errors;
}

namespace {

struct Pixel {
    uint8_t r = 0, g = 0, b = 0;
};

// Where a frame drawn on black holds the model, and the colour at its top and bottom.
struct Coverage {
    // The start values lie outside any frame, so the first drawn pixel replaces all four through
    // min and max. A right edge still at -1 afterwards means that nothing was drawn.
    int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    Pixel topColour, bottomColour;
};

Coverage coverageOf(const std::string& pixels, int32_t width, int32_t height) {
    Coverage c;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Rows follow one another from the top with three bytes per pixel and no padding: in a
            // frame 160 wide, x = 2 in row 1 starts at byte 486.
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
            const Pixel p{uint8_t(pixels[at]), uint8_t(pixels[at + 1]), uint8_t(pixels[at + 2])};
            // Black is taken for the background, so the frame must have been drawn with a black
            // one, and a model's own black pixels are not seen either.
            if (p.r == 0 && p.g == 0 && p.b == 0) continue;
            // This has to stand before c.top is updated below. Rows come from the top, so the test
            // holds once, at the leftmost drawn pixel of the highest row. The bottom colour is
            // simply overwritten each time and ends as the rightmost drawn pixel of the lowest
            // row.
            if (y < c.top) c.topColour = p;
            c.bottomColour = p;
            c.left = std::min(c.left, x), c.right = std::max(c.right, x);
            c.top = std::min(c.top, y), c.bottom = std::max(c.bottom, y);
        }
    return c;
}

// Pixels drawn in row y.
int32_t widthOfRow(const std::string& pixels, int32_t width, int32_t y) {
    int32_t drawn = 0;
    // The length 3 is given for the zero bytes because a plain C string would end at the first of
    // them. Gaps inside the model are not counted, so this is the number of drawn pixels and not
    // the distance between the edges.
    for (int32_t x = 0; x < width; ++x) drawn += pixels.compare((size_t(y) * size_t(width) + size_t(x)) * 3, 3, "\0\0\0", 3) != 0;
    return drawn;
}

} // namespace

TEST(OpenProgram, StlPlyAndGltfModelsStandUprightCentredAndColoured) {
    struct Case {
        std::string model;
        std::vector<std::string> options;
        std::string summary;
        bool upright;  // a rocket: much taller than wide
        bool redNose;  // vertex colours: red at the top, blue at the bottom
        // Left empty unless a row sets it, and compared with all of standard error, so the other
        // models must load without a word.
        std::string warnings = {};
    };
    const std::string house = fixture("gltf/house.glb");
    // The same rocket comes in several forms that must look alike: the one with z upwards needs
    // --up to say so, and the two coloured PLY files must give equal counts. For the house,
    // redNose stands for its red roof over blue walls, which fails if a node's transform is lost.
    const Case cases[] = {
        {fixture("formats/rocket.stl"), {}, "Loaded 13 verts, 22 tris, 0 materials (0 textured)\n", true, false},
        {fixture("formats/rocket-zup-ascii.stl"), {"--up", "+z"}, "Loaded 13 verts, 22 tris, 0 materials (0 textured)\n",
         true, false},
        {fixture("formats/rocket-colour.ply"), {}, "Loaded 48 verts, 22 tris, 0 materials (0 textured)\n", true, true},
        {fixture("formats/rocket-colour-be.ply"), {}, "Loaded 48 verts, 22 tris, 0 materials (0 textured)\n", true, true},
        {fixture("formats/crate.ply"), {}, "Loaded 24 verts, 12 tris, 1 materials (1 textured)\n", false, false},
        {fixture("gltf/BoxTextured.gltf"), {}, "Loaded 24 verts, 12 tris, 1 materials (1 textured)\n", false, false},
        // A red roof over light blue walls: the roof's node lifts it there.
        {house, {}, "Loaded 29 verts, 18 tris, 2 materials (1 textured)\n", false, true,
         "softview-open: warning: " + house + ": its skins are ignored\nsoftview-open: warning: " + house +
             ": its animations are ignored\nsoftview-open: warning: " + house + ": its cameras are ignored\n"},
    };
    TempFiles files;
    for (const Case& c : cases) {
        const std::string out = files.path("out.png");
        std::vector<std::string> args = c.options;
        // The black background is what coverageOf and widthOfRow rely on to tell the model from
        // what is behind it.
        args.insert(args.end(), {"--size", "160x120", "--background", "000000", "--snapshot", out, c.model});
        const ToolResult run = runOpen(args);
        ASSERT_EQ(run.exitCode(), 0) << c.model << ": " << run.errors;
        EXPECT_EQ(run.errors, c.warnings) << c.model;
        EXPECT_EQ(run.output, c.summary) << c.model;
        const std::string pixels = readPngPixels(out);
        // Both helpers index the pixels without checking, so a frame of the wrong size has to stop
        // the test here.
        ASSERT_EQ(pixels.size(), size_t(160 * 120 * 3)) << c.model;
        const Coverage seen = coverageOf(pixels, 160, 120);
        ASSERT_GE(seen.right, 0) << c.model << ": nothing drawn";
        // The middle of the covered area must be within 8 pixels of the frame's middle, (80, 60).
        EXPECT_NEAR((seen.left + seen.right) / 2.0, 80.0, 8.0) << c.model;
        EXPECT_NEAR((seen.top + seen.bottom) / 2.0, 60.0, 8.0) << c.model;
        if (c.upright) {
            // A rocket lying on its side would be wider than tall and fail here. One standing on
            // its nose passes this, and is caught by the comparison of rows below.
            EXPECT_GT(seen.bottom - seen.top, 3 * (seen.right - seen.left)) << c.model;
            // The rows compared lie a tenth of the height in from each end, away from the
            // outermost pixels. With the model in rows 10 to 110 they are rows 20 and 100, and the
            // upper one must have fewer drawn pixels.
            const int32_t tenth = (seen.bottom - seen.top) / 10;
            EXPECT_LT(widthOfRow(pixels, 160, seen.top + tenth), widthOfRow(pixels, 160, seen.bottom - tenth))
                << c.model << ": the nose is not at the top";
        }
        if (c.redNose) {
            EXPECT_GT(seen.topColour.r, seen.topColour.b) << c.model;
            EXPECT_GT(seen.bottomColour.b, seen.bottomColour.r) << c.model;
        }
    }
}

TEST(OpenProgram, DamagedStlAndPlyFilesAreNamedWithWhatIsWrong) {
    TempFiles files;
    const std::string out = files.path("out.png");
    const std::string rocket = readWholeFile(fixture("formats/rocket.stl"));
    // After its 84-byte header a binary STL has 50 bytes for each triangle. The 22 triangles take
    // 1100 bytes, and 70 fewer leave 1030, which is 20 whole triangles and part of another.
    const std::string cut = files.write("cut.stl", rocket.substr(0, rocket.size() - 70));
    const std::string bad = files.write("bad.ply", "ply\nformat binary_middle_endian 1.0\nend_header\n");
    const std::string empty = files.write("empty.stl", "");

    const ToolResult shown = runOpen({"--snapshot", out, cut});
    // A file cut short is still shown as far as it goes, so this is a warning and not a failure.
    EXPECT_EQ(shown.exitCode(), 0) << shown.errors;
    EXPECT_EQ(shown.errors, "softview-open: warning: " + cut +
                                ": the header counts 22 triangles, the file's size holds 20 triangles; what came before "
                                "is shown\n");
    // Only the start is fixed, because the counts depend on which triangles were left.
    EXPECT_EQ(shown.output.rfind("Loaded ", 0), 0u);

    // A complete little model whose only fault is the picture: its "TextureFile" comment names a
    // file that is not there. The vertices have s and t, so the triangle would be textured if
    // gone.png could be read.
    const std::string lost = files.write("lost.ply", "ply\nformat ascii 1.0\ncomment TextureFile gone.png\n"
                                                     "element vertex 3\nproperty float x\nproperty float y\n"
                                                     "property float z\nproperty float s\nproperty float t\n"
                                                     "element face 1\nproperty list uchar int vertex_indices\n"
                                                     "end_header\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n");
    const ToolResult shaded = runOpen({"--snapshot", out, lost});
    EXPECT_EQ(shaded.exitCode(), 0) << shaded.errors;
    // The picture's name is taken relative to the PLY file's folder, not the folder the program
    // was started in.
    EXPECT_EQ(shaded.errors.rfind("softview-open: warning: cannot read texture " + files.path("gone.png"), 0), 0u)
        << shaded.errors;
    EXPECT_EQ(lines(shaded.errors), 1u) << shaded.errors;
    EXPECT_EQ(shaded.output, "Loaded 3 verts, 1 tris, 1 materials (0 textured)\n");

    // Nothing can be drawn from either file, so both end with exit code 1. Each message names the
    // format it was read as and the exact reason.
    const std::pair<std::string, std::string> failures[] = {
        {bad, "cannot be read as PLY: unknown format \"binary_middle_endian\""},
        {empty, "cannot be read as STL: shorter than a binary STL's 84-byte header"},
    };
    for (const auto& [model, reason] : failures) {
        const ToolResult run = runOpen({"--snapshot", out, model});
        EXPECT_EQ(run.exitCode(), 1) << model;
        EXPECT_EQ(run.errors, "softview-open: " + model + ": " + reason + "\n");
        EXPECT_EQ(run.output, "");
    }
}

// The signpost in every format Assimp reads for us: the yellow board (its
// "F" in blue, stem on the left) above the brown post, which it shows only
// when the nodes' transforms and the file's up axis are applied and the
// texture coordinates are the ones the material names.
TEST(OpenProgram, ModelsReadByAssimpStandUprightTexturedAndUnmirrored) {
    TempFiles files;
    for (const char* name : {"signpost.dae", "signpost.3ds", "signpost.fbx", "signpost.assbin"}) {
        const std::string model = fixture(std::string("formats/") + name), out = files.path("out.png");
        const ToolResult run = runOpen({"--size", "160x120", "--background", "000000", "--snapshot", out, model});
        ASSERT_EQ(run.exitCode(), 0) << name << ": " << run.errors;
        EXPECT_EQ(run.errors, "") << name;
        // The counts are the same for all four formats, so a part lost or doubled by one of them
        // shows up here before the picture is looked at.
        EXPECT_EQ(run.output, "Loaded 12 verts, 14 tris, 2 materials (1 textured)\n") << name;
        const std::string pixels = readPngPixels(out);
        ASSERT_EQ(pixels.size(), size_t(160 * 120 * 3)) << name;
        const Coverage seen = coverageOf(pixels, 160, 120);
        EXPECT_NEAR((seen.left + seen.right) / 2.0, 80.0, 8.0) << name;
        EXPECT_NEAR((seen.top + seen.bottom) / 2.0, 60.0, 8.0) << name;
        // Yellow is strong in red and green and weak in blue, so green more than twice blue tells
        // it from the blue of the letter and from grey shading.
        EXPECT_GT(seen.topColour.g, 2 * seen.topColour.b) << name << ": the board's yellow is not on top";
        EXPECT_GT(seen.bottomColour.r, seen.bottomColour.b) << name << ": the post's brown is not below";
        // The F's blue: its stem leaves more of it left of the middle than right.
        int64_t left = 0, right = 0;
        // Counts the letter's pixels in each half of the frame. A mirrored board would keep its
        // colours and its outline, so only the side on which the stem lies gives it away.
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x) {
                const size_t at = (size_t(y) * 160 + size_t(x)) * 3;
                // A pixel counts as blue when its blue is more than twice its red. The black
                // background gives 0 > 0 and drops out. The conditional picks one of the two
                // counters itself, so the += adds to that one. Splitting at column 80 works
                // because the model was found centred there above.
                if (uint8_t(pixels[at + 2]) > 2 * uint8_t(pixels[at])) (x < 80 ? left : right) += 1;
            }
        // Checked apart from the side, so that a board without its picture is not reported as
        // mirrored only.
        EXPECT_GT(left + right, 100) << name << ": no texture";
        EXPECT_GT(left, right) << name << ": mirrored";
    }
    const std::string house = fixture("formats/house.off"), out = files.path("out.png");
    const ToolResult run = runOpen({"--size", "160x120", "--background", "000000", "--snapshot", out, house});
    ASSERT_EQ(run.exitCode(), 0) << run.errors;
    EXPECT_EQ(run.output, "Loaded 10 verts, 16 tris, 1 materials (0 textured)\n"); // Assimp's default material
    const std::string pixels = readPngPixels(out);
    const Coverage seen = coverageOf(pixels, 160, 120);
    // As for the rocket, a row near the top must be narrower than one near the bottom, which a
    // house upside down or on its side would not give.
    const int32_t tenth = (seen.bottom - seen.top) / 10;
    EXPECT_LT(widthOfRow(pixels, 160, seen.top + tenth), widthOfRow(pixels, 160, seen.bottom - tenth)) << "the roof is not on top";
}

TEST(OpenProgram, FilesAssimpRefusesAreOneLineNamingTheFormat) {
    TempFiles files;
    const std::string out = files.path("out.png");
    const std::string dae = readWholeFile(fixture("formats/signpost.dae"));
    const struct {
        std::string model;
        // Only the start is compared, since the rest of the line comes with the reason and is not
        // fixed here.
        std::string start; // of the line after the file's name
    } cases[] = {
        {files.write("half.dae", dae.substr(0, dae.size() / 2)), "cannot be read as COLLADA: "},
        {files.write("noise.fbx", "Kaydara FBX Binary  \x01\x02\x03 not really"), "cannot be read as FBX: "},
        {files.write("empty.3ds", ""), "cannot be read as 3DS: "},
        {files.write("short.off", "OFF\n"), "cannot be read as OFF: "},
        {files.write("noise.lwo", "FORM but not much else"), "cannot be read as LWO: "},
    };
    for (const auto& c : cases) {
        const ToolResult run = runOpen({"--snapshot", out, c.model});
        EXPECT_EQ(run.exitCode(), 1) << c.model;
        EXPECT_EQ(run.errors.rfind("softview-open: " + c.model + ": " + c.start, 0), 0u) << run.errors;
        // Whatever reason is given for the refusal, it must not spread over several lines.
        EXPECT_EQ(lines(run.errors), 1u) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}
