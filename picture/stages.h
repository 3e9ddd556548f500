// The three stages of a picture frame, internal to the renderer: the
// positions turned into view space and onto the screen (with the triangles
// that cross the near plane clipped), the triangles binned to the screen
// tiles they may touch, and each tile drawn to completion from its bin.
// A tile's work reads the model, the positions and the pieces, and writes
// only its own samples and its own pixels of the frame.
#pragma once

#include "picture/picture.h"

#include <cstdint>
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

struct PictureScratch {
    std::vector<ViewCorner> view;     // one per position
    std::vector<ScreenCorner> screen; // one per position; meaningful where view z ≥ nearZ
    std::vector<ClipPiece> pieces;
    int32_t tilesX = 0, tilesY = 0;
    std::vector<std::vector<uint32_t>> bins; // tilesX × tilesY, row by row, in triangle order
    std::vector<float> sampleDepth;          // one tile's samples: 1/Z, greater is nearer
    std::vector<uint32_t> sampleColour;      // one tile's samples: 0x00RRGGBB
};

// View space: the catalogue's turn, then the pan.
ViewCorner toView(const Vertex& p, const FrameView& view);
// sx = W/2 + f·X/Z, sy = H/2 + f·Y/Z; for Z ≥ nearZ.
ScreenCorner toScreen(const ViewCorner& p, const FrameView& view);

// Stages one and two. False when `stop` asked to end the frame.
bool setUpAndBin(const PictureModel& model, const PictureOptions& options, const FrameView& view,
                 PictureScratch& scratch, const PictureStop& stop);

// Stage three for tile (tx, ty). False when `stop` asked to end the frame.
bool drawTile(const PictureModel& model, const PictureOptions& options, const FrameView& view, int32_t tx,
              int32_t ty, PictureScratch& scratch, PictureFrame& frame, const PictureStop& stop);
