// Work that may crash, hang or take all memory, done in a child process so
// that none of it can reach the program: decoding images today, third-party
// readers later. One child serves the tasks of a job one after another,
// since a fork costs milliseconds (tens of them for a large process) and a
// job may have thousands of tasks. A task that crashes the child, runs past
// its time or is stopped ends the child; the next task forks a fresh one.
//
// The child answers each task with a short note through a socket and, for
// bulk data such as pixels, with bytes in memory shared with the parent, or
// holds the data for the parent to copy out of its memory.
// Its standard error goes into a pipe, and comes back only as text in the
// task's result; its standard output goes nowhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct IsolateLimits {
    // Address space the child may take beyond what it had when it was
    // forked (RLIMIT_AS); 0 for no limit. Not applied under
    // AddressSanitizer, whose shadow memory is terabytes of address space.
    uint64_t memoryBytes = 0;
    std::chrono::milliseconds perTask{10000}; // a task still running after this is ended
};

// The child's side of one task.
struct IsolatedAnswer {
    std::string note; // sent back as it is: sizes, or why the task failed

    // Room for `bytes` bytes that the parent reads with readShared once the
    // task is answered; nullptr when it cannot be had. Only the last call
    // of a task counts.
    void* share(size_t bytes);
    // Instead of share: the shared bytes written a piece at a time, each
    // after the last, by the system rather than through a mapping, so the
    // child faults in no page of them. False when they cannot be had.
    bool append(const void* data, size_t bytes);
    // The bytes shared either way.
    uint64_t sharedBytes() const { return mapped ? mappedBytes : appendedBytes; }

    int memoryFd = -1; // set up by the child
    void* mapped = nullptr;
    size_t mappedBytes = 0;
    uint64_t appendedBytes = 0;
    bool appending = false;
};

// The note of a task that ran out of memory in the child (std::bad_alloc),
// which is the memory limit at work rather than the task's own verdict.
inline constexpr const char* kIsolatedOutOfMemory = "out of memory";

// Runs in the child for each request; true when the task succeeded.
using IsolatedTask = std::function<bool(std::string_view request, IsolatedAnswer& answer)>;

enum class IsolatedEnd {
    Answered,    // the task returned; `ok` says how it went
    Crashed,     // the child died (a signal, or an exit of its own)
    OverTime,    // ended at the time limit
    Stopped,     // ended because the parent's check asked to stop
    CannotStart, // no child could be made (fork, pipes, shared memory)
};

struct IsolatedResult {
    IsolatedEnd end = IsolatedEnd::CannotStart;
    bool ok = false;         // Answered: the task's verdict
    std::string note;        // Answered: the task's note
    uint64_t sharedBytes = 0; // Answered: bytes the task shared
    std::string errors;      // what the child wrote on its standard error during the task, on one line
    std::string reason;      // not Answered: what happened, on one line
};

// A job's child, started on the first task. Ends (and reaps) its child when
// destroyed.
struct Isolate {
    IsolatedTask task;
    IsolateLimits limits;

    pid_t pid = -1;
    int socket = -1;  // requests and notes
    int errors = -1;  // the child's standard error, read end
    int memory = -1;  // the shared bytes (a memfd)

    Isolate() = default;
    Isolate(IsolatedTask task, IsolateLimits limits) : task(std::move(task)), limits(limits) {}
    ~Isolate();
    Isolate(const Isolate&) = delete;
    Isolate& operator=(const Isolate&) = delete;
};

// Sends `request` to the child (forking one when there is none) and waits
// for its answer, asking `stopAsked` (may be empty) at least every tenth of
// a second; true from it ends the child at once.
IsolatedResult runIsolated(Isolate& isolate, std::string_view request, const std::function<bool()>& stopAsked);

// Copies `bytes` of the last answered task's shared bytes from `offset`.
// False when they are not there.
bool readShared(const Isolate& isolate, uint64_t offset, void* out, size_t bytes);

enum class ChildMemory {
    Read,
    Refused, // the system does not let this process read another's memory
    Failed,  // no such bytes in the child
};

// Copies `bytes` from `address` in the child's memory, where its last task
// left them: bulk data it still holds then need not be written into shared
// memory first. Only while the child lives.
ChildMemory readChildMemory(const Isolate& isolate, uint64_t address, void* out, size_t bytes);

// Ends the child, keeping the last answer's shared bytes for readShared:
// with no process left to change them, what is read is what is checked,
// and the child's memory is the system's again before the bytes are used.
void endChildKeepingShared(Isolate& isolate);

// Gives back the memory of the last answer's shared bytes.
void releaseShared(Isolate& isolate);

// Kills and reaps the child, if any, and closes what it used.
void endIsolate(Isolate& isolate);
