#include "picture/stages.h"

#include <memory>

Rgb backgroundRow(const PictureOptions& options, int32_t row, int32_t height) {
    // top + (bottom − top)(2j + 1)/(2H), rounded half up, in integers so
    // that no rounding of the fraction can move a channel.
    auto channel = [&](uint8_t top, uint8_t bottom) {
        const int64_t numerator = int64_t(int32_t(bottom) - int32_t(top)) * (2 * int64_t(row) + 1) + height;
        const int64_t denominator = 2 * int64_t(height);
        const int64_t floored = numerator >= 0 ? numerator / denominator : -((-numerator + denominator - 1) / denominator);
        return uint8_t(int32_t(top) + floored);
    };
    return {channel(options.backgroundTop.r, options.backgroundBottom.r),
            channel(options.backgroundTop.g, options.backgroundBottom.g),
            channel(options.backgroundTop.b, options.backgroundBottom.b)};
}

bool drawPicture(const PictureModel& model, const PictureCamera& camera, const PictureOptions& options,
                 int32_t width, int32_t height, PictureFrame& frame, const PictureStop& stop) {
    if (width <= 0 || height <= 0) return true;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(size_t(width) * size_t(height));
    if (!frame.scratch) frame.scratch = std::make_shared<PictureScratch>();
    PictureScratch& scratch = *frame.scratch;
    const FrameView view = makeFrameView(model, camera, width, height);
    if (!setUpAndBin(model, options, view, scratch, stop)) return false;
    for (int32_t ty = 0; ty < scratch.tilesY; ++ty)
        for (int32_t tx = 0; tx < scratch.tilesX; ++tx)
            if (!drawTile(model, options, view, tx, ty, scratch, frame, stop)) return false;
    return true;
}
