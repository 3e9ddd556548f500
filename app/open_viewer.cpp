/*
 * Creates the window, loads models into it and answers the keys and drops that act on the model as
 * a whole. createOpenViewer must succeed before openInViewer, which draws its progress through the
 * viewer's renderer while the import calls back. With exact, a loaded model stays in the global
 * scene and is shown from frameBuffer by presentScaled; otherwise it is turned into viewer.model
 * and the scene is emptied. This difference decides what a failed drop costs: the picture model
 * survives it, while the exact scene has to be loaded again.
 */
#include "app/open_viewer.h"

#include "app/display.h"
#include "app/image_decoder.h"
#include "app/open_messages.h"
#include "import/import.h"
#include "render/quit_signals.h"
#include "render/viewer.h"
#include "picture/picture_model.h"
#include "tools/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

// Bytes from one row of frameBuffer to the next. The texture is RGB24, so Rgb has to be three
// bytes without padding for the pixels to line up.
constexpr int kFramePitch = kFrameWidth * static_cast<int>(sizeof(Rgb));
constexpr Uint64 kProgressAfterMs = 250; // shorter loads never show the bar
// Caps the bar at about 30 drawings a second, however often the import calls the check.
constexpr Uint64 kProgressEveryMs = 33;
constexpr int kMaxScale = 64;            // a window of 16384 pixels is as large as any display

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string windowTitle(const std::string& modelPath) { return "softview \xE2\x80\x94 " + fileName(modelPath); }

// Dropped files are taken by their extension (hasModelExtension): a drop of
// any other file is more likely a slip than a model, and its content still
// decides the reader.

// Bytes of a regular file, or 0 when the size cannot be known (a pipe).
uint64_t sizeOf(const std::string& path) {
    struct stat info {};
    // An empty file, a failed stat and a pipe all give 0, which drawProgress shows as the moving
    // block.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
}

// Esc or the close button while loading: takes those events and says
// whether one came. Other events wait for the frame loop.
bool stopAskedInWindow() {
    // The calls below look only at SDL's queue, so it has to be filled first.
    SDL_PumpEvents();
    bool stop = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
    // Taken off the queue so that the frame loop does not meet the same request again after the
    // load.
    SDL_FlushEvent(SDL_QUIT);
    SDL_Event keys[16];
    // Takes key events in batches of 16 until none is left. The other keys go with them, so what
    // is typed during a load has no effect afterwards.
    for (int n; (n = SDL_PeepEvents(keys, 16, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYUP)) > 0;)
        for (int k = 0; k < n; ++k)
            if (keys[k].type == SDL_KEYDOWN && keys[k].key.keysym.sym == SDLK_ESCAPE) stop = true;
    return stop;
}

// A bar across the window's middle: the share of the files read, or, when
// the size is unknown, a block that moves as bytes arrive.
void drawProgress(SDL_Renderer* renderer, uint64_t bytesRead, uint64_t totalBytes) {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    const SDL_Rect frame{width / 8, height / 2 - 8, width * 3 / 4, 16};
    SDL_Rect filled{frame.x + 2, frame.y + 2, frame.w - 4, frame.h - 4};
    if (totalBytes > 0) {
        // The share is capped because the bytes read can pass the expected total, for instance
        // when a file grows meanwhile. It can also fall, when the import finds more files and
        // raises the total.
        filled.w = int(double(filled.w) * std::min(1.0, double(bytesRead) / double(totalBytes)));
    } else {
        const int block = filled.w / 5;
        // Moves one pixel for each MiB read and starts again at the left. With 596 pixels inside
        // the frame the block is 119 wide and has 477 to move in, so after 500 MiB it stands at
        // 23. The lower bound of 1 prevents a remainder by zero in a tiny window.
        filled.x += int((bytesRead >> 20) % uint64_t(std::max(1, filled.w - block)));
        filled.w = block;
    }
    SDL_SetRenderDrawColor(renderer, 24, 24, 24, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, 160, 160, 160, 255);
    SDL_RenderDrawRect(renderer, &frame);
    SDL_SetRenderDrawColor(renderer, 90, 150, 220, 255);
    SDL_RenderFillRect(renderer, &filled);
    SDL_RenderPresent(renderer);
    // Back to black, because presentScaled and presentPicture clear the window with whatever
    // colour is set.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
}

} // namespace

// With a frame 256 high, a display of 1440 gives 960 / 256 = 3; one of 300 gives 0, raised to 1.
int defaultScale(int displayHeight) { return std::clamp(displayHeight * 2 / 3 / kFrameHeight, 1, kMaxScale); }

int fittingScale(int width, int height) { return std::max(1, std::min(width / kFrameWidth, height / kFrameHeight)); }

int mostScale(int displayWidth, int displayHeight) {
    return std::clamp(std::min(displayWidth / kFrameWidth, displayHeight / kFrameHeight), 1, kMaxScale);
}

WindowSize defaultPictureSize(int displayWidth, int displayHeight) {
    const int across = displayWidth * 2 / 3, down = displayHeight * 2 / 3;
    // A display of 1920 × 1080 leaves 1280 × 720, so the unit is min(320, 240) = 240 and the
    // window 960 × 720. One of 800 × 600 gives a unit of 133, and 532 is too narrow, so the
    // minimum is used.
    const int unit = std::min(across / 4, down / 3); // 4:3 in whole steps
    return unit * 4 >= 640 ? WindowSize{unit * 4, unit * 3} : WindowSize{640, 480};
}

bool createOpenViewer(OpenViewer& viewer, const OpenWindowOptions& options, std::string& error) {
    viewer.options = options;
    viewer.camera = options.pictureCamera;
    viewer.look = options.look;
    SDL_DisplayMode mode{};
    // Without a usable display size the scale falls back to 1, or the picture window to 640 × 480.
    const bool knowDisplay = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0;
    int width = 0, height = 0;
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (options.exact) {
        int scale = options.scale;
        if (scale <= 0) scale = knowDisplay ? defaultScale(mode.h) : 1;
        // A window larger than the display shows nothing more and can cost gigabytes.
        scale = std::min(scale, knowDisplay ? mostScale(mode.w, mode.h) : kMaxScale);
        width = kFrameWidth * scale;
        height = kFrameHeight * scale;
    } else {
        const WindowSize size = options.width > 0 ? WindowSize{options.width, options.height}
                                : knowDisplay     ? defaultPictureSize(mode.w, mode.h)
                                                  : WindowSize{640, 480};
        width = size.width;
        height = size.height;
        flags |= SDL_WINDOW_ALLOW_HIGHDPI; // drawn in the display's own pixels
    }
    viewer.window = SDL_CreateWindow(windowTitle(options.modelPath).c_str(), SDL_WINDOWPOS_CENTERED,
                                     SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (viewer.window) viewer.renderer = createRenderer(viewer.window, "softview-open");
    // Only the exact frame has a fixed size. The picture's texture follows the window, so
    // presentPicture makes it when needed.
    if (viewer.renderer && options.exact) {
        viewer.texture = SDL_CreateTexture(viewer.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                           kFrameWidth, kFrameHeight);
        if (viewer.texture) SDL_SetTextureScaleMode(viewer.texture, SDL_ScaleModeNearest); // whole factors, sharp texels
    }
    if (!viewer.renderer || (options.exact && !viewer.texture)) {
        // Read before the clean-up, whose SDL calls could replace the message.
        error = SDL_GetError();
        destroyOpenViewer(viewer);
        return false;
    }
    SDL_SetRenderDrawColor(viewer.renderer, 0, 0, 0, 255);
    return true;
}

void destroyOpenViewer(OpenViewer& viewer) {
    // The texture goes before its renderer, which frees its remaining textures itself; destroying
    // it afterwards would use a dead pointer. The null checks let this run on a half-made viewer,
    // and clearing the pointers lets it run twice.
    if (viewer.texture) SDL_DestroyTexture(viewer.texture);
    if (viewer.renderer) SDL_DestroyRenderer(viewer.renderer);
    if (viewer.window) SDL_DestroyWindow(viewer.window);
    viewer.texture = nullptr;
    viewer.renderer = nullptr;
    viewer.window = nullptr;
}

OpenOutcome openInViewer(OpenViewer& viewer, const std::string& modelPath) {
    const Uint64 start = SDL_GetTicks64();
    uint64_t totalBytes = sizeOf(modelPath); // grows by the material files and textures as the import finds them
    Uint64 lastDrawn = 0;
    bool stopped = false;
    // Called by the import as bytes arrive; returning true abandons the load. Once set, `stopped`
    // stays set, so later calls give the same answer.
    const LoadCheck check = [&](uint64_t bytesRead) {
        // A signal also sets viewer.quit, which ends the whole program; Esc or the close button
        // stops only this load.
        if (takeQuitSignal()) viewer.quit = stopped = true;
        if (stopAskedInWindow()) stopped = true;
        const Uint64 now = SDL_GetTicks64();
        if (!stopped && now - start >= kProgressAfterMs && now - lastDrawn >= kProgressEveryMs) {
            drawProgress(viewer.renderer, bytesRead, totalBytes);
            lastDrawn = now;
        }
        return stopped;
    };
    ModelLooks looks;
    OpenRequest request{modelPath, viewer.options.texturePath, viewer.options.asIs, decodeWithSdlImage};
    // Only the picture model needs the looks. The request keeps a pointer to the local, which
    // therefore has to outlive openModel.
    if (!viewer.options.exact) request.looks = &looks;
    request.textureLimits.memoryBytes = viewer.options.textureMemory;
    request.expectBytes = [&](uint64_t bytes) {
        if (totalBytes > 0) totalBytes += bytes; // an OBJ file of unknown size keeps the moving block
    };
    const ImportResult result = openModel(request, check);
    // Has to be tested before reportOpened, which would print a cancelled load as a failure.
    if (result.load.status == LoadStatus::Cancelled) {
        std::cerr << kOpenPrefix << modelPath << ": the load was abandoned" << std::endl;
        return OpenOutcome::Abandoned;
    }
    if (!reportOpened(modelPath, result)) return OpenOutcome::Failed;
    if (viewer.options.exact) {
        prepareDrawing();
        camera = viewer.options.camera;
    } else {
        // Has to read the scene before the next line empties it. A load that failed has already
        // returned, so the earlier picture model is replaced only by one that can be shown.
        viewer.model = buildPictureModel(scene, looks, viewer.options.up, viewer.options.asIs);
        scene = Scene{}; // the picture model holds all it draws
        viewer.camera = viewer.options.pictureCamera;
    }
    // Set only on success, so that saved pictures and a reload after a failed drop go by the model
    // last shown.
    viewer.options.modelPath = modelPath;
    SDL_SetWindowTitle(viewer.window, windowTitle(modelPath).c_str());
    return OpenOutcome::Shown;
}

bool saveFrame(const OpenViewer& viewer) {
    // Drops both directory and extension: models/cup.obj is saved as cup-1.png in the working
    // directory.
    const std::string stem = std::filesystem::path(viewer.options.modelPath).stem().string();
    for (int n = 1; n < 100000; ++n) {
        const std::string name = stem + "-" + std::to_string(n) + ".png";
        // Created here, exclusively, so that no earlier picture is ever overwritten.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a taken name moves on to the next number. Another error, such as a read-only
        // directory, would likely repeat for each name, so it ends the search.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::cerr << kOpenPrefix << "cannot save " << name << ": " << std::strerror(errno) << std::endl;
            return false;
        }
        ::close(fd);
        // Saves the rendered frame itself, not the window's contents: with exact the picture has
        // the frame's own size, whatever the scale on screen.
        const std::string error = viewer.options.exact
                                      ? writeFrameImage(frameBuffer, name)
                                      : writeImage(viewer.frame.pixels.data(), viewer.frame.width, viewer.frame.height, name);
        if (!error.empty()) {
            std::cerr << kOpenPrefix << error << std::endl;
            return false;
        }
        std::cout << name << std::endl;
        return true;
    }
    std::cerr << kOpenPrefix << "cannot save: every name up to " << stem << "-99999.png is taken" << std::endl;
    return false;
}

bool handleOpenEvent(OpenViewer& viewer, const SDL_Event& event, bool& running) {
    if (event.type == SDL_KEYDOWN) {
        switch (event.key.keysym.sym) {
        case SDLK_ESCAPE:
        case SDLK_q:
            running = false;
            return true;
        case SDLK_r:
            // Both cameras are reset, though each mode draws with only one of them.
            camera = viewer.options.camera;
            viewer.camera = viewer.options.pictureCamera;
            viewer.look = viewer.options.look;
            return true;
        case SDLK_s:
            // Holding the key down sends repeats, and each would otherwise write another file.
            if (event.key.repeat == 0) saveFrame(viewer);
            return true;
        default:
            return false;
        }
    }
    if (event.type == SDL_DROPFILE) {
        // Copied because SDL hands over the string, which is freed on the next line.
        const std::string path = event.drop.file ? event.drop.file : "";
        SDL_free(event.drop.file);
        if (!hasModelExtension(path)) {
            std::cerr << kOpenPrefix << path << ": not a model file by its extension; nothing opened" << std::endl;
            return true;
        }
        const std::string previous = viewer.options.modelPath;
        if (openInViewer(viewer, path) != OpenOutcome::Shown) {
            // Tells a quit signal from a plain failure or Esc: only the signal ends the loop here.
            if (viewer.quit) {
                running = false;
                return true;
            }
            if (!viewer.options.exact) return true; // the picture model before it was never touched
            // The scene was emptied for the new model: bring the old one back.
            if (openInViewer(viewer, previous) != OpenOutcome::Shown) running = !viewer.quit;
        }
        return true;
    }
    return false;
}

void presentScaled(const OpenViewer& viewer) {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(viewer.renderer, &width, &height);
    const int scale = fittingScale(width, height);
    // In a window of 1000 × 700 a frame of 256 × 256 is shown at 2, as 512 × 512 at (244, 94). In
    // a window smaller than the frame the offsets turn negative and the edges are cut evenly.
    const SDL_Rect target{(width - kFrameWidth * scale) / 2, (height - kFrameHeight * scale) / 2,
                          kFrameWidth * scale, kFrameHeight * scale};
    SDL_UpdateTexture(viewer.texture, nullptr, frameBuffer.data(), kFramePitch);
    SDL_RenderClear(viewer.renderer);
    SDL_RenderCopy(viewer.renderer, viewer.texture, nullptr, &target);
    SDL_RenderPresent(viewer.renderer);
}
