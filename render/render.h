// The software renderer: frame and depth buffers, the camera, projection and
// the triangle rasterizer. No window-system code lives behind this header.
//
// Conventions: the eye sits at the origin looking along +Z; image columns
// grow rightward and rows downward from the top-left pixel; smaller depth is
// nearer. Angles are radians. All float arithmetic is single precision with
// every operation rounded on its own, in the order written.
#pragma once

#include "scene/scene.h"

#include <array>
#include <cstdint>
#include <functional>

constexpr int kFrameWidth = 256;
constexpr int kFrameHeight = 256;
constexpr int kFramePixels = kFrameWidth * kFrameHeight;
constexpr float kDepthClear = 999999.0f;

// 256 × 256 RGB24, row-major, top row first, 768 bytes a row with no gap;
// pixel (x, y) at index y·256 + x.
using FrameBuffer = std::array<Rgb, kFramePixels>;
// Indexed like FrameBuffer; smaller is nearer.
using DepthBuffer = std::array<float, kFramePixels>;

extern FrameBuffer frameBuffer;
extern DepthBuffer depthBuffer;

struct CameraState {
    float yaw = 0.0f;      // radians, turn about the vertical axis
    float pitch = 0.0f;    // radians, tilt about the horizontal axis
    float distance = 5.0f; // model units from the eye to the model's origin
};

extern CameraState camera;

// Pixel position: x is the column (rightward), y the row (downward).
struct ScreenPoint {
    int32_t x, y;
};

// Black colour, depth 999999 everywhere. Only the part that drawing wrote
// since the last clear is cleared, so code that writes frameBuffer or
// depthBuffer itself must call markBuffersWritten afterwards.
void clearBuffers();
// The buffers hold something drawing did not put there: the next
// clearBuffers clears all of them.
void markBuffersWritten();

struct ProjectedVertex {
    ScreenPoint point;
    float z;          // view depth: distance along the eye's axis
    bool fitsInt32;   // false when a coordinate is not finite or leaves the int32 range
};

// Sines and cosines of the camera angles, computed once per frame.
struct ViewRotation {
    float sinYaw, cosYaw, sinPitch, cosPitch, distance;
};

ViewRotation makeViewRotation(const CameraState& cam);
ProjectedVertex projectVertex(const Vertex& vertex, const ViewRotation& view);
ProjectedVertex projectVertex(const Vertex& vertex, const CameraState& cam);

// Fills one triangle into the frame with the given single depth, sampling
// scene.texture at the interpolated texture coordinates. Either winding is
// filled; triangles whose edge arithmetic would overflow int32 are skipped.
void drawTriangle(ScreenPoint p0, ScreenPoint p1, ScreenPoint p2,
                  TexCoord t0, TexCoord t1, TexCoord t2, float depth);

// Projects every face of the scene with the current camera and fills those
// whose corners run counter-clockwise in the image.
void drawMesh();

// Asked between batches of faces during a frame; true stops the frame.
using DrawStop = std::function<bool()>;
constexpr size_t kFacesPerStopCheck = 256;
// drawMesh that asks `stop` every kFacesPerStopCheck faces, so that a frame
// of millions of large triangles can be abandoned. False when it stopped:
// the buffers then hold an unfinished frame that must not be shown.
bool drawMesh(const DrawStop& stop);

// The implementations behind drawMesh. Every path produces the same bits.
// Plain follows the arithmetic step by step and is the reference; each other
// path is the one vector source compiled for an instruction set, Portable
// being its build without SIMD instructions, which every processor runs.
enum class DrawPath { Plain, Portable, Ssse3, Sse4, Avx2, Avx512, Neon };
constexpr DrawPath kDrawPaths[] = {DrawPath::Plain, DrawPath::Portable, DrawPath::Ssse3, DrawPath::Sse4,
                                   DrawPath::Avx2,  DrawPath::Avx512,   DrawPath::Neon};

const char* drawPathName(DrawPath path); // "plain", "portable", "ssse3", ...
bool drawPathAvailable(DrawPath path);   // built in and supported by this processor
void setDrawPath(DrawPath path);         // ignored when not available
DrawPath currentDrawPath();              // starts as the fastest available path

// Reserves the per-frame scratch memory for the scene as loaded, so that no
// frame allocates. Call after loading a model.
void prepareDrawing();
