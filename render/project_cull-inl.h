// Per instruction set (included by draw_vector.cpp through Highway's
// foreach_target.h): every vertex projected a vector at a time, and faces
// culled a vector at a time.
//
// Exactness: each float lane performs projectVertex's operations one IEEE
// operation at a time in the written order (Highway's Add, Sub, Mul, Div and
// int-to-float ConvertTo are single instructions that round like their
// scalar forms; MulAdd is never used and the build forbids contraction into
// FMA). Integer lanes wrap modulo 2^32 and are only read where the true
// value fits int32.

#if defined(SOFTVIEW_RENDER_PROJECT_CULL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOFTVIEW_RENDER_PROJECT_CULL_INL_H_
#undef SOFTVIEW_RENDER_PROJECT_CULL_INL_H_
#else
#define SOFTVIEW_RENDER_PROJECT_CULL_INL_H_
#endif

#include "render/draw_paths.h"
#include "render/draw_vector.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// projectVertex for every vertex, a vector of them at a time; the last few
// one by one with projectVertex itself.
inline void ProjectVertices(const Vertex* vertices, size_t count, const ViewRotation& view, ScreenVertices& out) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const size_t lanes = hn::Lanes(df);
    const auto sinYaw = hn::Set(df, view.sinYaw), cosYaw = hn::Set(df, view.cosYaw);
    const auto sinPitch = hn::Set(df, view.sinPitch), cosPitch = hn::Set(df, view.cosPitch);
    const auto distance = hn::Set(df, view.distance);
    const auto focal = hn::Set(df, 200.0f), centre = hn::Set(df, 128.0f); // as projectVertex
    const auto low = hn::Set(df, -2147483648.0f), high = hn::Set(df, 2147483648.0f);
    const auto nearLow = hn::Set(di, -kNearRange - 1), nearHigh = hn::Set(di, kNearRange + 1);
    const auto fitsFlag = hn::Set(di, int32_t(kFitsInt32)), nearFlag = hn::Set(di, int32_t(kNearOrigin));
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        hn::Vec<decltype(df)> x, y, z;
        hn::LoadInterleaved3(df, &vertices[i].x, x, y, z);
        // The statements of projectVertex, lane by lane.
        const auto xr = hn::Add(hn::Mul(cosYaw, x), hn::Mul(sinYaw, z));
        const auto zr = hn::Sub(hn::Mul(cosYaw, z), hn::Mul(sinYaw, x));
        const auto yp = hn::Sub(hn::Mul(cosPitch, y), hn::Mul(sinPitch, zr));
        const auto zp = hn::Add(hn::Mul(cosPitch, zr), hn::Mul(sinPitch, y));
        const auto depth = hn::Add(zp, distance);
        const auto sx = hn::Add(hn::Mul(hn::Div(xr, depth), focal), centre);
        const auto sy = hn::Add(hn::Mul(hn::Div(yp, depth), focal), centre);
        // toPixel's range test; ordered compares are false for NaN, like the scalar ones.
        const auto valid = hn::And(hn::And(hn::Ge(sx, low), hn::Lt(sx, high)), hn::And(hn::Ge(sy, low), hn::Lt(sy, high)));
        // Out of range lanes convert to anything; their flags are 0.
        const auto inRangeX = hn::IfThenElseZero(valid, sx), inRangeY = hn::IfThenElseZero(valid, sy);
        const auto px = hn::ConvertTo(di, inRangeX), py = hn::ConvertTo(di, inRangeY); // truncation, as static_cast
        const auto near = hn::And(hn::And(hn::Gt(px, nearLow), hn::Lt(px, nearHigh)),
                                  hn::And(hn::Gt(py, nearLow), hn::Lt(py, nearHigh)));
        const auto flags = hn::IfThenElseZero(hn::RebindMask(di, valid), hn::Or(fitsFlag, hn::IfThenElseZero(near, nearFlag)));
        hn::StoreU(px, di, out.x.data() + i);
        hn::StoreU(py, di, out.y.data() + i);
        hn::StoreU(depth, df, out.z.data() + i);
        hn::StoreU(flags, di, out.flags.data() + i);
    }
    for (; i < count; ++i) {
        const ProjectedVertex p = projectVertex(vertices[i], view);
        out.x[i] = p.point.x, out.y[i] = p.point.y, out.z[i] = p.z, out.flags[i] = screenFlags(p);
    }
}

// Writes to `kept`, in order, the positions (from 0) of the faces among
// faces[0, count) that may be drawn; returns how many. A face is left out
// only when the plain path would skip it: a vertex index out of range, a
// corner without int32 coordinates, or, with every corner near the origin,
// an area that is not negative. Faces with a corner far from the origin
// keep their winding-overflow check for the set-up that follows.
inline size_t CullFaces(const Face* faces, size_t count, size_t vertexTotal, const ScreenVertices& screen,
                        int32_t* kept) {
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const size_t lanes = hn::Lanes(di);
    constexpr int32_t kFaceInts = int32_t(sizeof(Face) / sizeof(int32_t));
    static_assert(sizeof(Face) == 6 * sizeof(int32_t));
    const int32_t* faceInts = faces[0].vertexIndex;
    const auto faceStride = hn::Mul(hn::Iota(di, 0), hn::Set(di, kFaceInts));
    const auto total = hn::Set(du, uint32_t(vertexTotal));
    const auto fitsFlag = hn::Set(di, int32_t(kFitsInt32)), nearFlag = hn::Set(di, int32_t(kNearOrigin));
    const auto zero = hn::Zero(di);
    size_t keptCount = 0;
    size_t j = 0;
    for (; j + lanes <= count; j += lanes) {
        const int32_t* base = faceInts + j * size_t(kFaceInts);
        const auto v0 = hn::GatherIndex(di, base, faceStride);
        const auto v1 = hn::GatherIndex(di, base + 1, faceStride);
        const auto v2 = hn::GatherIndex(di, base + 2, faceStride);
        // Unsigned: negative indices are out of range too.
        const auto valid = hn::RebindMask(di, hn::And(hn::And(hn::Lt(hn::BitCast(du, v0), total), hn::Lt(hn::BitCast(du, v1), total)),
                                                      hn::Lt(hn::BitCast(du, v2), total)));
        // Invalid lanes read vertex 0 instead, which exists when any face is valid.
        const auto i0 = hn::IfThenElseZero(valid, v0), i1 = hn::IfThenElseZero(valid, v1), i2 = hn::IfThenElseZero(valid, v2);
        const auto flags = hn::And(hn::And(hn::GatherIndex(di, screen.flags.data(), i0), hn::GatherIndex(di, screen.flags.data(), i1)),
                                   hn::GatherIndex(di, screen.flags.data(), i2));
        const auto fits = hn::And(valid, hn::Eq(hn::And(flags, fitsFlag), fitsFlag));
        const auto near = hn::Eq(hn::And(flags, nearFlag), nearFlag);
        const auto x0 = hn::GatherIndex(di, screen.x.data(), i0), y0 = hn::GatherIndex(di, screen.y.data(), i0);
        const auto x1 = hn::GatherIndex(di, screen.x.data(), i1), y1 = hn::GatherIndex(di, screen.y.data(), i1);
        const auto x2 = hn::GatherIndex(di, screen.x.data(), i2), y2 = hn::GatherIndex(di, screen.y.data(), i2);
        // Exact where every corner is near; wrapped, and unused, elsewhere.
        const auto ax = hn::Sub(x1, x0), ay = hn::Sub(y2, y0), bx = hn::Sub(x2, x0), by = hn::Sub(y1, y0);
        const auto area = hn::BitCast(di, hn::Sub(hn::Mul(hn::BitCast(du, ax), hn::BitCast(du, ay)),
                                                  hn::Mul(hn::BitCast(du, by), hn::BitCast(du, bx))));
        const auto front = hn::Or(hn::Not(near), hn::Lt(area, zero)); // culling: counter-clockwise in the image is front-facing
        const auto keep = hn::And(fits, front);
        if (hn::AllFalse(di, keep)) continue;
        keptCount += hn::CompressStore(hn::Add(hn::Iota(di, 0), hn::Set(di, int32_t(j))), keep, di, kept + keptCount);
    }
    for (; j < count; ++j) kept[keptCount++] = int32_t(j); // the set-up checks these in full
    return keptCount;
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
