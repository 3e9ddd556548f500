#include "render/render.h"

#include <algorithm>

FrameBuffer frameBuffer;
DepthBuffer depthBuffer;
CameraState camera;

void clearBuffers() {
    std::fill(depthBuffer.begin(), depthBuffer.end(), kDepthClear);
    std::fill(frameBuffer.begin(), frameBuffer.end(), Rgb{0, 0, 0});
}
