// Texture formats beyond binary PPM, read with SDL2_image for the import
// layer, which stays free of SDL. Needs no SDL video: it runs headless too.
#pragma once

#include "scene/scene.h"

#include <string>

// PNG, JPEG, BMP, TGA and the other formats SDL2_image reads, as RGB24
// (alpha dropped). False with SDL2_image's reason when it cannot.
bool decodeWithSdlImage(const std::string& path, TextureImage& image, std::string& reason);
