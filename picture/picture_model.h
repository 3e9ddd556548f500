// A PictureModel from a model as the import read it: the file's up axis
// turned to the view's, the fit, the normals each corner is lit with, the
// materials and the textures' mipmaps.
#pragma once

#include "import/import.h"
#include "picture/picture.h"

#include <optional>
#include <string_view>

// The axis a file's "up" points along.
enum class UpAxis { PlusY, MinusY, PlusZ, MinusZ, PlusX, MinusX };

// "+y", "-y", "+z", "-z", "+x", "-x" (the sign may be left out for +),
// either case; nothing for anything else.
std::optional<UpAxis> parseUpAxis(std::string_view text);

// A position or direction of the file, already centred and scaled, turned
// so that `up` points up the screen (−y) and the file's front, by the
// usual convention of a tool with that up axis, faces the eye (−Z). Each
// choice is a turn, never a mirror.
void turnUp(UpAxis up, double x, double y, double z, double (&out)[3]);

// The corners' normals: a face (a polygon as the file wrote it) whose
// corners all name a usable "vn" takes those, normalised; otherwise each
// corner takes the normalised sum of the area vectors of the faces that
// share its position and lie within 45° of its own face's. A position
// shared by more than this many faces gives each its own face's normal,
// so that no file can make the sums quadratic.
constexpr size_t kMostFacesSmoothed = 256;

// The model to draw. The scene holds the file's positions (no fit);
// `asIs` keeps them as they are, without the fit or the turn. The normals
// of a large model are worked out on up to `threads` threads (0: one per
// core), one per few thousand triangles; the model is the same for any
// count.
PictureModel buildPictureModel(const Scene& source, const ModelLooks& looks, UpAxis up, bool asIs,
                               int32_t threads = 0);
// The same model, for a caller with no more use for the import: `source`
// and `looks` are given up as the build goes, most of them page by page,
// so that the import and the model are never held whole at once, and are
// left empty.
PictureModel buildPictureModel(Scene&& source, ModelLooks&& looks, UpAxis up, bool asIs, int32_t threads = 0);
