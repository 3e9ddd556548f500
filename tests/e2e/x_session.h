// What the tests that drive a real window stand on: an Xvfb server of their
// own on a free display, the X tools run against it (xdotool as the user's
// hand, ImageMagick's import as the eye), and the captured images compared
// byte for byte.
#pragma once

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// 8-bit RGB, rows top first.
struct Image {
    int width = 0;
    int height = 0;
    std::string pixels;
};

// Binary PPM with 8-bit samples; comments allowed in the header.
std::optional<Image> parsePpm(const std::string& bytes);
void writePpm(const std::filesystem::path& path, const Image& image);
// Empty when equal; otherwise how many pixels differ and where the first is.
std::string differences(const Image& actual, const Image& expected);

// The first of Xvfb, xdotool and import that is not installed, if any.
std::optional<std::string> missingXTool();
// make test installs the X tools and sets SOFTVIEW_REQUIRE_X: there a
// missing one fails a test instead of skipping it.
bool xToolsRequired();

// In a sanitizer build, SDL's X11 backend leaves a D-Bus connection behind
// at exit, which LeakSanitizer reports (with a stack it cannot unwind through
// libdbus): ASAN_OPTIONS for a program started on the X server, without leak
// detection.
std::string withoutLeakCheck();

class XServer {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    // Starts Xvfb, which picks a free display and says which once it accepts
    // clients. Empty on success, otherwise what went wrong.
    std::string start();
    ~XServer(); // stops the server

    const std::string& display() const { return display_; }
    // Runs an X tool against this display to completion.
    ToolResult run(std::vector<std::string> argv) const;
    // The one window whose name matches `pattern`, waiting for it to appear.
    std::optional<std::string> findWindow(const std::string& pattern, std::string& error) const;
    std::optional<Image> capture(const std::string& window) const;

    // Frames arrive a little after the event that changed them, so the
    // window is captured until it matches, and then once more a moment later
    // to be sure the match was not a frame in passing. On failure both images
    // are left as LABEL-{actual,expected}.ppm in the working directory.
    void expectWindowShows(const std::string& window, const Image& expected, const std::string& label) const;

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

// A test with its own X server and a scratch directory. Skipped when an X
// tool is missing, or failed where they are required.
class XServerTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::optional<std::string> tool = missingXTool()) {
            if (xToolsRequired()) FAIL() << *tool << " is not installed";
            GTEST_SKIP() << *tool << " is not installed (make test installs xvfb, xdotool and imagemagick)";
        }
        ASSERT_FALSE(scratch.path.empty()) << "no scratch directory";
        const std::string error = xServer.start();
        ASSERT_TRUE(error.empty()) << error;
    }

    ScratchDirectory scratch;
    XServer xServer;
};
