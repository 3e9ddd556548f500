/*
 * Sets up drawing for a window and reports on standard error when SDL had to settle for less than
 * a visible, accelerated display. Neither function ends the program: createRenderer can still
 * return null, which its caller has to check.
 */
#include "app/display.h"

#include <cstdlib>
#include <iostream>

SDL_Renderer* createRenderer(SDL_Window* window, const std::string& program) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer) return renderer;
    // The reason is read before the second attempt, which could replace SDL's error text.
    std::cerr << program << ": no accelerated renderer (" << SDL_GetError() << "); using the software renderer"
              << std::endl;
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
}

void warnIfInvisible(const std::string& program) {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    // An empty SDL_VIDEODRIVER counts as unset, so the warning still appears.
    if (!driver || (chosen && *chosen)) return;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy") return;
    const char* display = std::getenv("DISPLAY");
    std::cerr << program << ": no display could be opened ("
              << (display && *display ? "DISPLAY=" + std::string(display) : std::string("DISPLAY is not set"))
              << "); SDL chose its " << name << " video driver, so the window will not be seen" << std::endl;
}
