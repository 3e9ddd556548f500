#include "render/viewer.h"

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

void runViewer(SDL_Renderer* renderer, SDL_Texture* texture, std::string meshPath, std::string texturePath) {
    resetScene();
    loadObj(std::move(meshPath));
    loadPpm(std::move(texturePath));
    prepareDrawing();
    std::cout << "Loaded " << vertexCount() << " verts, " << faceCount() << " tris" << std::endl;

    // Events that arrived while the menu waited are handled in the first
    // frame, after this reset; the drag state carries over.
    camera = CameraState{0.0f, 0.0f, 5.0f};

    FramePacer pacer(refreshPeriodSeconds(renderer));
    bool running = true;
    while (running) {
        handleEvents(running);
        applyKeys(SDL_GetKeyboardState(nullptr));
        clearBuffers();
        drawMesh();
        presentFrame(renderer, texture);
        pacer.endFrame();
    }
}
