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

struct ThumbnailLimits {
    std::chrono::milliseconds time{10000}; // the import, the model's build and the drawing together
    uint64_t memoryBytes = uint64_t{1} << 30; // address space the work may take beyond the program's own
};

// The camera distance at which a sphere of `radius` about the origin fills a
// square frame: its outline, the circle where the cone from the eye touches
// it, then meets the frame's four sides. With the focal length f (pixels)
// and the side H, the outline's half-angle has tangent (H/2)/f, so
// distance = radius·√(1 + (2f/H)²), whatever H.
float fillingDistance(float radius, int32_t side);

// The camera for a model: the three-quarter view at fillingDistance of its
// radius (the fit has put the centre of its bounding box at the origin).
PictureCamera thumbnailCamera(const PictureModel& model, int32_t side);

// RGBA, straight alpha, rows from the top.
struct ThumbnailImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The model's picture, side × side, the background transparent. Everything
// the import and the drawing do runs in the calling process; use
// runThumbnail for a file from outside.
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
