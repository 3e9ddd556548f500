// Writes the frame buffer to disk, as binary PPM or as PNG.
#pragma once

#include "render/render.h"

#include <string>

// Chooses the format by the path's extension (".ppm" or ".png"); returns an
// error message, empty on success.
std::string writeFrameImage(const FrameBuffer& frame, const std::string& path);
