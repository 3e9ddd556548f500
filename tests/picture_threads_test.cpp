// The threads behind a picture frame: the pool runs every task once on any
// number of threads and can be used again after a cancelled batch, and a
// frame's stop is asked on the calling thread alone and ends the frame on
// every thread.

#include "picture/worker_pool.h"
#include "tests/support/picture_scenes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

TEST(WorkerPool, RunsEveryTaskOnceOnEachThreadsOwnIndex) {
    struct Case {
        int32_t threads;
        size_t tasks;
    };
    for (const Case c : {Case{1, 0}, Case{1, 5}, Case{2, 1}, Case{2, 1000}, Case{3, 7}, Case{8, 3}, Case{8, 5000}}) {
        WorkerPool pool(c.threads);
        ASSERT_EQ(pool.threads(), c.threads);
        for (int batch = 0; batch < 3; ++batch) { // the same threads, batch after batch
            std::vector<std::atomic<int>> runs(c.tasks);
            std::vector<std::atomic<int>> onThread(size_t(c.threads));
            const WorkerPool::Task task = [&](size_t k, int32_t thread) {
                runs[k].fetch_add(1);
                onThread[size_t(thread)].fetch_add(1);
                return thread >= 0 && thread < c.threads;
            };
            EXPECT_TRUE(pool.run(c.tasks, task, {}));
            for (size_t k = 0; k < c.tasks; ++k) EXPECT_EQ(runs[k].load(), 1) << c.threads << " threads, task " << k;
            int total = 0;
            for (auto& n : onThread) total += n.load();
            EXPECT_EQ(size_t(total), c.tasks);
        }
    }
}

TEST(WorkerPool, ACancelledBatchStopsTakingTasksAndTheNextBatchRunsWhole) {
    for (int32_t threads : {1, 2, 8}) {
        WorkerPool pool(threads);
        std::atomic<size_t> started{0};
        // A task cancels the batch; then the caller's poll does.
        const WorkerPool::Task failing = [&](size_t k, int32_t) {
            started.fetch_add(1);
            return k != 10;
        };
        EXPECT_FALSE(pool.run(100000, failing, {}));
        EXPECT_LT(started.load(), size_t(100000)) << threads << " threads";

        const std::thread::id caller = std::this_thread::get_id();
        int polls = 0;
        const WorkerPool::Task slow = [&](size_t, int32_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            return true;
        };
        EXPECT_FALSE(pool.run(100000, slow, [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            return ++polls == 20;
        }));

        std::atomic<size_t> ran{0};
        EXPECT_TRUE(pool.run(500, [&](size_t, int32_t) { return ran.fetch_add(1), true; }, {}));
        EXPECT_EQ(ran.load(), 500u) << threads << " threads";
    }
}

// A dense grid of small triangles: many entries in every tile.
std::string grid(int side) {
    std::ostringstream obj;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) obj << "v " << x << ' ' << y << ' ' << (x + y) % 3 << '\n';
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x + 1, b = a + 1, c = a + side + 1, d = c + 1;
            obj << "f " << a << ' ' << b << ' ' << d << "\nf " << a << ' ' << d << ' ' << c << '\n';
        }
    return obj.str();
}

TEST(PictureThreads, AStopOnTheCallingThreadEndsTheFrameAndTheNextFrameIsWhole) {
    const PictureModel model = pictureModelFromObj(grid(150), false);
    PictureCamera camera;
    camera.distance = 2.0f;
    for (int32_t threads : {2, 3, 8}) {
        PictureOptions options;
        options.threads = threads;
        PictureFrame expected;
        ASSERT_TRUE(drawPicture(model, camera, options, 320, 240, expected));

        // Each of the three stages asks at least once on the calling thread,
        // so a stop at the first, second or third ask ends the frame, however
        // the work fell to the threads.
        const std::thread::id caller = std::this_thread::get_id();
        int asks = 0;
        bool elsewhere = false;
        PictureFrame frame;
        ASSERT_TRUE(drawPicture(model, camera, options, 320, 240, frame, [&] {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            return ++asks < 0;
        }));
        EXPECT_FALSE(elsewhere) << threads << " threads";
        EXPECT_GE(asks, 3);
        for (int stopAt : {1, 2, 3}) {
            int asked = 0;
            EXPECT_FALSE(drawPicture(model, camera, options, 320, 240, frame, [&] { return ++asked >= stopAt; }))
                << threads << " threads, stopped at ask " << stopAt;
        }
        ASSERT_TRUE(drawPicture(model, camera, options, 320, 240, frame, [] { return false; }));
        EXPECT_TRUE(frame.pixels == expected.pixels) << threads << " threads";
    }
}

} // namespace
