#include "picture/worker_pool.h"

#include "scene/usable_cores.h"

#include <chrono>

namespace {

// How often a waiting caller asks `poll`: often enough that a quit is
// heard at once, rarely enough to cost nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

} // namespace

int32_t defaultPictureThreads() {
    return int32_t(usableCores());
}

WorkerPool::WorkerPool(int32_t threads) {
    for (int32_t k = 1; k < threads; ++k) workers_.emplace_back([this, k] { work(k); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::takeTasks(int32_t thread) {
    for (;;) {
        if (cancelled()) return;
        const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
        if (k >= count_) return;
        if (!(*task_)(k, thread)) cancel();
    }
}

void WorkerPool::work(int32_t thread) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || batch_ != seen; });
            if (ending_) return;
            seen = batch_;
        }
        takeTasks(thread);
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        finished_.notify_one();
    }
}

bool WorkerPool::run(size_t count, const Task& task, const std::function<bool()>& poll) {
    cancelled_.store(false, std::memory_order_relaxed);
    if (count == 0) return !(poll && poll());
    {
        std::lock_guard lock(mutex_);
        count_ = count;
        task_ = &task;
        next_.store(0, std::memory_order_relaxed);
        busy_ = int32_t(workers_.size());
        ++batch_;
    }
    wake_.notify_all();

    // The caller's share, asking `poll` before each task.
    for (;;) {
        if (cancelled()) break;
        if (poll && poll()) {
            cancel();
            break;
        }
        const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
        if (k >= count) break;
        if (!task(k, 0)) cancel();
    }

    std::unique_lock lock(mutex_);
    while (busy_ > 0) {
        if (finished_.wait_for(lock, kPollInterval, [&] { return busy_ == 0; })) break;
        if (poll && !cancelled()) {
            lock.unlock();
            if (poll()) cancel();
            lock.lock();
        }
    }
    task_ = nullptr;
    return !cancelled();
}
