// softview-open: any OBJ file with its materials, upright and fitted, in a
// window or, with --snapshot, as one frame written to a file.

#include "app/image_decoder.h"
#include "app/open_messages.h"
#include "app/open_window.h"
#include "render/viewer.h"
#include "scene/stream_numbers.h"
#include "tools/image_file.h"

#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr const char* kUsageLine =
    "usage: softview-open [--as-is] [--scale N] [--snapshot OUT.png|OUT.ppm] [--yaw A] [--pitch A] "
    "[--distance D] MODEL.obj [TEXTURE]";

constexpr const char* kHelp =
    "Shows a Wavefront OBJ model with its materials, upright and fitted to the view.\n"
    "\n"
    "  MODEL.obj            the model; its \"mtllib\" files give the materials and textures\n"
    "  TEXTURE              an image used for every face instead of the materials\n"
    "  --as-is              positions as the file gives them: no centring, scaling or turning\n"
    "  --scale N            show the 256 x 256 frame N times larger (default: the largest that fits)\n"
    "  --snapshot OUT       write the first frame to OUT (.png or .ppm) instead of opening a window\n"
    "  --yaw A, --pitch A   the first frame's camera angles in radians (default 0)\n"
    "  --distance D         the first frame's camera distance (default 5; never nearer than 3)\n"
    "  --help               this text\n";

struct OpenCommand {
    OpenWindowOptions window;
    std::string snapshotPath; // empty: open the window
    bool help = false;
};

struct UsageError {
    std::string message;
};

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The arguments, or the first thing wrong with them.
std::variant<OpenCommand, UsageError> parseArguments(int argc, char* argv[]) {
    OpenCommand command;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help") {
            command.help = true;
            return command;
        }
        if (arg == "--as-is") {
            command.window.asIs = true;
            continue;
        }
        if (arg != "--scale" && arg != "--snapshot" && arg != "--yaw" && arg != "--pitch" && arg != "--distance")
            return UsageError{"unknown option " + arg};
        if (i + 1 == argc) return UsageError{arg + " needs a value"};
        const std::string value = argv[++i];
        if (arg == "--scale") {
            std::optional<int32_t> scale = parsePositiveCount(value);
            if (!scale) return UsageError{"--scale needs a whole number from 1 up, not \"" + value + "\""};
            command.window.scale = *scale;
        } else if (arg == "--snapshot") {
            if (!endsWith(value, ".png") && !endsWith(value, ".ppm"))
                return UsageError{"--snapshot writes .png or .ppm files, not \"" + value + "\""};
            command.snapshotPath = value;
        } else {
            std::optional<float> number = parseWholeFloat(value);
            if (!number) return UsageError{arg + " needs a number, not \"" + value + "\""};
            CameraState& camera = command.window.camera;
            (arg == "--yaw" ? camera.yaw : arg == "--pitch" ? camera.pitch : camera.distance) = *number;
        }
    }
    if (files.empty()) return UsageError{"no model given"};
    if (files.size() > 2) return UsageError{"one model and at most one texture, not " + std::to_string(files.size()) + " files"};
    command.window.modelPath = files[0];
    if (files.size() == 2) command.window.texturePath = files[1];
    return command;
}

// Draws the frame the window shows first, and writes it.
int writeSnapshot(const OpenCommand& command) {
    const OpenWindowOptions& options = command.window;
    OpenRequest request{options.modelPath, options.texturePath, options.asIs, decodeWithSdlImage};
    if (!reportOpened(options.modelPath, openModel(request, {}))) return 1;

    prepareDrawing();
    camera = options.camera;
    const std::array<Uint8, SDL_NUM_SCANCODES> noKeys{};
    applyKeys(noKeys.data()); // the window's step before its first frame, with its distance floor
    clearBuffers();
    drawMesh();
    std::string error = writeFrameImage(frameBuffer, command.snapshotPath);
    if (!error.empty()) {
        std::cerr << kOpenPrefix << error << std::endl;
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    std::variant<OpenCommand, UsageError> parsed = parseArguments(argc, argv);
    if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << kOpenPrefix << error->message << " (" << kUsageLine << ")" << std::endl;
        return 2;
    }
    const OpenCommand& command = std::get<OpenCommand>(parsed);
    if (command.help) {
        std::cout << kUsageLine << "\n\n" << kHelp;
        return 0;
    }
    if (!command.snapshotPath.empty()) return writeSnapshot(command);
    return runOpenWindow(command.window);
}
