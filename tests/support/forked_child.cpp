/*
 * Forks, runs the body in the child and polls every 5 ms until it ends or the deadline passes.
 * Exit status and resource usage come from the same wait4 call, so they describe the same child. A
 * failed fork and a killed child both return the default ChildRun.
 */
#include "tests/support/forked_child.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

ChildRun runInForkedChild(const std::function<int()>& body, std::chrono::milliseconds deadline) {
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    // _exit skips the exit handlers and static destructors inherited from the parent.
    if (pid == 0) _exit(body());
    ChildRun run;
    if (pid < 0) return run;
    const auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // This wait blocks until the killed child is reaped, so no zombie is left.
            wait4(pid, &status, 0, &usage);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.finished = true;
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

long ownPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
