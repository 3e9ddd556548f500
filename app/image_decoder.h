// Texture formats beyond binary PPM, read with SDL2_image for the import
// layer, which stays free of SDL. Needs no SDL video: it runs headless too.
#pragma once

#include "scene/scene.h"

#include <string>

// PNG, JPEG, BMP, TGA, GIF, TIFF, WebP, QOI and PNM, told by their first
// bytes, as RGB24 (alpha dropped). False with SDL2_image's reason when it
// cannot; any other format is refused without being decoded. The import
// runs it in a child process, where a crash ends one texture only.
bool decodeWithSdlImage(const std::string& path, TextureImage& image, std::string& reason);

// The same, for a program not linked against SDL2_image: it is loaded when
// first called, and a system without it gives every such texture the reason.
bool decodeWithSdlImageOnDemand(const std::string& path, TextureImage& image, std::string& reason);
