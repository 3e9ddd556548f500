#include "import/import.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

struct Layout {
    int32_t width = 0, height = 0;
    std::vector<TexelRect> places; // the interiors, borders around them
    int32_t stripTop = 0;
};

int64_t paddedWidth(const TextureImage& t) { return int64_t{t.width} + 2 * kAtlasBorder; }
int64_t paddedHeight(const TextureImage& t) { return int64_t{t.height} + 2 * kAtlasBorder; }

// Shelves of textures, tallest first, in rows about as wide as the whole
// is tall, then the shade strip below them. Sides may come out past the
// limits; the caller checks.
Layout layOut(const std::vector<TextureImage>& textures, size_t shades) {
    std::vector<size_t> order(textures.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return paddedHeight(textures[a]) != paddedHeight(textures[b])
                   ? paddedHeight(textures[a]) > paddedHeight(textures[b])
                   : paddedWidth(textures[a]) > paddedWidth(textures[b]);
    });
    int64_t area = int64_t(shades), widest = 2;
    for (const TextureImage& t : textures) {
        area += paddedWidth(t) * paddedHeight(t);
        widest = std::max(widest, paddedWidth(t));
    }
    const int64_t width = std::max(widest, int64_t(std::ceil(std::sqrt(double(area)))));

    Layout layout;
    layout.places.resize(textures.size());
    int64_t x = 0, shelfTop = 0, shelfHeight = 0;
    for (size_t i : order) {
        if (x + paddedWidth(textures[i]) > width) {
            shelfTop += shelfHeight;
            x = 0;
            shelfHeight = 0;
        }
        layout.places[i] = TexelRect{int32_t(std::min<int64_t>(x + kAtlasBorder, INT32_MAX)),
                                     int32_t(std::min<int64_t>(shelfTop + kAtlasBorder, INT32_MAX)),
                                     textures[i].width, textures[i].height};
        x += paddedWidth(textures[i]);
        shelfHeight = std::max(shelfHeight, paddedHeight(textures[i]));
    }
    const int64_t stripTop = shelfTop + shelfHeight;
    const int64_t height = std::max<int64_t>(stripTop + (int64_t(shades) + width - 1) / width, 2);
    layout.width = int32_t(std::min<int64_t>(width, INT32_MAX));
    layout.height = int32_t(std::min<int64_t>(height, INT32_MAX));
    layout.stripTop = int32_t(std::min<int64_t>(stripTop, INT32_MAX));
    return layout;
}

bool fits(const Layout& layout) {
    return layout.width <= kMaxAtlasSide && layout.height <= kMaxAtlasSide &&
           int64_t{layout.width} * layout.height <= kMaxTextureTexels;
}

// Half the size, rounded up; each texel the mean of the (up to) 2 × 2 below it.
TextureImage halved(const TextureImage& t) {
    TextureImage out;
    out.width = (t.width + 1) / 2;
    out.height = (t.height + 1) / 2;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            unsigned sum[3] = {0, 0, 0}, count = 0;
            for (int32_t sy = 2 * y; sy < std::min(2 * y + 2, t.height); ++sy) {
                for (int32_t sx = 2 * x; sx < std::min(2 * x + 2, t.width); ++sx) {
                    const Rgb& p = t.pixels[size_t(sy) * size_t(t.width) + size_t(sx)];
                    sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
                    ++count;
                }
            }
            out.pixels[size_t(y) * size_t(out.width) + size_t(x)] =
                Rgb{uint8_t((sum[0] + count / 2) / count), uint8_t((sum[1] + count / 2) / count),
                    uint8_t((sum[2] + count / 2) / count)};
        }
    }
    return out;
}

// The texture that gives back the most texels when halved; none when every one is a single texel.
std::optional<size_t> largestTexture(const std::vector<TextureImage>& textures) {
    std::optional<size_t> largest;
    int64_t most = 1;
    for (size_t i = 0; i < textures.size(); ++i) {
        const int64_t texels = int64_t{textures[i].width} * textures[i].height;
        if (texels > most) {
            most = texels;
            largest = i;
        }
    }
    return largest;
}

// Copies the texture into its place and repeats its edge texels outward
// through the border, so a sample that strays past the edge still reads it.
void blit(const TextureImage& texture, const TexelRect& place, TextureImage& atlas) {
    for (int32_t y = -kAtlasBorder; y < place.height + kAtlasBorder; ++y) {
        const int32_t sourceRow = std::clamp(y, 0, texture.height - 1);
        for (int32_t x = -kAtlasBorder; x < place.width + kAtlasBorder; ++x) {
            const int32_t sourceColumn = std::clamp(x, 0, texture.width - 1);
            atlas.pixels[size_t(place.y + y) * size_t(atlas.width) + size_t(place.x + x)] =
                texture.pixels[size_t(sourceRow) * size_t(texture.width) + size_t(sourceColumn)];
        }
    }
}

float clampedUnit(float value, float ifNaN) { return value == value ? std::clamp(value, 0.0f, 1.0f) : ifNaN; }

} // namespace

Atlas buildAtlas(std::vector<TextureImage> textures, const std::vector<Rgb>& shades) {
    Atlas atlas;
    for (TextureImage& t : textures) {
        if (t.width < 1 || t.height < 1 || t.pixels.size() < size_t(t.width) * size_t(t.height))
            t = TextureImage{1, 1, {Rgb{255, 255, 255}}}; // never handed in; a texel keeps the arithmetic simple
    }
    Layout layout = layOut(textures, shades.size());
    while (!fits(layout)) {
        std::optional<size_t> largest = largestTexture(textures);
        if (!largest) break; // only single texels left: the shade strip alone is bounded by the colours
        textures[*largest] = halved(textures[*largest]);
        if (std::find(atlas.reduced.begin(), atlas.reduced.end(), *largest) == atlas.reduced.end())
            atlas.reduced.push_back(*largest);
        layout = layOut(textures, shades.size());
    }

    atlas.image.width = layout.width;
    atlas.image.height = layout.height;
    atlas.image.pixels.assign(size_t(layout.width) * size_t(layout.height), Rgb{0, 0, 0});
    for (size_t i = 0; i < textures.size(); ++i) blit(textures[i], layout.places[i], atlas.image);
    for (size_t k = 0; k < shades.size(); ++k)
        atlas.image.pixels[size_t(layout.stripTop) * size_t(layout.width) + k] = shades[k];
    atlas.places = std::move(layout.places);
    atlas.stripTop = layout.stripTop;
    atlas.shades = shades.size();
    return atlas;
}

TexCoord atlasCoord(TexCoord coord, const TexelRect& place, const Atlas& atlas) {
    // NaN goes where the rasterizer sends it: column 0 and the top row.
    const double u = clampedUnit(coord.u, 0.0f), v = clampedUnit(coord.v, 1.0f);
    // The rasterizer takes column trunc(u · (W − 1)) and row trunc((1 − v) · (H − 1));
    // these put that product where the same rule inside the texture alone would land.
    const double column = place.x + u * (place.width - 1);
    const double row = place.y + (1.0 - v) * (place.height - 1);
    return TexCoord{static_cast<float>(column / (atlas.image.width - 1)),
                    static_cast<float>(1.0 - row / (atlas.image.height - 1))};
}

TexCoord shadeCoord(size_t shade, const Atlas& atlas) {
    const size_t width = size_t(atlas.image.width);
    const double column = double(shade % width) + 0.5, row = double(atlas.stripTop + shade / width) + 0.5;
    return TexCoord{static_cast<float>(column / (atlas.image.width - 1)),
                    static_cast<float>(1.0 - row / (atlas.image.height - 1))};
}
