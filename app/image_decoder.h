// Texture formats beyond binary PPM, read with SDL2_image for the import
// layer, which stays free of SDL. Needs no SDL video: it runs headless too.
#pragma once

#include "scene/scene.h"

#include <string>

// PNG, JPEG, BMP, TGA, GIF, TIFF, WebP, QOI and PNM, told by their first
// bytes, as RGB24 (alpha dropped). PNG and JPEG are decoded by libpng and
// libjpeg directly, giving SDL2_image's pixels without loading it
// (app/direct_decoding.h); the rest by SDL2_image. False with the
// decoder's reason when it cannot; any other format is refused without
// being decoded. The import runs it in a child process, where a crash ends
// one texture only.
bool decodeWithSdlImage(const std::string& path, TextureImage& image, std::string& reason);

// SDL2_image for every format, PNG and JPEG too: what the direct decoders
// are held to.
bool decodeEveryFormatWithSdlImage(const std::string& path, TextureImage& image, std::string& reason);

// The same, for a program not linked against SDL2_image: it is loaded when
// first called, and a system without it gives every such texture the reason.
bool decodeWithSdlImageOnDemand(const std::string& path, TextureImage& image, std::string& reason);
