// Work in a child process: answers come back with their shared bytes; a
// crash, a hang, a memory limit or a stop request ends the child, says
// what happened and leaves the next task to a fresh child; what the child
// writes on its standard error comes back as text, never on ours.

#include "isolate/isolate.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Requests are commands: "echo TEXT", "share N" (N bytes counting up),
// "append N" (the same, appended in uneven pieces), "crash", "hang",
// "grab N" (N MiB, touched), "complain", "fail".
bool testTask(std::string_view request, IsolatedAnswer& answer) {
    if (request.substr(0, 5) == "echo ") {
        answer.note = std::string(request.substr(5));
        return true;
    }
    if (request.substr(0, 6) == "share ") {
        const size_t bytes = std::strtoul(std::string(request.substr(6)).c_str(), nullptr, 10);
        auto* p = static_cast<unsigned char*>(answer.share(bytes));
        if (!p) return false;
        for (size_t k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(k);
        answer.note = "pid " + std::to_string(getpid());
        return true;
    }
    if (request.substr(0, 7) == "append ") {
        const size_t bytes = std::strtoul(std::string(request.substr(7)).c_str(), nullptr, 10);
        std::vector<unsigned char> all(bytes);
        for (size_t k = 0; k < bytes; ++k) all[k] = static_cast<unsigned char>(k);
        for (size_t at = 0; at < bytes;) {
            const size_t piece = std::min<size_t>(bytes - at, 4096 + 7);
            if (!answer.append(all.data() + at, piece)) return false;
            at += piece;
        }
        answer.note = "pid " + std::to_string(getpid());
        return true;
    }
    if (request == "crash") raise(SIGSEGV);
    if (request == "hang")
        for (;;) pause();
    if (request.substr(0, 5) == "grab ") {
        const size_t mebibytes = std::strtoul(std::string(request.substr(5)).c_str(), nullptr, 10);
        std::vector<char> held(mebibytes << 20, 1); // throws bad_alloc past the limit
        answer.note = std::to_string(held.size());
        return true;
    }
    if (request == "complain") {
        std::fprintf(stderr, "libfoo: bad header\nlibfoo: giving up\n");
        answer.note = "cannot decode";
        return false;
    }
    answer.note = "unknown request";
    return false;
}

// The sanitizer catches the signal in the child, reports it and exits.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kCrashSays = "SEGV";
#else
constexpr const char* kCrashSays = "Segmentation fault";
#endif

IsolatedResult run(Isolate& isolate, std::string_view request) { return runIsolated(isolate, request, {}); }

} // namespace

TEST(Isolate, AnswersComeBackWithTheirSharedBytesFromOneChild) {
    Isolate isolate(testTask, IsolateLimits{});
    const IsolatedResult echoed = run(isolate, "echo hello");
    EXPECT_EQ(echoed.end, IsolatedEnd::Answered);
    EXPECT_TRUE(echoed.ok);
    EXPECT_EQ(echoed.note, "hello");
    const pid_t child = isolate.pid;
    EXPECT_NE(child, getpid());

    // Shared through a mapping or appended, each answer after a larger one
    // of the other way: only its own bytes come back.
    const std::pair<const char*, size_t> answers[] = {{"share ", size_t{3} << 20}, {"append ", 100000}, {"share ", 1},
                                                      {"append ", size_t{3} << 20}, {"share ", 100000}, {"append ", 1},
                                                      {"share ", 0}, {"append ", 0}};
    for (const auto& [way, bytes] : answers) {
        SCOPED_TRACE(way);
        const IsolatedResult shared = run(isolate, way + std::to_string(bytes));
        ASSERT_EQ(shared.end, IsolatedEnd::Answered) << bytes;
        EXPECT_EQ(shared.note, "pid " + std::to_string(child)) << "one child for every task";
        ASSERT_EQ(shared.sharedBytes, bytes);
        std::vector<unsigned char> back(bytes);
        ASSERT_TRUE(readShared(isolate, 0, back.data(), bytes));
        for (size_t k = 0; k < bytes; ++k) ASSERT_EQ(back[k], static_cast<unsigned char>(k)) << k;
        unsigned char past = 0;
        EXPECT_FALSE(readShared(isolate, bytes, &past, 1)) << "nothing past what was shared";
    }
}

TEST(Isolate, SharedBytesOutliveTheChildThatWroteThemUntilTheNextTask) {
    Isolate isolate(testTask, IsolateLimits{});
    const size_t bytes = size_t{3} << 20;
    for (const char* way : {"share ", "append "}) {
        SCOPED_TRACE(way);
        const IsolatedResult shared = run(isolate, way + std::to_string(bytes));
        ASSERT_EQ(shared.end, IsolatedEnd::Answered);
        const pid_t child = isolate.pid;
        endChildKeepingShared(isolate);
        EXPECT_EQ(isolate.pid, -1);
        EXPECT_NE(kill(child, 0), 0) << "the child is reaped, not left behind";
        std::vector<unsigned char> back(bytes);
        ASSERT_TRUE(readShared(isolate, 0, back.data(), bytes));
        for (size_t k = 0; k < bytes; k += 4093) ASSERT_EQ(back[k], static_cast<unsigned char>(k)) << k;
        const IsolatedResult next = run(isolate, "echo again");
        EXPECT_EQ(next.note, "again");
        EXPECT_NE(isolate.pid, child) << "a fresh child";
        unsigned char first = 0;
        EXPECT_FALSE(readShared(isolate, 0, &first, 1)) << "the next answer shares nothing";
    }
}

TEST(Isolate, ACrashAHangOrALimitEndsThatTaskAndAFreshChildTakesTheNext) {
    struct Case {
        const char* request;
        IsolatedEnd end;
        const char* reasonHas;
    };
    const Case cases[] = {
        {"crash", IsolatedEnd::Crashed, kCrashSays},
        {"hang", IsolatedEnd::OverTime, "time ran out"},
#if !defined(__SANITIZE_ADDRESS__)
        {"grab 4096", IsolatedEnd::Answered, "out of memory"}, // past the address-space limit
#endif
        {"complain", IsolatedEnd::Answered, "libfoo: bad header; libfoo: giving up"},
    };
    // One isolate serves every case, so each echo proves recovery from the failure just before it.
    // The hang has to run out its 1.5 s, well inside the 5 s checked below.
    Isolate isolate(testTask, IsolateLimits{512u << 20, 1500ms});
    for (const Case& c : cases) {
        const auto start = Clock::now();
        const IsolatedResult result = run(isolate, c.request);
        EXPECT_LT(Clock::now() - start, 5s) << c.request;
        EXPECT_EQ(result.end, c.end) << c.request;
        EXPECT_FALSE(result.ok) << c.request;
        // Which field carries the words depends on how the task ended, so all three are searched;
        // no expected text contains "|", so a match cannot span two fields.
        const std::string said = result.reason + "|" + result.note + "|" + result.errors;
        EXPECT_NE(said.find(c.reasonHas), std::string::npos) << c.request << ": " << said;
        const IsolatedResult next = run(isolate, "echo still here");
        EXPECT_EQ(next.end, IsolatedEnd::Answered) << "after " << c.request;
        EXPECT_EQ(next.note, "still here") << "after " << c.request;
        EXPECT_TRUE(next.errors.empty()) << "nothing of the last task's errors: " << next.errors;
    }
    // Within the limit the same task succeeds.
    EXPECT_TRUE(run(isolate, "grab 64").ok);
}

TEST(Isolate, AStopRequestEndsTheChildAtOnce) {
    // The 60 s limit is far beyond the 300 ms stop, so an early end can only come from the
    // callback.
    Isolate isolate(testTask, IsolateLimits{0, 60s});
    const auto start = Clock::now();
    const auto stopAt = start + 300ms;
    int asked = 0;
    const IsolatedResult result = runIsolated(isolate, "hang", [&] {
        ++asked;
        return Clock::now() > stopAt;
    });
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.end, IsolatedEnd::Stopped);
    // Polling every 100 ms over 300 ms gives at least three calls.
    EXPECT_GE(asked, 3) << "asked at least every tenth of a second";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(took, 300ms + 250ms);
#endif
    EXPECT_EQ(isolate.pid, -1) << "the child was reaped";
    EXPECT_EQ(run(isolate, "echo again").note, "again");
}

TEST(Isolate, EndingAJobReapsItsChild) {
    pid_t child = -1;
    {
        Isolate isolate(testTask, IsolateLimits{});
        ASSERT_TRUE(run(isolate, "echo x").ok);
        // Copied before the scope closes, since the isolate is destroyed there.
        child = isolate.pid;
    }
    // Signal 0 only tests whether the pid exists. An unreaped zombie would still be found and give
    // 0, so -1 shows the child was waited for as well as ended.
    EXPECT_EQ(kill(child, 0), -1) << "no process is left behind";
}
