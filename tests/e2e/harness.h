// What the end-to-end tests stand on: the real programs started as child
// processes with pipes on their standard streams, read and waited for with
// deadlines and always reaped, so that a hang fails a test instead of
// blocking the run; and scratch directories that clean up after themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The menu the viewer prints before every answer it reads.
inline const std::string kMenu = "\n"
                                 "Choose a model to load:\n"
                                 "  1. Tavik Prism\n"
                                 "  2. Pyramid\n"
                                 "  3. Grass Block\n"
                                 "  4. Quit\n";

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path, or a name looked up in PATH
    std::string workingDirectory;   // empty: the test's own
    // Changes to the test's environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool pipeInput = false;         // otherwise standard input is inputFile
    std::string inputFile;          // empty: /dev/null
    bool captureOutput = true;      // standard output and error, each to its own pipe; otherwise /dev/null
    int handOver = -1;              // a descriptor above 2 that the child gets as its fd 3
};

// A running child. SIGINT, SIGTERM and SIGPIPE are at their default
// disposition in it and no signal is blocked, whatever the test inherited:
// the viewer only turns SIGINT into a quit request when it finds the default there.
// The destructor kills and reaps a child that is still running, and the
// kernel kills it if the test process dies first.
class ChildProcess {
public:
    explicit ChildProcess(const SpawnOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return spawnError_.empty(); }
    const std::string& spawnError() const { return spawnError_; }

    bool write(const std::string& text); // false once the child has stopped reading
    void closeInput();
    void signal(int signo);

    // Reads what has arrived on standard output and error until `until`.
    // Returns early once standard output reaches `wantOutputBytes` bytes in all
    // or ends. Output gathers in output() and errors(), the first MiB of each.
    void pump(Clock::time_point until, size_t wantOutputBytes = SIZE_MAX);

    // Waits for the child to end. The raw wait status, or nullopt when it
    // was still running at the deadline (it is then left running).
    std::optional<int> wait(Clock::time_point until);
    bool running();

    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

private:
    int pid_ = -1;
    std::optional<int> status_;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::string spawnError_;
};

struct ToolResult {
    std::optional<int> status; // raw wait status; nullopt when it was killed at the deadline
    std::string output;
    std::string errors;
    bool succeeded() const;
    int exitCode() const; // -1 unless it exited by itself
};

// Runs a helper program to completion, killing it at the deadline.
ToolResult runTool(const SpawnOptions& options, milliseconds timeout);

// Whether `name` is an executable file in one of PATH's directories.
bool programInPath(const std::string& name);

// "exited with 0", "killed by signal 11", "still running": for failure messages.
std::string describeStatus(std::optional<int> status);

// The end of `text` with its newlines spelled out, short enough for a
// failure message however much a program printed.
std::string excerpt(const std::string& text);

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it at the end of the scope.
struct ScratchDirectory {
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::filesystem::path path;
};
