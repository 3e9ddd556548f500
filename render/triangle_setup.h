// The plain path's skip rules for one face, and the fill values of a face
// that passes them all, for the faces the vector set-up leaves alone: those
// with a corner far from the origin, which need every 64-bit check. Their
// corners are projected again, as projectVertex gives the same values each
// time; too few faces come here to keep every vertex's point for them.
#pragma once

#include "render/draw_paths.h"
#include "render/draw_vector.h"
#include "render/int32_checks.h"

#include <algorithm>

inline uint32_t wrapped(int32_t value) { return static_cast<uint32_t>(value); }

// False when the face is skipped.
inline bool setUpTriangle(const Face& face, const ScreenVertices& screen, size_t vertexTotal, size_t texTotal,
                          TriangleFill& out) {
    if (!faceIndicesValid(face, vertexTotal, texTotal)) return false;
    const size_t i0 = size_t(face.vertexIndex[0]), i1 = size_t(face.vertexIndex[1]), i2 = size_t(face.vertexIndex[2]);
    const ProjectedVertex c0 = projectVertex(screen.vertices[i0], screen.view);
    const ProjectedVertex c1 = projectVertex(screen.vertices[i1], screen.view);
    const ProjectedVertex c2 = projectVertex(screen.vertices[i2], screen.view);
    if (!c0.fitsInt32 || !c1.fitsInt32 || !c2.fitsInt32) return false; // a corner is not finite or leaves int32
    const ScreenPoint p0 = c0.point, p1 = c1.point, p2 = c2.point;
    if (!windingFits(p0, p1, p2)) return false;
    const int32_t area = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
    if (area >= 0) return false; // culling: only counter-clockwise in the image is front-facing

    const int32_t minX = std::max(std::min({p0.x, p1.x, p2.x}), 0);
    const int32_t maxX = std::min(std::max({p0.x, p1.x, p2.x}), kFrameWidth - 1);
    const int32_t minY = std::max(std::min({p0.y, p1.y, p2.y}), 0);
    const int32_t maxY = std::min(std::max({p0.y, p1.y, p2.y}), kFrameHeight - 1);
    if (minX > maxX || minY > maxY) return false; // the box misses the frame
    if (!edgeValuesFitInBox(p0, p1, p2, minX, maxX, minY, maxY)) return false;

    out.minX = minX, out.maxX = maxX, out.minY = minY, out.maxY = maxY;
    // At a box corner every product fits int32, so this is the plain arithmetic.
    const int32_t x = minX, y = minY;
    out.edge[0] = wrapped((y - p1.y) * (p2.x - p1.x) - (x - p1.x) * (p2.y - p1.y));
    out.edge[1] = wrapped((p0.x - p2.x) * (y - p2.y) - (x - p2.x) * (p0.y - p2.y));
    out.edge[2] = wrapped((y - p0.y) * (p1.x - p0.x) - (p1.y - p0.y) * (x - p0.x));
    // The coefficients of x and y in those three expressions. Negating a
    // difference can leave int32, so they are formed modulo 2^32.
    out.stepX[0] = wrapped(p1.y) - wrapped(p2.y);
    out.stepY[0] = wrapped(p2.x) - wrapped(p1.x);
    out.stepX[1] = wrapped(p2.y) - wrapped(p0.y);
    out.stepY[1] = wrapped(p0.x) - wrapped(p2.x);
    out.stepX[2] = wrapped(p0.y) - wrapped(p1.y);
    out.stepY[2] = wrapped(p1.x) - wrapped(p0.x);
    for (int k = 0; k < 3; ++k) out.texIndex[k] = face.texIndex[k];
    out.area = static_cast<float>(area);
    out.depth = ((c0.z + c1.z) + c2.z) / 3.0f;
    return true;
}
