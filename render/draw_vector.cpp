// The vector drawMesh, written once and compiled by Highway for every
// instruction set it targets (foreach_target.h re-includes this file once
// per target); the face loop here, the kernels in project_cull-inl.h and
// fill_triangle-inl.h. vectorDrawMesh hands out each compiled target that
// this processor runs.

// The kernels keep vectors in structs and arrays, which the sizeless vector
// types of the scalable instruction sets do not allow.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/draw_vector.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "render/draw_paths.h"
#include "render/draw_vector.h"
#include "render/drawn_region.h"
#include "render/processor_targets.h"
#include "render/fill_triangle-inl.h"
#include "render/project_cull-inl.h"
#include "render/set_up_kept-inl.h"
#include "render/deferred_texels-inl.h"
#include "render/triangle_setup.h"

#include <algorithm>

#ifndef SOFTVIEW_RENDER_DRAW_VECTOR_SCRATCH
#define SOFTVIEW_RENDER_DRAW_VECTOR_SCRATCH
namespace softview {
// One entry per scene vertex; refilled every frame, never read across frames.
inline ScreenVertices screenVertices;
inline DepthBounds depthBounds;
// Lanes a vector store may write past the kept faces.
constexpr size_t kMaxLanes = 64;
// Most vertices or texture coordinates the vector path draws: gathers
// address twice their index in 32-bit lanes.
constexpr size_t kMaxVectorEntries = size_t{1} << 30;
} // namespace softview
#endif

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {

// A triangle whose box has this many pixels or more measures the frame
// bound again when it is stale, before walking its tiles: large triangles
// behind everything drawn are then skipped whole.
constexpr int64_t kMeasureFrameFromPixels = 4096;

// The box this frame's fills lie in, recorded for clearBuffers once the
// frame ends or stops rather than once a triangle.
struct DrawnBox {
    int32_t minX = kFrameWidth, maxX = -1, minY = kFrameHeight, maxY = -1;
};

inline void Record(const DrawnBox& box) {
    if (box.minX <= box.maxX) extendDrawnRegion(box.minX, box.maxX, box.minY, box.maxY);
}

// Triangles whose box has at most this many pixels defer their texels
// where the vectors have sixteen lanes (see deferred_texels-inl.h). Larger
// ones fill whole rows of blocks, which their masked stores write faster
// than the list's pixel by pixel copies.
constexpr int64_t kDeferUpToPixels = 64;
// Deferred pixels keep w1 and w2 in 16 bits each, and not w0, which is the
// area less them. Up to this area both hold: inside pixels' edge values lie
// between the area and 0, and the area is an exact float. A box is clamped
// to the frame, so a small box can belong to a triangle of any area.
constexpr float kMaxDeferredArea = 32767.0f;

// A triangle that passed the plain skip rules, the kept faces' `triangle`-th:
// a depth test against the whole frame's bound, then the fill, its texels
// deferred when it is small.
inline void DrawTriangle(const TriangleFill& tri, int32_t triangle, const TexelSource& texture,
                         DeferredTexels& deferred, DrawnBox& drawn) {
    DepthBounds& bounds = depthBounds;
    if (!(tri.depth < bounds.frame)) return; // behind or level with every stored depth
    const int64_t boxPixels = int64_t(tri.maxX - tri.minX + 1) * int64_t(tri.maxY - tri.minY + 1);
    if (bounds.frameStale && boxPixels >= kMeasureFrameFromPixels) {
        bounds.frame = MeasureFrame(bounds);
        bounds.frameStale = false;
        if (!(tri.depth < bounds.frame)) return;
    }
    drawn.minX = std::min(drawn.minX, tri.minX), drawn.maxX = std::max(drawn.maxX, tri.maxX);
    drawn.minY = std::min(drawn.minY, tri.minY), drawn.maxY = std::max(drawn.maxY, tri.maxY);
    if (kDefersTexels && tri.maxX - tri.minX + 1 < kTileWalkFromWidth && boxPixels <= kDeferUpToPixels &&
        tri.area >= -kMaxDeferredArea) {
        DeferSmallTriangle(tri, triangle, deferred);
        return;
    }
    if (deferred.count != 0) WriteDeferredTexels(deferred); // earlier texels first
    FillTriangle(tri, texture, bounds);
}

bool DrawMeshVector(const DrawStop& stop) {
    TexelSource texture;
    if (!makeTexelSource(scene.texture, texture)) return true; // nothing to sample: no face draws
    if (size_t(texture.width) * size_t(texture.height) > kMaxVectorTexels)
        return drawMeshPlain(stop); // the fill uses 32-bit texel offsets; no PPM the reader accepts is this large

    const size_t vertexTotal = scene.vertices.size();
    const size_t texTotal = scene.texCoords.size();
    const size_t faceTotal = scene.faces.size();
    if (vertexTotal == 0 || texTotal == 0) return true; // every face names an entry the file never gave
    if (vertexTotal > kMaxVectorEntries || texTotal > kMaxVectorEntries)
        return drawMeshPlain(stop); // gathers index them in 32 bits; such scenes need tens of gigabytes
    reserveVectorScratch(); // resizes only when prepareDrawing was skipped
    ProjectVertices(scene.vertices.data(), vertexTotal, makeViewRotation(camera), screenVertices);
    forgetDepthBounds(depthBounds);

    int32_t kept[kFacesPerStopCheck + kMaxLanes];
    static KeptTriangles keptTriangles; // tens of KiB each: kept off the stack
    static KeptCorners handed;
    static DeferredTexels deferred;
    deferred.count = 0, deferred.texture = &texture, deferred.triangles = &keptTriangles;
    DrawnBox drawn;
    for (size_t first = 0; first < faceTotal; first += kFacesPerStopCheck) {
        if (stopRequestedAt(first, stop)) {
            Record(drawn); // an unfinished frame is cleared like any other
            return false;
        }
        const size_t count = std::min(kFacesPerStopCheck, faceTotal - first);
        const Face* faces = scene.faces.data() + first;
        const size_t keptCount = CullFaces(faces, count, vertexTotal, screenVertices, kept, handed);
        SetUpKeptFaces(faces, kept, handed, keptCount, vertexTotal, texTotal, screenVertices, keptTriangles);
        for (size_t k = 0; k < keptCount; ++k) { // file order
            TriangleFill tri;
            switch (keptTriangles.state[k]) {
            case kSetUp:
                keptTriangles.Get(k, tri);
                break;
            case kSetUpAlone:
                if (!setUpTriangle(faces[kept[k]], screenVertices, vertexTotal, texTotal, tri)) continue;
                keptTriangles.SetTexture(k, tri);
                break;
            default:
                continue;
            }
            DrawTriangle(tri, int32_t(k), texture, deferred, drawn);
        }
        if (deferred.count != 0) WriteDeferredTexels(deferred); // before the next batch's set-up replaces these
    }
    Record(drawn);
    return true;
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace softview {

struct CompiledPath {
    DrawPath path;
    int64_t targets; // Highway target bits that run it
    DrawMeshFunction draw;
    ProjectVerticesFunction project;
};

// Each instruction set's build, or nullptr when Highway did not build it
// (a different architecture, or a compiler it knows to miscompile it).
const CompiledPath kCompiledPaths[] = {
    {DrawPath::Portable, HWY_SCALAR | HWY_EMU128, HWY_CHOOSE_FALLBACK(DrawMeshVector),
     HWY_CHOOSE_FALLBACK(ProjectVertices)},
    {DrawPath::Ssse3, HWY_SSSE3, HWY_CHOOSE_SSSE3(DrawMeshVector), HWY_CHOOSE_SSSE3(ProjectVertices)},
    {DrawPath::Sse4, HWY_SSE4, HWY_CHOOSE_SSE4(DrawMeshVector), HWY_CHOOSE_SSE4(ProjectVertices)},
    {DrawPath::Avx2, HWY_AVX2, HWY_CHOOSE_AVX2(DrawMeshVector), HWY_CHOOSE_AVX2(ProjectVertices)},
    {DrawPath::Avx512, HWY_AVX3, HWY_CHOOSE_AVX3(DrawMeshVector), HWY_CHOOSE_AVX3(ProjectVertices)},
    {DrawPath::Neon, HWY_NEON, HWY_CHOOSE_NEON(DrawMeshVector), HWY_CHOOSE_NEON(ProjectVertices)},
};

} // namespace softview

namespace softview {

// The build for `path` when this processor runs it.
const CompiledPath* runnable(DrawPath path) {
    const int64_t supported = processorTargets();
    for (const CompiledPath& compiled : kCompiledPaths) {
        if (compiled.path != path || compiled.draw == nullptr) continue;
        // The portable build runs everywhere; the others where the processor has the instructions.
        const bool runs = path == DrawPath::Portable || (supported & compiled.targets) != 0;
        return runs ? &compiled : nullptr;
    }
    return nullptr;
}

} // namespace softview

DrawMeshFunction vectorDrawMesh(DrawPath path) {
    const softview::CompiledPath* compiled = softview::runnable(path);
    return compiled ? compiled->draw : nullptr;
}

ProjectVerticesFunction vectorProjection(DrawPath path) {
    const softview::CompiledPath* compiled = softview::runnable(path);
    return compiled ? compiled->project : nullptr;
}

void reserveVectorScratch() {
    ScreenVertices& screen = softview::screenVertices;
    // resize, not reserve: the frame then only writes entries, never grows the arrays.
    const size_t count = scene.vertices.size();
    if (screen.packed.size() >= count) return;
    screen.packed.resize(count);
    screen.z.resize(count);
}

#endif
