// Runs a piece of a test in a forked child, for what must not touch the test
// process: an address-space limit, a peak-memory measurement, or a load that
// might never end. The child's result is its exit code.
#pragma once

#include <chrono>
#include <functional>

struct ChildRun {
    bool finished = false;  // false when it was killed at the deadline
    bool exited = false;    // ended by exit rather than a signal
    int exitCode = -1;      // when exited
    int signal = 0;         // when killed by a signal
    long peakKiB = 0;       // the child's peak resident size
};

// `body` runs in the child and its return value becomes the exit code.
ChildRun runInForkedChild(const std::function<int()>& body, std::chrono::milliseconds deadline);

// This process's own peak resident size so far.
long ownPeakKiB();
