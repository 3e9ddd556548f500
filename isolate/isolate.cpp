#include "isolate/isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define SOFTVIEW_ISOLATE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOFTVIEW_ISOLATE_ASAN 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMostErrorBytes = 4096; // of the child's standard error per task; the rest is dropped
constexpr int kSliceMs = 100;           // the longest a wait goes without asking the check

// Fixed part of an answer; the note's bytes follow it.
struct AnswerHead {
    uint8_t ok;
    uint32_t noteBytes;
    uint64_t sharedBytes;
};

bool writeAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = send(fd, p, bytes, MSG_NOSIGNAL); // a dead peer is an error, not SIGPIPE
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

bool readAll(int fd, void* data, size_t bytes) {
    char* p = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t n = read(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

#ifndef SOFTVIEW_ISOLATE_ASAN // a sanitizer build sets the child no limit
uint64_t addressSpaceBytes() {
    uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}
#endif

// The child: one request after another until the parent closes the socket.
[[noreturn]] void serve(Isolate& isolate, int socket, int memory) {
    for (;;) {
        uint32_t length = 0;
        if (!readAll(socket, &length, sizeof length)) _exit(0);
        std::string request(length, '\0');
        if (!readAll(socket, request.data(), length)) _exit(0);
        IsolatedAnswer answer;
        answer.memoryFd = memory;
        bool ok = false;
        try {
            ok = isolate.task(request, answer);
        } catch (const std::bad_alloc&) {
            ok = false;
            answer.note = kIsolatedOutOfMemory;
        }
        const uint64_t shared = ok ? answer.sharedBytes() : 0;
        if (answer.mapped) munmap(answer.mapped, answer.mappedBytes);
        std::fflush(stderr);
        const AnswerHead head{uint8_t(ok), uint32_t(answer.note.size()), shared};
        if (!writeAll(socket, &head, sizeof head) || !writeAll(socket, answer.note.data(), answer.note.size()))
            _exit(0);
    }
}

// In the child: every descriptor past standard error but `a` and `b`
// closed. Another thread's child, forked at the same time, would otherwise
// hold copies of this one's ends (and it of that one's): a copy of a
// socket's end keeps a dead child's socket from reading as closed, and a
// copy of its shared memory keeps the texels alive.
void closeAllBut(int a, int b) {
    unsigned from = STDERR_FILENO + 1;
    for (int keep : {std::min(a, b), std::max(a, b)}) {
        if (keep < int(from)) continue;
        if (unsigned(keep) > from) close_range(from, unsigned(keep) - 1, 0);
        from = unsigned(keep) + 1;
    }
    close_range(from, ~0u, 0);
}

void startChild(Isolate& isolate) {
    if (isolate.memory >= 0) close(std::exchange(isolate.memory, -1)); // kept from an ended child
    int sockets[2] = {-1, -1}, pipeEnds[2] = {-1, -1};
    const int memory = memfd_create("softview-isolate", MFD_CLOEXEC);
    if (memory < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 ||
        pipe2(pipeEnds, O_CLOEXEC) != 0) {
        for (int fd : {memory, sockets[0], sockets[1], pipeEnds[0], pipeEnds[1]})
            if (fd >= 0) close(fd);
        return;
    }
    const pid_t parent = getpid();
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0); // the parent died before the line above
        // The parent hears quit requests and ends the child itself.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_IGN);
        const int nothing = open("/dev/null", O_WRONLY);
        if (nothing >= 0) dup2(nothing, STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        closeAllBut(sockets[1], memory);
#ifndef SOFTVIEW_ISOLATE_ASAN
        if (isolate.limits.memoryBytes > 0) {
            const rlimit limit{addressSpaceBytes() + isolate.limits.memoryBytes,
                               addressSpaceBytes() + isolate.limits.memoryBytes};
            setrlimit(RLIMIT_AS, &limit);
        }
#endif
        serve(isolate, sockets[1], memory);
    }
    close(sockets[1]);
    close(pipeEnds[1]);
    if (pid < 0) {
        close(memory);
        close(sockets[0]);
        close(pipeEnds[0]);
        return;
    }
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    isolate.pid = pid;
    isolate.socket = sockets[0];
    isolate.errors = pipeEnds[0];
    isolate.memory = memory;
}

// Takes what the child wrote on its standard error, keeping the first bytes.
void drainErrors(int fd, std::string& errors) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        errors.append(buffer, std::min(size_t(n), kMostErrorBytes - std::min(errors.size(), kMostErrorBytes)));
    }
}

// Lines joined by "; ", blank ones left out.
std::string oneLine(const std::string& text) {
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == ' ')) piece.pop_back();
        if (!piece.empty()) line += (line.empty() ? "" : "; ") + piece;
        start = end + 1;
    }
    return line;
}

std::string describeDeath(int status) {
    if (WIFSIGNALED(status)) {
        const int signo = WTERMSIG(status);
        if (signo == SIGXCPU) return "its time ran out";
        const char* name = strsignal(signo);
        return std::string("it crashed: ") + (name ? name : "signal " + std::to_string(signo));
    }
    if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
    return "it ended";
}

IsolatedResult endedBy(Isolate& isolate, IsolatedEnd end, std::string reason, std::string errors) {
    int status = 0;
    if (end != IsolatedEnd::Crashed) kill(isolate.pid, SIGKILL);
    while (waitpid(isolate.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (end == IsolatedEnd::Crashed) reason = describeDeath(status);
    isolate.pid = -1; // reaped: endIsolate must not touch the number again
    endIsolate(isolate);
    IsolatedResult result;
    result.end = end;
    result.errors = oneLine(errors);
    result.reason = result.errors.empty() ? reason : reason + ": " + result.errors;
    return result;
}

} // namespace

void* IsolatedAnswer::share(size_t bytes) {
    if (mapped) munmap(mapped, mappedBytes);
    mapped = nullptr;
    mappedBytes = 0;
    appending = false;
    appendedBytes = 0;
    // Emptied first, so no page of an earlier answer stays behind.
    if (ftruncate(memoryFd, 0) != 0 || ftruncate(memoryFd, off_t(bytes)) != 0) return nullptr;
    if (bytes == 0) return this; // nothing to write, but not a failure
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memoryFd, 0);
    if (p == MAP_FAILED) return nullptr;
    mapped = p;
    mappedBytes = bytes;
    return p;
}

bool IsolatedAnswer::append(const void* data, size_t bytes) {
    if (!appending) {
        if (mapped) munmap(mapped, mappedBytes);
        mapped = nullptr;
        mappedBytes = 0;
        if (ftruncate(memoryFd, 0) != 0) return false; // no page of an earlier answer stays behind
        appending = true;
        appendedBytes = 0;
    }
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = pwrite(memoryFd, p, bytes, off_t(appendedBytes));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
        appendedBytes += uint64_t(n);
    }
    return true;
}

IsolatedResult runIsolated(Isolate& isolate, std::string_view request, const std::function<bool()>& stopAsked) {
    if (isolate.pid < 0) startChild(isolate);
    if (isolate.pid < 0) {
        IsolatedResult result;
        result.reason = std::string("no child process: ") + std::strerror(errno);
        return result;
    }
    releaseShared(isolate);
    const uint32_t length = uint32_t(request.size());
    std::string errors;
    if (!writeAll(isolate.socket, &length, sizeof length) || !writeAll(isolate.socket, request.data(), request.size()))
        return endedBy(isolate, IsolatedEnd::Crashed, {}, errors);

    const auto until = Clock::now() + isolate.limits.perTask;
    std::string answer; // the head, then the note, as they arrive
    for (;;) {
        if (stopAsked && stopAsked()) return endedBy(isolate, IsolatedEnd::Stopped, "stopped", errors);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return endedBy(isolate, IsolatedEnd::OverTime, "its time ran out", errors);
        pollfd fds[2] = {{isolate.socket, POLLIN, 0}, {isolate.errors, POLLIN, 0}};
        if (poll(fds, 2, int(std::min<long long>(left, kSliceMs))) < 0 && errno != EINTR)
            return endedBy(isolate, IsolatedEnd::Crashed, {}, errors);
        if (fds[1].revents) drainErrors(isolate.errors, errors);
        if (!fds[0].revents) continue;
        char buffer[4096];
        const ssize_t n = read(isolate.socket, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            drainErrors(isolate.errors, errors);
            return endedBy(isolate, IsolatedEnd::Crashed, {}, errors);
        }
        answer.append(buffer, size_t(n));
        if (answer.size() < sizeof(AnswerHead)) continue;
        AnswerHead head;
        std::memcpy(&head, answer.data(), sizeof head);
        if (answer.size() < sizeof head + head.noteBytes) continue;
        drainErrors(isolate.errors, errors); // written before the answer, so all there
        IsolatedResult result;
        result.end = IsolatedEnd::Answered;
        result.ok = head.ok != 0;
        result.note = answer.substr(sizeof head, head.noteBytes);
        result.sharedBytes = head.sharedBytes;
        result.errors = oneLine(errors);
        return result;
    }
}

bool readShared(const Isolate& isolate, uint64_t offset, void* out, size_t bytes) {
    char* p = static_cast<char*>(out);
    while (bytes > 0) {
        const ssize_t n = pread(isolate.memory, p, bytes, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

ChildMemory readChildMemory(const Isolate& isolate, uint64_t address, void* out, size_t bytes) {
    if (isolate.pid <= 0) return ChildMemory::Failed;
    char* p = static_cast<char*>(out);
    while (bytes > 0) {
        const size_t piece = std::min(bytes, size_t{1} << 30); // well within one call's most
        iovec local{p, piece}, remote{reinterpret_cast<void*>(uintptr_t(address)), piece};
        const ssize_t n = process_vm_readv(isolate.pid, &local, 1, &remote, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EPERM || errno == ENOSYS)) return ChildMemory::Refused;
        if (n <= 0) return ChildMemory::Failed;
        p += n;
        bytes -= size_t(n);
        address += uint64_t(n);
    }
    return ChildMemory::Read;
}

void endChildKeepingShared(Isolate& isolate) {
    const int memory = std::exchange(isolate.memory, -1);
    endIsolate(isolate);
    isolate.memory = memory;
}

void releaseShared(Isolate& isolate) {
    if (isolate.memory >= 0 && ftruncate(isolate.memory, 0) != 0) {
        // The pages stay until the next answer or the end; nothing is wrong with the data.
    }
}

void endIsolate(Isolate& isolate) {
    if (isolate.pid > 0) {
        kill(isolate.pid, SIGKILL);
        while (waitpid(isolate.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (int* fd : {&isolate.socket, &isolate.errors, &isolate.memory}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    isolate.pid = -1;
}

Isolate::~Isolate() { endIsolate(*this); }
