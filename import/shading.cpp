#include "import/import.h"

#include <algorithm>
#include <cmath>

namespace {

// Towards the light, in view space (up is −y, the eye's side is −z): from
// the upper left front, more from the front than from above, and more from
// above than from the left, so the three faces of a box seen from that
// corner come out in three different shades.
constexpr double kLightX = -1.0, kLightY = -2.0, kLightZ = -3.0;

constexpr double kAmbient = 0.3;  // share of the light that reaches faces turned away
constexpr int kLevels = 255;      // the Lambert term is rounded to this many steps, which bounds the shade count
constexpr double kFloor = 16.0;   // added to every channel, so a black "Kd" still shows its shape
constexpr double kRange = 255.0 - kFloor;

// The Lambert term of the face's normal, rounded to one of kLevels + 1 steps.
// A face with no area, or with corners that are not finite, faces no light.
int lambertLevel(const Vertex& a, const Vertex& b, const Vertex& c) {
    const double ex = double(b.x) - a.x, ey = double(b.y) - a.y, ez = double(b.z) - a.z;
    const double fx = double(c.x) - a.x, fy = double(c.y) - a.y, fz = double(c.z) - a.z;
    // Counter-clockwise seen from outside, so the cross product points out.
    const double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
    const double normal = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double light = std::sqrt(kLightX * kLightX + kLightY * kLightY + kLightZ * kLightZ);
    if (!(normal > 0) || !std::isfinite(normal)) return 0;
    const double cosine = (nx * kLightX + ny * kLightY + nz * kLightZ) / (normal * light);
    if (!(cosine > 0)) return 0;
    return static_cast<int>(std::lround(std::min(cosine, 1.0) * kLevels));
}

uint8_t channel(float diffuse, double brightness) {
    diffuse = diffuse > 0 ? std::min(diffuse, 1.0f) : 0.0f; // NaN too
    return static_cast<uint8_t>(std::lround(kFloor + kRange * double(diffuse) * brightness));
}

} // namespace

Rgb shadeFace(const Vertex& a, const Vertex& b, const Vertex& c, const Diffuse& colour) {
    const double brightness = kAmbient + (1.0 - kAmbient) * lambertLevel(a, b, c) / kLevels;
    return Rgb{channel(colour.r, brightness), channel(colour.g, brightness), channel(colour.b, brightness)};
}
