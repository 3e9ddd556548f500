// The scalar part of the vector path: the texture as the fill reads it, and
// the depth bounds as a frame starts.

#include "render/draw_paths.h"
#include "render/draw_vector.h"

#include <algorithm>
#include <limits>

bool makeTexelSource(const TextureImage& texture, TexelSource& out) {
    if (texture.width < 1 || texture.height < 1 ||
        texture.pixels.size() < size_t(texture.width) * size_t(texture.height))
        return false;
    out.bytes = reinterpret_cast<const uint8_t*>(texture.pixels.data());
    out.width = texture.width;
    out.height = texture.height;
    out.maxColumn = static_cast<float>(texture.width - 1);
    out.maxRow = static_cast<float>(texture.height - 1);
    const size_t bytes = sizeof(Rgb) * texture.pixels.size();
    out.lastFourByteRead = bytes < 4 ? -1 : static_cast<int32_t>(std::min<size_t>(bytes - 4, INT32_MAX));
    return true;
}

void forgetDepthBounds(DepthBounds& bounds) {
    std::fill(std::begin(bounds.tile), std::end(bounds.tile), std::numeric_limits<float>::infinity());
    std::fill(std::begin(bounds.worthMeasuring), std::end(bounds.worthMeasuring), false);
    bounds.frame = std::numeric_limits<float>::infinity();
    bounds.frameStale = false;
}
