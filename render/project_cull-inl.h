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
#include "render/frame_constants.h"
#include "render/sixteen_bit_pairs-inl.h"
#include "render/lean_ops-inl.h"

#include <hwy/highway.h>

#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace softview {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET <= HWY_AVX3
// Word stride·i + k of consecutive vectors of sixteen words, for each lane
// i: its place within the pair of vectors it lies in (two-vector permutes
// read five bits of the place, one-vector ones four), and which lanes lie in
// which pair.
struct StridedLanes {
    int32_t at[16];
    uint32_t inPair[3];
};

template <int kStride, int k> constexpr StridedLanes MakeStridedLanes() {
    StridedLanes lanes{};
    for (int i = 0; i < 16; ++i) {
        const int word = kStride * i + k;
        lanes.at[i] = word % 32;
        lanes.inPair[word / 32] |= 1u << i;
    }
    return lanes;
}
#endif

// The x, y and z of a vector of vertices. On 512-bit vectors Highway's
// LoadInterleaved3 takes twice the shuffles of the permutes below.
template <class D, class V> HWY_INLINE void LoadCoordinates(D df, const float* xyz, V& x, V& y, V& z) {
#if HWY_TARGET <= HWY_AVX3
    static_assert(hn::MaxLanes(D()) == 16);
    (void)df;
    // One two-vector permute of the first two loads, then the lanes from the
    // third by a one-vector permute under a mask.
    const __m512 first = _mm512_loadu_ps(xyz), second = _mm512_loadu_ps(xyz + 16), third = _mm512_loadu_ps(xyz + 32);
    const auto coordinate = [&](auto k) HWY_ATTR {
        static constexpr StridedLanes kLanes = MakeStridedLanes<3, decltype(k)::value>();
        const __m512i at = _mm512_loadu_si512(kLanes.at);
        const __m512 firstTwo = _mm512_permutex2var_ps(first, at, second);
        return V{_mm512_mask_permutexvar_ps(firstTwo, __mmask16(kLanes.inPair[1]), at, third)};
    };
    x = coordinate(std::integral_constant<int, 0>());
    y = coordinate(std::integral_constant<int, 1>());
    z = coordinate(std::integral_constant<int, 2>());
#else
    hn::LoadInterleaved3(df, xyz, x, y, z);
#endif
}

// projectVertex for every vertex, a vector of them at a time; the last few
// one by one with projectVertex itself.
inline void ProjectVertices(const Vertex* vertices, size_t count, const ViewRotation& view, ScreenVertices& out) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const size_t lanes = hn::Lanes(df);
    const auto sinYaw = hn::Set(df, view.sinYaw), cosYaw = hn::Set(df, view.cosYaw);
    const auto sinPitch = hn::Set(df, view.sinPitch), cosPitch = hn::Set(df, view.cosPitch);
    const auto distance = hn::Set(df, view.distance);
    const auto focal = hn::Set(df, kFocalScale), centre = hn::Set(df, kCentre);
    const auto low = hn::Set(df, -2147483648.0f), high = hn::Set(df, 2147483648.0f);
    const auto nearLow = hn::Set(di, -kNearRange - 1), nearHigh = hn::Set(di, kNearRange + 1);
    const auto notNear = hn::Set(di, kNotNear);
    out.vertices = vertices, out.view = view;
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        hn::Vec<decltype(df)> x, y, z;
        LoadCoordinates(df, &vertices[i].x, x, y, z);
        // The statements of projectVertex, lane by lane.
        const auto xr = hn::Add(hn::Mul(cosYaw, x), hn::Mul(sinYaw, z));
        const auto zr = hn::Sub(hn::Mul(cosYaw, z), hn::Mul(sinYaw, x));
        const auto yp = hn::Sub(hn::Mul(cosPitch, y), hn::Mul(sinPitch, zr));
        const auto zp = hn::Add(hn::Mul(cosPitch, zr), hn::Mul(sinPitch, y));
        const auto depth = hn::Add(zp, distance);
        const auto sx = hn::Add(hn::Mul(hn::Div(xr, depth), focal), centre);
        const auto sy = hn::Add(hn::Mul(hn::Div(yp, depth), focal), centre);
        // toPixel's range test; ordered compares are false for NaN, like the scalar ones.
        const auto valid =
            hn::And(hn::And(hn::Ge(sx, low), hn::Lt(sx, high)), hn::And(hn::Ge(sy, low), hn::Lt(sy, high)));
        // Out of range lanes convert to anything; they pack to kNotNear.
        const auto inRangeX = hn::IfThenElseZero(valid, sx), inRangeY = hn::IfThenElseZero(valid, sy);
        const auto px = TruncateInRange(di, inRangeX), py = TruncateInRange(di, inRangeY); // as static_cast
        const auto near = hn::And(hn::And(hn::Gt(px, nearLow), hn::Lt(px, nearHigh)),
                                  hn::And(hn::Gt(py, nearLow), hn::Lt(py, nearHigh)));
        const auto packed = hn::IfThenElse(hn::And(hn::RebindMask(di, valid), near),
                                           hn::Or(hn::ShiftLeft<16>(py), hn::And(px, hn::Set(di, 0xFFFF))), notNear);
        hn::StoreU(depth, df, out.z.data() + i);
        hn::StoreU(packed, di, out.packed.data() + i);
    }
    for (; i < count; ++i) {
        const ProjectedVertex p = projectVertex(vertices[i], view);
        out.z[i] = p.z;
        out.packed[i] = packedPoint(p);
    }
}

// The vertex indices of faces[0, lanes).
template <class D>
HWY_INLINE void LoadVertexIndices(D di, const Face* faces, hn::Vec<D>& v0, hn::Vec<D>& v1, hn::Vec<D>& v2) {
#if HWY_TARGET == HWY_SCALAR
    (void)di;
    v0 = hn::Set(di, faces[0].vertexIndex[0]);
    v1 = hn::Set(di, faces[0].vertexIndex[1]);
    v2 = hn::Set(di, faces[0].vertexIndex[2]);
#elif HWY_TARGET <= HWY_AVX3
    static_assert(hn::MaxLanes(D()) == 16);
    // A two-vector permute for each pair of the six loads, then the pairs'
    // lanes blended: about half the shuffles of the 64-bit form below.
    const int32_t* words = reinterpret_cast<const int32_t*>(faces);
    const __m512i a0 = _mm512_loadu_si512(words), a1 = _mm512_loadu_si512(words + 16);
    const __m512i a2 = _mm512_loadu_si512(words + 32), a3 = _mm512_loadu_si512(words + 48);
    const __m512i a4 = _mm512_loadu_si512(words + 64), a5 = _mm512_loadu_si512(words + 80);
    const auto wordOfEach = [&](auto k) HWY_ATTR {
        static constexpr StridedLanes kLanes = MakeStridedLanes<6, decltype(k)::value>();
        const __m512i at = _mm512_loadu_si512(kLanes.at);
        const __m512i firstPair = _mm512_permutex2var_epi32(a0, at, a1);
        const __m512i pairs01 =
            _mm512_mask_blend_epi32(__mmask16(kLanes.inPair[1]), firstPair, _mm512_permutex2var_epi32(a2, at, a3));
        return hn::Vec<D>{
            _mm512_mask_blend_epi32(__mmask16(kLanes.inPair[2]), pairs01, _mm512_permutex2var_epi32(a4, at, a5))};
    };
    (void)di;
    v0 = wordOfEach(std::integral_constant<int, 0>());
    v1 = wordOfEach(std::integral_constant<int, 1>());
    v2 = wordOfEach(std::integral_constant<int, 2>());
#else
    // The faces' 64-bit words deinterleaved (vertex indices 0 and 1 share
    // the first word, index 2 the low half of the second), then split into
    // their 32-bit halves.
    const hn::Repartition<uint64_t, D> d64;
    const size_t half = hn::Lanes(d64);
    const uint64_t* words = reinterpret_cast<const uint64_t*>(faces);
    hn::Vec<decltype(d64)> first0, second0, third0, first1, second1, third1;
    hn::LoadInterleaved3(d64, words, first0, second0, third0);
    hn::LoadInterleaved3(d64, words + 3 * half, first1, second1, third1);
    // Little-endian: the lower index of each word is its even 32-bit half.
    v0 = hn::ConcatEven(di, hn::BitCast(di, first1), hn::BitCast(di, first0));
    v1 = hn::ConcatOdd(di, hn::BitCast(di, first1), hn::BitCast(di, first0));
    v2 = hn::ConcatEven(di, hn::BitCast(di, second1), hn::BitCast(di, second0));
#endif
}

// How far ahead the cull asks for faces: meshes of millions of faces
// stream from memory.
constexpr size_t kPrefetchBytes = 4096;

// Which lanes have all three indices below `limit`. Unsigned, so that
// negative indices are out of range too.
template <class D, class V>
HWY_INLINE hn::Mask<D> IndicesBelow(D di, V i0, V i1, V i2, hn::Vec<hn::RebindToUnsigned<D>> limit) {
    const hn::RebindToUnsigned<D> du;
    return hn::RebindMask(di, hn::And(hn::And(hn::Lt(hn::BitCast(du, i0), limit), hn::Lt(hn::BitCast(du, i1), limit)),
                                      hn::Lt(hn::BitCast(du, i2), limit)));
}

// A vector of triangles' corners from their packed points: whether every
// corner is near the origin, and the coordinates, exact where it is.
template <class D> struct PackedCorners {
    hn::Mask<D> near;
    hn::Vec<D> c0, c1, c2; // the packed points
    hn::Vec<D> x0, y0, x1, y1, x2, y2;

    // The doubled signed area as the set-up computes it; products of
    // differences of at most 2^14 each, so exact in 32 bits where near.
    hn::Vec<D> Area() const {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
        // Where near, the differences of the packed points' 16-bit halves
        // are the coordinates' differences, and one multiply-add of 16-bit
        // pairs forms (x1 − x0)(y2 − y0) + (y1 − y0)·(−(x2 − x0)).
        const D di;
        const hn::Repartition<int16_t, D> d16;
        const hn::RebindToUnsigned<D> du;
        const auto side1 = hn::Sub(hn::BitCast(d16, c1), hn::BitCast(d16, c0));
        const auto side2 = hn::Sub(hn::BitCast(d16, c2), hn::BitCast(d16, c0));
        const auto turned = hn::BitCast(d16, hn::RotateRight<16>(hn::BitCast(du, side2))); // y first, then x
        const auto across = hn::Mul(turned, hn::BitCast(d16, hn::Set(di, int32_t(0xFFFF0001)))); // x negated
        return PairProducts(hn::BitCast(di, side1), hn::BitCast(di, across));
#else
        return hn::Sub(hn::Mul(hn::Sub(x1, x0), hn::Sub(y2, y0)), hn::Mul(hn::Sub(y1, y0), hn::Sub(x2, x0)));
#endif
    }
};

// The corners with packed points c0, c1, c2.
template <class D, class V> HWY_INLINE PackedCorners<D> CornersOf(D di, V c0, V c1, V c2) {
    const auto notNear = hn::Set(di, kNotNear);
    PackedCorners<D> corners;
    corners.c0 = c0, corners.c1 = c1, corners.c2 = c2;
    corners.near = hn::Not(hn::Or(hn::Or(hn::Eq(c0, notNear), hn::Eq(c1, notNear)), hn::Eq(c2, notNear)));
    // Sign-extended halves.
    corners.x0 = hn::ShiftRight<16>(hn::ShiftLeft<16>(c0)), corners.y0 = hn::ShiftRight<16>(c0);
    corners.x1 = hn::ShiftRight<16>(hn::ShiftLeft<16>(c1)), corners.y1 = hn::ShiftRight<16>(c1);
    corners.x2 = hn::ShiftRight<16>(hn::ShiftLeft<16>(c2)), corners.y2 = hn::ShiftRight<16>(c2);
    return corners;
}

// The corners of vertices v0, v1, v2 (each in range) from `packed`.
template <class D, class V>
HWY_INLINE PackedCorners<D> GatherCorners(D di, const int32_t* packed, V v0, V v1, V v2) {
    return CornersOf(di, hn::GatherIndex(di, packed, v0), hn::GatherIndex(di, packed, v1),
                     hn::GatherIndex(di, packed, v2));
}

// What the cull read of each face it kept, by kept position, so that the
// set-up need not gather it again: the vertex indices as the face gives
// them, and their packed points where all three are in range.
struct KeptCorners {
    static constexpr size_t kCapacity = kFacesPerStopCheck + 64; // room for a whole vector past the last
    alignas(64) int32_t index[3][kCapacity];
    alignas(64) int32_t packed[3][kCapacity];
};

// Writes to `kept`, in order, the positions (from 0) of the faces among
// faces[0, count) that may be drawn; returns how many. A face is left out
// only when the plain path would skip it: a vertex index out of range, or,
// with every corner near the origin, an area that is not negative. Faces
// with a corner that is not near keep every check for the set-up that
// follows. Fills `handed` for the kept faces alike.
inline size_t CullFaces(const Face* faces, size_t count, size_t vertexTotal, const ScreenVertices& screen,
                        int32_t* kept, KeptCorners& handed) {
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const size_t lanes = hn::Lanes(di);
    static_assert(sizeof(Face) == 6 * sizeof(int32_t) && alignof(Face) == alignof(int32_t));
    const int32_t* packed = screen.packed.data();
    const auto total = hn::Set(du, uint32_t(vertexTotal));
    size_t keptCount = 0;
    size_t j = 0;
    for (; j + lanes <= count; j += lanes) {
        hn::Vec<decltype(di)> v0, v1, v2;
        // A prefetch never faults, so past the array's end it does nothing;
        // the address is formed as an integer for that reason.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(faces + j) + kPrefetchBytes;
        for (size_t line = 0; line < lanes * sizeof(Face); line += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + line));
        LoadVertexIndices(di, faces + j, v0, v1, v2);
        const auto valid = IndicesBelow(di, v0, v1, v2, total);
        // Invalid lanes read vertex 0 instead, which exists when any face is valid.
        const auto corners = GatherCorners(
            di, packed, hn::IfThenElseZero(valid, v0), hn::IfThenElseZero(valid, v1), hn::IfThenElseZero(valid, v2));
        // Culling: counter-clockwise in the image is front-facing.
        const auto front = hn::Or(hn::Not(corners.near), hn::Lt(corners.Area(), hn::Zero(di)));
        const auto keep = hn::And(valid, front);
        if (hn::AllFalse(di, keep)) continue;
        // One compress of the lane numbers, then a lookup per array.
        const auto lanesKept = hn::Compress(hn::Iota(di, 0), keep);
        const auto order = hn::IndicesFromVec(di, lanesKept);
        const auto hand = [&](hn::Vec<decltype(di)> values, int32_t* to) HWY_ATTR {
            hn::StoreU(hn::TableLookupLanes(values, order), di, to + keptCount);
        };
        hand(v0, handed.index[0]), hand(v1, handed.index[1]), hand(v2, handed.index[2]);
        hand(corners.c0, handed.packed[0]), hand(corners.c1, handed.packed[1]), hand(corners.c2, handed.packed[2]);
        hn::StoreU(hn::Add(lanesKept, hn::Set(di, int32_t(j))), di, kept + keptCount);
        keptCount += hn::CountTrue(di, keep);
    }
    for (; j < count; ++j) { // the set-up checks these in full, and skips any with an index out of range
        for (int i = 0; i < 3; ++i) {
            const int32_t index = faces[j].vertexIndex[i];
            handed.index[i][keptCount] = index;
            handed.packed[i][keptCount] = indexInRange(index, vertexTotal) ? packed[index] : kNotNear;
        }
        kept[keptCount++] = int32_t(j);
    }
    return keptCount;
}

} // namespace HWY_NAMESPACE
} // namespace softview
HWY_AFTER_NAMESPACE();

#endif
