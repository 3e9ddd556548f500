#include "app/console_input.h"

#include "render/quit_signals.h"
#include "scene/stream_numbers.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>

namespace {

constexpr int kWaitSliceMs = 100; // how long a quit signal may go unheard

struct ConsoleBuffer {
    char bytes[4096];
    size_t begin = 0;
    size_t end = 0;
    bool ended = false;
    bool quit = false;
};

ConsoleBuffer console;

// Waits for more input in short slices; false at the end of input or on a quit signal.
bool refill() {
    while (!console.ended && !console.quit) {
        if (quitSignalled()) {
            console.quit = true;
            break;
        }
        pollfd watch{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&watch, 1, kWaitSliceMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        const ssize_t got = read(STDIN_FILENO, console.bytes, sizeof console.bytes);
        if (got > 0) {
            console.begin = 0;
            console.end = size_t(got);
            return true;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        console.ended = true; // the end, or an error that ends it
    }
    return false;
}

int peek() {
    if (console.begin == console.end && !refill()) return -1;
    return static_cast<unsigned char>(console.bytes[console.begin]);
}

void advance() { ++console.begin; }

// The rest of the line, however long, checking for a quit signal as it goes.
void discardLine() {
    for (int byte = peek(); byte >= 0; byte = peek()) {
        advance();
        if (byte == '\n') return;
    }
}

Answer endOrQuit() { return {console.quit ? AnswerKind::Quit : AnswerKind::Ended}; }

} // namespace

Answer readAnswer() {
    if (quitSignalled()) return {AnswerKind::Quit};
    int byte = peek();
    while (byte >= 0 && isStreamSpace(char(byte))) advance(), byte = peek();
    if (byte < 0) return endOrQuit();

    bool negative = false;
    if (byte == '+' || byte == '-') {
        negative = byte == '-';
        advance();
        byte = peek();
    }
    int64_t magnitude = 0;
    bool sawDigit = false;
    for (; byte >= '0' && byte <= '9'; advance(), byte = peek()) {
        sawDigit = true;
        if (magnitude <= (int64_t{1} << 31)) magnitude = magnitude * 10 + (byte - '0');
    }
    const int64_t value = negative ? -magnitude : magnitude;
    const bool fits = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    if (sawDigit && fits) return {AnswerKind::Number, int32_t(value)};
    if (byte < 0) return endOrQuit(); // nothing after the failed number is left to discard
    discardLine();
    if (console.quit) return {AnswerKind::Quit};
    return {AnswerKind::Rejected};
}
