// The picture window's loop. It draws only when something changed (input,
// a resize, an expose, a new model) and otherwise sleeps in SDL's event
// wait, so a window at rest costs no processor time.

#include "app/open_viewer.h"
#include "app/picture_controls.h"
#include "render/quit_signals.h"
#include "render/viewer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Uint64 kPumpEveryMs = 20;
constexpr int kWaitMs = 100;          // how often a quiet window looks for a quit signal
// At most about 62 steps a second, so an arrow turns by up to 1.9 radians in that time.
constexpr Uint32 kKeyFrameMs = 16;    // the pace of held keys

enum class Drag { None, Turn, Pan };

struct LoopState {
    Drag drag = Drag::None;
    int lastX = 0, lastY = 0; // window coordinates at the last step
    // Starts true so that the first frame is drawn without waiting for an event.
    bool redraw = true;
};

// Drawable pixels per window coordinate: above 1 on a HiDPI display.
double pixelsPerPoint(SDL_Window* window) {
    int pointsW = 0, pointsH = 0, pixelsW = 0, pixelsH = 0;
    SDL_GetWindowSize(window, &pointsW, &pointsH);
    SDL_Renderer* renderer = SDL_GetRenderer(window);
    if (renderer) SDL_GetRendererOutputSize(renderer, &pixelsW, &pixelsH);
    // A window 800 high in window coordinates and 1600 in pixels gives 2. When either height is
    // unknown or zero, the coordinates count as pixels.
    return pointsH > 0 && pixelsH > 0 ? double(pixelsH) / pointsH : 1.0;
}

HeldKeys heldKeys() {
    // SDL owns this array and changes it as it processes events, so a reading is only as fresh as
    // the last wait or poll.
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    HeldKeys held;
    held.left = keys[SDL_SCANCODE_LEFT];
    held.right = keys[SDL_SCANCODE_RIGHT];
    held.up = keys[SDL_SCANCODE_UP];
    held.down = keys[SDL_SCANCODE_DOWN];
    held.nearer = keys[SDL_SCANCODE_EQUALS];
    held.farther = keys[SDL_SCANCODE_MINUS];
    return held;
}

void handle(OpenViewer& viewer, const SDL_Event& event, LoopState& state, bool& running) {
    // The shared keys and drops come first; what they take never reaches the switch below, and it
    // always asks for a new frame, since the camera or the model may have changed.
    if (handleOpenEvent(viewer, event, running)) {
        state.redraw = true;
        return;
    }
    switch (event.type) {
    case SDL_QUIT:
        running = false;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESIZED || event.window.event == SDL_WINDOWEVENT_SHOWN)
            state.redraw = true;
        break;
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_b:
            // The toggles change viewer.look only. The options keep the look from the start, which
            // R puts back.
            viewer.look.cullBack = !viewer.look.cullBack;
            state.redraw = true;
            break;
        case SDLK_l:
            viewer.look.light = !viewer.look.light;
            state.redraw = true;
            break;
        case SDLK_e:
            viewer.look.edges = !viewer.look.edges;
            state.redraw = true;
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN: {
        const bool shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
        // Left without Shift turns; Shift with left, or another button, pans. Shift is read only
        // at the press, so letting go of it does not change a drag under way.
        state.drag = event.button.button == SDL_BUTTON_LEFT && !shift ? Drag::Turn : Drag::Pan;
        state.lastX = event.button.x;
        state.lastY = event.button.y;
        break;
    }
    case SDL_MOUSEBUTTONUP:
        // Releasing one button ends the drag, even if another is still down.
        state.drag = Drag::None;
        break;
    case SDL_MOUSEMOTION: {
        if (state.drag == Drag::None) break;
        const double scale = pixelsPerPoint(viewer.window);
        // Mouse positions are in window coordinates, while the camera functions expect drawable
        // pixels: 10 to the right at a scale of 2 counts as 20. Measuring from the last handled
        // position gives each motion event its own small step.
        const double dx = double(event.motion.x - state.lastX) * scale, dy = double(event.motion.y - state.lastY) * scale;
        state.lastX = event.motion.x;
        state.lastY = event.motion.y;
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(viewer.renderer, &width, &height);
        if (state.drag == Drag::Turn)
            turnByDrag(viewer.camera, dx, dy, height);
        else
            panByDrag(viewer.camera, dx, dy, height);
        state.redraw = true;
        break;
    }
    case SDL_MOUSEWHEEL:
        // zoomByWheel loops once per notch, so the clamp bounds its work when a device reports a
        // huge step.
        zoomByWheel(viewer.camera, std::clamp(event.wheel.y, -100, 100), viewer.model.radius);
        state.redraw = true;
        break;
    default:
        break;
    }
}

} // namespace

void presentPicture(OpenViewer& viewer) {
    const PictureFrame& frame = viewer.frame;
    // The texture is kept between frames and made anew only when the frame's size changes, as
    // after a resize.
    if (!viewer.texture || viewer.textureWidth != frame.width || viewer.textureHeight != frame.height) {
        if (viewer.texture) SDL_DestroyTexture(viewer.texture);
        viewer.texture = SDL_CreateTexture(viewer.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                           frame.width, frame.height);
        // A failed creation leaves no texture and a size of 0, so the next call tries again.
        viewer.textureWidth = viewer.texture ? frame.width : 0;
        viewer.textureHeight = viewer.texture ? frame.height : 0;
        if (!viewer.texture) return;
    }
    SDL_UpdateTexture(viewer.texture, nullptr, frame.pixels.data(), frame.width * int(sizeof(Rgb)));
    SDL_RenderClear(viewer.renderer);
    SDL_RenderCopy(viewer.renderer, viewer.texture, nullptr, nullptr); // the same size: one texel a pixel
    SDL_RenderPresent(viewer.renderer);
}

void runPictureLoop(OpenViewer& viewer) {
    LoopState state;
    bool running = true;
    while (running) {
        // Decides only whether to sleep: with a key held the next frame is due at once, so the
        // loop must not block.
        const HeldKeys held = heldKeys();
        SDL_Event event;
        // Wait for something to happen unless a frame is due anyway.
        if (!state.redraw && !held.any()) {
            // The wait removes the event from the queue, so it has to be handled here or it would
            // be lost. The poll below then empties the rest, and a burst of mouse motion costs one
            // frame instead of one each.
            if (SDL_WaitEventTimeout(&event, kWaitMs)) handle(viewer, event, state, running);
        }
        while (running && SDL_PollEvent(&event)) handle(viewer, event, state, running);
        // viewer.quit covers a signal that arrived during the load of a dropped model, where
        // openInViewer has already taken it.
        if (takeQuitSignal() || viewer.quit) running = false;
        if (!running) break; // a quit request stops the frame that would have followed
        // Read again because the events just handled may have changed the keys: one released
        // during the wait must not move the camera, and one just pressed should.
        const HeldKeys now = heldKeys();
        if (now.any()) {
            applyHeldKeys(viewer.camera, now, viewer.model.radius);
            state.redraw = true;
        }
        // Reached with nothing to draw when the wait timed out or the events changed nothing
        // visible.
        if (!state.redraw) continue;
        const Uint64 start = SDL_GetTicks64();
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(viewer.renderer, &width, &height);
        // The check passed in can stop a long frame for a quit request. Returning leaves the loop
        // and so ends the window, with the last complete frame still on screen.
        if (!drawPicture(viewer.model, viewer.camera, viewer.look, width, height, viewer.frame,
                         [] { return quitRequestedNow(kPumpEveryMs); }))
            return; // an unfinished frame is never shown
        presentPicture(viewer);
        // Cleared only once the frame is shown. Input that arrived while drawing is still queued
        // and sets it again on the next round.
        state.redraw = false;
        if (now.any()) {
            // Keeps held keys at an even pace: a frame that took 5 ms is followed by a pause of
            // 11. A frame slower than 16 ms gets no pause, and the movement slows with it, since
            // each step is per frame.
            const Uint64 spent = SDL_GetTicks64() - start;
            if (spent < kKeyFrameMs) SDL_Delay(Uint32(kKeyFrameMs - spent));
        }
    }
}
