/*
 * Turns a model into a square RGBA picture by drawing a frame larger than asked for and cutting
 * the square out of it. The view is settled first: the camera distance comes from the model's
 * radius, then the drawn vertices are projected with that camera to find where the square should
 * lie. Drawing uses the same camera and frame size, so the measured offset holds for the pixels
 * that are copied.
 */
#include "thumbnail/thumbnail.h"

#include "picture/stages.h"
#include "picture/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// How far the picture of the drawn positions lies from the frame's centre,
// in pixels, with this camera.
void offCentre(const PictureModel& model, const PictureCamera& camera, int32_t side, double& dx, double& dy) {
    const FrameView view = makeFrameView(model, camera, side, side);
    // Each drawn position once, however many triangles meet there.
    std::vector<uint8_t> drawn(model.positions.size(), 0);
    for (const PictureTriangle& t : model.triangles)
        for (int32_t i : t.position) drawn[size_t(i)] = 1;
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (!drawn[i]) continue;
        const ViewCorner p = toView(model.positions[i], view);
        // Written as a negation so that a NaN depth is skipped too, along with positions nearer
        // than the near plane.
        if (!(p.z >= view.nearZ)) continue;
        const ScreenCorner s = toScreen(p, view);
        lo[0] = std::min(lo[0], s.x), hi[0] = std::max(hi[0], s.x);
        lo[1] = std::min(lo[1], s.y), hi[1] = std::max(hi[1], s.y);
    }
    // With no position projected, lo stays at +infinity and hi at -infinity, so the offset falls
    // back to zero and the square stays in the middle.
    const bool seen = lo[0] <= hi[0] && std::isfinite(lo[0]) && std::isfinite(hi[0]) && std::isfinite(lo[1]) &&
                      std::isfinite(hi[1]);
    dx = seen ? (double(lo[0]) + hi[0]) / 2.0 - view.halfWidth : 0.0;
    dy = seen ? (double(lo[1]) + hi[1]) / 2.0 - view.halfHeight : 0.0;
}

} // namespace

int32_t thumbnailThreads() { return std::min(defaultPictureThreads(), kMostThumbnailThreads); }

float fillingDistance(float radius, int32_t side, int32_t frameHeight) {
    const double across = 2.0 * double(focalLength(frameHeight)) / double(side);
    return float(double(radius) * std::sqrt(1.0 + across * across));
}

ThumbnailView thumbnailView(const PictureModel& model, int32_t side) {
    ThumbnailView v;
    v.margin = (side + 7) / 8;
    v.frameSide = side + 2 * v.margin;
    v.camera.yaw = kThumbnailYaw;
    v.camera.pitch = kThumbnailPitch;
    v.camera.distance = fillingDistance(model.radius, side, v.frameSide);
    double dx = 0.0, dy = 0.0;
    offCentre(model, v.camera, v.frameSide, dx, dy);
    // A picture right of centre moves the square right. The clamp keeps left within 0 and twice
    // the margin, so the copy never leaves the frame: for side 256 the margin is 32, the frame
    // 320, and the last column at most 64 + 255 = 319.
    v.left = v.margin + int32_t(std::clamp(std::lround(dx), -long(v.margin), long(v.margin)));
    v.top = v.margin + int32_t(std::clamp(std::lround(dy), -long(v.margin), long(v.margin)));
    return v;
}

ThumbnailImage drawThumbnail(const PictureModel& model, int32_t side) {
    const ThumbnailView v = thumbnailView(model, side);
    PictureOptions options;
    options.alpha = true;
    // Each thread's stack and malloc arena is address space the memory
    // budget counts, and file managers run several thumbnailers at once.
    options.threads = thumbnailThreads();
    PictureFrame frame;
    drawPicture(model, v.camera, options, v.frameSide, v.frameSide, frame);
    ThumbnailImage image;
    image.width = image.height = side;
    image.rgba.resize(size_t(side) * size_t(side) * 4);
    uint8_t* out = image.rgba.data();
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x, out += 4) {
            // Rows are frameSide pixels apart, not side: with left 32 and top 40 in a 320 frame,
            // the first pixel is 40 · 320 + 32 = 12832.
            const size_t k = size_t(v.top + y) * size_t(v.frameSide) + size_t(v.left + x);
            out[0] = frame.pixels[k].r;
            out[1] = frame.pixels[k].g;
            out[2] = frame.pixels[k].b;
            out[3] = frame.alpha[k];
        }
    return image;
}
