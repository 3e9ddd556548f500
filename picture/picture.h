// The renderer made for real models: any frame size, four coverage samples
// a pixel, depth per sample, clipping at a near plane, per-pixel light,
// repeating trilinear textures and vertex colours. It draws a PictureModel,
// built once from an imported model, into a PictureFrame that belongs to
// the caller. No window-system code lives behind this header.
//
// Conventions: view space has x to the right, y down the screen and Z away
// from the eye, which sits at the origin; the model lies in the same space
// as the catalogue's (up is −y, the side facing the eye at the start is −Z).
// Screen positions are in pixels, continuous: pixel (i, j) covers
// [i, i+1) × [j, j+1), rows run from the top. Every float operation is
// rounded on its own, in the order written, so a frame is the same bits in
// every build.
#pragma once

#include "render/render.h"
#include "scene/scene.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------
// The model

struct PictureMaterial {
    float diffuse[3] = {0.8f, 0.8f, 0.8f}; // Kd
    float specular[3] = {0.0f, 0.0f, 0.0f}; // Ks
    float shininess = 1.0f;                 // Ns
    bool highlight = false;                 // Ks is drawn: illum is not 0 or 1 and Ns ≥ 1
    int32_t texture = -1;                   // into PictureModel::textures, -1 for none
};

// One level of a texture's mipmap chain, within PictureTexture::texels:
// RGB bytes, rows from the bottom (v = 0) up, so that texel (i, j) sits at
// u = (i + ½)/width, v = (j + ½)/height.
struct MipLevel {
    int32_t width = 0, height = 0;
    size_t offset = 0; // of texel (0, 0), in bytes
};

struct PictureTexture {
    std::vector<MipLevel> levels; // level 0 is the image; each next one halved, down to 1 × 1
    // Every level, one after another, and two spare bytes at the end, so
    // that any texel can be read as a 32-bit word, and any but a row's last
    // with its right-hand neighbour as a 64-bit one.
    std::vector<uint8_t> texels;
    // The levels' widths, heights and offsets again, as tables a vector
    // lane can look its own level up in.
    std::vector<int32_t> widths, heights, offsets;
};

// One triangle of a polygon as the file wrote it; every index is valid.
struct PictureTriangle {
    int32_t position[3]; // into positions (and colours, when there are any)
    int32_t normal[3];   // into normals
    int32_t texCoord[3]; // into texCoords; all -1 when the triangle is untextured
    int32_t material;    // into materials
};

struct PictureModel {
    std::vector<Vertex> positions;
    std::vector<VertexColour> colours;  // empty, or one per position, each in [0, 1]
    std::vector<Vertex> normals;        // each of unit length, or zero where a face has no area
    std::vector<TexCoord> texCoords;
    std::vector<PictureTriangle> triangles;
    std::vector<PictureMaterial> materials; // never empty
    std::vector<PictureTexture> textures;
    float radius = 1.5f; // of the positions about the centre of their bounding box; sets the near plane
};

// Level 0 is `image` (rows from the top, as images are stored) turned to
// rows from the bottom; each next level is 2 × 2 box averages of the one
// before, counted from the texel at u = 0, v = 0, rounded half up. An odd
// size floors: the last column and the top row drop out. A side of 1 stays 1.
PictureTexture makeMipmaps(const TextureImage& image);

// ---------------------------------------------------------------------------
// The camera and what is drawn

struct PictureCamera {
    float yaw = 0.0f, pitch = 0.0f; // radians, turned as the catalogue viewer turns
    float distance = 3.0f;          // from the eye to the model's origin
    float panX = 0.0f, panY = 0.0f; // subtracted in view space after the turn
};

struct PictureOptions {
    bool cullBack = false; // leave out faces whose corners run clockwise on the screen
    bool light = true;     // false: each pixel is its base colour
    bool edges = false;    // triangle edges over the shaded frame
    // Also fill PictureFrame::alpha, and give each pixel the mean of only
    // its covered samples, so the frame can be laid over anything.
    bool alpha = false;
    Rgb backgroundTop{0x4a, 0x51, 0x60};
    Rgb backgroundBottom{0x1b, 0x1e, 0x24}; // equal to the top for a solid colour
    // Threads that draw the frame, the caller's included; 0 for one per
    // core. The frame is the same bits for any count.
    int32_t threads = 0;
};

struct PictureScratch; // the working memory of a frame, kept from one frame to the next

// The image a frame is drawn into, RGB24, rows from the top, width × height.
// With PictureOptions::alpha, `alpha` holds each pixel's coverage, (n·255 +
// 2)/4 for n of its four samples drawn, and `pixels` the mean of those n
// samples alone, rounded half up (straight alpha; black where n is 0);
// otherwise `alpha` is empty and the background fills the rest. The
// pixels are the renderer's between frames: where a part of the frame
// showed only the background and still does, it is not drawn again.
struct PictureFrame {
    int32_t width = 0, height = 0;
    std::vector<Rgb> pixels;
    std::vector<uint8_t> alpha;
    std::shared_ptr<PictureScratch> scratch;
};

// The focal length in pixels for a frame `height` pixels high: the
// catalogue's view angle, fitted to the height.
float focalLength(int32_t height);

// The background of row j: top + (bottom − top)·(j + ½)/height per channel,
// rounded half up.
Rgb backgroundRow(const PictureOptions& options, int32_t row, int32_t height);

// The coverage stage has interchangeable paths that give identical bits,
// named as the catalogue renderer's are: Plain is the step-by-step
// reference, each other one the vector source compiled for an instruction
// set. It starts as the fastest this processor runs.
bool picturePathAvailable(DrawPath path);
void setPicturePath(DrawPath path); // ignored when not available
DrawPath currentPicturePath();

// Asked between batches of triangles, only ever on the calling thread;
// true stops the frame.
using PictureStop = std::function<bool()>;

// Draws the model into `frame` (resized to width × height). False when
// `stop` asked to end it: the frame is then unfinished and must not be shown.
bool drawPicture(const PictureModel& model, const PictureCamera& camera, const PictureOptions& options,
                 int32_t width, int32_t height, PictureFrame& frame, const PictureStop& stop = {});
