/*
 * Drives the viewer's input handling with hand-built SDL events and a made-up key table, then
 * checks the resulting camera angles and distance. Each simulated frame passes its events to
 * handleEvent in order and then calls applyKeys once, so limits applied by the keys step act after
 * those of the events. Camera and drag are globals that persist between frames, which lets one
 * test build on its earlier frames; the fixture resets both before each test.
 */
#include "render/viewer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Only the type and position are set, so the button number stays 0 and a drag must start without
// it.
SDL_Event buttonDown(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event buttonUp(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// The button mask stays 0, so whether a drag is active has to come from the earlier press and
// release events.
SDL_Event motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event wheel(int steps) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = steps;
    e.wheel.x = 7; // horizontal scrolling is ignored
    return e;
}

// Runs one frame's worth of input: the events, then the held keys.
bool frame(const std::vector<SDL_Event>& events, std::vector<SDL_Scancode> held = {}) {
    std::array<Uint8, SDL_NUM_SCANCODES> keys{};
    for (SDL_Scancode key : held) keys[key] = 1;
    bool running = true;
    for (const SDL_Event& e : events) handleEvent(e, running);
    // Runs even with no events or after a quit request, so the distance floor of the keys step
    // applies in every frame.
    applyKeys(keys.data());
    return running;
}

class CameraControls : public ::testing::Test {
protected:
    void SetUp() override {
        camera = CameraState{0.0f, 0.0f, 5.0f};
        drag = DragState{};
    }
};

} // namespace

TEST_F(CameraControls, DragTurnsByPixelsMoved) {
    frame({buttonDown(50, 60), motion(150, 60), buttonUp(150, 60)});
    EXPECT_FLOAT_EQ(camera.yaw, 1.0f);
    EXPECT_EQ(camera.pitch, 0.0f);

    // At 0.01 per pixel, the moves of 20 and 10 pixels add 0.2 and 0.1.
    frame({buttonDown(10, 10), motion(10, 30), motion(10, 40), buttonUp(10, 40)});
    EXPECT_FLOAT_EQ(camera.pitch, 0.3f); // measured from the last step, not from the press

    frame({motion(500, 500), buttonDown(0, 0), buttonUp(0, 0), motion(90, 90)}); // no button: no turn
    EXPECT_FLOAT_EQ(camera.yaw, 1.0f);
    EXPECT_FLOAT_EQ(camera.pitch, 0.3f);
}

TEST_F(CameraControls, WheelFloorAppliesAfterEachEvent) {
    frame({wheel(20), wheel(-10)}); // 5 - 6 -> floor 1.0, then + 3.0
    EXPECT_EQ(camera.distance, 4.0f);

    frame({wheel(-1000)}); // no upper bound
    EXPECT_FLOAT_EQ(camera.distance, 304.0f);

    // At 0.3 per step, 304 - 600 is raised to 1.0 by the wheel floor, then to 3.0 by applyKeys.
    frame({wheel(2000)}); // the frame still draws at the key floor
    EXPECT_EQ(camera.distance, 3.0f);
}

TEST_F(CameraControls, HeldZoomStopsExactlyAtTheFloor) {
    for (int i = 1; i <= 20; ++i) frame({}, {SDL_SCANCODE_EQUALS});
    EXPECT_GT(camera.distance, 3.0f); // twenty rounded steps of 0.1 stay a hair above
    frame({}, {SDL_SCANCODE_EQUALS});
    EXPECT_EQ(camera.distance, 3.0f);
    frame({}, {SDL_SCANCODE_EQUALS});
    EXPECT_EQ(camera.distance, 3.0f);
}

TEST_F(CameraControls, KeysTurnAndZoomEachFrameTheyAreHeld) {
    struct Case {
        SDL_Scancode key;
        float yaw, pitch, distance;
    };
    const Case cases[] = {
        {SDL_SCANCODE_LEFT, -0.03f, 0, 5},  {SDL_SCANCODE_RIGHT, 0.03f, 0, 5}, {SDL_SCANCODE_UP, 0, -0.03f, 5},
        {SDL_SCANCODE_DOWN, 0, 0.03f, 5},   {SDL_SCANCODE_MINUS, 0, 0, 5.1f},  {SDL_SCANCODE_EQUALS, 0, 0, 4.9f},
    };
    for (const Case& c : cases) {
        // Turns and zooms accumulate, so each case needs a fresh camera.
        camera = CameraState{0.0f, 0.0f, 5.0f};
        frame({}, {c.key});
        EXPECT_FLOAT_EQ(camera.yaw, c.yaw) << c.key;
        EXPECT_FLOAT_EQ(camera.pitch, c.pitch) << c.key;
        EXPECT_FLOAT_EQ(camera.distance, c.distance) << c.key;
    }
    camera = CameraState{0.0f, 0.0f, 5.0f};
    frame({}, {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN});
    EXPECT_EQ(camera.yaw, 0.0f);
    EXPECT_EQ(camera.pitch, 0.0f);
}

TEST_F(CameraControls, QuitRequestStopsTheLoopOnly) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(frame({quit, wheel(1)}));
    EXPECT_FLOAT_EQ(camera.distance, 4.7f); // later events of the frame still count
    SDL_Event other{};
    other.type = SDL_KEYDOWN;
    EXPECT_TRUE(frame({other}));
}
