// Both readers over every kind of source a path can name: a directory, a
// file whose reads fail, a pipe, a FIFO with and without a writer, an
// endless device, and too little memory. Each source reads once, front to
// back, gives the scene a regular file with the same bytes gives, and ends in
// a decided status; a long or endless source can always be abandoned.

#include "scene/scene.h"
#include "tests/support/forked_child.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kPyramid = readWholeFile(assetPath("pyramid.obj"));
const std::string kTexture = readWholeFile(assetPath("texture.ppm"));

// The bytes of a regular file, loaded the usual way, as the expected scene.
struct Expected {
    VertexArray vertices;
    FaceArray faces;
    TextureImage texture;
};

Expected loadRegular() {
    resetScene();
    EXPECT_EQ(loadObj(assetPath("pyramid.obj")).status, LoadStatus::Complete);
    EXPECT_EQ(loadPpm(assetPath("texture.ppm")).status, LoadStatus::Complete);
    return {scene.vertices, scene.faces, scene.texture};
}

void expectSameAs(const Expected& expected, const std::string& what) {
    ASSERT_EQ(scene.vertices.size(), expected.vertices.size()) << what;
    ASSERT_EQ(scene.faces.size(), expected.faces.size()) << what;
    EXPECT_EQ(std::memcmp(scene.vertices.data(), expected.vertices.data(), sizeof(Vertex) * expected.vertices.size()),
              0)
        << what;
    EXPECT_EQ(std::memcmp(scene.faces.data(), expected.faces.data(), sizeof(Face) * expected.faces.size()), 0) << what;
    EXPECT_EQ(scene.texture.width, expected.texture.width) << what;
    EXPECT_EQ(scene.texture.height, expected.texture.height) << what;
    EXPECT_TRUE(scene.texture.pixels == expected.texture.pixels) << what;
}

// Writes `bytes` into `fd` from a thread, slowly if asked, then closes it.
std::thread writeFrom(int fd, std::string bytes, milliseconds pause = milliseconds(0)) {
    return std::thread([fd, bytes = std::move(bytes), pause] {
        for (size_t at = 0; at < bytes.size();) {
            const size_t step = pause.count() > 0 ? std::min<size_t>(bytes.size() - at, 64) : bytes.size() - at;
            const ssize_t put = write(fd, bytes.data() + at, step);
            if (put <= 0) break;
            at += size_t(put);
            std::this_thread::sleep_for(pause);
        }
        close(fd);
    });
}

// Loads both files through anonymous pipes, named as /dev/fd/N.
void loadThroughPipes(milliseconds pause) {
    resetScene();
    for (int which = 0; which < 2; ++which) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        std::thread writer = writeFrom(ends[1], which == 0 ? kPyramid : kTexture, pause);
        const std::string path = "/dev/fd/" + std::to_string(ends[0]);
        const LoadResult result = which == 0 ? loadObj(path) : loadPpm(path);
        writer.join();
        close(ends[0]);
        EXPECT_EQ(result.status, LoadStatus::Complete);
    }
}

LoadCheck stopAfter(milliseconds delay) {
    const auto until = Clock::now() + delay;
    return [until](uint64_t) { return Clock::now() >= until; };
}

} // namespace

TEST(ReaderSources, PipesAndFifosGiveTheSceneOfTheRegularFile) {
    const Expected expected = loadRegular();

    loadThroughPipes(milliseconds(0));
    expectSameAs(expected, "pipe");
    loadThroughPipes(milliseconds(1));
    expectSameAs(expected, "pipe fed slowly");

    TempFiles files;
    resetScene();
    for (int which = 0; which < 2; ++which) {
        const std::string fifo = files.path(which == 0 ? "model.obj" : "texture.ppm");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The writer opens only once the reader waits on the FIFO.
        std::thread writer([&, which] {
            std::this_thread::sleep_for(milliseconds(150));
            const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            writeFrom(fd, which == 0 ? kPyramid : kTexture).join();
        });
        const LoadResult result = which == 0 ? loadObj(fifo) : loadPpm(fifo);
        writer.join();
        EXPECT_EQ(result.status, LoadStatus::Complete);
    }
    expectSameAs(expected, "FIFO");
}

TEST(ReaderSources, ReadErrorsEndTheDataWhereTheyHappen) {
    TempFiles files;
    const std::string directory = files.path("folder.obj");
    std::filesystem::create_directory(directory);

    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"directory", directory, EISDIR},
        {"failing reads", "/proc/self/mem", EIO},
    };
    for (const Case& c : cases) {
        // An OBJ source that fails at once reads as an empty file.
        loadRegular();
        resetScene();
        LoadResult result = loadObj(c.path);
        EXPECT_EQ(result.status, LoadStatus::ReadError) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_TRUE(scene.vertices.empty() && scene.faces.empty()) << c.name;

        // A PPM source that fails at once reads as an empty file: the size
        // read before stays, every texel white.
        result = loadPpm(c.path);
        EXPECT_EQ(result.status, LoadStatus::ReadError) << c.name;
        const TextureImage fromFailure = scene.texture;
        loadRegular();
        loadPpm(files.write("empty.ppm", ""));
        EXPECT_EQ(fromFailure.width, scene.texture.width) << c.name;
        EXPECT_TRUE(fromFailure.pixels == scene.texture.pixels) << c.name;
    }

    const LoadResult missing = loadObj(files.path("missing.obj"));
    EXPECT_EQ(missing.status, LoadStatus::CannotOpen);
    EXPECT_EQ(missing.error, ENOENT);
}

TEST(ReaderSources, SilentAndEndlessSourcesCanBeAbandoned) {
    TempFiles files;
    const std::string fifo = files.path("nobody-writes.obj");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {{"FIFO without a writer", fifo}, {"/dev/zero", "/dev/zero"}};
    for (const Case& c : cases) {
        resetScene();
        scene.vertices.push_back({1, 2, 3}); // abandoning empties the mesh
        const auto start = Clock::now();
        const LoadResult result = loadObj(c.path, ObjOptions{.check = stopAfter(milliseconds(300))});
        const auto took = Clock::now() - start;
        EXPECT_EQ(result.status, LoadStatus::Cancelled) << c.name;
        EXPECT_LT(took, milliseconds(800)) << c.name;
        EXPECT_TRUE(scene.vertices.empty()) << c.name;

        const LoadResult texture = loadPpm(c.path, stopAfter(milliseconds(300)));
        EXPECT_EQ(texture.status, LoadStatus::Cancelled) << c.name;
        EXPECT_EQ(scene.texture.width, 1) << c.name; // one white texel: drawing still has one
        EXPECT_EQ(scene.texture.pixels.size(), 1u) << c.name;
    }
}

TEST(ReaderSources, TheCheckHearsHowFarTheLoadHasRead) {
    std::string text;
    while (text.size() < (size_t{3} << 20)) text += "v 1 2 3\n";
    std::vector<uint64_t> heard;
    resetScene();
    loadObjFromMemory(text, ObjOptions{.check = [&](uint64_t bytes) {
                                           heard.push_back(bytes);
                                           return false;
                                       }});
    ASSERT_GE(heard.size(), 3u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.back(), text.size());
    EXPECT_EQ(scene.vertices.size(), text.size() / 8);
}

#if defined(__SANITIZE_ADDRESS__)
#define SOFTVIEW_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOFTVIEW_UNDER_ASAN 1
#endif
#endif

// An address-space limit makes allocation fail for real, without a huge file.
TEST(ReaderSources, RunningOutOfMemoryEndsTheLoadNotTheProcess) {
#ifdef SOFTVIEW_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front and aborts on a failed allocation";
#else
    const ChildRun run = runInForkedChild(
        [] {
            // An endless stream of vertices and faces: only memory can end it.
            int ends[2];
            if (pipe(ends) != 0) return 10;
            std::string block;
            while (block.size() < 65536) block += "v 1 2 3\nf 1 2 3\n";
            std::thread writer([fd = ends[1], block = std::move(block)] {
                while (write(fd, block.data(), block.size()) > 0) {
                }
            });
            writer.detach();

            // Room for 160 MiB more than is mapped now: less than the texture
            // below needs, and far less than the endless mesh.
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t{160} << 20);
            const rlimit limit{room, room};
            if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;

            resetScene();
            const LoadResult ppm = loadPpmFromMemory("P6\n8192 8192\n255\n");
            if (ppm.status != LoadStatus::OutOfMemory) return 12;
            if (scene.texture.width != 1 || scene.texture.pixels.size() != 1) return 13;

            scene.vertices.push_back({1, 2, 3});
            const LoadResult obj = loadObj("/dev/fd/" + std::to_string(ends[0]));
            if (obj.status != LoadStatus::OutOfMemory) return 14;
            if (!scene.vertices.empty() || !scene.faces.empty()) return 15;
            return 0;
        },
        milliseconds(60000));
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0);
#endif
}
