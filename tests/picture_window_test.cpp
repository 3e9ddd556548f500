// softview-open's picture window in a real X server: it draws at its own
// size, again at the new size when resized (never a scaled copy), S saves
// the frame at that size, and a pan keeps what is under the cursor there.

#include "tests/e2e/harness.h"
#include "tests/e2e/x_session.h"
#include "tests/support/png_frames.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

constexpr milliseconds kPatience{15000};
const std::string kCube = SOFTVIEW_SOURCE_DIR "/tests/fixtures/real-mtl/cube.obj";

class PictureWindow : public XServerTest {
protected:
    std::optional<Image> snapshotOf(const std::string& model, const std::string& size,
                                    const std::vector<std::string>& more = {}) {
        const std::filesystem::path out = scratch.path / ("expected-" + size + ".ppm");
        SpawnOptions options;
        options.argv = {SOFTVIEW_OPEN_BINARY, "--size", size, "--snapshot", out.string()};
        options.argv.insert(options.argv.end(), more.begin(), more.end());
        options.argv.push_back(model);
        const ToolResult result = runTool(options, kPatience);
        EXPECT_TRUE(result.succeeded()) << describeStatus(result.status) << "\n" << result.errors;
        return parsePpm(readWholeFile(out.string()));
    }

    SpawnOptions windowOptions(std::vector<std::string> arguments) {
        SpawnOptions options;
        options.argv = {SOFTVIEW_OPEN_BINARY};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.workingDirectory = scratch.path.string();
        options.environment = {
            {"DISPLAY", xServer.display()}, {"SDL_VIDEODRIVER", std::nullopt}, {"ASAN_OPTIONS", withoutLeakCheck()}};
        return options;
    }
};

TEST_F(PictureWindow, DrawsAtItsOwnSizeAgainWhenResizedAndSavesThatSize) {
    const std::optional<Image> start = snapshotOf(kCube, "320x240"), resized = snapshotOf(kCube, "200x150");
    ASSERT_TRUE(start && resized);

    ChildProcess program(windowOptions({"--size", "320x240", kCube}));
    ASSERT_TRUE(program.started()) << program.spawnError();
    const std::string loaded = "Loaded 8 verts, 12 tris, 3 materials (0 textured)\n";
    program.pump(Clock::now() + kPatience, loaded.size());
    ASSERT_EQ(program.output(), loaded) << excerpt(program.errors());
    std::string error;
    const std::optional<std::string> window = xServer.findWindow("^softview .* cube\\.obj$", error);
    ASSERT_TRUE(window) << error;
    xServer.expectWindowShows(*window, *start, "picture_window_test-start");

    ASSERT_TRUE(xServer.run({"xdotool", "windowsize", *window, "200", "150"}).succeeded());
    xServer.expectWindowShows(*window, *resized, "picture_window_test-resized");

    ASSERT_TRUE(xServer.run({"xdotool", "key", "--window", *window, "s"}).succeeded());
    program.pump(Clock::now() + kPatience, loaded.size() + std::string("cube-1.png\n").size());
    ASSERT_EQ(program.output(), loaded + "cube-1.png\n") << excerpt(program.errors());
    EXPECT_EQ(readPngPixels((scratch.path / "cube-1.png").string()), resized->pixels);

    // Only the press: the window is gone before a release could reach it.
    ASSERT_TRUE(xServer.run({"xdotool", "keydown", "--window", *window, "Escape"}).succeeded());
    EXPECT_EQ(describeStatus(program.wait(Clock::now() + kPatience)), "exited with 0") << excerpt(program.errors());
}

// The middle of the pixels that are not black.
std::pair<double, double> centreOfModel(const Image& image) {
    double sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const char* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            sumX += x + 0.5, sumY += y + 0.5, ++count;
        }
    return count ? std::pair{sumX / count, sumY / count} : std::pair{-1.0, -1.0};
}

TEST_F(PictureWindow, APanKeepsThePointUnderTheCursorUnderIt) {
    // A square whose centre is the model's centre, so it lies at the depth
    // the pan is measured at; black around it.
    const std::string square = (scratch.path / "square.obj").string();
    std::ofstream(square) << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n";
    ChildProcess program(windowOptions({"--size", "320x240", "--background", "000000", square}));
    ASSERT_TRUE(program.started()) << program.spawnError();
    std::string error;
    const std::optional<std::string> window = xServer.findWindow("square\\.obj$", error);
    ASSERT_TRUE(window) << error;
    const std::optional<Image> start = snapshotOf(square, "320x240", {"--background", "000000"});
    ASSERT_TRUE(start);
    xServer.expectWindowShows(*window, *start, "picture_window_test-pan-start");
    const auto [x0, y0] = centreOfModel(*start);
    EXPECT_NEAR(x0, 160, 0.5);
    EXPECT_NEAR(y0, 120, 0.5);

    // From the square's centre, with the right button, 60 right and 40 down.
    ASSERT_TRUE(xServer.run({"xdotool", "mousemove", "--window", *window, "160", "120"}).succeeded());
    ASSERT_TRUE(xServer.run({"xdotool", "mousedown", "3"}).succeeded());
    ASSERT_TRUE(xServer.run({"xdotool", "mousemove", "--window", *window, "220", "160"}).succeeded());
    ASSERT_TRUE(xServer.run({"xdotool", "mouseup", "3"}).succeeded());
    std::optional<Image> moved;
    for (auto until = Clock::now() + kPatience; Clock::now() < until;) {
        moved = xServer.capture(*window);
        if (moved && moved->pixels != start->pixels) break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(moved);
    std::this_thread::sleep_for(milliseconds(300)); // the last frame of the drag
    moved = xServer.capture(*window);
    ASSERT_TRUE(moved);
    const auto [x1, y1] = centreOfModel(*moved);
    EXPECT_NEAR(x1, 220, 1.0);
    EXPECT_NEAR(y1, 160, 1.0);
    program.signal(SIGTERM);
    EXPECT_EQ(describeStatus(program.wait(Clock::now() + kPatience)), "exited with 0") << excerpt(program.errors());
}

TEST_F(PictureWindow, AQuitSignalStopsAFrameThatTakesSeconds) {
    // 20,000 quads stacked from far to near, each nearer than the last, so
    // every one is drawn and shaded over much of the frame.
    const std::string stack = (scratch.path / "stack.obj").string();
    {
        std::ofstream obj(stack);
        for (int k = 0; k < 20000; ++k) {
            const double z = 0.1 - k * 0.000005;
            obj << "v -10 -10 " << z << "\nv 10 -10 " << z << "\nv 10 10 " << z << "\nv -10 10 " << z
                << "\nf -4 -3 -2 -1\n";
        }
    }
    ChildProcess program(windowOptions({"--size", "320x240", stack}));
    ASSERT_TRUE(program.started()) << program.spawnError();
    const std::string loaded = "Loaded 80000 verts, 40000 tris, 0 materials (0 textured)\n";
    program.pump(Clock::now() + kPatience, loaded.size());
    ASSERT_EQ(program.output(), loaded) << excerpt(program.errors());
    std::this_thread::sleep_for(milliseconds(300)); // well into the first frame
    const auto asked = Clock::now();
    program.signal(SIGTERM);
    EXPECT_EQ(describeStatus(program.wait(asked + kPatience)), "exited with 0") << excerpt(program.errors());
    EXPECT_LT(Clock::now() - asked, milliseconds(500));
}

} // namespace
