#include "picture/picture.h"

namespace {

// The next level after `from`: each texel the mean of the 2 × 2 below it,
// rounded half up; a side of 1 averages the two texels it has along the
// other side.
MipLevel halve(const MipLevel& from, std::vector<uint8_t>& texels) {
    MipLevel to;
    to.width = from.width > 1 ? from.width / 2 : 1;
    to.height = from.height > 1 ? from.height / 2 : 1;
    to.offset = texels.size();
    texels.resize(to.offset + size_t(to.width) * size_t(to.height) * 3);
    const int32_t stepX = from.width > 1 ? 1 : 0;
    const int32_t stepY = from.height > 1 ? 1 : 0;
    const int32_t count = (stepX + 1) * (stepY + 1);
    for (int32_t j = 0; j < to.height; ++j) {
        for (int32_t i = 0; i < to.width; ++i) {
            const int32_t x = i * (stepX + 1), y = j * (stepY + 1);
            for (int32_t c = 0; c < 3; ++c) {
                int32_t sum = 0;
                for (int32_t dy = 0; dy <= stepY; ++dy)
                    for (int32_t dx = 0; dx <= stepX; ++dx)
                        sum += texels[from.offset + (size_t(y + dy) * size_t(from.width) + size_t(x + dx)) * 3 + size_t(c)];
                texels[to.offset + (size_t(j) * size_t(to.width) + size_t(i)) * 3 + size_t(c)] = uint8_t((sum + count / 2) / count);
            }
        }
    }
    return to;
}

} // namespace

PictureTexture makeMipmaps(const TextureImage& image) {
    PictureTexture texture;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size_t(image.width) * size_t(image.height))
        return texture;
    MipLevel base;
    base.width = image.width;
    base.height = image.height;
    // The chain adds a third to the image at most.
    texture.texels.reserve(size_t(image.width) * size_t(image.height) * 4 + 64);
    texture.texels.resize(size_t(image.width) * size_t(image.height) * 3);
    for (int32_t j = 0; j < image.height; ++j) {
        const Rgb* row = &image.pixels[size_t(image.height - 1 - j) * size_t(image.width)]; // v = 0 is the bottom row
        for (int32_t i = 0; i < image.width; ++i) {
            uint8_t* out = &texture.texels[(size_t(j) * size_t(image.width) + size_t(i)) * 3];
            out[0] = row[i].r;
            out[1] = row[i].g;
            out[2] = row[i].b;
        }
    }
    texture.levels.push_back(base);
    while (texture.levels.back().width > 1 || texture.levels.back().height > 1)
        texture.levels.push_back(halve(texture.levels.back(), texture.texels));
    texture.texels.resize(texture.texels.size() + 2, 0); // the spare bytes
    for (const MipLevel& level : texture.levels) {
        texture.widths.push_back(level.width);
        texture.heights.push_back(level.height);
        texture.offsets.push_back(int32_t(level.offset)); // at most 2^26 texels: far below 2^31 bytes
    }
    return texture;
}
