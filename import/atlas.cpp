#include "import/import.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

struct Size {
    int32_t width, height;
};

struct Layout {
    int32_t width = 0, height = 0;
    std::vector<TexelRect> places; // the interiors, borders around them
    int32_t stripTop = 0;
};

int64_t padded(int32_t side) { return int64_t{side} + 2 * kAtlasBorder; }
int32_t halvedSide(int32_t side) { return (side + 1) / 2; }
int64_t texels(const Size& s) { return int64_t{s.width} * s.height; }

// Shelves of textures, tallest first, in rows about as wide as the whole
// is tall, then the shade strip below them. Sides may come out past the
// limits; the caller checks.
Layout layOut(const std::vector<Size>& sizes, size_t shades) {
    std::vector<size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return sizes[a].height != sizes[b].height ? sizes[a].height > sizes[b].height : sizes[a].width > sizes[b].width;
    });
    int64_t area = int64_t(shades), widest = 2;
    for (const Size& s : sizes) {
        area += padded(s.width) * padded(s.height);
        widest = std::max(widest, padded(s.width));
    }
    const int64_t width = std::max(widest, int64_t(std::ceil(std::sqrt(double(area)))));

    Layout layout;
    layout.places.resize(sizes.size());
    int64_t x = 0, shelfTop = 0, shelfHeight = 0;
    for (size_t i : order) {
        if (x + padded(sizes[i].width) > width) {
            shelfTop += shelfHeight;
            x = 0;
            shelfHeight = 0;
        }
        layout.places[i] = TexelRect{int32_t(std::min<int64_t>(x + kAtlasBorder, INT32_MAX)),
                                     int32_t(std::min<int64_t>(shelfTop + kAtlasBorder, INT32_MAX)), sizes[i].width,
                                     sizes[i].height};
        x += padded(sizes[i].width);
        shelfHeight = std::max(shelfHeight, padded(sizes[i].height));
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

// How many more times each texture is halved, chosen before any texel
// moves: first every texture wider or taller than an atlas side, then,
// largest first, until the padded areas come within `target` texels. A
// heap keeps the choice n log n in the number of textures.
void chooseHalvings(std::vector<Size>& sizes, std::vector<int>& halvings, size_t shades, int64_t target) {
    int64_t area = int64_t(shades);
    for (size_t i = 0; i < sizes.size(); ++i) {
        while (padded(sizes[i].width) > kMaxAtlasSide || padded(sizes[i].height) > kMaxAtlasSide) {
            sizes[i] = Size{halvedSide(sizes[i].width), halvedSide(sizes[i].height)};
            ++halvings[i];
        }
        area += padded(sizes[i].width) * padded(sizes[i].height);
    }
    // Largest first; among equals the one given first.
    auto smaller = [&](size_t a, size_t b) {
        return texels(sizes[a]) != texels(sizes[b]) ? texels(sizes[a]) < texels(sizes[b]) : a > b;
    };
    std::vector<size_t> heap;
    for (size_t i = 0; i < sizes.size(); ++i)
        if (texels(sizes[i]) > 1) heap.push_back(i);
    std::make_heap(heap.begin(), heap.end(), smaller);
    while (area > target && !heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), smaller);
        const size_t i = heap.back();
        area -= padded(sizes[i].width) * padded(sizes[i].height);
        sizes[i] = Size{halvedSide(sizes[i].width), halvedSide(sizes[i].height)};
        area += padded(sizes[i].width) * padded(sizes[i].height);
        ++halvings[i];
        if (texels(sizes[i]) > 1)
            std::push_heap(heap.begin(), heap.end(), smaller);
        else
            heap.pop_back();
    }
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

TextureImage halvedTexture(const TextureImage& t) {
    TextureImage out;
    out.width = halvedSide(t.width);
    out.height = halvedSide(t.height);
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

Atlas buildAtlas(std::vector<TextureImage> textures, const std::vector<Rgb>& shades, const LoadCheck& check) {
    Atlas atlas;
    std::vector<Size> sizes;
    sizes.reserve(textures.size());
    for (TextureImage& t : textures) {
        if (t.width < 1 || t.height < 1 || t.pixels.size() < size_t(t.width) * size_t(t.height))
            t = TextureImage{1, 1, {Rgb{255, 255, 255}}}; // never handed in; a texel keeps the arithmetic simple
        sizes.push_back(Size{t.width, t.height});
    }
    // Shelves waste some room, so while the layout does not fit, the areas'
    // target is lowered and more is halved: each round is one heap pass and
    // one layout, and a few rounds suffice.
    std::vector<int> halvings(textures.size(), 0);
    int64_t target = kMaxTextureTexels;
    chooseHalvings(sizes, halvings, shades.size(), target);
    Layout layout = layOut(sizes, shades.size());
    for (int round = 0; round < 64 && !fits(layout); ++round) {
        if (check && check(0)) {
            atlas.cancelled = true;
            return atlas;
        }
        target = target * 7 / 8;
        chooseHalvings(sizes, halvings, shades.size(), target);
        layout = layOut(sizes, shades.size());
    }
    for (size_t i = 0; i < textures.size(); ++i)
        if (halvings[i] > 0) atlas.reduced.push_back(i);

    atlas.image.width = layout.width;
    atlas.image.height = layout.height;
    atlas.image.pixels.assign(size_t(layout.width) * size_t(layout.height), Rgb{0, 0, 0});
    for (size_t i = 0; i < textures.size(); ++i) {
        if ((i & 255) == 0 && check && check(0)) {
            atlas.cancelled = true;
            return atlas;
        }
        for (int k = 0; k < halvings[i]; ++k) textures[i] = halvedTexture(textures[i]);
        blit(textures[i], layout.places[i], atlas.image);
        textures[i] = TextureImage{}; // its texels are in the atlas now
    }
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
