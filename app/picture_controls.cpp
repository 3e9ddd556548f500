/*
 * Changes a PictureCamera in place from drags, wheel notches and held keys. Drags turn or pan by
 * amounts scaled to the frame's height; wheel and keys also keep the distance at or above
 * nearestDistance.
 */
#include "app/picture_controls.h"

#include <algorithm>

float nearestDistance(float radius) { return radius * kNearestDistanceShare; }

void turnByDrag(PictureCamera& camera, double dx, double dy, int32_t height) {
    // At a height of 512 a pixel turns by 0.005, so crossing the frame gives 2.56 radians, as at
    // 256. A height of 0 counts as 1.
    const double perPixel = double(kPictureTurnRate) * 256.0 / double(std::max(height, 1));
    camera.yaw += float(dx * perPixel);
    camera.pitch += float(dy * perPixel);
}

void panByDrag(PictureCamera& camera, double dx, double dy, int32_t height) {
    // At depth Z a pixel spans Z / f in view space; the model's centre lies
    // at the camera's distance.
    const double perPixel = double(camera.distance) / double(focalLength(std::max(height, 1)));
    camera.panX -= float(dx * perPixel);
    camera.panY -= float(dy * perPixel);
}

void zoomByWheel(PictureCamera& camera, int32_t notches, float radius) {
    // The sign lets only one loop run: two notches take 3 to 2.43, and two back restore it.
    for (int32_t k = 0; k < notches; ++k) camera.distance *= kPictureWheelStep;
    for (int32_t k = 0; k > notches; --k) camera.distance /= kPictureWheelStep;
    camera.distance = std::max(camera.distance, nearestDistance(radius));
}

void applyHeldKeys(PictureCamera& camera, const HeldKeys& keys, float radius) {
    if (keys.left) camera.yaw -= kPictureKeyTurn;
    if (keys.right) camera.yaw += kPictureKeyTurn;
    if (keys.up) camera.pitch -= kPictureKeyTurn;
    if (keys.down) camera.pitch += kPictureKeyTurn;
    if (keys.nearer) camera.distance -= kPictureKeyZoom;
    if (keys.farther) camera.distance += kPictureKeyZoom;
    camera.distance = std::max(camera.distance, nearestDistance(radius));
}
