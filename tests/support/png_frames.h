// 256 × 256 frames as PNG files: the golden frames, and the frames a test
// writes for a person to look at when they differ; and PNG files of any
// size with their alpha, as the thumbnailer writes them.
#pragma once

#include <string>

// A PNG file of any size as RGBA rows, top first (straight alpha; opaque
// where the file has no alpha); width 0 when it cannot be read.
struct RgbaImage {
    int width = 0, height = 0;
    std::string rgba;
    unsigned char alphaAt(int x, int y) const { return (unsigned char)rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3]; }
};
RgbaImage readPngRgba(const std::string& path);

// The file's pixels as RGB24 rows, top first; empty when it cannot be read.
std::string readPngPixels(const std::string& path);

// Writes 256 × 256 RGB24 pixels as a PNG file.
void writePngFrame(const std::string& path, const std::string& pixels);
