#include "picture/shading.h"

#include "picture/exact_math.h"

#include <cmath>

namespace {

// The bilinear texel of one level at (u, v), already within [0, 1).
void sampleBilinear(const MipLevel& level, float u, float v, float (&rgb)[3]) {
    const float x = u * float(level.width) - 0.5f; // texel centres at (i + ½)/width
    const float y = v * float(level.height) - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float ax = x - x0, ay = y - y0;
    // Repeat: −1 is the last column, width the first.
    auto wrap = [](int32_t i, int32_t size) { return i < 0 ? i + size : i >= size ? i - size : i; };
    const int32_t i0 = wrap(int32_t(x0), level.width), i1 = wrap(int32_t(x0) + 1, level.width);
    const int32_t j0 = wrap(int32_t(y0), level.height), j1 = wrap(int32_t(y0) + 1, level.height);
    const uint8_t* row0 = &level.rgb[size_t(j0) * size_t(level.width) * 3];
    const uint8_t* row1 = &level.rgb[size_t(j1) * size_t(level.width) * 3];
    for (int c = 0; c < 3; ++c) {
        const float t00 = row0[size_t(i0) * 3 + size_t(c)], t10 = row0[size_t(i1) * 3 + size_t(c)];
        const float t01 = row1[size_t(i0) * 3 + size_t(c)], t11 = row1[size_t(i1) * 3 + size_t(c)];
        const float bottom = t00 + (t10 - t00) * ax;
        const float top = t01 + (t11 - t01) * ax;
        rgb[c] = bottom + (top - bottom) * ay;
    }
}

// The fraction of a coordinate: u − ⌊u⌋, in [0, 1); 0 for what is not a number.
float repeat(float u) {
    if (!std::isfinite(u)) return 0.0f;
    const float f = u - std::floor(u);
    return f < 1.0f ? f : 0.0f; // a tiny negative u rounds up to 1
}

uint8_t toByte(float channel) {
    const float clamped = channel > 0.0f ? (channel < 1.0f ? channel : 1.0f) : 0.0f;
    return uint8_t(int32_t(clamped * 255.0f + 0.5f));
}

} // namespace

void sampleTrilinear(const PictureTexture& texture, float u, float v, float lod, float (&rgb)[3]) {
    u = repeat(u);
    v = repeat(v);
    const int32_t last = int32_t(texture.levels.size()) - 1;
    if (!(lod > 0.0f)) { // magnified, or no footprint: the image itself
        sampleBilinear(texture.levels[0], u, v, rgb);
        return;
    }
    if (lod >= float(last)) {
        sampleBilinear(texture.levels[size_t(last)], u, v, rgb);
        return;
    }
    const float whole = std::floor(lod);
    const float fraction = lod - whole;
    float lower[3], upper[3];
    sampleBilinear(texture.levels[size_t(whole)], u, v, lower);
    sampleBilinear(texture.levels[size_t(whole) + 1], u, v, upper);
    for (int c = 0; c < 3; ++c) rgb[c] = lower[c] + (upper[c] - lower[c]) * fraction;
}

uint32_t shadePixel(const PictureModel& model, const PictureMaterial& material, bool textured,
                    const SurfacePoint& point, const FrameView& view, bool back, bool light) {
    float base[3] = {material.diffuse[0] * point.red, material.diffuse[1] * point.green, material.diffuse[2] * point.blue};
    if (textured) {
        float texel[3];
        sampleTrilinear(model.textures[size_t(material.texture)], point.u, point.v, point.lod, texel);
        for (int c = 0; c < 3; ++c) base[c] = base[c] * (texel[c] / 255.0f);
    }
    float colour[3] = {base[0], base[1], base[2]};
    if (light) {
        // Only the normal's view-space z is needed: the light points from
        // the surface to the eye, along −Z.
        const float zr = view.cosYaw * point.nz - view.sinYaw * point.nx;
        const float z = view.cosPitch * zr + view.sinPitch * point.ny;
        const float length = std::sqrt((point.nx * point.nx + point.ny * point.ny) + point.nz * point.nz);
        float d = 0.0f;
        if (length > 0.0f && std::isfinite(length)) {
            const float facing = back ? z / length : -z / length;
            d = facing > 0.0f ? facing : 0.0f;
        }
        const float diffuse = 0.3f + 0.7f * d;
        const float highlight = material.highlight ? exact_math::powUnit(d, material.shininess) : 0.0f;
        for (int c = 0; c < 3; ++c) colour[c] = base[c] * diffuse + material.specular[c] * highlight;
    }
    return uint32_t(toByte(colour[0])) << 16 | uint32_t(toByte(colour[1])) << 8 | toByte(colour[2]);
}
