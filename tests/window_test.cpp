// The viewer in a real X server: Xvfb, with xdotool as the user's hand and
// ImageMagick's import as the eye. The window must be 256 × 256 and centred,
// and what it shows must equal, pixel for pixel, what softview-snapshot
// draws for the same camera: at the start, after a mouse drag, after a wheel
// notch, and for the next model chosen after a quit request. Skipped when
// those programs are not installed, unless SOFTVIEW_REQUIRE_X is set.

#include "tests/e2e/harness.h"
#include "tests/e2e/x_session.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

const std::string kAssets = SOFTVIEW_SOURCE_DIR "/assets";

struct Model {
    const char* mesh;
    const char* texture;
    std::string loaded; // what the console says once it is loaded
};
const Model kPyramid{"pyramid.obj", "texture.ppm", "Loaded 5 verts, 6 tris\n"};
const Model kGrassBlock{"Grass_Block.obj", "texturegrass.ppm", "Loaded 8 verts, 12 tris\n"};

constexpr int kWindowSize = 256;
constexpr milliseconds kPatience{10000};

// The same float arithmetic as the viewer's event handling, so that the
// expected camera is the one the program reaches, to the last bit.
constexpr float kDragRate = 0.01f;
constexpr float kWheelRate = 0.3f;

// Enough digits to read back as the same float.
std::string floatText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

class ViewerWindow : public XServerTest {
protected:
    // The viewer first, then the server it draws on.
    void TearDown() override { viewer.reset(); }

    ToolResult x(std::vector<std::string> argv) { return xServer.run(std::move(argv)); }

    std::optional<Image> expectedFrame(const Model& model, float yaw, float pitch, float distance) {
        std::filesystem::path out = scratch.path / (std::string("expected-") + model.mesh + "-" + floatText(yaw) + "-" +
                                                    floatText(pitch) + "-" + floatText(distance) + ".ppm");
        SpawnOptions options;
        options.argv = {SOFTVIEW_SNAPSHOT_BINARY, kAssets + "/" + model.mesh, kAssets + "/" + model.texture,
                        floatText(yaw), floatText(pitch), floatText(distance), out.string()};
        ToolResult result = runTool(options, kPatience);
        EXPECT_TRUE(result.succeeded()) << describeStatus(result.status) << "\n" << result.errors;
        return parsePpm(readWholeFile(out.string()));
    }

    void expectWindowShows(const Image& expected, const std::string& label) {
        xServer.expectWindowShows(window, expected, "window_test-" + label);
    }

    // Waits for the viewer's console to show `text` after what it showed
    // before; false (with the difference reported) when it shows anything else.
    bool consoleAdds(const std::string& text) {
        transcript += text;
        viewer->pump(Clock::now() + kPatience, transcript.size());
        EXPECT_EQ(viewer->output(), transcript) << excerpt(viewer->errors());
        return viewer->output() == transcript;
    }

    std::string transcript; // everything the viewer should have written so far
    std::unique_ptr<ChildProcess> viewer; // declared after the server, so it ends first
    std::string window;
};

TEST_F(ViewerWindow, ShowsTheSnapshotFrameFollowsDragAndWheelAndResetsPerModel) {
    // The frames to see, each camera reached the way the viewer reaches it.
    float yaw = 0.0f, pitch = 0.0f, distance = 5.0f;
    std::optional<Image> atStart = expectedFrame(kPyramid, yaw, pitch, distance);
    const int dragPixels = 100;
    yaw += static_cast<float>(dragPixels) * kDragRate;
    std::optional<Image> afterDrag = expectedFrame(kPyramid, yaw, pitch, distance);
    distance -= static_cast<float>(-1) * kWheelRate; // one notch toward the user
    std::optional<Image> afterWheel = expectedFrame(kPyramid, yaw, pitch, distance);
    std::optional<Image> nextModel = expectedFrame(kGrassBlock, 0.0f, 0.0f, 5.0f);
    ASSERT_TRUE(atStart && afterDrag && afterWheel && nextModel) << "softview-snapshot wrote no usable image";
    ASSERT_EQ(distance, 5.3f);
    ASSERT_NE(atStart->pixels, afterDrag->pixels);
    ASSERT_NE(afterDrag->pixels, afterWheel->pixels);

    // The viewer finds its data files by relative path, so it runs in a
    // folder that holds the five of them and nothing else.
    const std::filesystem::path folder = scratch.path / "data";
    std::filesystem::create_directory(folder);
    for (const char* file : {"tavikprisme.obj", "pyramid.obj", "Grass_Block.obj", "texture.ppm", "texturegrass.ppm"})
        std::filesystem::copy_file(kAssets + "/" + file, folder / file);

    SpawnOptions options;
    options.argv = {SOFTVIEW_BINARY};
    options.workingDirectory = folder.string();
    options.environment = {
        {"DISPLAY", xServer.display()}, {"SDL_VIDEODRIVER", std::nullopt}, {"ASAN_OPTIONS", withoutLeakCheck()}};
    options.pipeInput = true;
    viewer = std::make_unique<ChildProcess>(options);
    ASSERT_TRUE(viewer->started()) << viewer->spawnError();
    ASSERT_TRUE(consoleAdds(kMenu));
    ASSERT_TRUE(viewer->write("2\n"));
    ASSERT_TRUE(consoleAdds(kPyramid.loaded));

    std::string error;
    std::optional<std::string> found = xServer.findWindow("^3D Renderer$", error);
    ASSERT_TRUE(found) << error;
    window = *found;

    // Without a window manager the window stays where SDL put it.
    ToolResult geometry = x({"xdotool", "getwindowgeometry", "--shell", window});
    ASSERT_TRUE(geometry.succeeded()) << geometry.errors;
    std::map<std::string, std::string> shape;
    std::istringstream lines(geometry.output);
    for (std::string line; std::getline(lines, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) shape[line.substr(0, eq)] = line.substr(eq + 1);
    const int left = (XServer::kWidth - kWindowSize) / 2, top = (XServer::kHeight - kWindowSize) / 2;
    EXPECT_EQ(shape["WIDTH"], std::to_string(kWindowSize));
    EXPECT_EQ(shape["HEIGHT"], std::to_string(kWindowSize));
    EXPECT_EQ(shape["X"], std::to_string(left));
    EXPECT_EQ(shape["Y"], std::to_string(top));

    expectWindowShows(*atStart, "start");

    // SDL places a press where the last motion event left the pointer, so
    // the pointer goes to the press point first; the drag itself is one
    // motion event.
    const int pressX = left + 78, pressY = top + 128;
    ToolResult drag = x({"xdotool", "mousemove", std::to_string(pressX), std::to_string(pressY), "mousedown", "1",
                         "mousemove", std::to_string(pressX + dragPixels), std::to_string(pressY), "mouseup", "1"});
    ASSERT_TRUE(drag.succeeded()) << drag.errors;
    expectWindowShows(*afterDrag, "drag");

    ToolResult wheel = x({"xdotool", "click", "5"}); // X button 5: a wheel notch toward the user
    ASSERT_TRUE(wheel.succeeded()) << wheel.errors;
    expectWindowShows(*afterWheel, "wheel");

    // A quit request goes back to the menu, and the next model starts from
    // the starting camera, not where the last one was left.
    viewer->signal(SIGINT);
    ASSERT_TRUE(consoleAdds(kMenu));
    ASSERT_TRUE(viewer->write("3\n"));
    ASSERT_TRUE(consoleAdds(kGrassBlock.loaded));
    expectWindowShows(*nextModel, "next-model");

    viewer->signal(SIGINT);
    ASSERT_TRUE(consoleAdds(kMenu));
    ASSERT_TRUE(viewer->write("4\n"));
    std::optional<int> status = viewer->wait(Clock::now() + kPatience);
    EXPECT_EQ(describeStatus(status), "exited with 0") << excerpt(viewer->errors());
    EXPECT_EQ(viewer->output(), transcript);
}

} // namespace
