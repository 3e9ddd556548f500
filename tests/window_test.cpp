// The viewer in a real X server: Xvfb, with xdotool as the user's hand and
// ImageMagick's import as the eye. The window must be 256 × 256 and centred,
// and what it shows must equal, pixel for pixel, what softview-snapshot
// draws for the same camera: at the start, after a mouse drag, after a wheel
// notch, and for the next model chosen after a quit request. Skipped when
// those programs are not installed, unless SOFTVIEW_REQUIRE_X is set.

#include "tests/e2e/harness.h"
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

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kWindowSize = 256;
constexpr milliseconds kPatience{10000};
constexpr milliseconds kSettle{150}; // between the two captures that must both match

// The same float arithmetic as the viewer's event handling, so that the
// expected camera is the one the program reaches, to the last bit.
constexpr float kDragRate = 0.01f;
constexpr float kWheelRate = 0.3f;

// 8-bit RGB, rows top first.
struct Image {
    int width = 0;
    int height = 0;
    std::string pixels;
};

// Binary PPM with 8-bit samples; comments allowed in the header.
std::optional<Image> parsePpm(const std::string& bytes) {
    size_t at = 0;
    auto headerNumber = [&]() -> long {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            else
                ++at;
        }
        long value = -1;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && value < 100000)
            value = (value < 0 ? 0 : value * 10) + (bytes[at++] - '0');
        return value;
    };
    if (bytes.compare(0, 2, "P6") != 0) return std::nullopt;
    at = 2;
    long width = headerNumber(), height = headerNumber(), maxValue = headerNumber();
    if (width <= 0 || height <= 0 || maxValue != 255 || at >= bytes.size()) return std::nullopt;
    ++at; // the single whitespace byte before the samples
    if (bytes.size() - at != size_t(width * height * 3)) return std::nullopt;
    return Image{int(width), int(height), bytes.substr(at)};
}

void writePpm(const std::filesystem::path& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n" << image.pixels;
}

std::string differences(const Image& actual, const Image& expected) {
    if (actual.width != expected.width || actual.height != expected.height)
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    size_t differing = 0, first = SIZE_MAX;
    for (size_t k = 0; k < expected.pixels.size(); k += 3)
        if (actual.pixels.compare(k, 3, expected.pixels, k, 3) != 0) {
            ++differing;
            first = std::min(first, k / 3);
        }
    if (differing == 0) return "";
    return std::to_string(differing) + " pixels differ, the first at (" + std::to_string(first % size_t(actual.width)) +
           ", " + std::to_string(first / size_t(actual.width)) + ")";
}

// In a sanitizer build, SDL's X11 backend leaves a D-Bus connection behind
// at exit, which LeakSanitizer reports (with a stack it cannot unwind through
// libdbus). Leaks in the viewer's own code are still caught by the console
// tests, which run the same menu, loading and drawing without X.
std::string withoutLeakCheck() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return (inherited && *inherited ? std::string(inherited) + ":" : std::string()) + "detect_leaks=0";
}

// Enough digits to read back as the same float.
std::string floatText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

class ViewerWindow : public testing::Test {
protected:
    void SetUp() override {
        // make test installs them and sets SOFTVIEW_REQUIRE_X, so there a
        // missing program fails the test instead of skipping it.
        const bool required = std::getenv("SOFTVIEW_REQUIRE_X") != nullptr;
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (programInPath(tool)) continue;
            if (required) FAIL() << tool << " is not installed";
            GTEST_SKIP() << tool << " is not installed (make test installs xvfb, xdotool and imagemagick)";
        }
        ASSERT_FALSE(scratch.path.empty()) << "no scratch directory";
        startXServer();
    }

    // Xvfb chooses a free display itself and writes its number to the
    // descriptor it was given once it accepts clients.
    void startXServer() {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // Above the three standard descriptors and 3 itself, where the child
        // gets it, so that moving it there cannot be a no-op.
        int handOver = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
        close(ends[1]);
        ASSERT_GE(handOver, 0);
        SpawnOptions options;
        options.argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp"};
        options.handOver = handOver;
        xServer = std::make_unique<ChildProcess>(options);
        close(handOver);
        ASSERT_TRUE(xServer->started()) << xServer->spawnError();

        std::string number;
        Clock::time_point until = Clock::now() + kPatience;
        while (number.find('\n') == std::string::npos && Clock::now() < until) {
            pollfd ready{ends[0], POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            char buffer[16];
            ssize_t n = read(ends[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, size_t(n));
        }
        close(ends[0]);
        xServer->pump(Clock::now()); // keep its messages for the failure below
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start:\n" << xServer->errors();
        display = ":" + number.substr(0, number.find('\n'));
    }

    void TearDown() override {
        // The viewer first, then the server it draws on.
        if (viewer) viewer.reset();
        if (xServer && xServer->started()) {
            xServer->signal(SIGTERM);
            if (!xServer->wait(Clock::now() + milliseconds(3000))) xServer.reset();
        }
    }

    ToolResult x(std::vector<std::string> argv) {
        SpawnOptions options;
        options.argv = std::move(argv);
        options.environment = {{"DISPLAY", display}};
        return runTool(options, kPatience);
    }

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

    std::optional<Image> capture() {
        ToolResult result = x({"import", "-window", window, "-depth", "8", "ppm:-"});
        if (!result.succeeded()) return std::nullopt;
        return parsePpm(result.output);
    }

    // Frames arrive a little after the event that changed them, so the window
    // is captured until it matches, and then once more a moment later to be
    // sure the match was not a frame in passing.
    void expectWindowShows(const Image& expected, const std::string& label) {
        std::optional<Image> last;
        Clock::time_point until = Clock::now() + kPatience;
        while (Clock::now() < until) {
            last = capture();
            if (last && differences(*last, expected).empty()) {
                std::this_thread::sleep_for(kSettle);
                last = capture();
                if (last && differences(*last, expected).empty()) return;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        if (!last) {
            ADD_FAILURE() << label << ": the window could not be captured";
            return;
        }
        // Leave both images where a person can look at them.
        std::filesystem::path stem = std::filesystem::current_path() / ("window_test-" + label);
        writePpm(stem.string() + "-actual.ppm", *last);
        writePpm(stem.string() + "-expected.ppm", expected);
        ADD_FAILURE() << label << ": " << differences(*last, expected) << "; see " << stem.string()
                      << "-{actual,expected}.ppm";
    }

    // Waits for the viewer's console to show `text` after what it showed
    // before; false (with the difference reported) when it shows anything else.
    bool consoleAdds(const std::string& text) {
        transcript += text;
        viewer->pump(Clock::now() + kPatience, transcript.size());
        EXPECT_EQ(viewer->output(), transcript) << excerpt(viewer->errors());
        return viewer->output() == transcript;
    }

    ScratchDirectory scratch;
    std::string transcript; // everything the viewer should have written so far
    std::unique_ptr<ChildProcess> xServer;
    std::unique_ptr<ChildProcess> viewer;
    std::string display;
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
        {"DISPLAY", display}, {"SDL_VIDEODRIVER", std::nullopt}, {"ASAN_OPTIONS", withoutLeakCheck()}};
    options.pipeInput = true;
    viewer = std::make_unique<ChildProcess>(options);
    ASSERT_TRUE(viewer->started()) << viewer->spawnError();
    ASSERT_TRUE(consoleAdds(kMenu));
    ASSERT_TRUE(viewer->write("2\n"));
    ASSERT_TRUE(consoleAdds(kPyramid.loaded));

    ToolResult found = x({"xdotool", "search", "--sync", "--name", "^3D Renderer$"});
    ASSERT_TRUE(found.succeeded()) << describeStatus(found.status) << "\n" << found.errors;
    window = found.output.substr(0, found.output.find('\n'));
    ASSERT_EQ(found.output, window + "\n") << "more than one window";

    // Without a window manager the window stays where SDL put it.
    ToolResult geometry = x({"xdotool", "getwindowgeometry", "--shell", window});
    ASSERT_TRUE(geometry.succeeded()) << geometry.errors;
    std::map<std::string, std::string> shape;
    std::istringstream lines(geometry.output);
    for (std::string line; std::getline(lines, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) shape[line.substr(0, eq)] = line.substr(eq + 1);
    const int left = (kScreenWidth - kWindowSize) / 2, top = (kScreenHeight - kWindowSize) / 2;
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
