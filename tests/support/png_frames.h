// 256 × 256 frames as PNG files: the golden frames, and the frames a test
// writes for a person to look at when they differ.
#pragma once

#include <string>

// The file's pixels as RGB24 rows, top first; empty when it cannot be read.
std::string readPngPixels(const std::string& path);

// Writes 256 × 256 RGB24 pixels as a PNG file.
void writePngFrame(const std::string& path, const std::string& pixels);
