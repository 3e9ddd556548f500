#include "app/app.h"
#include "render/viewer.h"

#include <SDL.h>

#include <iostream>

namespace {

struct Display {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
};

void destroy(Display& display) {
    if (display.texture) SDL_DestroyTexture(display.texture);
    if (display.renderer) SDL_DestroyRenderer(display.renderer);
    if (display.window) SDL_DestroyWindow(display.window);
    SDL_Quit();
}

int fail(Display& display, const char* what) {
    std::cout << what << " failed: " << SDL_GetError() << std::endl;
    destroy(display);
    return 1;
}

// Without a GPU driver (or with SDL's dummy video driver) there is no
// accelerated renderer; SDL's software renderer still shows the frame.
SDL_Renderer* createRenderer(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer) return renderer;
    std::cerr << "softview: no accelerated renderer (" << SDL_GetError() << "); using the software renderer"
              << std::endl;
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
}

} // namespace

int main(int, char*[]) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::cout << "SDL_Init failed: " << SDL_GetError() << std::endl;
        return 1;
    }
    Display display;
    display.window = SDL_CreateWindow("3D Renderer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      kFrameWidth, kFrameHeight, 0);
    if (!display.window) return fail(display, "SDL_CreateWindow");
    display.renderer = createRenderer(display.window);
    if (!display.renderer) return fail(display, "SDL_CreateRenderer");
    display.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                        kFrameWidth, kFrameHeight);
    if (!display.texture) return fail(display, "SDL_CreateTexture");

    for (int choice = showMenu(); choice != kQuitChoice; choice = showMenu()) {
        if (choice >= 1 && choice <= int(modelCatalogue.size())) {
            const ModelEntry& entry = modelCatalogue[size_t(choice - 1)];
            runViewer(display.renderer, display.texture, entry.meshPath, entry.texturePath);
        }
    }
    destroy(display);
    return 0;
}
