// Per instruction set (included by draw_vector.cpp through Highway's
// foreach_target.h): setUpTriangle for the faces the cull kept, a vector of
// them at a time, for faces whose corners all lie near the origin; the rest
// are marked for setUpTriangle itself. The fills then take the triangles in
// file order, as before.
//
// Exactness: near the origin every product and difference setUpTriangle
// forms fits int32 (see kNearRange), so 32-bit lanes give its bits; the
// depth is the same two additions and one division per lane.

#if defined(SOFTVIEW_RENDER_SET_UP_KEPT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_SET_UP_KEPT_INL_H_
#undef SOFTVIEW_RENDER_SET_UP_KEPT_INL_H_
#else
#define SOFTVIEW_RENDER_SET_UP_KEPT_INL_H_
#endif

#include "render/draw_vector.h"
#include "render/project_cull-inl.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Where vectors have sixteen lanes, small triangles defer their texels
// (deferred_texels-inl.h), which then take the corners' texture coordinates
// from this set-up.
constexpr bool kDefersTexels = HWY_TARGET <= HWY_AVX3;

// What the vector set-up made of each kept face.
enum KeptState : int32_t {
    kSetUp = 0,       // the fields below hold its TriangleFill
    kSkipped = 1,     // setUpTriangle would skip it
    kSetUpAlone = 2,  // a corner is not near the origin: setUpTriangle decides
};

// The kept faces of one batch, field by field.
struct KeptTriangles {
    static constexpr size_t kCapacity = KeptCorners::kCapacity; // the same kept positions
    alignas(64) int32_t state[kCapacity];
    alignas(64) int32_t minX[kCapacity], maxX[kCapacity], minY[kCapacity], maxY[kCapacity];
    alignas(64) int32_t edge[3][kCapacity], stepX[3][kCapacity], stepY[3][kCapacity], texIndex[3][kCapacity];
    alignas(64) float area[kCapacity], depth[kCapacity];
    // The corners' texture coordinates and their means, as the fill weighs
    // them; set for kSetUp by the set-up, for kSetUpAlone by SetTexture.
    alignas(64) float u[3][kCapacity], v[3][kCapacity], uMean[kCapacity], vMean[kCapacity];

    void SetTexture(size_t k, const TriangleFill& tri) {
        const TexCoord& t0 = scene.texCoords[size_t(tri.texIndex[0])];
        const TexCoord& t1 = scene.texCoords[size_t(tri.texIndex[1])];
        const TexCoord& t2 = scene.texCoords[size_t(tri.texIndex[2])];
        area[k] = tri.area;
        u[0][k] = t0.u, u[1][k] = t1.u, u[2][k] = t2.u;
        v[0][k] = t0.v, v[1][k] = t1.v, v[2][k] = t2.v;
        uMean[k] = (t0.u + t1.u + t2.u) / 3.0f; // as the plain code averages them
        vMean[k] = (t0.v + t1.v + t2.v) / 3.0f;
    }

    void Get(size_t k, TriangleFill& tri) const {
        tri.minX = minX[k], tri.maxX = maxX[k], tri.minY = minY[k], tri.maxY = maxY[k];
        for (int i = 0; i < 3; ++i) {
            tri.edge[i] = uint32_t(edge[i][k]);
            tri.stepX[i] = uint32_t(stepX[i][k]);
            tri.stepY[i] = uint32_t(stepY[i][k]);
            tri.texIndex[i] = texIndex[i][k];
        }
        tri.area = area[k], tri.depth = depth[k];
    }
};

// Sets up faces[kept[k]] for k below keptCount into `out`; kept holds
// positions in `faces`, and `handed` what the cull read of them. There is at
// least one texture coordinate, and fewer than 2^30.
inline void SetUpKeptFaces(const Face* faces, const int32_t* kept, const KeptCorners& handed, size_t keptCount,
                           size_t vertexTotal, size_t texTotal, const ScreenVertices& screen, KeptTriangles& out) {
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::RebindToFloat<decltype(di)> df;
    const size_t lanes = hn::Lanes(di);
    static_assert(sizeof(Face) == 6 * sizeof(int32_t) && alignof(Face) == alignof(int32_t));
    const int32_t* words = reinterpret_cast<const int32_t*>(faces);
    const float* z = screen.z.data();
    static_assert(sizeof(TexCoord) == 2 * sizeof(float) && alignof(TexCoord) == alignof(float));
    const float* coords = reinterpret_cast<const float*>(scene.texCoords.data());
    const auto zero = hn::Zero(di);
    const auto lastColumn = hn::Set(di, kFrameWidth - 1), lastRow = hn::Set(di, kFrameHeight - 1);
    const auto vertexLimit = hn::Set(du, uint32_t(std::min<size_t>(vertexTotal, UINT32_MAX)));
    const auto texLimit = hn::Set(du, uint32_t(std::min<size_t>(texTotal, UINT32_MAX)));
    for (size_t j = 0; j < keptCount; j += lanes) {
        // Lanes past the kept faces read the batch's first face's texture
        // indices and stale entries of `handed`; they are never used.
        const auto active = hn::FirstN(di, keptCount - j);
        const auto first = hn::Mul(hn::IfThenElseZero(active, hn::LoadU(di, kept + j)), hn::Set(di, 6));
        const auto i0 = hn::LoadU(di, handed.index[0] + j);
        const auto i1 = hn::LoadU(di, handed.index[1] + j);
        const auto i2 = hn::LoadU(di, handed.index[2] + j);
        const auto t0 = hn::GatherIndex(di, words, hn::Add(first, hn::Set(di, 3)));
        const auto t1 = hn::GatherIndex(di, words, hn::Add(first, hn::Set(di, 4)));
        const auto t2 = hn::GatherIndex(di, words, hn::Add(first, hn::Set(di, 5)));
        const auto valid =
            hn::And(active, hn::And(IndicesBelow(di, i0, i1, i2, vertexLimit), IndicesBelow(di, t0, t1, t2, texLimit)));
        // Faces left out read the depth of vertex 0 instead, which exists, and
        // are never used.
        const auto v0 = hn::IfThenElseZero(valid, i0), v1 = hn::IfThenElseZero(valid, i1);
        const auto v2 = hn::IfThenElseZero(valid, i2);
        const auto corners = CornersOf(di, hn::LoadU(di, handed.packed[0] + j), hn::LoadU(di, handed.packed[1] + j),
                                       hn::LoadU(di, handed.packed[2] + j));
        const auto &x0 = corners.x0, &y0 = corners.y0, &x1 = corners.x1, &y1 = corners.y1;
        const auto &x2 = corners.x2, &y2 = corners.y2;
        const auto area = corners.Area();
        const auto minX = hn::Max(hn::Min(hn::Min(x0, x1), x2), zero);
        const auto maxX = hn::Min(hn::Max(hn::Max(x0, x1), x2), lastColumn);
        const auto minY = hn::Max(hn::Min(hn::Min(y0, y1), y2), zero);
        const auto maxY = hn::Min(hn::Max(hn::Max(y0, y1), y2), lastRow);
        const auto boxInFrame = hn::And(hn::Not(hn::Gt(minX, maxX)), hn::Not(hn::Gt(minY, maxY)));
        const auto drawable = hn::And(hn::Lt(area, zero), boxInFrame);
        // setUpTriangle's order: indices, then corners, then area and box.
        const auto skipped = hn::Set(di, kSkipped);
        const auto whenNear = hn::IfThenElse(drawable, hn::Set(di, kSetUp), skipped);
        const auto whenValid = hn::IfThenElse(corners.near, whenNear, hn::Set(di, kSetUpAlone));
        const auto state = hn::IfThenElse(valid, whenValid, skipped);
        hn::StoreU(state, di, out.state + j);
        hn::StoreU(minX, di, out.minX + j), hn::StoreU(maxX, di, out.maxX + j);
        hn::StoreU(minY, di, out.minY + j), hn::StoreU(maxY, di, out.maxY + j);
        const auto x = minX, y = minY;
        hn::StoreU(hn::Sub(hn::Mul(hn::Sub(y, y1), hn::Sub(x2, x1)), hn::Mul(hn::Sub(x, x1), hn::Sub(y2, y1))), di,
                   out.edge[0] + j);
        hn::StoreU(hn::Sub(hn::Mul(hn::Sub(x0, x2), hn::Sub(y, y2)), hn::Mul(hn::Sub(x, x2), hn::Sub(y0, y2))), di,
                   out.edge[1] + j);
        hn::StoreU(hn::Sub(hn::Mul(hn::Sub(y, y0), hn::Sub(x1, x0)), hn::Mul(hn::Sub(y1, y0), hn::Sub(x, x0))), di,
                   out.edge[2] + j);
        hn::StoreU(hn::Sub(y1, y2), di, out.stepX[0] + j), hn::StoreU(hn::Sub(x2, x1), di, out.stepY[0] + j);
        hn::StoreU(hn::Sub(y2, y0), di, out.stepX[1] + j), hn::StoreU(hn::Sub(x0, x2), di, out.stepY[1] + j);
        hn::StoreU(hn::Sub(y0, y1), di, out.stepX[2] + j), hn::StoreU(hn::Sub(x1, x0), di, out.stepY[2] + j);
        hn::StoreU(t0, di, out.texIndex[0] + j), hn::StoreU(t1, di, out.texIndex[1] + j);
        hn::StoreU(t2, di, out.texIndex[2] + j);
        hn::StoreU(hn::ConvertTo(df, area), df, out.area + j);
        const auto z0 = hn::GatherIndex(df, z, v0), z1 = hn::GatherIndex(df, z, v1), z2 = hn::GatherIndex(df, z, v2);
        const auto three = hn::Set(df, 3.0f);
        hn::StoreU(hn::Div(hn::Add(hn::Add(z0, z1), z2), three), df, out.depth + j);
        if constexpr (kDefersTexels) {
            // Texture coordinate t is u at float 2t and v at 2t + 1 (texTotal < 2^30).
            const auto uAt0 = hn::ShiftLeft<1>(hn::IfThenElseZero(valid, t0));
            const auto uAt1 = hn::ShiftLeft<1>(hn::IfThenElseZero(valid, t1));
            const auto uAt2 = hn::ShiftLeft<1>(hn::IfThenElseZero(valid, t2));
            const auto one = hn::Set(di, 1);
            const auto tu0 = hn::GatherIndex(df, coords, uAt0), tv0 = hn::GatherIndex(df, coords, hn::Add(uAt0, one));
            const auto tu1 = hn::GatherIndex(df, coords, uAt1), tv1 = hn::GatherIndex(df, coords, hn::Add(uAt1, one));
            const auto tu2 = hn::GatherIndex(df, coords, uAt2), tv2 = hn::GatherIndex(df, coords, hn::Add(uAt2, one));
            hn::StoreU(tu0, df, out.u[0] + j), hn::StoreU(tu1, df, out.u[1] + j), hn::StoreU(tu2, df, out.u[2] + j);
            hn::StoreU(tv0, df, out.v[0] + j), hn::StoreU(tv1, df, out.v[1] + j), hn::StoreU(tv2, df, out.v[2] + j);
            hn::StoreU(hn::Div(hn::Add(hn::Add(tu0, tu1), tu2), three), df, out.uMean + j);
            hn::StoreU(hn::Div(hn::Add(hn::Add(tv0, tv1), tv2), three), df, out.vMean + j);
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
