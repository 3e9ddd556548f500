// softview-open: an OBJ, STL, PLY or glTF model with its materials, upright
// and fitted, in a window or, with --snapshot, as one frame written to a file.

#include "app/image_decoder.h"
#include "app/open_messages.h"
#include "app/open_viewer.h"
#include "app/open_window.h"
#include "render/viewer.h"
#include "scene/stream_numbers.h"
#include "tools/image_file.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr const char* kUsageLine =
    "usage: softview-open [--exact] [--as-is] [--up AXIS] [--size WxH] [--scale N] [--background RRGGBB] "
    "[--snapshot OUT.png|OUT.ppm] [--repeat N] [--yaw A] [--pitch A] [--distance D] [--max-texture-memory MIB] "
    "[--threads N] MODEL [TEXTURE]";

constexpr const char* kHelp =
    "Shows a model with its materials, upright and fitted to the view, lit by a light at the eye.\n"
    "\n"
    "  MODEL                the model: Wavefront OBJ (its \"mtllib\" files give the materials and\n"
    "                       textures), STL (binary or ASCII), PLY (ASCII or binary, with vertex\n"
    "                       colours and a \"TextureFile\" texture), glTF 2.0 (.gltf with its files,\n"
    "                       or .glb), FBX, COLLADA (.dae), 3DS, OFF or another format Assimp reads\n"
    "                       (the last two kinds in a child process), told apart by their content\n"
    "  TEXTURE              an image used for every face instead of the materials\n"
    "  --up AXIS            the file's up axis: +y (the default), -y, +z, -z, +x or -x\n"
    "  --as-is              positions as the file gives them: no centring, scaling or turning\n"
    "  --size WxH           the window's size, and the snapshot's (default: the window 4:3 within\n"
    "                       two thirds of the display; the snapshot 1024x768)\n"
    "  --background RRGGBB  a solid background instead of the grey gradient\n"
    "  --snapshot OUT       write the first frame to OUT (.png or .ppm) instead of opening a window\n"
    "  --repeat N           with --snapshot: draw the frame N times, the yaw 0.01 more each time,\n"
    "                       and write the last (for timing)\n"
    "  --yaw A, --pitch A   the first frame's camera angles in radians (default 0)\n"
    "  --distance D         the first frame's camera distance (default 3; with --exact 5, never nearer than 3)\n"
    "  --exact              the exact 256 x 256 renderer of the catalogue viewer, scaled up by a whole factor\n"
    "  --scale N            with --exact: show the frame N times larger (default: the largest that fits\n"
    "                       two thirds of the display; never more than the display holds)\n"
    "  --max-texture-memory MIB\n"
    "                       the texels all textures may hold at once, in MiB (default 512); a texture\n"
    "                       that would go past it is halved as it is read\n"
    "  --threads N          the threads that draw each frame (default: one per core); the picture\n"
    "                       is the same for any number\n"
    "  --help               this text\n"
    "\n"
    "In the window: drag to turn; right or middle drag, or Shift and drag, to pan; the wheel, = and - to\n"
    "come nearer or go farther; arrows turn. B hides back faces, L turns the light off, E shows the edges,\n"
    "R resets, S saves the frame as MODEL-N.png. Esc or Q quits. Drop a model file\n"
    "(.obj, .stl, .ply, .gltf, .glb, .fbx, .dae, .3ds, .off or another extension Assimp reads) to open it.\n";

// Used by writeSnapshot when no --size was given.
constexpr int32_t kSnapshotWidth = 1024, kSnapshotHeight = 768;
constexpr int32_t kMostPictureSide = 16384; // a frame of 16384 × 16384 is 768 MiB already
constexpr int32_t kMostThreads = 256;       // each holds a tile's samples and a bin per tile

// What the command line asks for. The window options are filled in for a snapshot too, because
// writeSnapshot reads its model, camera, size and look from them.
struct OpenCommand {
    OpenWindowOptions window;
    std::string snapshotPath; // empty: open the window
    // Read only by writeSnapshot; without --snapshot it has no effect.
    int32_t repeat = 1;
    bool help = false;
};

struct UsageError {
    std::string message;
};

// The size test comes first because a text shorter than the suffix would make the subtraction wrap
// around. Case matters, so "A.PNG" does not end with ".png".
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Splits at the first x or X: in "1024x768" it stands at index 4, leaving "1024" and "768" to be
// parsed. Without a separator there is no size.
std::optional<WindowSize> parseSize(std::string_view text) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    std::optional<int32_t> width = parsePositiveCount(text.substr(0, x));
    std::optional<int32_t> height = parsePositiveCount(text.substr(x + 1));
    // The null tests come first, so neither value is read unless it was parsed.
    if (!width || !height || *width > kMostPictureSide || *height > kMostPictureSide) return std::nullopt;
    return WindowSize{*width, *height};
}

// Reads six hex digits in either case, after an optional #. "#1a2B3c" gives 26, 43, 60; the
// three-digit short form is refused.
std::optional<Rgb> parseColour(std::string_view text) {
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    uint8_t channel[3];
    for (size_t c = 0; c < 3; ++c) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char d = text[c * 2 + k];
            // The result is 0 to 15, or -1 for a character that is no hex digit.
            const int digit = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
            if (digit < 0) return std::nullopt;
            // For "1a" the value goes from 0 to 1, then to 1 * 16 + 10 = 26. Two digits reach at
            // most 255, which fits the channel.
            value = value * 16 + unsigned(digit);
        }
        channel[c] = uint8_t(value);
    }
    return Rgb{channel[0], channel[1], channel[2]};
}

// The arguments, or the first thing wrong with them.
std::variant<OpenCommand, UsageError> parseArguments(int argc, char* argv[]) {
    // Options are handled in order and a repeated one overwrites its earlier value. Files may
    // stand between options; they are counted only after the loop.
    OpenCommand command;
    OpenWindowOptions& window = command.window;
    std::vector<std::string> files;
    // Kept apart until the end because the two cameras have different default distances, and only
    // a distance the user gave may replace both.
    std::optional<float> distance;
    std::optional<WindowSize> size;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as files. After "--" everything does, so a model
        // named "-part.obj" can be opened.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help") {
            // Returns at once, so help needs no model and later arguments go unchecked. A mistake
            // before it is still reported first.
            command.help = true;
            return command;
        }
        if (arg == "--as-is" || arg == "--exact") {
            (arg == "--as-is" ? window.asIs : window.exact) = true;
            continue;
        }
        // Every option listed here needs its own branch below, apart from --yaw, --pitch and
        // --distance: the last branch parses whatever reaches it as a number and would store it as
        // the pitch.
        static constexpr std::string_view kValued[] = {"--scale", "--snapshot", "--yaw",    "--pitch",     "--distance",
                                                       "--size",  "--up",       "--repeat", "--background",
                                                       "--max-texture-memory", "--threads"};
        if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued))
            return UsageError{"unknown option " + arg};
        if (i + 1 == argc) return UsageError{arg + " needs a value"};
        // The next argument is taken whatever it looks like, so "--yaw -0.5" works, while "--up
        // --help" is an error about the axis and not a call for help.
        const std::string value = argv[++i];
        if (arg == "--scale" || arg == "--repeat") {
            std::optional<int32_t> count = parsePositiveCount(value);
            if (!count) return UsageError{arg + " needs a whole number from 1 up, not \"" + value + "\""};
            (arg == "--scale" ? window.scale : command.repeat) = *count;
        } else if (arg == "--threads") {
            std::optional<int32_t> count = parsePositiveCount(value);
            if (!count || *count > kMostThreads)
                return UsageError{arg + " needs a whole number from 1 to " + std::to_string(kMostThreads) + ", not \"" +
                                  value + "\""};
            window.look.threads = *count;
        } else if (arg == "--max-texture-memory") {
            std::optional<int32_t> mebibytes = parsePositiveCount(value);
            if (!mebibytes) return UsageError{arg + " needs a whole number of MiB from 1 up, not \"" + value + "\""};
            // Widened before the shift, because 2048 MiB is already 2^31 bytes, past an int32. The
            // default of 512 would be 536870912.
            window.textureMemory = uint64_t(*mebibytes) << 20;
        } else if (arg == "--snapshot") {
            // Checked here so that a wrong extension is refused before any model is loaded.
            if (!endsWith(value, ".png") && !endsWith(value, ".ppm"))
                return UsageError{"--snapshot writes .png or .ppm files, not \"" + value + "\""};
            command.snapshotPath = value;
        } else if (arg == "--size") {
            size = parseSize(value);
            if (!size)
                return UsageError{"--size needs WIDTHxHEIGHT, each from 1 to " + std::to_string(kMostPictureSide) +
                                  ", not \"" + value + "\""};
        } else if (arg == "--up") {
            std::optional<UpAxis> up = parseUpAxis(value);
            if (!up) return UsageError{"--up needs +x, -x, +y, -y, +z or -z, not \"" + value + "\""};
            window.up = *up;
        } else if (arg == "--background") {
            std::optional<Rgb> colour = parseColour(value);
            if (!colour) return UsageError{"--background needs a colour as RRGGBB, not \"" + value + "\""};
            // The same colour at both ends turns the gradient into a solid background.
            window.look.backgroundTop = window.look.backgroundBottom = *colour;
        } else {
            // Left for --yaw, --pitch and --distance, which may be negative or fractional as far
            // as this parser is concerned.
            std::optional<float> number = parseWholeFloat(value);
            if (!number) return UsageError{arg + " needs a number, not \"" + value + "\""};
            if (arg == "--distance") distance = *number;
            else (arg == "--yaw" ? window.camera.yaw : window.camera.pitch) = *number;
        }
    }
    if (files.empty()) return UsageError{"no model given"};
    if (files.size() > 2) return UsageError{"one model and at most one texture, not " + std::to_string(files.size()) + " files"};
    window.modelPath = files[0];
    if (files.size() == 2) window.texturePath = files[1];
    // The exact renderer and the picture renderer each have a camera. Both get the same angles, so
    // the choice of renderer need not be known while parsing.
    window.pictureCamera.yaw = window.camera.yaw;
    window.pictureCamera.pitch = window.camera.pitch;
    // Without --distance this camera starts at kPictureStartDistance, while window.camera keeps
    // the distance it was created with.
    window.pictureCamera.distance = distance.value_or(kPictureStartDistance);
    if (distance) window.camera.distance = *distance;
    // Without --size the width and height keep their initial values, and writeSnapshot puts its
    // own size in place of any that is not positive.
    if (size) {
        window.width = size->width;
        window.height = size->height;
    }
    return command;
}

// Draws the frame the window shows first, `repeat` times, and writes it.
int writeSnapshot(const OpenCommand& command) {
    const OpenWindowOptions& options = command.window;
    ModelLooks looks;
    OpenRequest request{options.modelPath, options.texturePath, options.asIs, decodeWithSdlImage};
    // The materials are asked for only when the picture renderer will draw them. The request holds
    // a pointer, so looks has to outlive the openModel call.
    if (!options.exact) request.looks = &looks;
    request.textureLimits.memoryBytes = options.textureMemory;
    // reportOpened turns the result into messages; when it gives false, nothing is drawn or
    // written.
    if (!reportOpened(options.modelPath, openModel(request, {}))) return 1;

    std::string error;
    if (options.exact) {
        prepareDrawing();
        // Set before applyKeys, so that the distance floor acts on the requested camera: with
        // --distance 1 the frame is drawn from 3.
        camera = options.camera;
        const std::array<Uint8, SDL_NUM_SCANCODES> noKeys{};
        applyKeys(noKeys.data()); // the window's step before its first frame, with its distance floor
        for (int32_t k = 0; k < command.repeat; ++k) {
            // The first pass keeps the requested yaw, so --repeat 1 gives exactly that view and
            // --repeat 3 writes the frame at yaw + 0.02.
            if (k > 0) camera.yaw += 0.01f;
            clearBuffers();
            drawMesh();
        }
        error = writeFrameImage(frameBuffer, command.snapshotPath);
    } else {
        const PictureModel model = buildPictureModel(scene, looks, options.up, options.asIs);
        // Frees the loaded scene before drawing starts. It has to come after buildPictureModel,
        // which reads it.
        scene = Scene{}; // the picture model holds all it draws
        PictureCamera view = options.pictureCamera;
        const int32_t width = options.width > 0 ? options.width : kSnapshotWidth;
        const int32_t height = options.height > 0 ? options.height : kSnapshotHeight;
        // Declared outside the loop so that every repeat draws into the same frame; only the last
        // one is left to be written.
        PictureFrame frame;
        for (int32_t k = 0; k < command.repeat; ++k) {
            if (k > 0) view.yaw += 0.01f;
            drawPicture(model, view, options.look, width, height, frame);
        }
        error = writeImage(frame.pixels.data(), frame.width, frame.height, command.snapshotPath);
    }
    // Both writers report through the same string, where empty means the file was written.
    if (!error.empty()) {
        std::cerr << kOpenPrefix << error << std::endl;
        return 1;
    }
    return 0;
}

} // namespace

// The exit status is 0 for success or help, 1 when a snapshot's model cannot be opened or its
// image cannot be written, and 2 for a wrong command line. The window's own status is passed on
// unchanged.
int main(int argc, char* argv[]) {
    std::variant<OpenCommand, UsageError> parsed = parseArguments(argc, argv);
    if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
        // Goes to standard error, while the help asked for goes to standard output and can be
        // piped.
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
