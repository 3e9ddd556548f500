#include "render/viewer.h"

#include "render/quit_signals.h"
#include "scene/load_status_text.h"

#include <iostream>

namespace {

constexpr int kFramePitch = kFrameWidth * static_cast<int>(sizeof(Rgb)); // 768 bytes, no gap

double refreshPeriodSeconds(SDL_Renderer* renderer) {
    SDL_DisplayMode mode{};
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    int rate = 0;
    if (window && SDL_GetWindowDisplayMode(window, &mode) == 0) rate = mode.refresh_rate;
    return 1.0 / (rate > 0 ? rate : 60);
}

// Some renderers accept the vsync flag but return from a present at once.
// When a frame ends well inside one refresh period, sleep out the rest, so
// held keys turn the model at the same speed everywhere and the loop does
// not spin a core. With real vsync the present has already waited.
class FramePacer {
public:
    explicit FramePacer(double periodSeconds)
        : period_(periodSeconds), frequency_(double(SDL_GetPerformanceFrequency())),
          last_(SDL_GetPerformanceCounter()) {}

    void endFrame() {
        double elapsed = double(SDL_GetPerformanceCounter() - last_) / frequency_;
        if (elapsed < period_ * 0.75) SDL_Delay(static_cast<Uint32>((period_ - elapsed) * 1000.0));
        last_ = SDL_GetPerformanceCounter();
    }

private:
    double period_;
    double frequency_;
    Uint64 last_;
};

} // namespace

void presentFrame(SDL_Renderer* renderer, SDL_Texture* texture) {
    SDL_UpdateTexture(texture, nullptr, frameBuffer.data(), kFramePitch);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

bool windowQuitPending(Uint64 everyMs) {
    static Uint64 lastPump = 0;
    const Uint64 now = SDL_GetTicks64();
    if (now - lastPump < everyMs) return false;
    lastPump = now;
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) <= 0) return false;
    SDL_FlushEvent(SDL_QUIT);
    return true;
}

bool quitRequestedNow(Uint64 pumpEveryMs) { return takeQuitSignal() || windowQuitPending(pumpEveryMs); }

namespace {

constexpr Uint64 kPumpEveryMs = 20;

void reportLoad(const std::string& path, const LoadResult& result) {
    const std::string reason = describeLoadEnd(result);
    if (!reason.empty()) std::cerr << "softview: " << path << ": " << reason << std::endl;
}

} // namespace

bool loadModel(const std::string& meshPath, const std::string& texturePath) {
    const LoadCheck check = [](uint64_t) { return quitRequestedNow(kPumpEveryMs); };
    resetScene();
    const LoadResult mesh = loadObj(meshPath, ObjOptions{.check = check});
    reportLoad(meshPath, mesh);
    if (mesh.status == LoadStatus::Cancelled) return false;
    const LoadResult texture = loadPpm(texturePath, check);
    reportLoad(texturePath, texture);
    if (texture.status == LoadStatus::Cancelled) {
        resetScene();
        return false;
    }
    return true;
}

bool drawFrameUnlessQuit() {
    clearBuffers();
    return drawMesh([] { return quitRequestedNow(kPumpEveryMs); });
}

void runFrameLoop(SDL_Renderer* renderer, SDL_Texture* texture, const FrameLoopHooks& hooks) {
    FramePacer pacer(refreshPeriodSeconds(renderer));
    bool running = true;
    while (running) {
        handleEvents(running, hooks.onEvent);
        if (takeQuitSignal()) running = false; // like the close button: this frame is still shown
        if (!running && hooks.quitBeforeFrame) return;
        applyKeys(SDL_GetKeyboardState(nullptr));
        if (!drawFrameUnlessQuit()) return; // an unfinished frame is never shown
        if (hooks.present)
            hooks.present();
        else
            presentFrame(renderer, texture);
        pacer.endFrame();
    }
}

void runViewer(SDL_Renderer* renderer, SDL_Texture* texture, std::string meshPath, std::string texturePath) {
    if (!loadModel(meshPath, texturePath)) return; // a quit request during the load: back to the menu
    prepareDrawing();
    std::cout << "Loaded " << vertexCount() << " verts, " << faceCount() << " tris" << std::endl;

    // Events that arrived while the menu waited are handled in the first
    // frame, after this reset; the drag state carries over.
    camera = CameraState{0.0f, 0.0f, 5.0f};
    runFrameLoop(renderer, texture, {});
}
