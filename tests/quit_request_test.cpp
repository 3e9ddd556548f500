// A quit request (SIGINT) is heard in every state of the viewer, within half
// a second: at the menu, also while it discards an endless line; while a
// load waits on a FIFO with no writer, or reads one that is fed slowly or
// never ends; and during a frame that takes seconds. From a load or a frame
// it returns to the menu without showing anything more; at the menu it ends
// the program as "4" does. The real softview runs with SDL's dummy driver.

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// An unoptimised build under the sanitizers fills a full-screen triangle
// many times slower, and a frame is asked to stop only between batches of
// faces: in the long-frame case one batch alone can take about two seconds.
constexpr milliseconds kQuitWithin{6000};
#else
constexpr milliseconds kQuitWithin{500};
#endif
constexpr milliseconds kPatience{15000};
constexpr milliseconds kSettle{400}; // long enough for the program to be deep in the state under test

namespace fs = std::filesystem;

void copyAsset(const fs::path& to, const std::string& name) {
    fs::copy_file(fs::path(SOFTVIEW_SOURCE_DIR) / "assets" / name, to / name);
}

// A hundred thousand full-frame triangles, each nearer than the last, so
// every one of them is filled: a frame of several seconds.
void writeSlowFrameModel(const fs::path& path) {
    std::ostringstream obj;
    // Two far corners at view depth 1000, projected to (−10, 600) and (600, −10).
    obj << "v " << -138.0f / 200 * 1000 << ' ' << 472.0f / 200 * 1000 << " 995\n";
    obj << "v " << 472.0f / 200 * 1000 << ' ' << -138.0f / 200 * 1000 << " 995\n";
    // Each layer's own corner projects to (−10, −10), nearer every time.
    const int layers = 100000;
    for (int k = 0; k < layers; ++k) {
        const float depth = 900.0f - 0.008f * float(k);
        obj << "v " << -138.0f / 200 * depth << ' ' << -138.0f / 200 * depth << ' ' << depth - 5 << '\n';
    }
    obj << "vt 0.5 0.5\n";
    for (int k = 0; k < layers; ++k) obj << "f " << k + 3 << "/1 1/1 2/1\n";
    std::ofstream(path) << obj.str();
}

struct Viewer {
    explicit Viewer(const fs::path& directory, std::string inputFile = {}) {
        SpawnOptions options;
        options.argv = {SOFTVIEW_BINARY};
        options.workingDirectory = directory.string();
        options.environment = {{"SDL_VIDEODRIVER", "dummy"}};
        options.pipeInput = inputFile.empty();
        options.inputFile = std::move(inputFile);
        child.emplace(options);
    }

    // Waits until standard output holds `text` in all.
    ::testing::AssertionResult printed(const std::string& text) {
        child->pump(Clock::now() + kPatience, text.size());
        if (child->output() == text) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "standard output " << excerpt(child->output()) << "\nstandard error "
                                             << excerpt(child->errors());
    }

    // Sends SIGINT and measures how long until standard output holds
    // `text`, or, when `text` is empty, until the program has ended.
    milliseconds quitAndTime(const std::string& text) {
        const auto sent = Clock::now();
        child->signal(SIGINT);
        if (text.empty())
            child->wait(sent + kPatience);
        else
            child->pump(sent + kPatience, text.size());
        return std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
    }

    std::optional<ChildProcess> child;
};

std::string loaded(int verts, int tris) {
    return "Loaded " + std::to_string(verts) + " verts, " + std::to_string(tris) + " tris\n";
}

} // namespace

TEST(QuitRequest, AtTheMenuEndsTheProgram) {
    ScratchDirectory empty;
    {
        Viewer idle(empty.path);
        ASSERT_TRUE(idle.printed(kMenu));
        std::this_thread::sleep_for(kSettle);
        EXPECT_LE(idle.quitAndTime({}), kQuitWithin);
        EXPECT_EQ(describeStatus(idle.child->wait(Clock::now())), "exited with 0");
    }
    // Standard input that never has a line feed: the menu discards it forever.
    Viewer flooded(empty.path, "/dev/zero");
    ASSERT_TRUE(flooded.printed(kMenu));
    std::this_thread::sleep_for(kSettle);
    EXPECT_LE(flooded.quitAndTime({}), kQuitWithin);
    EXPECT_EQ(describeStatus(flooded.child->wait(Clock::now())), "exited with 0");
    EXPECT_EQ(flooded.child->output(), kMenu); // the menu is not shown again
}

TEST(QuitRequest, DuringALoadReturnsToTheMenuWithoutDrawing) {
    std::signal(SIGPIPE, SIG_IGN); // the feeder's last write meets a FIFO nobody reads
    enum class Source { FifoWithoutWriter, FifoFedSlowly, EndlessDevice };
    for (Source source : {Source::FifoWithoutWriter, Source::FifoFedSlowly, Source::EndlessDevice}) {
        SCOPED_TRACE(int(source));
        ScratchDirectory dir;
        copyAsset(dir.path, "texture.ppm");
        const fs::path mesh = dir.path / "pyramid.obj";
        std::thread feeder;
        if (source == Source::EndlessDevice) {
            fs::create_symlink("/dev/zero", mesh);
        } else {
            ASSERT_EQ(mkfifo(mesh.c_str(), 0600), 0);
        }
        std::atomic<bool> stopFeeding = false;
        if (source == Source::FifoFedSlowly) {
            feeder = std::thread([&] {
                const int fd = open(mesh.c_str(), O_WRONLY | O_CLOEXEC);
                while (fd >= 0 && !stopFeeding && write(fd, "v 0 0 0\n", 8) == 8)
                    std::this_thread::sleep_for(milliseconds(20));
                if (fd >= 0) close(fd);
            });
        }

        Viewer viewer(dir.path);
        ASSERT_TRUE(viewer.printed(kMenu));
        viewer.child->write("2\n");
        std::this_thread::sleep_for(kSettle);
        EXPECT_LE(viewer.quitAndTime(kMenu + kMenu), kQuitWithin);
        EXPECT_EQ(viewer.child->output(), kMenu + kMenu); // no "Loaded" line, nothing drawn
        EXPECT_NE(viewer.child->errors().find("softview: pyramid.obj: the load was abandoned on a quit request\n"),
                  std::string::npos)
            << excerpt(viewer.child->errors());
        viewer.child->write("4\n");
        EXPECT_EQ(describeStatus(viewer.child->wait(Clock::now() + kPatience)), "exited with 0");

        stopFeeding = true;
        if (feeder.joinable()) {
            // The viewer closed the FIFO, so the feeder's next write fails.
            feeder.join();
        }
    }
}

TEST(QuitRequest, DuringALongFrameReturnsToTheMenu) {
    ScratchDirectory dir;
    copyAsset(dir.path, "texture.ppm");
    writeSlowFrameModel(dir.path / "pyramid.obj");
    Viewer viewer(dir.path);
    ASSERT_TRUE(viewer.printed(kMenu));
    viewer.child->write("2\n");
    ASSERT_TRUE(viewer.printed(kMenu + loaded(100002, 100000)));
    std::this_thread::sleep_for(kSettle);
    EXPECT_LE(viewer.quitAndTime(kMenu + loaded(100002, 100000) + kMenu), kQuitWithin);
    viewer.child->write("4\n");
    EXPECT_EQ(describeStatus(viewer.child->wait(Clock::now() + kPatience)), "exited with 0");
}
