// What the shading stage is given of a triangle, internal to the renderer.
#pragma once

#include "picture/picture.h"

#include <cstddef>
#include <cstdint>

struct TileTriangle;

struct CornerAttributes {
    float u, v;
    float nx, ny, nz;
    float red, green, blue;
};

// Groups of attributes that hold the same value at all three corners, as
// on every flat face: interpolated, they are that value, to the bit.
enum FlatAttributes : uint8_t { kFlatNormal = 1, kFlatColour = 2 };

// What a triangle's pixels are shaded from, gathered once it won a pixel.
struct ShadedTriangle {
    CornerAttributes attribute[3];   // in the tile triangle's corner order
    const PictureMaterial* material;
    const PictureTexture* texture;   // null when the triangle is drawn without one
    bool back;                       // its back faces the eye: the normal is turned round
    uint8_t flat;                    // FlatAttributes
};

// One triangle's shading in a tile: the pixels listed for it.
struct ShadeJob {
    const TileTriangle* triangle;
    ShadedTriangle shaded;
    const uint32_t* won;
    size_t count;
};
