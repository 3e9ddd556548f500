// The straightforward PPM reader: formatted stream extraction for the header
// and one read() for the samples. The reference the block reader's PPM code
// is compared against.
#pragma once

#include "scene/scene.h"

#include <istream>

void loadPpmWithStreams(std::istream& file, TextureImage& texture);
