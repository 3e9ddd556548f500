// Writes frames to disk, as binary PPM or as PNG.
#pragma once

#include "render/render.h"

#include <cstdint>
#include <string>

// Chooses the format by the path's extension (".ppm" or ".png"); returns an
// error message, empty on success. The image is written to a temporary file
// beside `path` and renamed over it at the end, so a write that fails leaves
// whatever was at `path` as it was.
std::string writeImage(const Rgb* pixels, int32_t width, int32_t height, const std::string& path);

// RGBA pixels (straight alpha, rows from the top) as PNG, whatever the
// path's extension, written beside `path` and renamed as writeImage does,
// but without waiting for the disk: thumbnails are a cache, and the wait
// costs more than drawing a small model.
std::string writeRgbaPng(const uint8_t* rgba, int32_t width, int32_t height, const std::string& path);

// The catalogue's 256 × 256 frame.
std::string writeFrameImage(const FrameBuffer& frame, const std::string& path);
