// The box of pixels drawing has written since the last clearBuffers, so that
// the next clear touches only that box. Internal to the renderer.
#pragma once

#include <cstdint>

// Records that pixels inside this box, already clamped to the frame, may
// have been written.
void extendDrawnRegion(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY);
