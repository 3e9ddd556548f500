// The colour of one pixel of a triangle, from what was interpolated at the
// pixel's centre: the base colour (Kd × texel × vertex colour), lit by a
// headlight with an optional highlight. Internal to the renderer.
#pragma once

#include "picture/picture.h"
#include "picture/stages.h"

#include <cstdint>

// What the tile stage interpolated at a pixel's centre.
struct SurfacePoint {
    float u, v;              // texture coordinate, when the triangle has a texture
    float lod;               // log2 of the texel footprint, for the mipmap level
    float nx, ny, nz;        // model-space normal, not yet of unit length
    float red, green, blue;  // vertex colour, 1 where the model has none
};

// Trilinear texel of `texture` at (u, v), repeating, each channel 0 to 255.
void sampleTrilinear(const PictureTexture& texture, float u, float v, float lod, float (&rgb)[3]);

// The pixel's colour as 0x00RRGGBB. `back`: the triangle runs clockwise on
// the screen, so its normal is turned to the eye before lighting.
uint32_t shadePixel(const PictureModel& model, const PictureMaterial& material, bool textured,
                    const SurfacePoint& point, const FrameView& view, bool back, bool light);
