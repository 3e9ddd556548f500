#include "picture/shading.h"

#include "picture/exact_math.h"

#include <cmath>
#include <span>

namespace {

// The fraction of a coordinate: u − ⌊u⌋, in [0, 1); 0 for what is not a number.
float repeat(float u) {
    if (!std::isfinite(u)) return 0.0f;
    const float f = u - std::floor(u);
    return f < 1.0f ? f : 0.0f; // a tiny negative u rounds up to 1
}

// Repeat: −1 is the last column, `size` the first.
int32_t wrap(int32_t i, int32_t size) { return i < 0 ? i + size : i >= size ? i - size : i; }

// The bilinear texel of one level at (u, v), already within [0, 1).
void sampleBilinear(const PictureTexture& texture, const MipLevel& level, float u, float v, float (&rgb)[3]) {
    const float x = u * float(level.width) - 0.5f; // texel centres at (i + ½)/width
    const float y = v * float(level.height) - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float ax = x - x0, ay = y - y0;
    const int32_t i0 = wrap(int32_t(x0), level.width), i1 = wrap(int32_t(x0) + 1, level.width);
    const int32_t j0 = wrap(int32_t(y0), level.height), j1 = wrap(int32_t(y0) + 1, level.height);
    const uint8_t* row0 = &texture.texels[level.offset + size_t(j0) * size_t(level.width) * 3];
    const uint8_t* row1 = &texture.texels[level.offset + size_t(j1) * size_t(level.width) * 3];
    for (int c = 0; c < 3; ++c) {
        const float t00 = row0[size_t(i0) * 3 + size_t(c)], t10 = row0[size_t(i1) * 3 + size_t(c)];
        const float t01 = row1[size_t(i0) * 3 + size_t(c)], t11 = row1[size_t(i1) * 3 + size_t(c)];
        const float bottom = t00 + (t10 - t00) * ax;
        const float top = t01 + (t11 - t01) * ax;
        rgb[c] = bottom + (top - bottom) * ay;
    }
}

uint8_t toByte(float channel) {
    const float clamped = channel > 0.0f ? (channel < 1.0f ? channel : 1.0f) : 0.0f;
    return uint8_t(int32_t(clamped * 255.0f + 0.5f));
}

} // namespace

SurfacePoint interpolateAt(const TileTriangle& t, const ShadedTriangle& r, double cx, double cy) {
    const ScreenCorner* c = t.corner;
    const double e[3] = {edgeValueAt(t, 0, cx, cy), edgeValueAt(t, 1, cx, cy), edgeValueAt(t, 2, cx, cy)};
    double w[3] = {e[0] * double(c[0].inverseZ), e[1] * double(c[1].inverseZ), e[2] * double(c[2].inverseZ)};
    double total = (w[0] + w[1]) + w[2];
    if (!(total > 0.0) || !std::isfinite(total)) { // far outside, past the horizon: the middle stands in
        w[0] = w[1] = w[2] = 1.0;
        total = 3.0;
    }
    const double reciprocal = 1.0 / total; // one division a pixel
    const float mu[3] = {float(w[0] * reciprocal), float(w[1] * reciprocal), float(w[2] * reciprocal)};
    auto mix = [&](float CornerAttributes::*field, uint8_t group = 0) {
        if (r.flat & group) return r.attribute[0].*field;
        return (mu[0] * (r.attribute[0].*field) + mu[1] * (r.attribute[1].*field)) + mu[2] * (r.attribute[2].*field);
    };
    SurfacePoint p{};
    p.u = mix(&CornerAttributes::u);
    p.v = mix(&CornerAttributes::v);
    p.nx = mix(&CornerAttributes::nx, kFlatNormal);
    p.ny = mix(&CornerAttributes::ny, kFlatNormal);
    p.nz = mix(&CornerAttributes::nz, kFlatNormal);
    p.red = mix(&CornerAttributes::red, kFlatColour);
    p.green = mix(&CornerAttributes::green, kFlatColour);
    p.blue = mix(&CornerAttributes::blue, kFlatColour);
    p.lod = 0.0f;
    if (!r.texture) return p;

    p.lod = lodOf(footprintSquared(textureSlopes(t), r, p.u, p.v, float(reciprocal), r.texture->levels[0]));
    return p;
}

TextureSlopes textureSlopes(const TileTriangle& t) {
    TextureSlopes s{};
    for (int k = 0; k < 3; ++k) {
        const double iz = double(t.corner[k].inverseZ);
        s.x[k] = float((t.sign[k] * t.stepY[k]) * iz);
        s.y[k] = float((-(t.sign[k] * t.stepX[k])) * iz);
    }
    return s;
}

float footprintSquared(const TextureSlopes& s, const ShadedTriangle& r, float u, float v, float reciprocal,
                       const MipLevel& image) {
    float du[3], dv[3];
    for (int k = 0; k < 3; ++k) {
        du[k] = r.attribute[k].u - u;
        dv[k] = r.attribute[k].v - v;
    }
    auto derivative = [&](const float (&slope)[3], const float (&d)[3]) {
        return ((slope[0] * d[0] + slope[1] * d[1]) + slope[2] * d[2]) * reciprocal;
    };
    const float width = float(image.width), height = float(image.height);
    const float dudx = derivative(s.x, du) * width, dvdx = derivative(s.x, dv) * height;
    const float dudy = derivative(s.y, du) * width, dvdy = derivative(s.y, dv) * height;
    const float alongX = dudx * dudx + dvdx * dvdx, alongY = dudy * dudy + dvdy * dvdy;
    return alongX < alongY ? alongY : alongX;
}

float lodOf(float rho2) {
    if (rho2 > 0.0f && rho2 <= 3.4e38f) return 0.5f * exact_math::log2Positive(rho2);
    if (rho2 > 3.4e38f) return 1e30f; // beyond any chain: the last level
    return 0.0f;                      // no footprint, or not a number: the image itself
}

void sampleTrilinear(const PictureTexture& texture, float u, float v, float lod, float (&rgb)[3]) {
    u = repeat(u);
    v = repeat(v);
    // The two nearest levels and the share of the upper one. Magnified (or
    // with no footprint) it is the image, past the chain the last level:
    // then both levels are that one.
    const float last = float(texture.levels.size() - 1);
    const bool magnified = !(lod > 0.0f), beyond = lod >= last;
    const float whole = magnified ? 0.0f : beyond ? last : std::floor(lod);
    const float upper = magnified || beyond ? whole : whole + 1.0f;
    const float fraction = magnified || beyond ? 0.0f : lod - whole;
    float low[3], high[3];
    sampleBilinear(texture, texture.levels[size_t(whole)], u, v, low);
    sampleBilinear(texture, texture.levels[size_t(upper)], u, v, high);
    for (int c = 0; c < 3; ++c) rgb[c] = low[c] + (high[c] - low[c]) * fraction;
}

Lighting lightingOf(const ShadedTriangle& r, float nx, float ny, float nz, const FrameView& view) {
    // Only the normal's view-space z is needed: the light points from the
    // surface to the eye, along −Z.
    const float zr = view.cosYaw * nz - view.sinYaw * nx;
    const float z = view.cosPitch * zr + view.sinPitch * ny;
    const float length = std::sqrt((nx * nx + ny * ny) + nz * nz);
    float d = 0.0f;
    if (length > 0.0f && std::isfinite(length)) {
        const float facing = (r.back ? z : -z) / length;
        d = facing > 0.0f ? facing : 0.0f;
    }
    const PictureMaterial& material = *r.material;
    return {0.3f + 0.7f * d, material.highlight ? exact_math::powUnit(d, material.shininess) : 0.0f};
}

uint32_t shadePixel(const ShadedTriangle& r, const SurfacePoint& point, const FrameView& view, bool light) {
    const PictureMaterial& material = *r.material;
    float base[3] = {material.diffuse[0] * point.red, material.diffuse[1] * point.green, material.diffuse[2] * point.blue};
    if (r.texture) {
        float texel[3];
        sampleTrilinear(*r.texture, point.u, point.v, point.lod, texel);
        for (int c = 0; c < 3; ++c) base[c] = base[c] * (texel[c] / 255.0f);
    }
    float colour[3] = {base[0], base[1], base[2]};
    if (light) {
        const Lighting lit = lightingOf(r, point.nx, point.ny, point.nz, view);
        for (int c = 0; c < 3; ++c) colour[c] = base[c] * lit.diffuse + material.specular[c] * lit.highlight;
    }
    return uint32_t(toByte(colour[0])) << 16 | uint32_t(toByte(colour[1])) << 8 | toByte(colour[2]);
}

uint8_t flatAttributes(const CornerAttributes (&a)[3]) {
    auto same = [&](float CornerAttributes::*field) {
        return a[0].*field == a[1].*field && a[1].*field == a[2].*field;
    };
    uint8_t flat = 0;
    if (same(&CornerAttributes::nx) && same(&CornerAttributes::ny) && same(&CornerAttributes::nz)) flat |= kFlatNormal;
    if (same(&CornerAttributes::red) && same(&CornerAttributes::green) && same(&CornerAttributes::blue)) flat |= kFlatColour;
    return flat;
}

uint32_t alikeColour(const ShadedTriangle& r, const FrameView& view, bool light) {
    const CornerAttributes& a = r.attribute[0];
    SurfacePoint p{};
    p.nx = a.nx;
    p.ny = a.ny;
    p.nz = a.nz;
    p.red = a.red;
    p.green = a.green;
    p.blue = a.blue;
    return shadePixel(r, p, view, light);
}

void fillWon(uint32_t rgb, const uint32_t* won, size_t count, uint32_t* colourPlanes) {
    for (size_t w = 0; w < count; ++w) storeWon(rgb, won[w], colourPlanes);
}

void shadePlain(const ShadeJob* jobs, size_t count, const FrameView& view, bool light, int32_t tileX, int32_t tileY,
                uint32_t* colourPlanes) {
    for (const ShadeJob& job : std::span(jobs, count)) {
        const ShadedTriangle& r = job.shaded;
        if (shadedAlike(r)) {
            fillWon(alikeColour(r, view, light), job.won, job.count, colourPlanes);
            continue;
        }
        for (size_t w = 0; w < job.count; ++w) {
            const uint32_t place = job.won[w] >> 4;
            const double cx = double(tileX + int32_t(place % kTileSize)) + 0.5;
            const double cy = double(tileY + int32_t(place / kTileSize)) + 0.5;
            storeWon(shadePixel(r, interpolateAt(*job.triangle, r, cx, cy), view, light), job.won[w], colourPlanes);
        }
    }
}
