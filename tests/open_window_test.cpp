// softview-open's window in a real X server. At scale 1 the window shows,
// pixel for pixel, the frame --snapshot writes; S saves that frame as
// MODEL-1.png, then MODEL-2.png; Esc ends the program with status 0. A
// dropped file, pushed as SDL's drop event into the window code running in
// this process, opens the second model at the starting camera.

#include "app/open_viewer.h"
#include "app/picture_controls.h"
#include "render/viewer.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/x_session.h"
#include "tests/support/png_frames.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <thread>

// SDL's X11 backend leaves a D-Bus connection behind at exit, which
// LeakSanitizer would report for this test program.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

constexpr milliseconds kPatience{15000};

const std::string kFixtures = SOFTVIEW_SOURCE_DIR "/tests/fixtures";
const std::string kCrate = kFixtures + "/open/crate/crate.obj";    // one material, a BMP texture
const std::string kCube = kFixtures + "/real-mtl/cube.obj";        // Kd colours only

class OpenWindow : public XServerTest {
protected:
    // The frame --snapshot draws for `model` at the starting camera.
    std::optional<Image> snapshotOf(const std::string& model) {
        const std::filesystem::path out = scratch.path / ("expected-" + std::filesystem::path(model).stem().string() + ".ppm");
        SpawnOptions options;
        options.argv = {SOFTVIEW_OPEN_BINARY, "--exact", "--snapshot", out.string(), model};
        const ToolResult result = runTool(options, kPatience);
        EXPECT_TRUE(result.succeeded()) << describeStatus(result.status) << "\n" << result.errors;
        return parsePpm(readWholeFile(out.string()));
    }
};

TEST_F(OpenWindow, ShowsTheSnapshotFrameSavesItWithSAndEndsWithEscape) {
    const std::optional<Image> expected = snapshotOf(kCrate);
    ASSERT_TRUE(expected);

    SpawnOptions options;
    options.argv = {SOFTVIEW_OPEN_BINARY, "--exact", "--scale", "1", kCrate};
    options.workingDirectory = scratch.path.string();
    options.environment = {
        {"DISPLAY", xServer.display()}, {"SDL_VIDEODRIVER", std::nullopt}, {"ASAN_OPTIONS", withoutLeakCheck()}};
    ChildProcess program(options);
    ASSERT_TRUE(program.started()) << program.spawnError();
    const std::string loaded = "Loaded 24 verts, 12 tris, 1 materials (1 textured)\n";
    program.pump(Clock::now() + kPatience, loaded.size());
    ASSERT_EQ(program.output(), loaded) << excerpt(program.errors());

    std::string error;
    const std::optional<std::string> window = xServer.findWindow("^softview .* crate\\.obj$", error);
    ASSERT_TRUE(window) << error;
    xServer.expectWindowShows(*window, *expected, "open_window_test-start");

    // Two presses, two files: the first name is never written over.
    for (const char* name : {"crate-1.png", "crate-2.png"}) {
        ASSERT_TRUE(xServer.run({"xdotool", "key", "--window", *window, "s"}).succeeded());
        const std::string said = loaded + (name == std::string("crate-1.png") ? "" : "crate-1.png\n") + name + "\n";
        program.pump(Clock::now() + kPatience, said.size());
        ASSERT_EQ(program.output(), said) << excerpt(program.errors());
        EXPECT_EQ(readPngPixels((scratch.path / name).string()), expected->pixels) << name;
    }

    // Only the press: the window may be gone before a release could reach it,
    // and xdotool then fails although the key did its work.
    ASSERT_TRUE(xServer.run({"xdotool", "keydown", "--window", *window, "Escape"}).succeeded());
    EXPECT_EQ(describeStatus(program.wait(Clock::now() + kPatience)), "exited with 0") << excerpt(program.errors());
}

TEST_F(OpenWindow, ADroppedFileOpensAtTheStartingCamera) {
    const std::optional<Image> expected = snapshotOf(kCube);
    ASSERT_TRUE(expected);

    // The window code runs in this process, on the test's own X server.
    ASSERT_EQ(setenv("DISPLAY", xServer.display().c_str(), 1), 0);
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    OpenWindowOptions options;
    options.modelPath = kCrate;
    options.exact = true;
    options.scale = 1;
    OpenViewer viewer;
    std::string error;
    ASSERT_TRUE(createOpenViewer(viewer, options, error)) << error;
    ASSERT_EQ(openInViewer(viewer, kCrate), OpenOutcome::Shown);
    camera.yaw = 2.0f; // wherever the user left it

    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = SDL_strdup(kCube.c_str());
    ASSERT_EQ(SDL_PushEvent(&drop), 1);
    FrameLoopHooks hooks;
    hooks.onEvent = [&](const SDL_Event& event, bool& running) {
        const bool taken = handleOpenEvent(viewer, event, running);
        if (event.type == SDL_DROPFILE) {
            // Once the drop is handled: the frame that shows it is still
            // drawn, then the loop ends. (Sooner, it would abandon the load.)
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        return taken;
    };
    hooks.present = [&] { presentScaled(viewer); };
    runFrameLoop(viewer.renderer, viewer.texture, hooks);

    EXPECT_EQ(std::string(SDL_GetWindowTitle(viewer.window)), "softview \xE2\x80\x94 cube.obj");
    EXPECT_EQ(viewer.options.modelPath, kCube);
    const std::optional<std::string> window = xServer.findWindow("cube\\.obj$", error);
    ASSERT_TRUE(window) << error;
    xServer.expectWindowShows(*window, *expected, "open_window_test-drop");

    destroyOpenViewer(viewer);
    SDL_Quit();
}

TEST_F(OpenWindow, DroppedModelsOfEveryFormatOpenAndOtherFilesAreRefused) {
    ASSERT_EQ(setenv("DISPLAY", xServer.display().c_str(), 1), 0);
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    OpenWindowOptions options;
    options.modelPath = kCrate;
    OpenViewer viewer;
    std::string error;
    ASSERT_TRUE(createOpenViewer(viewer, options, error)) << error;
    ASSERT_EQ(openInViewer(viewer, kCrate), OpenOutcome::Shown);
    auto dropFile = [&](const std::string& path) {
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup(path.c_str());
        bool running = true;
        EXPECT_TRUE(handleOpenEvent(viewer, drop, running)) << path;
        EXPECT_TRUE(running) << path;
    };
    for (const std::string name : {"formats/rocket.stl", "formats/rocket-colour.ply", "gltf/house.glb",
                                   "gltf/BoxTextured.gltf", "formats/signpost.fbx", "formats/signpost.dae",
                                   "formats/signpost.3ds", "formats/house.off", "formats/signpost.assbin"}) {
        const std::string path = kFixtures + "/" + name;
        dropFile(path);
        EXPECT_EQ(viewer.options.modelPath, path);
        const std::string title = SDL_GetWindowTitle(viewer.window);
        EXPECT_EQ(title.substr(title.size() - (name.size() - name.find('/') - 1)), name.substr(name.find('/') + 1));
    }
    const std::string shown = viewer.options.modelPath;
    TempFiles files;
    dropFile(files.write("notes.txt", "solid looking\n"));
    EXPECT_EQ(viewer.options.modelPath, shown); // refused by its name, the model before it stays
    dropFile(files.write("broken.ply", "ply\nformat ascii 9.0\nend_header\n"));
    EXPECT_EQ(viewer.options.modelPath, shown); // cannot be read: the model before it stays
    dropFile(files.write("broken.lwo", "not LightWave at all"));
    EXPECT_EQ(viewer.options.modelPath, shown); // refused by Assimp in its child: the model before it stays

    destroyOpenViewer(viewer);
    SDL_Quit();
}

TEST(PictureControls, SizesAndCameraStepsAsTheWindowUsesThem) {
    // The default window: the largest 4:3 within two thirds of the display, at least 640 × 480.
    struct SizeCase {
        int displayWidth, displayHeight, width, height;
    };
    for (const SizeCase& c : {SizeCase{1920, 1080, 960, 720}, SizeCase{1024, 768, 680, 510},
                              SizeCase{800, 600, 640, 480}, SizeCase{3840, 1200, 1064, 798}}) {
        const WindowSize size = defaultPictureSize(c.displayWidth, c.displayHeight);
        EXPECT_EQ(size.width, c.width) << c.displayWidth << "x" << c.displayHeight;
        EXPECT_EQ(size.height, c.height) << c.displayWidth << "x" << c.displayHeight;
    }
    EXPECT_EQ(mostScale(1024, 768), 3);
    EXPECT_EQ(mostScale(100, 100), 1);

    // Crossing the same share of the window turns as far at any size.
    PictureCamera small, large;
    turnByDrag(small, 10, -5, 256);
    turnByDrag(large, 20, -10, 512);
    EXPECT_FLOAT_EQ(small.yaw, 0.1f);
    EXPECT_FLOAT_EQ(small.pitch, -0.05f);
    EXPECT_FLOAT_EQ(large.yaw, small.yaw);
    EXPECT_FLOAT_EQ(large.pitch, small.pitch);

    // The wheel: × 0.9 a notch away from the user, ÷ 0.9 towards, never nearer than R/100.
    PictureCamera zoom;
    zoomByWheel(zoom, 1, 1.5f);
    EXPECT_FLOAT_EQ(zoom.distance, 3.0f * 0.9f);
    zoomByWheel(zoom, -2, 1.5f);
    EXPECT_FLOAT_EQ(zoom.distance, 3.0f * 0.9f / 0.9f / 0.9f);
    zoomByWheel(zoom, 100, 1.5f);
    EXPECT_FLOAT_EQ(zoom.distance, 0.015f);
    HeldKeys nearer;
    nearer.nearer = true;
    applyHeldKeys(zoom, nearer, 1.5f);
    EXPECT_FLOAT_EQ(zoom.distance, 0.015f);
}

} // namespace

// A load that never ends, from a FIFO that nobody writes to: Ctrl+C
// abandons it and ends the program at once, without a window ever drawn.
TEST(OpenWindowLoad, AQuitSignalAbandonsTheLoadAndEnds) {
    ScratchDirectory scratch;
    const std::filesystem::path fifo = scratch.path / "endless.obj";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SpawnOptions options;
    options.argv = {SOFTVIEW_OPEN_BINARY, fifo.string()};
    options.environment = {{"SDL_VIDEODRIVER", "dummy"}};
    ChildProcess program(options);
    ASSERT_TRUE(program.started()) << program.spawnError();
    std::this_thread::sleep_for(milliseconds(700));
    ASSERT_TRUE(program.running()) << excerpt(program.errors());
    const auto sent = Clock::now();
    program.signal(SIGINT);
    EXPECT_EQ(describeStatus(program.wait(sent + kPatience)), "exited with 0");
    EXPECT_LT(Clock::now() - sent, milliseconds(1000));
    program.pump(Clock::now());
    EXPECT_EQ(program.output(), "");
    EXPECT_NE(program.errors().find("endless.obj: the load was abandoned"), std::string::npos)
        << excerpt(program.errors());
}
