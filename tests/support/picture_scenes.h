// Small models for the picture renderer's tests, written as OBJ text and
// read through the same reader and model builder as softview-open's.
#pragma once

#include "picture/picture_model.h"

#include <string_view>

// The model an OBJ text gives. With `asIs` the positions stay in view
// space as written (x right, y down, Z away from the eye at the origin);
// otherwise the fit and `up` apply. Every face uses one default material.
PictureModel pictureModelFromObj(std::string_view obj, bool asIs = true, UpAxis up = UpAxis::PlusY);

// The same with one texture for the faces that give texture coordinates.
PictureModel texturedPictureModelFromObj(std::string_view obj, const TextureImage& texture);

// The pixel at (x, y).
inline Rgb pixelAt(const PictureFrame& frame, int32_t x, int32_t y) {
    return frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)];
}
