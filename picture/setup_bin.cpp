// Stages one and two: positions into view space and onto the screen, the
// triangles that cross the near plane clipped into pieces, back faces left
// out when asked, and every remaining triangle binned to its tiles.

#include "picture/stages.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kTrianglesPerStopCheck = 256;

bool finiteCorner(const ScreenCorner& c) { return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.inverseZ); }

// Whether the triangle is drawn at all, and which way it faces.
bool keep(const ScreenCorner& a, const ScreenCorner& b, const ScreenCorner& c, const PictureOptions& options) {
    if (!finiteCorner(a) || !finiteCorner(b) || !finiteCorner(c)) return false;
    const double area = signedArea(a, b, c);
    if (!(area != 0.0)) return false;               // no area, or not a number
    return !(options.cullBack && area < 0.0);        // clockwise on the screen: its back faces the eye
}

void bin(uint32_t entry, const ScreenCorner& a, const ScreenCorner& b, const ScreenCorner& c, const FrameView& view,
         int32_t tilesX, bool withEdges, BinnedRange& range) {
    // The pixels whose samples (and edge pixels) the triangle may reach,
    // clamped in float before any conversion to int, whose truncation is
    // then the floor.
    const float minX = std::clamp(std::min({a.x, b.x, c.x}), 0.0f, float(view.width));
    const float maxX = std::clamp(std::max({a.x, b.x, c.x}), 0.0f, float(view.width));
    const float minY = std::clamp(std::min({a.y, b.y, c.y}), 0.0f, float(view.height));
    const float maxY = std::clamp(std::max({a.y, b.y, c.y}), 0.0f, float(view.height));
    const int32_t x0 = int32_t(minX), x1 = std::min(int32_t(maxX), view.width - 1);
    const int32_t y0 = int32_t(minY), y1 = std::min(int32_t(maxY), view.height - 1);
    if (x0 > x1 || y0 > y1) return;
    // A triangle within one pixel that holds none of its samples changes no
    // sample: a sample outside the corners' box is outside the triangle,
    // and its edge values, exact to their sign at these sizes, say so too.
    // Only the edges overlay draws it. Most triangles of a dense model
    // drawn small are such.
    if (x0 == x1 && y0 == y1 && !withEdges) {
        const float lowX = std::min({a.x, b.x, c.x}), highX = std::max({a.x, b.x, c.x});
        const float lowY = std::min({a.y, b.y, c.y}), highY = std::max({a.y, b.y, c.y});
        bool holdsASample = false;
        for (int s = 0; s < 4 && !holdsASample; ++s) {
            const double sx = double(x0) + double(kSampleX[s]), sy = double(y0) + double(kSampleY[s]);
            holdsASample = lowX <= sx && sx <= highX && lowY <= sy && sy <= highY;
        }
        if (!holdsASample) return;
    }
    const int32_t tx0 = x0 / kTileSize, tx1 = x1 / kTileSize, ty0 = y0 / kTileSize, ty1 = y1 / kTileSize;
    // A triangle over several tiles leaves out those whose samples it cannot
    // reach: most of its box, for a large triangle across the frame. An edge
    // value, as computed, is monotone in the sample's x and in its y, so
    // over a tile's samples it is greatest at a corner of their rectangle;
    // where that is outside for one edge, so is every sample of the tile.
    // Only the edges overlay draws outside the samples.
    TileTriangle t;
    bool back = false;
    const ScreenCorner corner[3] = {a, b, c};
    const bool test = (tx1 > tx0 || ty1 > ty0) && !withEdges && setUpTileTriangle(corner, 0, 0, view.width, view.height, t, back);
    for (int32_t ty = ty0; ty <= ty1; ++ty)
        for (int32_t tx = tx0; tx <= tx1; ++tx) {
            if (test) {
                const double left = double(tx * kTileSize) + double(kSampleX[2]);
                const double right = double(std::min((tx + 1) * kTileSize, view.width) - 1) + double(kSampleX[1]);
                const double top = double(ty * kTileSize) + double(kSampleY[0]);
                const double bottom = double(std::min((ty + 1) * kTileSize, view.height) - 1) + double(kSampleY[3]);
                bool outside = false;
                for (int k = 0; k < 3 && !outside; ++k) {
                    const double at[4] = {edgeValueAt(t, k, left, top), edgeValueAt(t, k, right, top),
                                          edgeValueAt(t, k, left, bottom), edgeValueAt(t, k, right, bottom)};
                    // Values past the float range can make a NaN, which says nothing: the tile is kept.
                    bool below = true;
                    for (const double e : at) below = below && (e < 0.0 || (e == 0.0 && !t.owns[k]));
                    outside = below;
                }
                if (outside) continue;
            }
            range.bins[size_t(ty) * size_t(tilesX) + size_t(tx)].push_back(entry);
        }
}

// A corner of the polygon being clipped: where it is and what it stands for.
struct ClipCorner {
    ViewCorner p;
    float weight[3];
};

// Cuts the triangle to the part with Z ≥ nearZ (one plane: three or four
// corners), projects it and bins it as one or two pieces.
void clipAndBin(uint32_t triangle, const ViewCorner (&corner)[3], const PictureOptions& options, const FrameView& view,
                int32_t tilesX, BinnedRange& range) {
    ClipCorner in[3];
    for (int k = 0; k < 3; ++k) in[k] = {corner[k], {k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f}};
    ClipCorner out[4];
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        const ClipCorner& a = in[k];
        const ClipCorner& b = in[(k + 1) % 3];
        const bool aIn = a.p.z >= view.nearZ, bIn = b.p.z >= view.nearZ;
        if (aIn) out[count++] = a;
        if (aIn == bIn) continue;
        // From the corner in front to the one behind, whichever comes first,
        // so that an edge shared by two triangles is cut at the same point.
        const ClipCorner& from = aIn ? a : b;
        const ClipCorner& to = aIn ? b : a;
        const float t = (view.nearZ - from.p.z) / (to.p.z - from.p.z);
        ClipCorner& cut = out[count++];
        cut.p.x = from.p.x + t * (to.p.x - from.p.x);
        cut.p.y = from.p.y + t * (to.p.y - from.p.y);
        cut.p.z = view.nearZ;
        for (int m = 0; m < 3; ++m) cut.weight[m] = from.weight[m] + t * (to.weight[m] - from.weight[m]);
    }
    for (int k = 2; k < count; ++k) {
        ClipPiece piece{};
        piece.triangle = triangle;
        const ClipCorner* fan[3] = {&out[0], &out[k - 1], &out[k]};
        for (int c = 0; c < 3; ++c) {
            piece.corner[c] = toScreen(fan[c]->p, view);
            for (int m = 0; m < 3; ++m) piece.weight[c][m] = fan[c]->weight[m];
        }
        if (!keep(piece.corner[0], piece.corner[1], piece.corner[2], options)) continue;
        const uint32_t entry = kPieceBit | uint32_t(range.pieces.size());
        range.pieces.push_back(piece);
        bin(entry, piece.corner[0], piece.corner[1], piece.corner[2], view, tilesX, options.edges, range);
    }
}

} // namespace

float focalLength(int32_t height) { return 200.0f * float(height) / 256.0f; }

FrameView makeFrameView(const PictureModel& model, const PictureCamera& camera, int32_t width, int32_t height) {
    FrameView view{};
    view.cosYaw = std::cos(camera.yaw);
    view.sinYaw = std::sin(camera.yaw);
    view.cosPitch = std::cos(camera.pitch);
    view.sinPitch = std::sin(camera.pitch);
    view.distance = camera.distance;
    view.panX = camera.panX;
    view.panY = camera.panY;
    view.focal = focalLength(height);
    view.halfWidth = float(width) / 2.0f;
    view.halfHeight = float(height) / 2.0f;
    view.nearZ = model.radius / 1000.0f;
    if (!(view.nearZ > 0.0f)) view.nearZ = 1e-6f; // a model of one point still has a plane in front of the eye
    view.width = width;
    view.height = height;
    return view;
}

ViewCorner toView(const Vertex& p, const FrameView& view) {
    const float xr = view.cosYaw * p.x + view.sinYaw * p.z; // turn about the vertical axis
    const float zr = view.cosYaw * p.z - view.sinYaw * p.x;
    const float yp = view.cosPitch * p.y - view.sinPitch * zr; // then tilt about the horizontal axis
    const float zp = view.cosPitch * zr + view.sinPitch * p.y;
    return {xr - view.panX, yp - view.panY, zp + view.distance};
}

ScreenCorner toScreen(const ViewCorner& p, const FrameView& view) {
    return {view.halfWidth + view.focal * p.x / p.z, view.halfHeight + view.focal * p.y / p.z, 1.0f / p.z};
}

void placePositions(const PictureModel& model, const FrameView& view, size_t begin, size_t end,
                    PictureScratch& scratch) {
    for (size_t i = begin; i < end; ++i) {
        scratch.view[i] = toView(model.positions[i], view);
        scratch.screen[i] = scratch.view[i].z >= view.nearZ ? toScreen(scratch.view[i], view) : ScreenCorner{0, 0, 0};
    }
}

bool binTriangles(const PictureModel& model, const PictureOptions& options, const FrameView& view, size_t begin,
                  size_t end, const PictureScratch& scratch, BinnedRange& range, const PictureStop& stop) {
    range.pieces.clear();
    range.bins.resize(size_t(scratch.tilesX) * size_t(scratch.tilesY));
    for (std::vector<uint32_t>& bin : range.bins) bin.clear();
    for (size_t j = begin; j < end; ++j) {
        if ((j - begin) % kTrianglesPerStopCheck == 0 && stop && stop()) return false;
        const int32_t* index = model.triangles[j].position;
        const ViewCorner corner[3] = {scratch.view[size_t(index[0])], scratch.view[size_t(index[1])],
                                      scratch.view[size_t(index[2])]};
        const int inFront = int(corner[0].z >= view.nearZ) + int(corner[1].z >= view.nearZ) + int(corner[2].z >= view.nearZ);
        if (inFront == 0) continue; // wholly behind the near plane (or not a number)
        if (inFront < 3) {
            clipAndBin(uint32_t(j), corner, options, view, scratch.tilesX, range);
            continue;
        }
        const ScreenCorner& a = scratch.screen[size_t(index[0])];
        const ScreenCorner& b = scratch.screen[size_t(index[1])];
        const ScreenCorner& c = scratch.screen[size_t(index[2])];
        if (keep(a, b, c, options)) bin(uint32_t(j), a, b, c, view, scratch.tilesX, options.edges, range);
    }
    return true;
}
