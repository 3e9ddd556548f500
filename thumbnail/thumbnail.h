// A model file drawn as a small picture with a transparent background, for
// file managers: the same import as softview-open's, the picture renderer,
// a fixed three-quarter view, the whole model filling a square. The work is
// done in a child process (isolate/isolate.h) under a time and an address-
// space budget, so that no file can make the caller wait or swap without
// end. Nothing here opens a window.
#pragma once

#include "import/import.h"
#include "picture/picture.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

constexpr float kThumbnailYaw = 0.6f;   // radians, as softview-open's --yaw
constexpr float kThumbnailPitch = 0.4f; // radians, as --pitch
constexpr int32_t kDefaultThumbnailSide = 256;
constexpr int32_t kMostThumbnailSide = 16384;
// Threads for each step of a thumbnail (reading, textures, the model's
// build, drawing), at most one per core. Each one's stack, malloc arena and
// staging mappings count against the address-space budget, so the count
// must not grow with the machine: on 15 cores a 2,000,000-triangle OBJ
// read on every core took more than 1 GiB of address space at once.
constexpr int32_t kMostThumbnailThreads = 4;
int32_t thumbnailThreads();

struct ThumbnailLimits {
    std::chrono::milliseconds time{10000}; // the import, the model's build and the drawing together
    uint64_t memoryBytes = uint64_t{1} << 30; // address space the work may take beyond the program's own
};

// The distance at which a sphere of `radius` about the origin fills `side`
// pixels of a frame `frameHeight` pixels high: its outline, the circle where
// the cone from the eye touches it, is `side` across. With the frame's focal
// length f (pixels) the outline's half-angle has tangent (side/2)/f, so
// distance = radius·√(1 + (2f/side)²).
float fillingDistance(float radius, int32_t side, int32_t frameHeight);

// Seen from above and close, the near parts of a model look larger than the
// far ones, so its picture sits low in the sphere's outline. A pan would
// turn the view; instead the frame is drawn `margin` larger on every side
// and the square cut from it where the picture of the model's positions is
// centred (to the pixel, never more than the margin off).
struct ThumbnailView {
    PictureCamera camera;   // yaw 0.6, pitch 0.4, the model's bounding sphere filling the square
    int32_t margin = 0;     // side/8, rounded up
    int32_t frameSide = 0;  // side + 2·margin
    int32_t left = 0, top = 0; // the square's corner in the frame
};
ThumbnailView thumbnailView(const PictureModel& model, int32_t side);

// RGBA, straight alpha, rows from the top.
struct ThumbnailImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The model's picture, side × side, the background transparent, drawn in
// the calling process. runThumbnail reads a file and draws it in a child.
ThumbnailImage drawThumbnail(const PictureModel& model, int32_t side);

enum class ThumbnailEnd {
    Drawn,
    CannotShow, // the file cannot be read or has nothing to draw; `reason` says why
    OverTime,   // past limits.time
    OverMemory, // past limits.memoryBytes
    Failed,     // the child crashed or could not be started; `reason` says how
};

struct ThumbnailResult {
    ThumbnailEnd end = ThumbnailEnd::Failed;
    std::string reason; // one line, for every end but Drawn
    ThumbnailImage image;
};

// Imports `modelPath` as softview-open does (materials, textures decoded
// by `decode`) and draws its thumbnail, all in a child process held to
// `limits`. Textures get at most a quarter of the memory budget (and never
// more than an import's default) and are decoded within the time budget.
ThumbnailResult runThumbnail(const std::string& modelPath, int32_t side, const ThumbnailLimits& limits,
                             const ImageDecoder& decode);
