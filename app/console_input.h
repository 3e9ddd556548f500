// Standard input for the menu, read without a stream so that waiting for a
// line, and discarding one that never ends, both notice a quit signal.
#pragma once

#include <cstdint>

enum class AnswerKind {
    Number,   // an int32, read as formatted extraction reads one
    Rejected, // not a number, or past int32: the rest of its line was discarded
    Ended,    // standard input ended (or failed) before a number
    Quit,     // a quit signal arrived while waiting or discarding
};

struct Answer {
    AnswerKind kind;
    int32_t value = 0; // for Number
};

// Skips white space, line ends included, and reads an optional sign and
// decimal digits. What follows the number stays for the next answer.
Answer readAnswer();
