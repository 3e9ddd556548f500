#include "picture/shading.h"

#include "picture/exact_math.h"

#include <algorithm>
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

bool magnifiedThroughout(const TileTriangle& t, const ShadedTriangle& r, int32_t tileX, int32_t tileY) {
    // In exact arithmetic, with w_k the weights (affine on the screen),
    // T = Σ w_k and s_k = ∂w_k/∂x, the coordinate's derivative is
    // Σ s_k (U_k − u)/T = N/T² with N = (Σ s_k U_k)·T − (Σ w_k U_k)·Σ s_k,
    // which is affine too. Over the box's pixel centres |N| is greatest and
    // T least at a corner of the box, so their ratio bounds the derivative
    // everywhere; the float work's rounding (of the weights, the
    // coordinate, the slopes and the sums) is bounded on top of that, from
    // how large the weights and the coordinates can be there.
    if (!(t.nearest > 0.0)) return false; // the corners near enough for the edge values' rounding to be bounded
    const MipLevel& image = r.texture->levels[0];
    const double x[2] = {double(tileX + t.x0) + 0.5, double(tileX + t.x1) + 0.5};
    const double y[2] = {double(tileY + t.y0) + 0.5, double(tileY + t.y1) + 0.5};
    double iz[3], slopeX[3], slopeY[3], coordinate[2][3];
    double slopeSum[2] = {0.0, 0.0}, slopeSize[2] = {0.0, 0.0}, slopedSum[2][2] = {}, weightError = 0.0;
    for (int k = 0; k < 3; ++k) {
        iz[k] = double(t.corner[k].inverseZ);
        slopeX[k] = t.sign[k] * t.stepY[k] * iz[k];
        slopeY[k] = -(t.sign[k] * t.stepX[k]) * iz[k];
        coordinate[0][k] = double(r.attribute[k].u);
        coordinate[1][k] = double(r.attribute[k].v);
        slopeSum[0] += slopeX[k];
        slopeSum[1] += slopeY[k];
        slopeSize[0] += std::abs(slopeX[k]);
        slopeSize[1] += std::abs(slopeY[k]);
        for (int c = 0; c < 2; ++c) {
            slopedSum[c][0] += slopeX[k] * coordinate[c][k];
            slopedSum[c][1] += slopeY[k] * coordinate[c][k];
        }
        weightError += 2e-7 * iz[k]; // an edge value is off by at most 1.8·10⁻⁷ here
    }
    double largest[2] = {0.0, 0.0}; // of each coordinate's corner values
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k) largest[c] = std::max(largest[c], std::abs(coordinate[c][k]));
    double least = HUGE_VAL, largestWeight[3] = {0.0, 0.0, 0.0}, largestN[2][2] = {}, nSize = 0.0;
    for (double cx : x)
        for (double cy : y) {
            double w[3], total = 0.0, weighted[2] = {0.0, 0.0};
            for (int k = 0; k < 3; ++k) {
                w[k] = edgeValueAt(t, k, cx, cy) * iz[k];
                total += w[k];
                largestWeight[k] = std::max(largestWeight[k], std::abs(w[k]));
                for (int c = 0; c < 2; ++c) weighted[c] += w[k] * coordinate[c][k];
            }
            if (!(total > 0.0) || !std::isfinite(total)) return false;
            least = std::min(least, total);
            for (int c = 0; c < 2; ++c)
                for (int d = 0; d < 2; ++d) {
                    const double a = slopedSum[c][d] * total, b = weighted[c] * slopeSum[d];
                    largestN[c][d] = std::max(largestN[c][d], std::abs(a - b));
                    nSize = std::max(nSize, std::abs(a) + std::abs(b));
                }
        }
    // Well away from the weights' rounding, so that no pixel's sum is taken
    // for outside and its inverse is close to the exact one.
    if (!(weightError <= 1e-6 * least)) return false;
    const double low = least - 2.0 * weightError;
    // How far the coordinates can reach, and how far off the interpolated
    // coordinate can be.
    double reach[2], off[2];
    for (int c = 0; c < 2; ++c) {
        double mixed = 0.0, moved = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double size = std::abs(coordinate[c][k]), share = largestWeight[k] / low;
            mixed += share * size;
            moved += size * (2e-7 * iz[k] + share * 3.0 * weightError) / low;
        }
        reach[c] = largest[c] + mixed;
        off[c] = moved + 1e-5 * reach[c];
    }
    const double texels[2] = {double(image.width), double(image.height)};
    double along[2] = {0.0, 0.0};
    for (int d = 0; d < 2; ++d)
        for (int c = 0; c < 2; ++c) {
            // N as computed here is off by the weights' rounding and its own.
            const double nOff = 2.0 * weightError * (std::abs(slopedSum[c][d]) + largest[c] * std::abs(slopeSum[d])) +
                                1e-12 * nSize;
            const double exact = (largestN[c][d] + nOff) / (low * low);
            const double bound = texels[c] * (exact * (1.0 + 1e-4) + slopeSize[d] / low * off[c] * (1.0 + 1e-4));
            along[d] += bound * bound;
        }
    return std::isfinite(along[0]) && std::isfinite(along[1]) && std::max(along[0], along[1]) * (1.0 + 1e-4) <= 1.0;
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
