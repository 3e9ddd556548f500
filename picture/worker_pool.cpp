#include "picture/worker_pool.h"

#include "scene/usable_cores.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a waiting caller asks `poll`: often enough that a quit is
// heard at once, rarely enough to cost nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// How long a thread watches for the next batch, or for the workers to end
// theirs, before it sleeps: longer than a stage change, far shorter than
// anything a person sees.
constexpr auto kSpin = std::chrono::microseconds(100);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until `done` or kSpin has passed; says whether `done`.
template <class Done>
bool spinUntil(Done&& done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int k = 0;; ++k) {
        if (done()) return true;
        relax();
        if (k % 64 == 63 && std::chrono::steady_clock::now() >= until) return false;
    }
}

} // namespace

int32_t defaultPictureThreads() {
    return int32_t(usableCores());
}

WorkerPool::WorkerPool(int32_t threads) : runs_(size_t(std::max(threads, 1))) {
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

void WorkerPool::takeTasks(int32_t thread, const std::function<bool()>* poll) {
    const size_t runs = runs_.size();
    for (size_t r = 0; r < runs; ++r) {
        Run& run = runs_[(size_t(thread) + r) % runs];
        for (;;) {
            if (cancelled()) return;
            if (poll && *poll && (*poll)()) {
                cancel();
                return;
            }
            const size_t k = run.next.fetch_add(1, std::memory_order_relaxed);
            if (k >= run.end) break;
            if (!(*task_)(k, thread)) cancel();
        }
    }
}

void WorkerPool::work(int32_t thread) {
    uint64_t seen = 0;
    for (;;) {
        spinUntil([&] { return batch_.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || batch_ != seen; });
            if (ending_) return;
            seen = batch_;
        }
        takeTasks(thread, nullptr);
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
    if (count == 1 || workers_.empty()) {
        // Nothing to share: waking the workers would only cost the wait for them.
        for (size_t k = 0; k < count; ++k) {
            if (poll && poll()) return false;
            if (!task(k, 0)) return false;
        }
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        const size_t runs = runs_.size();
        for (size_t r = 0; r < runs; ++r) {
            runs_[r].next.store(count * r / runs, std::memory_order_relaxed);
            runs_[r].end = count * (r + 1) / runs;
        }
        busy_ = int32_t(workers_.size());
        ++batch_;
    }
    wake_.notify_all();

    // The caller's share, asking `poll` before each task.
    takeTasks(0, &poll);

    spinUntil([&] { return busy_.load(std::memory_order_acquire) == 0; });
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
