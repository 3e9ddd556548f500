// PNG and JPEG decoded with libpng and libjpeg themselves, the libraries
// SDL2_image uses for these two formats, set up as it sets them up, so that
// the pixels are the ones it gives. Loading SDL2_image brings in SDL2 and
// some forty libraries behind it, about 12 ms, more than decoding a
// texture of a small model takes; these two need none of them. No SDL here.
#pragma once

#include "scene/scene.h"

#include <cstdio>
#include <string>

enum class DirectDecode {
    Decoded,
    Failed,  // the file is not a sound image of its format: `reason` says why
    NotMine, // a variant left to SDL2_image (a JPEG in CMYK, for one)
};

// Each reads `file` from where it stands (its first byte) and leaves it open.
// RGB24, rows from the top: alpha and a transparent colour dropped, 16-bit
// channels cut to their high byte, grey and palette expanded. Nothing
// larger than kMaxTextureTexels is allocated.
DirectDecode decodePngFile(std::FILE* file, TextureImage& image, std::string& reason);
// Greyscale or three-component (YCbCr or RGB) JPEG, with libjpeg's default
// (accurate) transform and smooth upsampling.
DirectDecode decodeJpegFile(std::FILE* file, TextureImage& image, std::string& reason);
