// Small models for the picture renderer's tests and fuzz target, written
// as OBJ text and read through the same reader and model builder as
// softview-open's.
#pragma once

#include "picture/picture_model.h"

#include <string_view>

// The model an OBJ text gives, every face with `material` and, where it
// gives texture coordinates, `texture` when there is one. With `asIs` the
// positions stay in view space as written (x right, y down, Z away from the
// eye at the origin); otherwise the fit and `up` apply. `threads` as
// buildPictureModel takes it; `givingUpImport` builds the model as the
// thumbnailer does, from an import it empties on the way.
PictureModel pictureModelFrom(std::string_view obj, bool asIs, UpAxis up, const TextureImage* texture,
                              const Material& material = {}, int32_t threads = 0, bool givingUpImport = false);

inline PictureModel pictureModelFromObj(std::string_view obj, bool asIs = true, UpAxis up = UpAxis::PlusY) {
    return pictureModelFrom(obj, asIs, up, nullptr);
}

inline PictureModel texturedPictureModelFromObj(std::string_view obj, const TextureImage& texture) {
    return pictureModelFrom(obj, true, UpAxis::PlusY, &texture);
}

// The pixel at (x, y).
inline Rgb pixelAt(const PictureFrame& frame, int32_t x, int32_t y) {
    return frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)];
}
