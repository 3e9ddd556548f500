// The three stages of a picture frame, internal to the renderer: the
// positions turned into view space and onto the screen (with the triangles
// that cross the near plane clipped), the triangles binned to the screen
// tiles they may touch, and each tile drawn to completion from its bin.
// A tile's work reads the model, the positions and the pieces, and writes
// only its own samples and its own pixels of the frame, so tiles are drawn
// on several threads at once with the same result.
#pragma once

#include "picture/picture.h"
#include "picture/shade_job.h"
#include "picture/worker_pool.h"
#include "scene/mapped_array.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr int32_t kTileSize = 64; // pixels on a side: its samples stay in the cache

// The four coverage samples of a pixel, from its top-left corner.
constexpr float kSampleX[4] = {0.375f, 0.875f, 0.125f, 0.625f};
constexpr float kSampleY[4] = {0.125f, 0.375f, 0.625f, 0.875f};

// The camera and the frame, for one frame.
struct FrameView {
    float cosYaw, sinYaw, cosPitch, sinPitch, distance, panX, panY;
    float focal, halfWidth, halfHeight;
    float nearZ; // nothing nearer than this is drawn
    int32_t width, height;
};

FrameView makeFrameView(const PictureModel& model, const PictureCamera& camera, int32_t width, int32_t height);

struct ViewCorner {
    float x, y, z;
};

// A corner on the screen: its position in pixels and its 1/Z.
struct ScreenCorner {
    float x, y, inverseZ;
};

// Part of a triangle that crosses the near plane. Its corner k stands for
// Σ weight[k][m] × the triangle's corner m, for every attribute.
struct ClipPiece {
    uint32_t triangle;
    ScreenCorner corner[3];
    float weight[3][3];
};

// A bin entry: a triangle index, or with this bit a piece index.
constexpr uint32_t kPieceBit = 1u << 31;

// The triangles of one range, binned: the bins of every tile, in triangle
// order, and the pieces their entries name. Ranges are binned side by side;
// a tile draws the bins of range 0, then 1, …, which is triangle order.
struct BinnedRange {
    std::vector<ClipPiece> pieces;
    std::vector<std::vector<uint32_t>> bins; // tilesX × tilesY, row by row
};

// A triangle as one tile draws it, wound counter-clockwise on the screen
// (front-facing); `back` says whether it had to be turned.
struct TileTriangle {
    ScreenCorner corner[3];
    // Edge k lies opposite corner k. Its value at a sample is
    // sign·((x − originX)·stepY − (y − originY)·stepX), the origin being the
    // lesser of its two corners (by x, then y), so that the two triangles
    // sharing an edge compute the same value and one of them negates it:
    // every sample on it falls to exactly one of them.
    double originX[3], originY[3], stepX[3], stepY[3], sign[3];
    bool owns[3];           // a sample exactly on the edge is inside (the top-left rule)
    double twiceArea;       // the absolute signed area
    double depthWeight[3];  // corner k's 1/Z over twice the area: depth = Σ edge value × weight
    int32_t x0, x1, y0, y1; // the pixels of the tile it may cover, inclusive, in tile coordinates
    // Above the depth it has at any sample inside it, where that is known
    // (else 0): its corners' greatest 1/Z with room for the rounding of
    // the edge values, which is bounded when its corners lie within 10,000
    // pixels of the origin and it covers half a pixel or more.
    double nearest;
};

// A triangle that took a sample of the tile, as its coverage set it up,
// and the bin entry it came from.
struct DrawnTriangle {
    TileTriangle triangle;
    uint32_t range, entry;
    bool back;
    bool took; // it took a sample (which it may have lost since)
};

// The pixels of a tile whose samples an owner may hold, inclusive, in tile
// coordinates: none where x0 > x1.
struct OwnerBox {
    int32_t x0, x1, y0, y1;
};
constexpr OwnerBox kNoPixels{1, 0, 1, 0};

// What the listing stage found, in row order: `count` neighbouring pixels
// from place `entry` whose four samples `owner` holds, or with a count of
// 0 one pixel's entry (place << 4 | sample bits) of the owner's.
struct HeldPixels {
    uint32_t owner, entry, count;
};

// One tile's samples, as four planes of kTileSize × kTileSize, one per
// sample position kPlaneStride apart, rows of kTileSize: 1/Z (greater is
// nearer), the triangle holding the sample, and colour. Each thread has
// its own. The whole bin's coverage comes first, so that a pixel is shaded
// only for the triangles its samples end with: drawn with both faces, a
// model would otherwise shade most of its pixels twice, and a torus up to
// four times.
struct TileSamples {
    std::vector<float> sampleDepth;
    std::vector<uint32_t> sampleOwner;  // 1 + the triangle's place in `drawn`; 0 where none was drawn
    std::vector<uint32_t> sampleColour; // 0x00RRGGBB
    std::vector<DrawnTriangle> drawn;   // in the file's order, and room after them
    std::vector<uint32_t> deferred;     // places in `drawn` of the back faces, to cover after the rest
    std::vector<uint32_t> listEnd;      // per owner, 0 (none) first: where its pixels end in `won`
    std::vector<uint32_t> won;          // each owner's pixels in turn, in row order: place << 4 | sample bits
    std::vector<HeldPixels> held;       // the listing stage's own
    std::vector<OwnerBox> boxes;        // per owner, 0 (none) first: where its samples may lie
    std::vector<ShadeJob> jobs;         // the shading stage's, a share of the tile at a time
};

// The frame's pixel arrays and the background a frame was drawn into them
// with: while these stay the same, a tile whose pixels already show its
// background alone is not filled with it again. Most of a frame is often
// background, unchanged from frame to frame, and filling it was a sixth
// of drawing a frame with little in it.
struct BackgroundKey {
    const Rgb* pixels = nullptr;
    const uint8_t* alpha = nullptr;
    int32_t width = 0, height = 0;
    bool withAlpha = false;
    Rgb top{}, bottom{};

    bool operator==(const BackgroundKey&) const = default;
};

struct PictureScratch {
    // One per position, on huge pages: a model of millions of positions
    // would otherwise spend a tenth of its first frame faulting them in.
    MappedArray<ViewCorner> view;
    MappedArray<ScreenCorner> screen; // meaningful where view z ≥ nearZ
    int32_t tilesX = 0, tilesY = 0;
    BackgroundKey shown;              // what the two below were worked out for
    std::vector<Rgb> background;      // backgroundRow of each row of the frame
    std::vector<uint8_t> bare;        // per tile: 1 where its pixels show the background alone
    std::vector<BinnedRange> ranges;  // one per thread, or fewer for few triangles
    std::vector<TileSamples> samples; // one per thread
    std::unique_ptr<WorkerPool> pool;
};

constexpr size_t kTilePixels = size_t(kTileSize) * size_t(kTileSize);
// From one sample plane to the next. Not a multiple of 4 KiB: a store to one
// plane and a load from the next at the same place would otherwise share
// their low address bits, and the processor takes the load to wait for the
// store (a fifth of the coverage stage on a large triangle).
constexpr size_t kPlaneStride = kTilePixels + 16;
constexpr size_t kPlanePadding = 64; // floats after the depth planes, for whole vectors at a row's end

// The value of edge k at (x, y): positive inside.
double edgeValueAt(const TileTriangle& t, int k, double x, double y);

// Twice the signed area of a, b, c on the screen, as the edges measure it:
// positive when the corners run counter-clockwise as the image shows them
// (rows grow downward), the winding of a front face.
double signedArea(const ScreenCorner& a, const ScreenCorner& b, const ScreenCorner& c);

// Sets the triangle up for the tile at (tileX, tileY) of width × height
// pixels, turned counter-clockwise (`back` when it had to be). False when
// it has no area.
bool setUpTileTriangle(const ScreenCorner (&corner)[3], int32_t tileX, int32_t tileY, int32_t width, int32_t height,
                       TileTriangle& t, bool& back);
// The same in two steps: first its corners, area, box and depth bound,
// which are all the hidden-box test needs, then its edges and depth
// weights, which a triangle found hidden is spared.
bool placeTileTriangle(const ScreenCorner (&corner)[3], int32_t tileX, int32_t tileY, int32_t width, int32_t height,
                       TileTriangle& t, bool& back);
void setUpEdges(TileTriangle& t);

// The coverage stage for one triangle: each sample it covers and is nearer
// at than what the tile holds takes its depth and `owner`. With
// tiesToLesser, for triangles drawn out of the file's order (owners
// follow it, and are below 2^31), a sample of equal depth goes to the
// lesser owner, as it would to the one drawn first in the file's order.
// Returns whether it took any.
using CoverFunction = bool (*)(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes,
                               uint32_t* ownerPlanes, uint32_t owner, bool tiesToLesser);
bool coverPlain(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes, uint32_t* ownerPlanes,
                uint32_t owner, bool tiesToLesser);

constexpr size_t kMostHeld = 4 * kTilePixels; // what a tile's listing may find: a pixel gives at most four
constexpr size_t kListPadding = 64;            // entries after the listed pixels, for whole vectors at a list's end

// Once the bin is covered: the pixels of the tile's width × height where
// each of `owners` holds samples, listed in `won` owner by owner, each in
// row order, with the samples it holds there. Owner k's run ends at
// listEnd[k] and begins at listEnd[k − 1]; listEnd has owners + 1 entries,
// `held` room for kMostHeld.
using ListFunction = void (*)(const uint32_t* ownerPlanes, int32_t width, int32_t height, size_t owners,
                              uint32_t* listEnd, uint32_t* won, HeldPixels* held);
void listOwnersPlain(const uint32_t* ownerPlanes, int32_t width, int32_t height, size_t owners, uint32_t* listEnd,
                     uint32_t* won, HeldPixels* held);
// The same lists, found owner by owner in the box each may hold samples
// in (boxes[k] for owner k), where a ListFunction goes over the whole
// tile: the quicker way when the boxes are few and small, as a dense
// model's are. `won` may be written up to kListPadding entries past the
// last.
using ListBoxesFunction = void (*)(const uint32_t* ownerPlanes, const OwnerBox* boxes, size_t owners, uint32_t* listEnd,
                                   uint32_t* won);

// The mean of a pixel's four samples (0x00RRGGBB), rounded half up. Red
// and blue are summed side by side in one word, sixteen bits each (four
// samples of a channel come to at most 1020), green in another, and each
// sum plus 2 halved twice, which is the rounded mean.
inline uint32_t meanOfSamples(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
    const uint32_t redBlue = (s0 & 0x00FF00FFu) + (s1 & 0x00FF00FFu) + (s2 & 0x00FF00FFu) + (s3 & 0x00FF00FFu);
    const uint32_t green = (s0 & 0x0000FF00u) + (s1 & 0x0000FF00u) + (s2 & 0x0000FF00u) + (s3 & 0x0000FF00u);
    return (((redBlue + 0x00020002u) >> 2) & 0x00FF00FFu) | (((green + 0x00000200u) >> 2) & 0x0000FF00u);
}

// The resolve stage for the first `width` pixels of the tile's row that
// begins at `rowPlace`: each the mean of its samples, into `out`.
using ResolveFunction = void (*)(const uint32_t* colourPlanes, size_t rowPlace, int32_t width, Rgb* out);
void resolveRowPlain(const uint32_t* colourPlanes, size_t rowPlace, int32_t width, Rgb* out);

// The coverage, listing and resolve stages of the draw path in use (see
// setPicturePath).
CoverFunction activeCover();
// Whether every sample of a placed triangle's box (see placeTileTriangle)
// already holds something at least as near as anything the triangle could
// draw there, its depth bound being known (t.nearest > 0): it would take
// none of them.
using HiddenFunction = bool (*)(const TileTriangle& t, const float* depthPlanes);
// The vector paths' hidden-box test, with which they draw a tile's back
// faces after its front faces: a closed model's back faces then mostly
// fail it, which is far cheaper than their set-up and coverage. Null on
// the plain path, which draws in the file's order.
HiddenFunction activeHiddenTest();
ListFunction activeList();
// Null on the plain path.
ListBoxesFunction activeListBoxes();
ResolveFunction activeResolve();

// View space: the catalogue's turn, then the pan.
ViewCorner toView(const Vertex& p, const FrameView& view);
// sx = W/2 + f·X/Z, sy = H/2 + f·Y/Z; for Z ≥ nearZ.
ScreenCorner toScreen(const ViewCorner& p, const FrameView& view);

// Stage one for positions [begin, end): into view space and onto the screen.
void placePositions(const PictureModel& model, const FrameView& view, size_t begin, size_t end,
                    PictureScratch& scratch);

// Stage two for triangles [begin, end), into `range`, whose bins are
// emptied first. False when `stop` asked to end the frame.
bool binTriangles(const PictureModel& model, const PictureOptions& options, const FrameView& view, size_t begin,
                  size_t end, const PictureScratch& scratch, BinnedRange& range, const PictureStop& stop);

// Stage three for tile (tx, ty), from every range's bin in turn; `bare`
// says whether the tile's pixels show the background alone, before and
// after. False when `stop` asked to end the frame.
bool drawTile(const PictureModel& model, const PictureOptions& options, const FrameView& view, int32_t tx,
              int32_t ty, const PictureScratch& scratch, TileSamples& samples, PictureFrame& frame, uint8_t& bare,
              const PictureStop& stop);
