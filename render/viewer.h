// The interactive loop: window events and held keys turn and zoom the
// camera, and every frame is drawn in software and handed to SDL.
#pragma once

#include "render/render.h"

#include <SDL.h>

#include <cstdint>
#include <functional>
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
// Sees an event before the camera controls do; true when it took the
// event, which the controls then never see. May clear `running`.
using EventHook = std::function<bool(const SDL_Event& event, bool& running)>;

// Drains SDL's event queue through `first`, when given, and handleEvent.
void handleEvents(bool& running, const EventHook& first = {});
// Applies the held arrow, "=" and "-" keys once, then the distance floor.
// `keys` is indexed by SDL scancode, as SDL_GetKeyboardState returns it.
void applyKeys(const Uint8* keys);

// Uploads frameBuffer into `texture` and presents it.
void presentFrame(SDL_Renderer* renderer, SDL_Texture* texture);

// A quit request that arrived since the last look: a quit signal, or (at
// most every `pumpEveryMs`, since it pumps SDL's events) a quit event, which
// is taken from the queue. For waits and long work outside the frame loop.
bool quitRequestedNow(Uint64 pumpEveryMs);

// Empties the scene and loads the model, saying on standard error what went
// wrong with either file. False when a quit request abandoned the load; the
// scene is then empty.
bool loadModel(const std::string& meshPath, const std::string& texturePath);

// Clears the buffers and draws the scene, stopping early on a quit request.
// False when it stopped: the frame is unfinished and must not be shown.
bool drawFrameUnlessQuit();

// What a program adds to the shared frame loop.
struct FrameLoopHooks {
    EventHook onEvent;
    // Shows frameBuffer; presentFrame when empty.
    std::function<void()> present;
    // A quit request also stops the frame that would follow it, instead of
    // letting it be drawn and shown first.
    bool quitBeforeFrame = false;
};

// One iteration per displayed frame: events, held keys, clear, draw,
// present, until a quit request. The frame in progress when a quit event or
// signal arrives is still shown; one that a quit request interrupts is not.
void runFrameLoop(SDL_Renderer* renderer, SDL_Texture* texture, const FrameLoopHooks& hooks);

// Loads the model, prints "Loaded N verts, M tris" and shows it until a
// quit request. A quit request during the load, or during a frame, returns
// at once, without drawing or showing anything more.
void runViewer(SDL_Renderer* renderer, SDL_Texture* texture, std::string meshPath, std::string texturePath);
