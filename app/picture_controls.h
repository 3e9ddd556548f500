// How the picture window's input moves its camera, apart from SDL so that
// tests can check the arithmetic: positions and steps in drawable pixels.
#pragma once

#include "picture/picture.h"

#include <cstdint>

constexpr float kPictureTurnRate = 0.01f;  // radians per pixel of drag in a window 256 pixels high
constexpr float kPictureWheelStep = 0.9f;  // the distance is multiplied by this per notch away from the user
constexpr float kPictureKeyTurn = 0.03f;   // radians per frame an arrow is held
constexpr float kPictureKeyZoom = 0.1f;    // distance per frame "=" or "-" is held
constexpr float kNearestDistanceShare = 0.01f; // of the model's radius: the eye comes no nearer to its centre

// A drag of (dx, dy) pixels in a frame `height` pixels high turns the model
// by the same share of a turn at any size: crossing the frame's height
// turns as far as crossing 256 pixels does at 0.01 a pixel.
void turnByDrag(PictureCamera& camera, double dx, double dy, int32_t height);

// Pans so that what lies at the depth of the model's centre under the
// cursor stays under it when the cursor moves by (dx, dy) pixels.
void panByDrag(PictureCamera& camera, double dx, double dy, int32_t height);

// `notches` away from the user bring the eye nearer, by kPictureWheelStep
// each; towards the user, farther. Never nearer than the floor.
void zoomByWheel(PictureCamera& camera, int32_t notches, float radius);

// One frame of held keys: arrows turn, "=" comes nearer, "-" goes farther.
struct HeldKeys {
    bool left = false, right = false, up = false, down = false, nearer = false, farther = false;
    bool any() const { return left || right || up || down || nearer || farther; }
};
void applyHeldKeys(PictureCamera& camera, const HeldKeys& keys, float radius);

// The nearest the eye may come to the model's centre.
float nearestDistance(float radius);
