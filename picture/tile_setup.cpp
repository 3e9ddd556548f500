// A triangle set up for one tile, and the plain coverage stage: the
// reference the vector paths must equal bit for bit.

#include "picture/stages.h"

#include <algorithm>
#include <cmath>

namespace {

// The edge a → b measured from the lesser of its corners (by x, then y),
// so that the two triangles sharing it compute the same values and one of
// them negates them.
struct EdgeFrame {
    double originX, originY, stepX, stepY, sign;

    EdgeFrame(const ScreenCorner& a, const ScreenCorner& b) {
        const bool aFirst = a.x < b.x || (a.x == b.x && a.y < b.y);
        const ScreenCorner& origin = aFirst ? a : b;
        const ScreenCorner& end = aFirst ? b : a;
        originX = origin.x;
        originY = origin.y;
        stepX = double(end.x) - origin.x;
        stepY = double(end.y) - origin.y;
        sign = aFirst ? 1.0 : -1.0;
    }
};

// Edge k runs from corner k + 1 to corner k + 2.
void setUpEdge(TileTriangle& t, int k) {
    const ScreenCorner& a = t.corner[(k + 1) % 3];
    const ScreenCorner& b = t.corner[(k + 2) % 3];
    const EdgeFrame edge(a, b);
    t.originX[k] = edge.originX;
    t.originY[k] = edge.originY;
    t.stepX[k] = edge.stepX;
    t.stepY[k] = edge.stepY;
    t.sign[k] = edge.sign;
    // Running down the screen, or level and running left, as wound.
    const double dy = double(b.y) - a.y, dx = double(b.x) - a.x;
    t.owns[k] = dy > 0.0 || (dy == 0.0 && dx < 0.0);
}

} // namespace

double edgeValueAt(const TileTriangle& t, int k, double x, double y) {
    return ((x - t.originX[k]) * t.stepY[k] - (y - t.originY[k]) * t.stepX[k]) * t.sign[k];
}

double signedArea(const ScreenCorner& a, const ScreenCorner& b, const ScreenCorner& c) {
    // Edge a → b as setUpEdge sets it up, and its value at c as edgeValueAt gives it.
    const EdgeFrame edge(a, b);
    return ((double(c.x) - edge.originX) * edge.stepY - (double(c.y) - edge.originY) * edge.stepX) * edge.sign;
}

bool placeTileTriangle(const ScreenCorner (&corner)[3], int32_t tileX, int32_t tileY, int32_t width, int32_t height,
                       TileTriangle& t, bool& back) {
    const double area = signedArea(corner[0], corner[1], corner[2]);
    if (!(area != 0.0)) return false;
    back = area < 0.0; // clockwise on the screen: its back faces the eye
    t.corner[0] = corner[0];
    t.corner[1] = back ? corner[2] : corner[1];
    t.corner[2] = back ? corner[1] : corner[2];
    t.twiceArea = std::abs(area);
    // Inside, the depth is a mix of the corners' 1/Z with shares summing to
    // one. Each edge value is off by at most three roundings of numbers
    // below 8·10^8 (its parts within (2·10^4)²), 1.8·10^-7, and so is the
    // area: over an area of at least 1 the shares sum to within 10^-6 of
    // one, against the 10^-5 allowed.
    bool bounded = t.twiceArea >= 1.0;
    for (const ScreenCorner& c : t.corner) bounded = bounded && std::abs(c.x) <= 1e4f && std::abs(c.y) <= 1e4f;
    const double greatest = std::max({double(t.corner[0].inverseZ), double(t.corner[1].inverseZ), double(t.corner[2].inverseZ)});
    t.nearest = bounded ? greatest * (1.0 + 1e-5) : 0.0;

    const float minX = std::min({t.corner[0].x, t.corner[1].x, t.corner[2].x});
    const float maxX = std::max({t.corner[0].x, t.corner[1].x, t.corner[2].x});
    const float minY = std::min({t.corner[0].y, t.corner[1].y, t.corner[2].y});
    const float maxY = std::max({t.corner[0].y, t.corner[1].y, t.corner[2].y});
    // Clamped in float to the tile before any conversion to int; never
    // negative then, so the conversion's truncation is the floor (which
    // the baseline instruction set has no single instruction for).
    t.x0 = int32_t(std::clamp(minX, float(tileX), float(tileX + width - 1))) - tileX;
    t.x1 = int32_t(std::clamp(maxX, float(tileX), float(tileX + width - 1))) - tileX;
    t.y0 = int32_t(std::clamp(minY, float(tileY), float(tileY + height - 1))) - tileY;
    t.y1 = int32_t(std::clamp(maxY, float(tileY), float(tileY + height - 1))) - tileY;
    return true;
}

void setUpEdges(TileTriangle& t) {
    for (int k = 0; k < 3; ++k) setUpEdge(t, k);
    for (int k = 0; k < 3; ++k) t.depthWeight[k] = t.corner[k].inverseZ / t.twiceArea;
}

bool setUpTileTriangle(const ScreenCorner (&corner)[3], int32_t tileX, int32_t tileY, int32_t width, int32_t height,
                       TileTriangle& t, bool& back) {
    if (!placeTileTriangle(corner, tileX, tileY, width, height, t, back)) return false;
    setUpEdges(t);
    return true;
}

bool coverPlain(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes, uint32_t* ownerPlanes,
                uint32_t owner, bool tiesToLesser) {
    bool took = false;
    for (int32_t y = t.y0; y <= t.y1; ++y) {
        for (int32_t x = t.x0; x <= t.x1; ++x) {
            const size_t place = size_t(y) * kTileSize + size_t(x);
            for (int s = 0; s < 4; ++s) {
                const double sx = double(tileX + x) + double(kSampleX[s]);
                const double sy = double(tileY + y) + double(kSampleY[s]);
                bool inside = true;
                double e[3];
                for (int k = 0; k < 3; ++k) {
                    e[k] = edgeValueAt(t, k, sx, sy);
                    inside = inside && (e[k] > 0.0 || (e[k] == 0.0 && t.owns[k]));
                }
                // 1/Z is linear on the screen: the greater is nearer; on a
                // tie the triangle first in the file's order keeps the
                // sample: the one drawn first, or the lesser owner.
                const float depth = float((e[0] * t.depthWeight[0] + e[1] * t.depthWeight[1]) + e[2] * t.depthWeight[2]);
                float& stored = depthPlanes[size_t(s) * kPlaneStride + place];
                uint32_t& held = ownerPlanes[size_t(s) * kPlaneStride + place];
                if (inside && (depth > stored || (tiesToLesser && depth == stored && owner < held))) {
                    stored = depth;
                    held = owner;
                    took = true;
                }
            }
        }
    }
    return took;
}
