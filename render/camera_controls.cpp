#include "render/viewer.h"

DragState drag;

namespace {

constexpr float kDragRate = 0.01f;   // radians per pixel of drag, both axes
constexpr float kWheelRate = 0.3f;   // distance per wheel step
constexpr float kWheelFloor = 1.0f;  // after each wheel event
constexpr float kKeyTurnRate = 0.03f; // radians per frame held
constexpr float kKeyZoomRate = 0.1f;  // distance per frame held
constexpr float kDistanceFloor = 3.0f; // once per frame, so every drawn frame is at least this far

} // namespace

void handleEvent(const SDL_Event& event, bool& running) {
    switch (event.type) {
    case SDL_QUIT:
        running = false; // the frame in progress is still drawn and presented
        break;
    case SDL_MOUSEBUTTONDOWN:
        drag.dragging = true;
        drag.lastX = event.button.x;
        drag.lastY = event.button.y;
        break;
    case SDL_MOUSEBUTTONUP:
        drag.dragging = false;
        break;
    case SDL_MOUSEMOTION:
        if (drag.dragging) {
            // Absolute positions: the step is measured from the last one this loop saw.
            camera.yaw += static_cast<float>(int64_t{event.motion.x} - drag.lastX) * kDragRate;
            camera.pitch += static_cast<float>(int64_t{event.motion.y} - drag.lastY) * kDragRate;
            drag.lastX = event.motion.x;
            drag.lastY = event.motion.y;
        }
        break;
    case SDL_MOUSEWHEEL:
        camera.distance -= static_cast<float>(event.wheel.y) * kWheelRate; // away from the user: nearer
        if (camera.distance < kWheelFloor) camera.distance = kWheelFloor;
        break;
    default:
        break;
    }
}

void handleEvents(bool& running, const EventHook& first) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (!first || !first(event, running)) handleEvent(event, running);
}

void applyKeys(const Uint8* keys) {
    // Each held key is its own addition, in this order, so opposite keys
    // cancel only up to the rounding of the intermediate value.
    if (keys[SDL_SCANCODE_LEFT]) camera.yaw -= kKeyTurnRate;
    if (keys[SDL_SCANCODE_RIGHT]) camera.yaw += kKeyTurnRate;
    if (keys[SDL_SCANCODE_UP]) camera.pitch -= kKeyTurnRate;
    if (keys[SDL_SCANCODE_DOWN]) camera.pitch += kKeyTurnRate;
    if (keys[SDL_SCANCODE_EQUALS]) camera.distance -= kKeyZoomRate;
    if (keys[SDL_SCANCODE_MINUS]) camera.distance += kKeyZoomRate;
    if (camera.distance < kDistanceFloor) camera.distance = kDistanceFloor;
}
