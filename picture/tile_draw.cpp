// Stage three: one tile drawn to completion from its bin. Every sample's
// coverage and depth come from the triangle's edge values at that sample,
// computed afresh in double (never stepped from a neighbour), so that any
// order of pixels gives the same bits; the colour is computed once per
// pixel, at its centre, and written to the samples the triangle won.

#include "picture/shading.h"
#include "picture/stages.h"

#include "picture/exact_math.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kEntriesPerStopCheck = 256;
constexpr Rgb kEdgeColour{0, 0, 0};

struct CornerAttributes {
    float u, v;
    float nx, ny, nz;
    float red, green, blue;
};

// A triangle or piece as the tile draws it, wound counter-clockwise on the
// screen (front-facing); `back` says whether it had to be turned.
struct RasterTriangle {
    ScreenCorner corner[3];
    CornerAttributes attribute[3];
    const PictureMaterial* material;
    bool textured;
    bool back;
    double area; // twice the screen area, > 0
};

// The edge value of p against the edge a → b: positive on the inside of a
// counter-clockwise triangle.
double edgeValue(const ScreenCorner& a, const ScreenCorner& b, double px, double py) {
    return (px - a.x) * (double(b.y) - a.y) - (py - a.y) * (double(b.x) - a.x);
}

// A sample exactly on an edge belongs to the triangle when the edge is a
// left edge (running down the screen) or a top edge (level, running left):
// of two triangles that share the edge, exactly one has it so.
bool topLeft(const ScreenCorner& a, const ScreenCorner& b) {
    const double dy = double(b.y) - a.y, dx = double(b.x) - a.x;
    return dy > 0.0 || (dy == 0.0 && dx < 0.0);
}

CornerAttributes cornerOf(const PictureModel& model, const PictureTriangle& t, int k) {
    CornerAttributes a{};
    if (t.texCoord[0] >= 0) {
        const TexCoord& tc = model.texCoords[size_t(t.texCoord[k])];
        a.u = tc.u;
        a.v = tc.v;
    }
    const Vertex& n = model.normals[size_t(t.normal[k])];
    a.nx = n.x;
    a.ny = n.y;
    a.nz = n.z;
    if (model.colours.empty()) {
        a.red = a.green = a.blue = 1.0f;
    } else {
        const VertexColour& c = model.colours[size_t(t.position[k])];
        a.red = c.r;
        a.green = c.g;
        a.blue = c.b;
    }
    return a;
}

// Σ w[m] × a[m], in that order, for a piece's corner.
CornerAttributes blend(const CornerAttributes (&a)[3], const float (&w)[3]) {
    auto mix = [&](float CornerAttributes::*field) { return (w[0] * (a[0].*field) + w[1] * (a[1].*field)) + w[2] * (a[2].*field); };
    return {mix(&CornerAttributes::u),  mix(&CornerAttributes::v),   mix(&CornerAttributes::nx),
            mix(&CornerAttributes::ny), mix(&CornerAttributes::nz),  mix(&CornerAttributes::red),
            mix(&CornerAttributes::green), mix(&CornerAttributes::blue)};
}

RasterTriangle rasterTriangle(const PictureModel& model, const PictureScratch& scratch, uint32_t entry) {
    RasterTriangle r{};
    const bool isPiece = (entry & kPieceBit) != 0;
    const ClipPiece* piece = isPiece ? &scratch.pieces[entry & ~kPieceBit] : nullptr;
    const PictureTriangle& t = model.triangles[isPiece ? piece->triangle : entry];
    CornerAttributes own[3];
    for (int k = 0; k < 3; ++k) own[k] = cornerOf(model, t, k);
    for (int k = 0; k < 3; ++k) {
        r.corner[k] = isPiece ? piece->corner[k] : scratch.screen[size_t(t.position[k])];
        r.attribute[k] = isPiece ? blend(own, piece->weight[k]) : own[k];
    }
    r.material = &model.materials[size_t(t.material)];
    r.textured = t.texCoord[0] >= 0 && r.material->texture >= 0;
    r.area = edgeValue(r.corner[0], r.corner[1], r.corner[2].x, r.corner[2].y);
    if (r.area < 0.0) { // clockwise on the screen: its back faces the eye
        std::swap(r.corner[1], r.corner[2]);
        std::swap(r.attribute[1], r.attribute[2]);
        r.area = -r.area;
        r.back = true;
    }
    return r;
}

// Perspective-correct attributes at the pixel's centre (cx, cy), which may
// lie outside the triangle, and the texel footprint there.
SurfacePoint interpolateAt(const RasterTriangle& r, const PictureModel& model, double cx, double cy) {
    const ScreenCorner* c = r.corner;
    const double e[3] = {edgeValue(c[1], c[2], cx, cy), edgeValue(c[2], c[0], cx, cy), edgeValue(c[0], c[1], cx, cy)};
    double w[3] = {e[0] * c[0].inverseZ, e[1] * c[1].inverseZ, e[2] * c[2].inverseZ};
    double total = (w[0] + w[1]) + w[2];
    if (!(total > 0.0) || !std::isfinite(total)) { // far outside, past the horizon: the middle stands in
        w[0] = w[1] = w[2] = 1.0;
        total = 3.0;
    }
    const float mu[3] = {float(w[0] / total), float(w[1] / total), float(w[2] / total)};
    auto mix = [&](float CornerAttributes::*field) {
        return (mu[0] * (r.attribute[0].*field) + mu[1] * (r.attribute[1].*field)) + mu[2] * (r.attribute[2].*field);
    };
    SurfacePoint p{};
    p.u = mix(&CornerAttributes::u);
    p.v = mix(&CornerAttributes::v);
    p.nx = mix(&CornerAttributes::nx);
    p.ny = mix(&CornerAttributes::ny);
    p.nz = mix(&CornerAttributes::nz);
    p.red = mix(&CornerAttributes::red);
    p.green = mix(&CornerAttributes::green);
    p.blue = mix(&CornerAttributes::blue);
    p.lod = 0.0f;
    if (!r.textured) return p;

    // d(u, v)/dx and /dy of u = Σ e·iz·u / Σ e·iz, with each e's own slope.
    const MipLevel& image = model.textures[size_t(r.material->texture)].levels[0];
    const double slopeX[3] = {double(c[2].y) - c[1].y, double(c[0].y) - c[2].y, double(c[1].y) - c[0].y};
    const double slopeY[3] = {double(c[1].x) - c[2].x, double(c[2].x) - c[0].x, double(c[0].x) - c[1].x};
    const double u = ((w[0] * r.attribute[0].u + w[1] * r.attribute[1].u) + w[2] * r.attribute[2].u) / total;
    const double v = ((w[0] * r.attribute[0].v + w[1] * r.attribute[1].v) + w[2] * r.attribute[2].v) / total;
    auto derivative = [&](const double (&slope)[3], double value, float CornerAttributes::*field) {
        double dTotal = 0.0, dValue = 0.0;
        for (int k = 0; k < 3; ++k) {
            dTotal += slope[k] * c[k].inverseZ;
            dValue += slope[k] * c[k].inverseZ * (r.attribute[k].*field);
        }
        return (dValue - value * dTotal) / total;
    };
    const double dudx = derivative(slopeX, u, &CornerAttributes::u) * image.width;
    const double dvdx = derivative(slopeX, v, &CornerAttributes::v) * image.height;
    const double dudy = derivative(slopeY, u, &CornerAttributes::u) * image.width;
    const double dvdy = derivative(slopeY, v, &CornerAttributes::v) * image.height;
    const float rho2 = float(std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy));
    if (rho2 > 0.0f && rho2 <= 3.4e38f) p.lod = 0.5f * exact_math::log2Positive(rho2);
    else if (rho2 > 3.4e38f) p.lod = 1e30f; // beyond any chain: the last level
    return p;
}

// Coverage and depth of one pixel's samples, then its colour where it won.
void drawPixel(const RasterTriangle& r, const PictureModel& model, const PictureOptions& options,
               const FrameView& view, int32_t px, int32_t py, float* depth, uint32_t* colour) {
    const ScreenCorner* c = r.corner;
    const bool owns[3] = {topLeft(c[1], c[2]), topLeft(c[2], c[0]), topLeft(c[0], c[1])};
    unsigned won = 0;
    float sampleDepth[4];
    for (int s = 0; s < 4; ++s) {
        const double sx = px + double(kSampleX[s]), sy = py + double(kSampleY[s]);
        const double e[3] = {edgeValue(c[1], c[2], sx, sy), edgeValue(c[2], c[0], sx, sy), edgeValue(c[0], c[1], sx, sy)};
        bool inside = true;
        for (int k = 0; k < 3; ++k) inside = inside && (e[k] > 0.0 || (e[k] == 0.0 && owns[k]));
        if (!inside) continue;
        // 1/Z is linear on the screen: the greater is nearer; on a tie the
        // triangle drawn first keeps the sample.
        sampleDepth[s] = float(((e[0] * c[0].inverseZ + e[1] * c[1].inverseZ) + e[2] * c[2].inverseZ) / r.area);
        if (sampleDepth[s] > depth[s]) won |= 1u << s;
    }
    if (!won) return;
    const SurfacePoint point = interpolateAt(r, model, px + 0.5, py + 0.5);
    const uint32_t rgb = shadePixel(model, *r.material, r.textured, point, view, r.back, options.light);
    for (int s = 0; s < 4; ++s) {
        if (!(won & (1u << s))) continue;
        depth[s] = sampleDepth[s];
        colour[s] = rgb;
    }
}

// One pixel wide: a pixel of each column (or row, for a steep edge) whose
// centre the edge passes, at the row (column) the edge crosses there.
void drawEdge(const ScreenCorner& a, const ScreenCorner& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              PictureFrame& frame) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const bool wide = std::abs(dx) >= std::abs(dy);
    if (dx == 0.0 && dy == 0.0) return;
    const double from = wide ? std::min(a.x, b.x) : std::min(a.y, b.y);
    const double to = wide ? std::max(a.x, b.x) : std::max(a.y, b.y);
    const int32_t lo = wide ? x0 : y0, hi = wide ? x1 : y1; // the tile's columns (rows), inclusive
    const double first = std::max(double(lo), std::ceil(from - 0.5));
    for (double i = first; i <= hi && i + 0.5 <= to; i += 1.0) {
        const double centre = i + 0.5;
        const double across = wide ? a.y + (centre - a.x) * (dy / dx) : a.x + (centre - a.y) * (dx / dy);
        const double cell = std::floor(across);
        const int32_t x = wide ? int32_t(i) : int32_t(std::clamp(cell, -1.0, 1e9));
        const int32_t y = wide ? int32_t(std::clamp(cell, -1.0, 1e9)) : int32_t(i);
        if (x < x0 || x > x1 || y < y0 || y > y1) continue;
        frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] = kEdgeColour;
    }
}

} // namespace

bool drawTile(const PictureModel& model, const PictureOptions& options, const FrameView& view, int32_t tx,
              int32_t ty, PictureScratch& scratch, PictureFrame& frame, const PictureStop& stop) {
    const int32_t x0 = tx * kTileSize, y0 = ty * kTileSize;
    const int32_t width = std::min(kTileSize, view.width - x0), height = std::min(kTileSize, view.height - y0);
    const size_t samples = size_t(width) * size_t(height) * 4;
    scratch.sampleDepth.assign(samples, 0.0f); // 1/Z of a point at infinity: anything drawn is nearer
    scratch.sampleColour.resize(samples);
    for (int32_t j = 0; j < height; ++j) {
        const Rgb bg = backgroundRow(options, y0 + j, view.height);
        const uint32_t packed = uint32_t(bg.r) << 16 | uint32_t(bg.g) << 8 | bg.b;
        std::fill_n(&scratch.sampleColour[size_t(j) * size_t(width) * 4], size_t(width) * 4, packed);
    }

    const std::vector<uint32_t>& bin = scratch.bins[size_t(ty) * size_t(scratch.tilesX) + size_t(tx)];
    for (size_t k = 0; k < bin.size(); ++k) {
        if (k % kEntriesPerStopCheck == kEntriesPerStopCheck - 1 && stop && stop()) return false;
        const RasterTriangle r = rasterTriangle(model, scratch, bin[k]);
        const float minX = std::min({r.corner[0].x, r.corner[1].x, r.corner[2].x});
        const float maxX = std::max({r.corner[0].x, r.corner[1].x, r.corner[2].x});
        const float minY = std::min({r.corner[0].y, r.corner[1].y, r.corner[2].y});
        const float maxY = std::max({r.corner[0].y, r.corner[1].y, r.corner[2].y});
        const int32_t px0 = std::max(x0, int32_t(std::floor(std::max(minX, float(x0)))));
        const int32_t px1 = std::min(x0 + width - 1, int32_t(std::floor(std::min(maxX, float(x0 + width)))));
        const int32_t py0 = std::max(y0, int32_t(std::floor(std::max(minY, float(y0)))));
        const int32_t py1 = std::min(y0 + height - 1, int32_t(std::floor(std::min(maxY, float(y0 + height)))));
        for (int32_t py = py0; py <= py1; ++py) {
            for (int32_t px = px0; px <= px1; ++px) {
                const size_t at = (size_t(py - y0) * size_t(width) + size_t(px - x0)) * 4;
                drawPixel(r, model, options, view, px, py, &scratch.sampleDepth[at], &scratch.sampleColour[at]);
            }
        }
    }

    // The mean of the four samples, rounded half up.
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < width; ++i) {
            const uint32_t* s = &scratch.sampleColour[(size_t(j) * size_t(width) + size_t(i)) * 4];
            auto channel = [&](int shift) {
                const uint32_t sum = ((s[0] >> shift) & 255) + ((s[1] >> shift) & 255) + ((s[2] >> shift) & 255) +
                                     ((s[3] >> shift) & 255);
                return uint8_t((sum + 2) / 4);
            };
            frame.pixels[size_t(y0 + j) * size_t(frame.width) + size_t(x0 + i)] = Rgb{channel(16), channel(8), channel(0)};
        }
    }

    if (options.edges) {
        for (uint32_t entry : bin) {
            const RasterTriangle r = rasterTriangle(model, scratch, entry);
            for (int k = 0; k < 3; ++k)
                drawEdge(r.corner[k], r.corner[(k + 1) % 3], x0, y0, x0 + width - 1, y0 + height - 1, frame);
        }
    }
    return true;
}
