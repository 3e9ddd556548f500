#include "tests/e2e/harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<std::string> childEnvironment(const SpawnOptions& options) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& change : options.environment) overridden = overridden || change.first == name;
        if (!overridden) result.push_back(text);
    }
    for (const auto& [name, value] : options.environment)
        if (value) result.push_back(name + "=" + *value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

int millisecondsUntil(Clock::time_point until) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// A program that prints without end must not exhaust the test's memory:
// past this much, output is still drained but no longer kept.
constexpr size_t kKeptBytes = size_t(1) << 20;

// Reads what is waiting on the open descriptors, blocking at most
// `timeoutMs` for the first byte. A descriptor at its end is closed and set to -1.
void readAvailable(int& outFd, std::string& out, int& errFd, std::string& err, int timeoutMs) {
    pollfd fds[2];
    int* owners[2];
    std::string* sinks[2];
    nfds_t count = 0;
    if (outFd >= 0) { fds[count] = {outFd, POLLIN, 0}; owners[count] = &outFd; sinks[count++] = &out; }
    if (errFd >= 0) { fds[count] = {errFd, POLLIN, 0}; owners[count] = &errFd; sinks[count++] = &err; }
    if (count == 0) {
        std::this_thread::sleep_for(milliseconds(timeoutMs));
        return;
    }
    if (poll(fds, count, timeoutMs) <= 0) return;
    for (nfds_t k = 0; k < count; ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n > 0)
            sinks[k]->append(buffer, std::min(size_t(n), kKeptBytes - std::min(kKeptBytes, sinks[k]->size())));
        else if (n == 0 || errno != EINTR)
            closeFd(*owners[k]);
    }
}

} // namespace

namespace {

// Puts `from` at descriptor `to` in a freshly forked child, without close-on-exec.
bool placeDescriptor(int from, int to) {
    if (from == to) return fcntl(to, F_SETFD, 0) == 0;
    return dup2(from, to) == to;
}

bool placeFile(const char* path, int to, int flags) {
    int fd = open(path, flags);
    return fd >= 0 && placeDescriptor(fd, to);
}

bool placeNull(int to, int flags) { return placeFile("/dev/null", to, flags); }

// The forked child, up to exec. Only async-signal-safe calls: everything it
// needs was prepared before the fork. On failure the errno goes up `report`.
[[noreturn]] void becomeChild(const SpawnOptions& options, pid_t parent, const int inPipe[2], const int outPipe[2],
                              const int errPipe[2], int report, char* const* argv, char* const* envp) {
    // Dies with the test process, even when that is killed before it could
    // clean up, so no viewer or X server outlives a run.
    bool ok = prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
    ok = ok && (options.pipeInput               ? placeDescriptor(inPipe[0], 0)
                : options.inputFile.empty() ? placeNull(0, O_RDONLY)
                                            : placeFile(options.inputFile.c_str(), 0, O_RDONLY));
    ok = ok && (options.captureOutput ? placeDescriptor(outPipe[1], 1) && placeDescriptor(errPipe[1], 2)
                                      : placeNull(1, O_WRONLY) && placeNull(2, O_WRONLY));
    ok = ok && (options.handOver < 0 || placeDescriptor(options.handOver, 3));
    ok = ok && (options.workingDirectory.empty() || chdir(options.workingDirectory.c_str()) == 0);
    // Whatever the test inherited: the viewer only turns SIGINT and SIGTERM into a
    // quit request when it finds them at their default.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signo : {SIGINT, SIGTERM, SIGPIPE}) ok = ok && sigaction(signo, &byDefault, nullptr) == 0;
    sigset_t none;
    sigemptyset(&none);
    ok = ok && sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
    if (ok) execvpe(argv[0], argv, envp);
    int error = errno;
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

ChildProcess::ChildProcess(const SpawnOptions& options) {
    // A child that stops reading must not take the test down with SIGPIPE;
    // the child itself gets the default back.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = childEnvironment(options);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, report[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &report[0],
                        &report[1]})
            closeFd(*fd);
    };
    // Close-on-exec, so that no other child keeps a copy of these ends open;
    // `report` reaches its end when the exec succeeds.
    if ((options.pipeInput && pipe2(inPipe, O_CLOEXEC) != 0) ||
        (options.captureOutput && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) ||
        pipe2(report, O_CLOEXEC) != 0) {
        spawnError_ = std::string("pipe: ") + std::strerror(errno);
        closeAll();
        return;
    }

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        becomeChild(options, parent, inPipe, outPipe, errPipe, report[1], argPointers.data(), envPointers.data());
    if (pid < 0) {
        spawnError_ = std::string("fork: ") + std::strerror(errno);
        closeAll();
        return;
    }
    closeFd(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    pid_ = pid;
    if (n > 0) {
        spawnError_ = "cannot start " + args[0] + ": " + std::strerror(error);
        int status = 0;
        waitpid(pid, &status, 0);
        status_ = status;
        closeAll();
        return;
    }
    inFd_ = std::exchange(inPipe[1], -1);
    outFd_ = std::exchange(outPipe[0], -1);
    errFd_ = std::exchange(errPipe[0], -1);
    closeAll();
}

ChildProcess::~ChildProcess() {
    closeFd(inFd_);
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(outFd_);
    closeFd(errFd_);
}

bool ChildProcess::write(const std::string& text) {
    size_t done = 0;
    while (inFd_ >= 0 && done < text.size()) {
        ssize_t n = ::write(inFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += size_t(n);
    }
    return done == text.size();
}

void ChildProcess::closeInput() { closeFd(inFd_); }

void ChildProcess::signal(int signo) {
    if (pid_ > 0 && !status_) kill(pid_, signo);
}

void ChildProcess::pump(Clock::time_point until, size_t wantOutputBytes) {
    while (outFd_ >= 0 && out_.size() < wantOutputBytes && Clock::now() < until)
        readAvailable(outFd_, out_, errFd_, err_, millisecondsUntil(until));
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

std::optional<int> ChildProcess::wait(Clock::time_point until) {
    // Keep draining the pipes meanwhile: a child blocked on a full pipe never ends.
    while (running() && Clock::now() < until)
        readAvailable(outFd_, out_, errFd_, err_, std::min(10, millisecondsUntil(until)));
    if (!status_) return std::nullopt;
    // What the child wrote before it ended is all in the pipes by now; a
    // grandchild that kept them open is not waited for.
    size_t before;
    do {
        before = out_.size() + err_.size();
        readAvailable(outFd_, out_, errFd_, err_, 0);
    } while (out_.size() + err_.size() != before);
    return status_;
}

bool ToolResult::succeeded() const { return exitCode() == 0; }

int ToolResult::exitCode() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

ToolResult runTool(const SpawnOptions& options, milliseconds timeout) {
    Clock::time_point until = Clock::now() + timeout;
    ChildProcess child(options);
    ToolResult result;
    if (!child.started()) {
        result.errors = child.spawnError();
        return result;
    }
    child.pump(until);
    result.status = child.wait(until);
    result.output = child.output();
    result.errors = child.errors();
    return result; // a tool still running is killed here
}

bool programInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string describeStatus(std::optional<int> status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exited with " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "softview-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string excerpt(const std::string& text) {
    constexpr size_t kShown = 240;
    std::string shown;
    for (char c : text.size() > kShown ? text.substr(text.size() - kShown) : text)
        shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    if (text.size() > kShown) return "(" + std::to_string(text.size()) + " bytes, ending) ..." + shown;
    return "\"" + shown + "\"";
}
