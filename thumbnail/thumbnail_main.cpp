// softview-thumbnail: a model file's picture as a PNG with a transparent
// background, for a file manager's thumbnailer entry. Never a window, never
// a partial OUTPUT, and never past its time or memory budget.

#include "app/image_decoder.h"
#include "scene/stream_numbers.h"
#include "thumbnail/thumbnail.h"
#include "tools/image_file.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr const char* kPrefix = "softview-thumbnail: ";
constexpr const char* kUsageLine = "usage: softview-thumbnail [-s SIZE] [--timeout S] [--max-memory MIB] INPUT OUTPUT";
// The limits and defaults here are typed by hand: they must follow kMostThumbnailSide,
// kDefaultThumbnailSide, ThumbnailLimits and the checks in parseArguments.
constexpr const char* kHelp =
    "Draws a model in any format softview-open reads, with its materials and textures, as softview-open\n"
    "shows it, from a three-quarter view and fitted to a square, and writes it as a PNG with a\n"
    "transparent background.\n"
    "\n"
    "  INPUT                the model\n"
    "  OUTPUT               the PNG to write; written whole or not at all\n"
    "  -s SIZE, --size SIZE the picture's side in pixels, 1 to 16384 (default 256)\n"
    "  --timeout S          the time budget in seconds, above 0 and at most 86400 (default 10)\n"
    "  --max-memory MIB     the memory budget in MiB, from 1 (default 1024)\n"
    "  --help               this text\n"
    "\n"
    "Past either budget, or when INPUT cannot be drawn, it writes one line on standard error, leaves\n"
    "OUTPUT as it was and exits with status 1. A bad call exits with status 2.\n";

// What a call asks for; an option not given keeps the default set here or in ThumbnailLimits.
struct ThumbnailCommand {
    std::string input, output;
    int32_t side = kDefaultThumbnailSide;
    ThumbnailLimits limits;
    bool help = false;
};

struct UsageError {
    std::string message;
};

// Reads the arguments from left to right and stops at the first error. A repeated option
// overwrites the earlier value, and options may stand before, between or after the two files.
std::variant<ThumbnailCommand, UsageError> parseArguments(int argc, char* argv[]) {
    ThumbnailCommand command;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" or an empty argument counts as a file name, and so does everything after
        // "--", which lets a name start with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Returns before the files are counted, so --help works without INPUT and OUTPUT; a bad
        // option ahead of it is still reported instead.
        if (arg == "--help") {
            command.help = true;
            return command;
        }
        // Checked before the value is looked for, so an unknown option at the end is called
        // unknown rather than short of a value.
        if (arg != "-s" && arg != "--size" && arg != "--timeout" && arg != "--max-memory")
            return UsageError{"unknown option " + arg};
        if (i + 1 == argc) return UsageError{arg + " needs a value"};
        // The next argument is taken whatever it looks like: in "-s --help" the value is "--help",
        // which then has to pass as a size.
        const std::string value = argv[++i];
        if (arg == "--timeout") {
            const std::optional<float> secondsGiven = parseWholeFloat(value);
            // A day at most: the budget is counted in milliseconds.
            if (!secondsGiven || !(*secondsGiven > 0.0f) || *secondsGiven > 86400.0f)
                return UsageError{"--timeout needs a number of seconds above 0, up to 86400, not \"" + value + "\""};
            // 1.5 becomes 1500 ms. A tiny value such as 0.0001 rounds to 0 ms, so it is raised to
            // 1 to keep the budget above zero.
            command.limits.time = std::chrono::milliseconds(std::max<long long>(1, std::llround(*secondsGiven * 1000.0)));
        } else if (arg == "--max-memory") {
            const std::optional<int32_t> mebibytes = parsePositiveCount(value);
            if (!mebibytes) return UsageError{"--max-memory needs a whole number of MiB from 1 up, not \"" + value + "\""};
            // Widened before the shift, since 2048 MiB is already 2^31 bytes, more than an int32_t
            // holds; the default 1024 gives 2^30.
            command.limits.memoryBytes = uint64_t(*mebibytes) << 20;
        } else {
            const std::optional<int32_t> side = parsePositiveCount(value);
            // The upper bound also keeps the size arithmetic small: 16384 × 16384 × 4 bytes is
            // 2^30.
            if (!side || *side > kMostThumbnailSide)
                return UsageError{arg + " needs a whole number from 1 to " + std::to_string(kMostThumbnailSide) +
                                  ", not \"" + value + "\""};
            command.side = *side;
        }
    }
    if (files.size() != 2) return UsageError{"needs INPUT and OUTPUT, not " + std::to_string(files.size()) + " files"};
    command.input = files[0];
    command.output = files[1];
    return command;
}

} // namespace

// Exit status 2 means the call was wrong, 1 that the picture could not be made or written, and 0
// that it was written or help was shown.
int main(int argc, char* argv[]) {
    std::variant<ThumbnailCommand, UsageError> parsed = parseArguments(argc, argv);
    if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << kPrefix << error->message << " (" << kUsageLine << ")" << std::endl;
        return 2;
    }
    const ThumbnailCommand& command = std::get<ThumbnailCommand>(parsed);
    // Must come before the drawing, because a help command can have empty file names.
    if (command.help) {
        std::cout << kUsageLine << "\n\n" << kHelp;
        return 0;
    }
    const ThumbnailResult result = runThumbnail(command.input, command.side, command.limits, decodeWithSdlImageOnDemand);
    // OUTPUT has not been touched at this point, so every failure to draw leaves it as it was. The
    // reason is filled in for each end but Drawn.
    if (result.end != ThumbnailEnd::Drawn) {
        std::cerr << kPrefix << command.input << ": " << result.reason << std::endl;
        return 1;
    }
    const ThumbnailImage& image = result.image;
    // An empty string means success; otherwise the message already names the output path, so only
    // the prefix is added.
    const std::string error = writeRgbaPng(image.rgba.data(), image.width, image.height, command.output);
    if (!error.empty()) {
        std::cerr << kPrefix << error << std::endl;
        return 1;
    }
    return 0;
}
