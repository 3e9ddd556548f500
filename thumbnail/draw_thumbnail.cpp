#include "thumbnail/thumbnail.h"

#include <cmath>

float fillingDistance(float radius, int32_t side) {
    const double across = 2.0 * double(focalLength(side)) / double(side); // 2f/H, the same for every side
    return float(double(radius) * std::sqrt(1.0 + across * across));
}

PictureCamera thumbnailCamera(const PictureModel& model, int32_t side) {
    PictureCamera camera;
    camera.yaw = kThumbnailYaw;
    camera.pitch = kThumbnailPitch;
    camera.distance = fillingDistance(model.radius, side);
    return camera;
}

ThumbnailImage drawThumbnail(const PictureModel& model, int32_t side) {
    PictureOptions options;
    options.alpha = true;
    PictureFrame frame;
    drawPicture(model, thumbnailCamera(model, side), options, side, side, frame);
    ThumbnailImage image;
    image.width = image.height = side;
    image.rgba.resize(frame.pixels.size() * 4);
    for (size_t k = 0; k < frame.pixels.size(); ++k) {
        image.rgba[4 * k] = frame.pixels[k].r;
        image.rgba[4 * k + 1] = frame.pixels[k].g;
        image.rgba[4 * k + 2] = frame.pixels[k].b;
        image.rgba[4 * k + 3] = frame.alpha[k];
    }
    return image;
}
