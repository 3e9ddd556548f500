// The interactive loop: window events and held keys turn and zoom the
// camera, and every frame is drawn in software and handed to SDL.
#pragma once

#include "render/render.h"

#include <SDL.h>

#include <cstdint>
#include <string>

// Mouse drag in progress; kept across viewer runs.
struct DragState {
    bool dragging = false;
    int32_t lastX = 0; // window pixels, at the last press or drag step
    int32_t lastY = 0;
};

extern DragState drag;

// Applies one window event to `camera` and `drag`; a quit request clears `running`.
void handleEvent(const SDL_Event& event, bool& running);
// Drains SDL's event queue through handleEvent.
void handleEvents(bool& running);
// Applies the held arrow, "=" and "-" keys once, then the distance floor.
// `keys` is indexed by SDL scancode, as SDL_GetKeyboardState returns it.
void applyKeys(const Uint8* keys);

// Uploads frameBuffer into `texture` and presents it.
void presentFrame(SDL_Renderer* renderer, SDL_Texture* texture);

// Loads the model, prints "Loaded N verts, M tris" and shows it until a quit request.
void runViewer(SDL_Renderer* renderer, SDL_Texture* texture, std::string meshPath, std::string texturePath);
