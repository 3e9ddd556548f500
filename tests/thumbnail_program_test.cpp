// softview-thumbnail end to end, as a file manager runs it: no display, no
// standard input. The picture fills the square over a transparent
// background at any size; whatever goes wrong (a file that cannot be read,
// an endless source, a budget passed) leaves OUTPUT as it was, with one
// line on standard error.

#include "scene/scene.h"
#include "tests/e2e/harness.h"
#include "tests/support/png_frames.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

const std::string kProgram = SOFTVIEW_THUMBNAIL_BINARY;
const std::string kPrefix = "softview-thumbnail: ";
const std::string kEarlier = "the thumbnail that was there before";

std::string fixture(const std::string& name) { return std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/" + name; }

// With a video driver that would fail without a display: the thumbnailer
// must never ask for one.
ToolResult runThumbnailer(const std::vector<std::string>& args, const std::string& program = kProgram,
                          const std::string& workingDirectory = {}) {
    SpawnOptions options;
    options.argv = {program};
    options.workingDirectory = workingDirectory;
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "x11"}};
    return runTool(options, milliseconds{60000});
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The opaque pixels' bounding box, in pixels.
struct Extent {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

Extent opaqueExtent(const RgbaImage& image) {
    Extent e;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.alphaAt(x, y) == 255) {
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
            }
    return e;
}

} // namespace

TEST(ThumbnailProgram, TheModelFillsTheSquareOverATransparentBackgroundAtEverySize) {
    // A textured crate seen from three quarters: its bounding sphere fills
    // the square, so the box itself spans most of it, centred.
    ScratchDirectory scratch;
    for (int side : {128, 1024}) {
        const std::string out = (scratch.path / ("crate-" + std::to_string(side) + ".png")).string();
        const ToolResult run = runThumbnailer({"-s", std::to_string(side), fixture("open/crate/crate.obj"), out});
        ASSERT_EQ(run.exitCode(), 0) << side << ": " << run.errors;
        EXPECT_EQ(run.output, "") << side;
        EXPECT_EQ(run.errors, "") << side;
        const RgbaImage image = readPngRgba(out);
        ASSERT_EQ(image.width, side);
        ASSERT_EQ(image.height, side);
        for (auto [x, y] : {std::pair{0, 0}, {side - 1, 0}, {0, side - 1}, {side - 1, side - 1}})
            EXPECT_EQ(image.alphaAt(x, y), 0) << side << " at " << x << "," << y;
        EXPECT_EQ(image.alphaAt(side / 2, side / 2), 255) << side;

        const Extent e = opaqueExtent(image);
        EXPECT_GT(e.right - e.left, side * 6 / 10) << side;
        EXPECT_GT(e.bottom - e.top, side * 6 / 10) << side;
        EXPECT_NEAR((e.left + e.right) / 2.0, side / 2.0, side * 0.08) << side;
        EXPECT_NEAR((e.top + e.bottom) / 2.0, side / 2.0, side * 0.08) << side;
        EXPECT_TRUE(e.left > 0 && e.top > 0 && e.right < side - 1 && e.bottom < side - 1) << side; // nothing cut off

        // Lit and textured: the opaque pixels hold many colours, not one shade.
        std::set<uint32_t> colours;
        for (size_t k = 0; k < image.rgba.size(); k += 4)
            if (uint8_t(image.rgba[k + 3]) == 255)
                colours.insert(uint32_t(uint8_t(image.rgba[k])) << 16 | uint32_t(uint8_t(image.rgba[k + 1])) << 8 |
                               uint8_t(image.rgba[k + 2]));
        EXPECT_GT(colours.size(), 50u) << side;
        // Written for sharing, as file managers expect of a thumbnail.
        struct stat info {};
        ASSERT_EQ(::stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
}

TEST(ThumbnailProgram, EveryFormatTheViewerReadsGivesAThumbnail) {
    // Through the same import: the readers of our own, and tinygltf and
    // Assimp in their child process.
    ScratchDirectory scratch;
    for (const char* model : {"formats/rocket.stl", "formats/rocket-zup-ascii.stl", "formats/crate.ply",
                              "formats/rocket-colour-be.ply", "gltf/house.glb", "gltf/BoxTextured.gltf",
                              "formats/signpost.dae", "formats/signpost.3ds", "formats/signpost.fbx",
                              "formats/signpost.assbin", "formats/house.off"}) {
        const std::string out = (scratch.path / "thumbnail.png").string();
        const ToolResult run = runThumbnailer({"-s", "128", fixture(model), out});
        ASSERT_EQ(run.exitCode(), 0) << model << ": " << run.errors;
        const RgbaImage image = readPngRgba(out);
        ASSERT_EQ(image.width, 128) << model;
        ASSERT_EQ(image.height, 128) << model;
        EXPECT_EQ(image.alphaAt(0, 0), 0) << model;
        const Extent e = opaqueExtent(image);
        // Fitted, not a speck (a Z-up file lies on its side: +y is taken as up).
        EXPECT_GT(std::max(e.bottom - e.top, e.right - e.left), 128 / 2) << model;
        EXPECT_NEAR((e.top + e.bottom) / 2.0, 64.0, 128 * 0.1) << model;
        EXPECT_NEAR((e.left + e.right) / 2.0, 64.0, 128 * 0.1) << model;
    }
}

TEST(ThumbnailProgram, AFileReadInRangesFitsTheDefaultBudgetOnAnyNumberOfCores) {
    // Every range being read stages its records in mappings of its own, and
    // every thread brings a stack and a malloc arena: read on one thread per
    // core, a 15-core machine ran past 1 GiB of address space on this file.
    ScratchDirectory scratch;
    const std::string model = (scratch.path / "grid.obj").string();
    {
        constexpr int kSide = 700; // 490,000 positions and 488,601 quads: about 24 MB
        std::string text;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 7) + "\n";
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                const int k = y * kSide + x + 1;
                text += "f " + std::to_string(k) + " " + std::to_string(k + 1) + " " + std::to_string(k + kSide + 1) +
                        " " + std::to_string(k + kSide) + "\n";
            }
        ASSERT_GE(text.size(), kObjRangesFromBytes);
        std::ofstream(model, std::ios::binary) << text;
    }
    const std::string out = (scratch.path / "thumbnail.png").string();
    const ToolResult run = runThumbnailer({"-s", "64", model, out});
    ASSERT_EQ(run.exitCode(), 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const RgbaImage image = readPngRgba(out);
    EXPECT_EQ(image.alphaAt(32, 32), 255);
}

TEST(ThumbnailProgram, OutputIsUntouchedWhenTheInputCannotBeDrawn) {
    ScratchDirectory scratch;
    const std::string fifo = (scratch.path / "silent.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(scratch.path / "a folder.obj");
    const std::string noFaces = (scratch.path / "points.obj").string();
    std::ofstream(noFaces) << "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        std::string reason; // the end of the line on standard error
        bool sanitizerCannot = false;
    };
    const Case cases[] = {
        {"missing", {}, (scratch.path / "missing.obj").string(), ": No such file or directory"},
        {"a directory", {}, (scratch.path / "a folder.obj").string(), "Is a directory; kept what came before it)"},
        {"no face", {}, noFaces, ": no face that can be drawn"},
        {"endless device", {"--timeout", "1"}, "/dev/zero", ": over the time budget of 1 s"},
        {"a FIFO no one writes to", {"--timeout", "1.5"}, fifo, ": over the time budget of 1500 ms"},
        {"over the memory budget", {"--max-memory", "8"}, fixture("open/house/house.obj"),
         ": over the memory budget of 8 MiB", true},
    };
    for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.sanitizerCannot) continue; // AddressSanitizer's shadow memory leaves no address-space limit
#endif
        const fs::path folder = scratch.path / "out";
        fs::create_directories(folder);
        const std::string out = (folder / "thumbnail.png").string();
        std::ofstream(out) << kEarlier;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.input, out});
        const auto start = Clock::now();
        const ToolResult run = runThumbnailer(args);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_EQ(run.exitCode(), 1) << c.name << ": " << describeStatus(run.status);
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.name << ": " << run.errors;
        EXPECT_EQ(run.errors.rfind(kPrefix + c.input + ": ", 0), 0u) << c.name << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.reason + "\n"), std::string::npos) << c.name << ": " << run.errors;
        EXPECT_EQ(readWholeFile(out), kEarlier) << c.name;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"thumbnail.png"}) << c.name;
        EXPECT_LT(took.count(), 8000) << c.name; // the time budgets are 1 and 1.5 s
        fs::remove_all(folder);
    }
}

TEST(ThumbnailProgram, TheTimeBudgetStopsAFifoThatNeverEnds) {
    // A writer that never stops, sending lines that hold nothing: the
    // memory stays flat, so only the time budget can end it.
    ScratchDirectory scratch;
    const std::string fifo = (scratch.path / "endless.obj").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SpawnOptions writer;
    writer.argv = {"/bin/sh", "-c", "yes '# nothing to draw here' > \"$0\"", fifo};
    writer.captureOutput = false;
    ChildProcess feeding(writer);
    ASSERT_TRUE(feeding.started()) << feeding.spawnError();

    const std::string out = (scratch.path / "thumbnail.png").string();
    const auto start = Clock::now();
    const ToolResult run = runThumbnailer({"--timeout", "1", fifo, out});
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(run.exitCode(), 1) << describeStatus(run.status);
    EXPECT_EQ(run.errors, kPrefix + fifo + ": over the time budget of 1 s\n");
    EXPECT_GE(took.count(), 1000);
    EXPECT_LT(took.count(), 4000);
    EXPECT_FALSE(fs::exists(out));
}

TEST(ThumbnailProgram, ABadCallIsOneLineAndStatusTwo) {
    ScratchDirectory scratch;
    const std::string out = (scratch.path / "thumbnail.png").string();
    const std::string model = fixture("open/crate/crate.obj");
    const std::vector<std::string> calls[] = {
        {},
        {model},
        {model, out, "third"},
        {"-s", "0", model, out},
        {"-s", "16385", model, out},
        {"--timeout", "0", model, out},
        {"--timeout", "soon", model, out},
        {"--max-memory", "0", model, out},
        {"--unknown", model, out},
        {model, out, "-s"},
    };
    for (const std::vector<std::string>& args : calls) {
        const ToolResult run = runThumbnailer(args);
        const std::string call = args.empty() ? "(nothing)" : args.front() + " …";
        EXPECT_EQ(run.exitCode(), 2) << call;
        EXPECT_EQ(run.errors.rfind(kPrefix, 0), 0u) << call << ": " << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << call;
        EXPECT_FALSE(fs::exists(out)) << call;
    }
    const ToolResult help = runThumbnailer({"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_EQ(help.output.rfind("usage: softview-thumbnail ", 0), 0u);
}

TEST(ThumbnailProgram, TheReadersModuleIsFoundBesideTheProgramOnlyAndItsLackIsOneLine) {
    // A copy of the program in a folder of its own, its module placed where
    // an installation or a build tree keeps it, or nowhere it is looked for.
    const fs::path module = SOFTVIEW_READERS_MODULE;
    const std::string fromBin = SOFTVIEW_READERS_FROM_BIN, inBuild = SOFTVIEW_READERS_IN_BUILD;
    const std::string model = fixture("gltf/house.glb");
    struct Case {
        const char* name;
        std::string place; // the module's, relative to the copy's folder; empty for none
        bool real;         // the module itself, or bytes that are none
        std::string reason; // empty when the thumbnail is drawn
    };
    const Case cases[] = {
        {"installed", fromBin, true, ""},
        {"in a build tree", inBuild, true, ""},
        {"missing", "", true, ": the reader for glTF failed (the readers' module is missing: neither "},
        {"broken", fromBin, false, ": the reader for glTF failed (the readers' module cannot be loaded: "},
    };
    for (const Case& c : cases) {
        ScratchDirectory scratch;
        const fs::path bin = scratch.path / "bin", work = scratch.path / "work";
        const std::string copy = (bin / "softview-thumbnail").string();
        fs::create_directories(bin);
        fs::create_directories(work);
        fs::copy_file(kProgram, copy);
        fs::permissions(copy, fs::perms::owner_all);
        if (!c.place.empty()) {
            const fs::path placed = (bin / c.place / module.filename()).lexically_normal();
            fs::create_directories(placed.parent_path());
            if (c.real) fs::copy_file(module, placed);
            else std::ofstream(placed) << "not a library";
        }
        // The working folder holds the module too, where a search of it would find it.
        fs::create_directories(work / inBuild);
        fs::copy_file(module, work / module.filename());
        fs::copy_file(module, work / inBuild / module.filename());
        const std::string out = (scratch.path / "thumbnail.png").string();
        const ToolResult run = runThumbnailer({"-s", "64", model, out}, copy, work.string());
        if (c.reason.empty()) {
            EXPECT_EQ(run.exitCode(), 0) << c.name << ": " << run.errors;
            EXPECT_EQ(run.errors, "") << c.name;
            EXPECT_EQ(readPngRgba(out).width, 64) << c.name;
            continue;
        }
        EXPECT_EQ(run.exitCode(), 1) << c.name << ": " << describeStatus(run.status);
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.name << ": " << run.errors;
        EXPECT_EQ(run.errors.rfind(kPrefix + model + c.reason, 0), 0u) << c.name << ": " << run.errors;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        // Models of the program's own formats need no module.
        const ToolResult obj = runThumbnailer({"-s", "64", fixture("open/crate/crate.obj"), out}, copy, work.string());
        EXPECT_EQ(obj.exitCode(), 0) << c.name << ": " << obj.errors;
    }
}
