// What a load may cost in memory: the records it keeps, a quarter more, and
// a fixed 64 MiB for buffers, however long its lines and however much it
// reads. Each load runs in a forked child, whose peak resident size is the
// measurement.

#include "scene/scene.h"
#include "tests/support/forked_child.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;

constexpr long kFixedKiB = 64 * 1024;

long residentKiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long sceneArraysKiB() {
    return long((scene.vertices.capacity() * sizeof(Vertex) + scene.texCoords.capacity() * sizeof(TexCoord) +
                 scene.faces.capacity() * sizeof(Face)) /
                1024);
}

// Streams `next()` into a pipe until it returns nothing, from a thread, and
// loads the pipe. In the child: exit 0 when the peak stayed within bounds.
int loadGeneratedWithinBounds(std::function<std::string()> next, const ObjOptions& options = {}) {
    signal(SIGPIPE, SIG_IGN); // the load may stop reading before the writer stops writing
    int ends[2];
    if (pipe(ends) != 0) return 10;
    std::thread writer([fd = ends[1], next = std::move(next)] {
        for (std::string piece = next(); !piece.empty(); piece = next())
            if (write(fd, piece.data(), piece.size()) != ssize_t(piece.size())) break;
        close(fd);
    });
    resetScene();
    const long before = residentKiB();
    loadObj("/dev/fd/" + std::to_string(ends[0]), options);
    close(ends[0]);
    writer.join();
    const long peak = ownPeakKiB() - before;
    const long bound = sceneArraysKiB() * 5 / 4 + kFixedKiB;
    std::fprintf(stderr, "load peak %ld KiB, scene arrays %ld KiB, bound %ld KiB, %zu faces\n", peak, sceneArraysKiB(),
                 bound, scene.faces.size());
    return peak <= bound ? 0 : 1;
}

// Loads a regular file in ranges on eight threads. In the child: exit 0 when
// the peak stayed within bounds.
int loadRangesWithinBounds(const std::string& path) {
    ObjOptions options;
    options.relativeIndices = true; // indices that count back are staged with marks in every range but the first
    options.threads = 8;
    options.rangesFromBytes = 1;
    resetScene();
    const long before = residentKiB();
    if (loadObj(path, options).status != LoadStatus::Complete) return 2;
    const long peak = ownPeakKiB() - before;
    const long bound = sceneArraysKiB() * 5 / 4 + kFixedKiB;
    std::fprintf(stderr, "ranges peak %ld KiB, scene arrays %ld KiB, bound %ld KiB, %zu faces\n", peak, sceneArraysKiB(),
                 bound, scene.faces.size());
    return peak <= bound ? 0 : 1;
}

void expectWithinBounds(const std::function<int()>& body) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are not the program's";
#endif
    const ChildRun run = runInForkedChild(body, milliseconds(120000));
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0);
}

// Pieces of `piece`, `count` times.
std::function<std::string()> repeated(std::string piece, long count) {
    return [piece = std::move(piece), count]() mutable { return count-- > 0 ? piece : std::string(); };
}

} // namespace

// One face line of eight million corners: its triangles are stored as they
// arrive, never the line.
TEST(ReaderMemory, OneHugeFaceLine) {
    expectWithinBounds([] {
        bool first = true;
        long left = 8 << 20;
        std::string corners;
        for (int i = 0; i < 4096; ++i) corners += " 1";
        return loadGeneratedWithinBounds([=]() mutable {
            if (first) {
                first = false;
                return std::string("f");
            }
            left -= 4096;
            return left >= 0 ? corners : std::string();
        });
    });
}

// Face lines that a late bad corner drops: nothing is kept, and neither is
// the memory their triangles took while they were read.
TEST(ReaderMemory, DroppedFaceLines) {
    expectWithinBounds([] {
        std::string line = "f";
        for (int i = 1; i <= 20000; ++i) line += " " + std::to_string(i);
        line += " x\n";
        return loadGeneratedWithinBounds(repeated(line, 500));
    });
}

// Endless input with no line feed: bounded until the load is abandoned.
TEST(ReaderMemory, EndlessLineUntilCancelled) {
    expectWithinBounds([] {
        const auto until = std::chrono::steady_clock::now() + milliseconds(1500);
        ObjOptions options;
        options.check = [until](uint64_t) { return std::chrono::steady_clock::now() > until; };
        std::string zeros(1 << 16, '\0');
        return loadGeneratedWithinBounds(repeated(zeros, 1L << 40), options);
    });
}

// A regular file read by eight threads: each holds its buffer and stages its
// own records, and the join moves them into place rather than copying them.
TEST(ReaderMemory, RangesOfARegularFile) {
    TempFiles files;
    const std::string path = files.path("model.obj");
    {
        std::ofstream out(path, std::ios::binary);
        const std::string lines = "v 1 2 3\nvt 0 0\nf -1/-1 -1/-1 -1/-1\nf 1 1 1\n";
        for (long written = 0; written < (48L << 20); written += long(lines.size())) out << lines;
    }
    expectWithinBounds([&] { return loadRangesWithinBounds(path); });
}
