// The numbers the projection and the fill share between the plain path and
// the vector path, each defined once. Internal to the renderer.
#pragma once

constexpr float kFocalScale = 200.0f; // pixels per unit of x/Z
constexpr float kCentre = 128.0f;     // image centre, both axes
constexpr float kPull = 0.02f;        // share of the way toward the triangle's mean texture coordinate
