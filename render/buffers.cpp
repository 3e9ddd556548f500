#include "render/drawn_region.h"
#include "render/render.h"

#include <algorithm>
#include <cstring>

FrameBuffer frameBuffer;
DepthBuffer depthBuffer;
CameraState camera;

namespace {

// Outside this box both buffers hold the cleared values. Empty when minX >
// maxX. The buffers start as zeros, not cleared, so it starts as the frame.
struct Region {
    int32_t minX, maxX, minY, maxY;
};
constexpr Region kWholeFrame{0, kFrameWidth - 1, 0, kFrameHeight - 1};
constexpr Region kNothing{kFrameWidth, -1, kFrameHeight, -1};
Region drawn = kWholeFrame;

// One cleared depth row, copied from rather than filled value by value.
constexpr std::array<float, kFrameWidth> kClearedDepthRow = [] {
    std::array<float, kFrameWidth> row{};
    row.fill(kDepthClear);
    return row;
}();

} // namespace

void extendDrawnRegion(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY) {
    drawn.minX = std::min(drawn.minX, minX);
    drawn.maxX = std::max(drawn.maxX, maxX);
    drawn.minY = std::min(drawn.minY, minY);
    drawn.maxY = std::max(drawn.maxY, maxY);
}

void markBuffersWritten() { drawn = kWholeFrame; }

void clearBuffers() {
    if (drawn.minX > drawn.maxX || drawn.minY > drawn.maxY) return;
    const size_t count = size_t(drawn.maxX - drawn.minX + 1);
    for (int32_t y = drawn.minY; y <= drawn.maxY; ++y) {
        const size_t first = size_t(y) * kFrameWidth + size_t(drawn.minX);
        std::memcpy(&depthBuffer[first], kClearedDepthRow.data(), count * sizeof(float));
        std::memset(&frameBuffer[first], 0, count * sizeof(Rgb)); // black is all zero bytes
    }
    drawn = kNothing;
}
