/*
 * Opens one window with its renderer and streaming texture, then alternates between the console
 * menu and the viewer until the menu gives kQuitChoice. The same three objects serve every model
 * shown, and each failed step of the setup ends the program with status 1.
 */
#include "app/app.h"
#include "app/display.h"
#include "render/quit_signals.h"
#include "render/viewer.h"

#include <SDL.h>

#include <iostream>

namespace {

// A null member has not been created yet, so destroy can run after a failure at any step.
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
    // Printed before destroy, whose SDL calls could replace the error text.
    std::cout << what << " failed: " << SDL_GetError() << std::endl;
    destroy(display);
    return 1;
}

} // namespace

int main(int, char*[]) {
    // Our own handlers, so that a quit signal is heard at the console and
    // during a load as well as in the frame loop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    installQuitSignals();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::cout << "SDL_Init failed: " << SDL_GetError() << std::endl;
        return 1;
    }
    // Must follow SDL_Init, since no video driver is current before it.
    warnIfInvisible("softview");
    Display display;
    display.window = SDL_CreateWindow("3D Renderer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      kFrameWidth, kFrameHeight, 0);
    if (!display.window) return fail(display, "SDL_CreateWindow");
    display.renderer = createRenderer(display.window, "softview");
    if (!display.renderer) return fail(display, "SDL_CreateRenderer");
    display.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                        kFrameWidth, kFrameHeight);
    if (!display.texture) return fail(display, "SDL_CreateTexture");

    for (int choice = showMenu(); choice != kQuitChoice; choice = showMenu()) {
        // Another number, such as 0 or 7, falls through and the menu is shown again.
        if (choice >= 1 && choice <= int(modelCatalogue.size())) {
            const ModelEntry& entry = modelCatalogue[size_t(choice - 1)];
            runViewer(display.renderer, display.texture, entry.meshPath, entry.texturePath);
        }
    }
    destroy(display);
    return 0;
}
