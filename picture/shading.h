// The shading stage, internal to the renderer: the colour of each pixel a
// triangle won, from what is interpolated at the pixel's centre. The base
// colour (Kd × texel × vertex colour) is lit by a headlight with an
// optional highlight. Every step is written so that a vector lane can take
// it in the same order: no step depends on a branch a lane could not take
// (both mipmap levels are always sampled, for instance).
#pragma once

#include "picture/picture.h"
#include "picture/stages.h"

#include <cstdint>

// Which groups of the attributes are the same at every corner.
uint8_t flatAttributes(const CornerAttributes (&attribute)[3]);

// Without a texture, and with its normal and colour the same at every
// corner, a triangle has one colour at every pixel.
inline bool shadedAlike(const ShadedTriangle& r) { return !r.texture && r.flat == (kFlatNormal | kFlatColour); }

// That colour, as 0x00RRGGBB.
uint32_t alikeColour(const ShadedTriangle& r, const FrameView& view, bool light);

// Writes `rgb` to the samples each listed pixel won.
void fillWon(uint32_t rgb, const uint32_t* won, size_t count, uint32_t* colourPlanes);

// Writes `rgb` to the samples a listed pixel won (`entry`: place << 4 |
// sample bits).
inline void storeWon(uint32_t rgb, uint32_t entry, uint32_t* colourPlanes) {
    const uint32_t place = entry >> 4;
    for (size_t s = 0; s < 4; ++s)
        if (entry & (1u << s)) colourPlanes[s * kPlaneStride + place] = rgb;
}

// Writes colour[i] to the samples listed pixel i won, for `count` pixels.
inline void storeLanes(const int32_t* colour, const uint32_t* won, size_t count, uint32_t* colourPlanes) {
    for (size_t i = 0; i < count; ++i) storeWon(uint32_t(colour[i]), won[i], colourPlanes);
}

// What is interpolated at a pixel's centre.
struct SurfacePoint {
    float u, v;              // texture coordinate, when the triangle has a texture
    float lod;               // log2 of the texel footprint, for the mipmap level
    float nx, ny, nz;        // model-space normal, not yet of unit length
    float red, green, blue;  // vertex colour, 1 where the model has none
};

// Perspective-correct attributes at the pixel's centre (cx, cy), which may
// lie outside the triangle, and the texel footprint there.
SurfacePoint interpolateAt(const TileTriangle& t, const ShadedTriangle& r, double cx, double cy);

// How each corner's perspective weight (its edge value times its 1/Z)
// moves as the pixel moves by one along x and along y, rounded to float.
struct TextureSlopes {
    float x[3], y[3];
};
TextureSlopes textureSlopes(const TileTriangle& t);

// The square of the texel footprint at a pixel with texture coordinate
// (u, v), as interpolated, and `reciprocal` the inverse of its weights' sum:
// the larger squared length of d(u, v)/dx and d(u, v)/dy in the image's
// texels, each derivative Σ slope·(corner's coordinate − coordinate) over
// the sum. Worked in float: the footprint only picks the mipmap levels and
// their shares.
float footprintSquared(const TextureSlopes& s, const ShadedTriangle& r, float u, float v, float reciprocal,
                       const MipLevel& image);

// Whether footprintSquared is at most 1, the image magnified, at the
// centre of every pixel of the triangle's box in the tile at (tileX,
// tileY), so that none of them needs its footprint worked out. False
// wherever that is not certain.
bool magnifiedThroughout(const TileTriangle& t, const ShadedTriangle& r, int32_t tileX, int32_t tileY);

// The level of detail, log2 of the footprint, from its square: 0 without
// one, past any chain's end where it is beyond the float range.
float lodOf(float rho2);

// Trilinear texel at (u, v), repeating, each channel 0 to 255.
void sampleTrilinear(const PictureTexture& texture, float u, float v, float lod, float (&rgb)[3]);

// The headlight's share at a point with normal (nx, ny, nz): what the base
// colour is multiplied by, and the highlight added to it.
struct Lighting {
    float diffuse, highlight;
};
Lighting lightingOf(const ShadedTriangle& r, float nx, float ny, float nz, const FrameView& view);

// The pixel's colour as 0x00RRGGBB.
uint32_t shadePixel(const ShadedTriangle& r, const SurfacePoint& point, const FrameView& view, bool light);

// Shades each job's listed pixels and writes each colour to the samples
// the pixel's triangle holds in the four colour planes. A job's list may
// be read up to kListPadding entries past its end.
using ShadeFunction = void (*)(const ShadeJob* jobs, size_t count, const FrameView& view, bool light, int32_t tileX,
                               int32_t tileY, uint32_t* colourPlanes);
void shadePlain(const ShadeJob* jobs, size_t count, const FrameView& view, bool light, int32_t tileX, int32_t tileY,
                uint32_t* colourPlanes);

// The shading stage of the draw path in use.
ShadeFunction activeShade();
