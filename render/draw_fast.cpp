// The face loop of the vectorised paths. It applies the plain path's skip
// rules in the same order of meaning, on corners projected once per frame,
// and hands each surviving triangle to a fill loop (draw_fast_sse2.cpp,
// draw_fast_avx2.cpp).

#include "render/draw_fast.h"
#include "render/draw_paths.h"
#include "render/int32_checks.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__)

namespace {

std::vector<ScreenVertex> projected; // one per scene vertex; refilled every frame, never read across frames

uint32_t wrapped(int32_t value) { return static_cast<uint32_t>(value); }

// Everything the fill loop needs for one triangle that passed the skip rules.
TriangleFill makeTriangleFill(ScreenPoint p0, ScreenPoint p1, ScreenPoint p2, int32_t area,
                              int32_t minX, int32_t maxX, int32_t minY, int32_t maxY,
                              TexCoord t0, TexCoord t1, TexCoord t2, float depth) {
    TriangleFill tri;
    tri.minX = minX;
    tri.maxX = maxX;
    tri.minY = minY;
    tri.maxY = maxY;
    // At a box corner every product fits int32, so this is the plain arithmetic.
    const int32_t x = minX, y = minY;
    tri.edge[0] = wrapped((y - p1.y) * (p2.x - p1.x) - (x - p1.x) * (p2.y - p1.y));
    tri.edge[1] = wrapped((p0.x - p2.x) * (y - p2.y) - (x - p2.x) * (p0.y - p2.y));
    tri.edge[2] = wrapped((y - p0.y) * (p1.x - p0.x) - (p1.y - p0.y) * (x - p0.x));
    // The coefficients of x and y in those three expressions. Negating a
    // difference can leave int32, so they are formed modulo 2^32.
    tri.stepX[0] = wrapped(p1.y) - wrapped(p2.y);
    tri.stepY[0] = wrapped(p2.x) - wrapped(p1.x);
    tri.stepX[1] = wrapped(p2.y) - wrapped(p0.y);
    tri.stepY[1] = wrapped(p0.x) - wrapped(p2.x);
    tri.stepX[2] = wrapped(p0.y) - wrapped(p1.y);
    tri.stepY[2] = wrapped(p1.x) - wrapped(p0.x);
    tri.u[0] = t0.u, tri.u[1] = t1.u, tri.u[2] = t2.u;
    tri.v[0] = t0.v, tri.v[1] = t1.v, tri.v[2] = t2.v;
    tri.uMean = (t0.u + t1.u + t2.u) / 3.0f;
    tri.vMean = (t0.v + t1.v + t2.v) / 3.0f;
    tri.area = static_cast<float>(area);
    tri.depth = depth;
    return tri;
}

// The texture as the fill loops read it. False when drawTriangle would
// return before drawing anything, for every triangle.
bool makeTexelSource(const TextureImage& texture, TexelSource& out) {
    if (texture.width < 1 || texture.height < 1 ||
        texture.pixels.size() < size_t(texture.width) * size_t(texture.height))
        return false;
    out.bytes = reinterpret_cast<const uint8_t*>(texture.pixels.data());
    out.width = texture.width;
    out.height = texture.height;
    out.maxColumn = static_cast<float>(texture.width - 1);
    out.maxRow = static_cast<float>(texture.height - 1);
    const size_t bytes = sizeof(Rgb) * texture.pixels.size();
    out.lastFourByteRead = bytes < 4 ? -1 : static_cast<int32_t>(std::min<size_t>(bytes - 4, INT32_MAX));
    return true;
}

using FillTriangle = void (*)(const TriangleFill&, const TexelSource&);

// A front face: its box, the edge-value check and the fill. Out of line so
// the face loop, which most faces of a dense mesh leave at the culling test,
// stays small.
__attribute__((noinline)) void drawFrontFace(const ScreenVertex& c0, const ScreenVertex& c1, const ScreenVertex& c2,
                                             bool near, int32_t area, const int32_t* texIndex,
                                             const TexelSource& texture, FillTriangle fill) {
    const ScreenPoint p0{c0.x, c0.y}, p1{c1.x, c1.y}, p2{c2.x, c2.y};
    const int32_t minX = std::max(std::min({p0.x, p1.x, p2.x}), 0);
    const int32_t maxX = std::min(std::max({p0.x, p1.x, p2.x}), kFrameWidth - 1);
    const int32_t minY = std::max(std::min({p0.y, p1.y, p2.y}), 0);
    const int32_t maxY = std::min(std::max({p0.y, p1.y, p2.y}), kFrameHeight - 1);
    if (minX > maxX || minY > maxY) return; // the box misses the frame
    if (!near && !edgeValuesFitInBox(p0, p1, p2, minX, maxX, minY, maxY)) return;

    const float depth = ((c0.z + c1.z) + c2.z) / 3.0f;
    fill(makeTriangleFill(p0, p1, p2, area, minX, maxX, minY, maxY, scene.texCoords[size_t(texIndex[0])],
                          scene.texCoords[size_t(texIndex[1])], scene.texCoords[size_t(texIndex[2])], depth),
         texture);
}

bool drawMeshFast(FillTriangle fill, const DrawStop& stop) {
    TexelSource texture;
    if (!makeTexelSource(scene.texture, texture)) return true; // nothing to sample: no face draws
    if (size_t(texture.width) * size_t(texture.height) > kMaxFastTexels)
        return drawMeshPlain(stop); // the fill loops use 32-bit texel offsets; no PPM the reader accepts is this large

    const ViewRotation view = makeViewRotation(camera);
    const size_t vertexTotal = scene.vertices.size();
    const size_t texTotal = scene.texCoords.size();
    if (projected.size() < vertexTotal) projected.resize(vertexTotal); // only when prepareDrawing was skipped
    projectVerticesSse2(scene.vertices.data(), vertexTotal, view, projected.data());
    const ScreenVertex* corners = projected.data();

    for (size_t j = 0; j < scene.faces.size(); ++j) {
        if (stopRequestedAt(j, stop)) return false;
        const Face& face = scene.faces[j];
        const int32_t* vi = face.vertexIndex;
        const int32_t* ti = face.texIndex;
        if (!faceIndicesValid(face, vertexTotal, texTotal))
            continue; // names a vertex or texture coordinate the file never gave

        const ScreenVertex& c0 = corners[vi[0]];
        const ScreenVertex& c1 = corners[vi[1]];
        const ScreenVertex& c2 = corners[vi[2]];
        const uint32_t flags = c0.flags & c1.flags & c2.flags;
        if (!(flags & kFitsInt32)) continue; // a corner is not finite or leaves int32
        const bool near = flags & kNearOrigin;
        if (!near && !windingFits({c0.x, c0.y}, {c1.x, c1.y}, {c2.x, c2.y})) continue;

        const int32_t area = (c1.x - c0.x) * (c2.y - c0.y) - (c1.y - c0.y) * (c2.x - c0.x);
        if (area >= 0) continue; // culling: only counter-clockwise in the image is front-facing
        drawFrontFace(c0, c1, c2, near, area, ti, texture, fill);
    }
    return true;
}

} // namespace

void reserveFastScratch() {
    // resize, not reserve: the frame then only writes entries, never grows the array.
    if (projected.size() < scene.vertices.size()) projected.resize(scene.vertices.size());
}

bool drawMeshSse2(const DrawStop& stop) { return drawMeshFast(fillTriangleSse2, stop); }
bool drawMeshAvx2(const DrawStop& stop) { return drawMeshFast(fillTriangleAvx2, stop); }

#endif
