// What softview-open says about a model it opened, the same from the
// snapshot path and the window.
#pragma once

#include "import/import.h"

#include <optional>
#include <string>

constexpr const char* kOpenPrefix = "softview-open: ";

// One warning line (without newline) for each note.
std::string noteLine(const ImportNote& note);

// Why the model cannot be shown (it could not be read, or has no face that
// can be drawn), without the program's name or the file's; nothing when it
// can be shown.
std::optional<std::string> failureReason(const ImportResult& result);

// The error line when the model cannot be shown: it could not be read, or
// has no face that can be drawn. Nothing when it can be shown.
std::optional<std::string> failureLine(const std::string& modelPath, const ImportResult& result);

// The warning line for a model that can be shown but was cut short by a read error.
std::optional<std::string> cutShortLine(const std::string& modelPath, const ImportResult& result);

// "Loaded N verts, M tris, K materials (T textured)".
std::string summaryLine(const ImportResult& result);

// Says on standard error what went wrong or was noticed, and on standard
// output the summary line. False when the model cannot be shown.
bool reportOpened(const std::string& modelPath, const ImportResult& result);
