// Threads started once and kept for many frames. Each stage of a frame is
// a batch of numbered tasks, split into as many runs of neighbouring tasks
// as there are threads: each thread, the caller's included, takes the tasks
// of its own run first and then helps with the others'. A thread then
// draws much the same tiles frame after frame, and the part of the frame
// it writes stays in its own core's cache instead of moving between cores
// each frame (which made two threads take 0.6 of one thread's time, not
// 0.5). Between batches a thread spins briefly, since the stages of a
// frame follow one another within microseconds and a sleeping thread takes
// tens of them to wake (more in a virtual machine); then the pool's own
// threads sleep on a condition variable, so an idle window costs nothing.
//
// Only the calling thread ever asks `poll` whether to stop (it may pump a
// window system's events, which belong to that thread); the answer reaches
// the other threads as a flag their tasks check.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // `threads` in all, the caller's included; at least 1.
    explicit WorkerPool(int32_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int32_t threads() const { return int32_t(workers_.size()) + 1; }

    // A task: its number, and the thread running it (0 is the caller's),
    // so that it can use that thread's own working memory. It returns false
    // when it stopped early because the batch was cancelled.
    using Task = std::function<bool(size_t task, int32_t thread)>;

    // Runs tasks 0 … count − 1 and returns when all that started have
    // ended. False when the batch was cancelled: by `poll` (asked by the
    // calling thread between its tasks and while it waits) or by a task.
    bool run(size_t count, const Task& task, const std::function<bool()>& poll);

    // For tasks: whether to give up.
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }

private:
    void work(int32_t thread);
    // Takes tasks, its own run's first, until none is left or the batch is
    // cancelled; `poll`, when given, is asked before each.
    void takeTasks(int32_t thread, const std::function<bool()>* poll);

    // A run's next task, alone on its cache line: the threads take from
    // their own runs at once.
    struct alignas(64) Run {
        std::atomic<size_t> next{0};
        size_t end = 0;
    };

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;     // a new batch, or the end
    std::condition_variable finished_; // a worker ended its part of the batch
    // Changed under the mutex; atomic so that a spinning thread may watch them.
    std::atomic<uint64_t> batch_{0};   // counts the batches, so a worker runs each once
    std::atomic<int32_t> busy_{0};     // workers still in the current batch
    bool ending_ = false;
    const Task* task_ = nullptr;
    std::vector<Run> runs_; // one per thread
    std::atomic<bool> cancelled_{false};
};

// The threads a frame uses when nothing else is asked: one per core the
// processor reports, at least 1.
int32_t defaultPictureThreads();
