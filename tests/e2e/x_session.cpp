/*
 * Runs a private Xvfb server as a child process and checks a window by capturing it and comparing
 * pixels. XServer::start must succeed first, since it sets the display string that each tool
 * receives as DISPLAY. findWindow then yields the window id that capture and expectWindowShows
 * take. Captured bytes pass from import's output through parsePpm into an Image, and differences
 * turns a mismatch into failure text.
 */
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

constexpr milliseconds kPatience{10000};
constexpr milliseconds kSettle{150}; // between the two captures that must both match

} // namespace

std::optional<Image> parsePpm(const std::string& bytes) {
    size_t at = 0;
    auto headerNumber = [&]() -> long {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            else
                ++at;
        }
        // Stays -1 when no digit follows, which the checks below refuse. Reading stops once the
        // value reaches 100000, so it is at most 999999 and width * height * 3 fits a 64-bit long.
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
    // A 2x1 image needs exactly 6 bytes here; a cut-off capture and trailing data are both
    // refused.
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
    // Pixels are counted row by row: with width 4, a difference at byte 18 is pixel 6, reported as
    // (2, 1).
    return std::to_string(differing) + " pixels differ, the first at (" + std::to_string(first % size_t(actual.width)) +
           ", " + std::to_string(first / size_t(actual.width)) + ")";
}

std::optional<std::string> missingXTool() {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!programInPath(tool)) return tool;
    return std::nullopt;
}

bool xToolsRequired() { return std::getenv("SOFTVIEW_REQUIRE_X") != nullptr; }

std::string withoutLeakCheck() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // Goes last because a later sanitizer setting overrides an earlier one, even an inherited
    // detect_leaks=1.
    return (inherited && *inherited ? std::string(inherited) + ":" : std::string()) + "detect_leaks=0";
}

std::string XServer::start() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
    // Above the three standard descriptors and 3 itself, where the child
    // gets it, so that moving it there cannot be a no-op.
    int handOver = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    close(ends[1]);
    if (handOver < 0) {
        close(ends[0]);
        return "no descriptor for Xvfb";
    }
    SpawnOptions options;
    options.argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten", "tcp"};
    options.handOver = handOver;
    server_ = std::make_unique<ChildProcess>(options);
    // With the parent's last copy of the write end closed, read returns 0 if Xvfb exits early, and
    // the loop below ends without waiting for the deadline.
    close(handOver);
    if (!server_->started()) {
        close(ends[0]);
        return server_->spawnError();
    }

    std::string number;
    Clock::time_point until = Clock::now() + kPatience;
    // The number may arrive in pieces, so bytes gather until the newline that completes it: 99 and
    // a newline give display :99.
    while (number.find('\n') == std::string::npos && Clock::now() < until) {
        pollfd ready{ends[0], POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char buffer[16];
        ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, size_t(n));
    }
    close(ends[0]);
    server_->pump(Clock::now()); // keep its messages for the failure below
    if (number.find('\n') == std::string::npos) return "Xvfb did not start:\n" + server_->errors();
    display_ = ":" + number.substr(0, number.find('\n'));
    return "";
}

XServer::~XServer() {
    if (server_ && server_->started()) {
        // SIGTERM lets the server shut down by itself and remove its socket and lock file. If it
        // is still running after three seconds, reset runs the ChildProcess destructor, which
        // kills and reaps it.
        server_->signal(SIGTERM);
        if (!server_->wait(Clock::now() + milliseconds(3000))) server_.reset();
    }
}

ToolResult XServer::run(std::vector<std::string> argv) const {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = {{"DISPLAY", display_}};
    return runTool(options, kPatience);
}

std::optional<std::string> XServer::findWindow(const std::string& pattern, std::string& error) const {
    // With --sync xdotool blocks until a window matches, so runTool's deadline is the limit; a
    // timeout leaves no status and is described as still running.
    ToolResult found = run({"xdotool", "search", "--sync", "--name", pattern});
    if (!found.succeeded()) {
        error = describeStatus(found.status) + "\n" + found.errors;
        return std::nullopt;
    }
    const std::string window = found.output.substr(0, found.output.find('\n'));
    // xdotool prints one id per line, so a second id makes this comparison fail and no arbitrary
    // match is returned.
    if (found.output != window + "\n") {
        error = "more than one window: " + found.output;
        return std::nullopt;
    }
    return window;
}

std::optional<Image> XServer::capture(const std::string& window) const {
    ToolResult result = run({"import", "-window", window, "-depth", "8", "ppm:-"});
    if (!result.succeeded()) return std::nullopt;
    // ChildProcess keeps one MiB of output: a 640x480 image has 921600 sample bytes and fits,
    // while a longer one is cut and parsePpm returns nullopt.
    return parsePpm(result.output);
}

void XServer::expectWindowShows(const std::string& window, const Image& expected, const std::string& label) const {
    std::optional<Image> last;
    Clock::time_point until = Clock::now() + kPatience;
    while (Clock::now() < until) {
        last = capture(window);
        if (last && differences(*last, expected).empty()) {
            std::this_thread::sleep_for(kSettle);
            last = capture(window);
            if (last && differences(*last, expected).empty()) return;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    // A confirmed match has already returned, so last is either empty or differs from expected.
    if (!last) {
        ADD_FAILURE() << label << ": the window could not be captured";
        return;
    }
    // Leave both images where a person can look at them.
    std::filesystem::path stem = std::filesystem::current_path() / label;
    writePpm(stem.string() + "-actual.ppm", *last);
    writePpm(stem.string() + "-expected.ppm", expected);
    ADD_FAILURE() << label << ": " << differences(*last, expected) << "; see " << stem.string()
                  << "-{actual,expected}.ppm";
}
