// The display resources the programs create the same way.
#pragma once

#include <SDL.h>

#include <string>

// The accelerated renderer with vertical sync, or, where there is none (no
// GPU driver, SDL's dummy video driver), SDL's software renderer, saying so
// on standard error as "PROGRAM: ...".
SDL_Renderer* createRenderer(SDL_Window* window, const std::string& program);

// SDL falls back to a video driver that shows nothing when no display can
// be opened; one line on standard error says so, unless the user chose that
// driver through SDL_VIDEODRIVER.
void warnIfInvisible(const std::string& program);
