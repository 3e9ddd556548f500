/*
 * Fills a triangle by testing each pixel of its bounding box, clipped to the frame, against three
 * integer edge values. Those values, divided by the area, also weight the corners' texture
 * coordinates. The early returns come before the first buffer write, so a skipped triangle leaves
 * colour and depth untouched.
 */
#include "render/drawn_region.h"
#include "render/frame_constants.h"
#include "render/int32_checks.h"
#include "render/render.h"

#include <algorithm>

namespace {

// Truncates a scaled texture coordinate to a texel index in [0, maxIndex].
// Values without an int32 counterpart are limited like any other: NaN to 0,
// huge ones to the nearer border.
int32_t texelIndex(float scaled, int32_t maxIndex) {
    if (!(scaled == scaled)) return 0;
    if (scaled >= 2147483648.0f) return maxIndex;
    if (scaled < -2147483648.0f) return 0;
    // The conversion is undefined outside the int32 range, so the tests above must come first.
    int32_t index = static_cast<int32_t>(scaled);
    index = std::min(index, maxIndex);
    return std::max(index, 0);
}

} // namespace

void drawTriangle(ScreenPoint p0, ScreenPoint p1, ScreenPoint p2,
                  TexCoord t0, TexCoord t1, TexCoord t2, float depth) {
    const TextureImage& texture = scene.texture;
    if (texture.width < 1 || texture.height < 1 ||
        texture.pixels.size() < size_t(texture.width) * size_t(texture.height))
        return; // nothing to sample

    // Corners at x = -10, 40 and 300 give columns 0 to 255; a triangle wholly off one side gives
    // min > max.
    int32_t minX = std::max(std::min({p0.x, p1.x, p2.x}), 0);
    int32_t maxX = std::min(std::max({p0.x, p1.x, p2.x}), kFrameWidth - 1);
    int32_t minY = std::max(std::min({p0.y, p1.y, p2.y}), 0);
    int32_t maxY = std::min(std::max({p0.y, p1.y, p2.y}), kFrameHeight - 1);

    // Must precede the area, whose int32 products could otherwise overflow.
    if (!windingFits(p0, p1, p2)) return;
    int32_t area = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
    // A zero area would be the divisor of the weights below.
    if (area == 0 || minY > maxY || minX > maxX) return;
    if (!edgeValuesFitInBox(p0, p1, p2, minX, maxX, minY, maxY)) return;
    extendDrawnRegion(minX, maxX, minY, maxY);

    float uMean = (t0.u + t1.u + t2.u) / 3.0f;
    float vMean = (t0.v + t1.v + t2.v) / 3.0f;
    float areaF = static_cast<float>(area);
    float maxColumn = static_cast<float>(texture.width - 1);
    float maxRow = static_cast<float>(texture.height - 1);

    for (int32_t y = minY; y <= maxY; ++y) {
        for (int32_t x = minX; x <= maxX; ++x) {
            // The three values sum to area. For corners (0,0), (4,0), (0,4), area is 16 and pixel
            // (1,1) gets 8, 4, 4: weights 0.5, 0.25, 0.25.
            int32_t w0 = (y - p1.y) * (p2.x - p1.x) - (x - p1.x) * (p2.y - p1.y);
            int32_t w1 = (p0.x - p2.x) * (y - p2.y) - (x - p2.x) * (p0.y - p2.y);
            int32_t w2 = (y - p0.y) * (p1.x - p0.x) - (p1.y - p0.y) * (x - p0.x);
            bool inside = (w0 >= 0 && w1 >= 0 && w2 >= 0) || (w0 <= 0 && w1 <= 0 && w2 <= 0);
            if (!inside) continue; // edges and corners count as inside, for either winding

            float b0 = static_cast<float>(w0) / areaF;
            float b1 = static_cast<float>(w1) / areaF;
            float b2 = static_cast<float>(w2) / areaF;
            float u = t0.u * b0 + t1.u * b1 + t2.u * b2;
            float v = t0.v * b0 + t1.v * b1 + t2.v * b2;
            // Moves the coordinate toward the corners' mean by the fraction kPull.
            u = u + (uMean - u) * kPull;
            v = v + (vMean - v) * kPull;
            int32_t column = texelIndex(u * maxColumn, texture.width - 1);
            int32_t row = texelIndex((1.0f - v) * maxRow, texture.height - 1); // v = 1 is the top row

            int32_t pixel = y * kFrameWidth + x;
            if (depth < depthBuffer[pixel]) { // strict: at equal depth the earlier triangle stays
                // Widened to size_t before multiplying, so a large texture cannot overflow int32.
                frameBuffer[pixel] = texture.pixels[size_t(row) * size_t(texture.width) + size_t(column)];
                depthBuffer[pixel] = depth;
            }
        }
    }
}
