// The coverage, listing and resolve stages written once with Highway and
// compiled for every instruction set it targets (foreach_target.h
// re-includes this file once per target). A vector holds neighbouring
// pixels of a row, one lane each: every lane computes what the plain stage
// computes for its pixel, in the same order, one IEEE operation at a time,
// each branch of the plain stage's a selection.

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "picture/tile_vector.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "picture/cover_paths.h"
#include "picture/owner_lists.h"
#include "picture/stages.h"
#include "render/lean_ops-inl.h"
#include "render/processor_targets.h"

HWY_BEFORE_NAMESPACE();
namespace picture {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using softview::HWY_NAMESPACE::IotaFrom;

// One sample plane at a run of pixels: each lane inside and nearer than
// what the plane holds takes its depth (the sum rounded to float) and the
// owner; lanes past the row keep what they hold (the planes are padded).
// With kTies (triangles drawn out of the file's order, owners following
// it) a lane whose depth equals the plane's also takes it where the owner
// is the lesser. Returns the lanes that took the sample.
template <bool kTies, class DD, class M>
HWY_INLINE M KeepNearer(DD dd, hn::Vec<DD> sum, M inside, float* plane, uint32_t* owners, uint32_t owner) {
    const hn::Rebind<float, DD> df;
    const hn::Rebind<int32_t, DD> di;
    int32_t* const held = reinterpret_cast<int32_t*>(owners);
    // Owners are fewer than 2^31: compared as signed, they keep their order.
    auto earlier = [&] { return hn::Lt(hn::Set(di, int32_t(owner)), hn::LoadU(di, held)); };
#if HWY_TARGET <= HWY_AVX3
    // A mask register holds a bit a lane whatever the lanes' size, so the
    // comparison is made on the floats themselves (the same as on them
    // widened) and its mask stores the depth and the owner.
    (void)dd;
    const auto depth = hn::DemoteTo(df, sum);
    const auto stored = hn::LoadU(df, plane);
    const auto within = hn::Mask<decltype(df)>{inside.raw};
    auto win = hn::And(within, hn::Gt(depth, stored));
    if constexpr (kTies) {
        const auto tie = hn::And(within, hn::Eq(depth, stored));
        if (HWY_UNLIKELY(!hn::AllFalse(df, tie))) win = hn::Or(win, hn::And(tie, hn::Mask<decltype(df)>{earlier().raw}));
    }
    hn::BlendedStore(depth, win, df, plane);
    hn::BlendedStore(hn::Set(di, int32_t(owner)), hn::Mask<decltype(di)>{win.raw}, di, held);
    return M{win.raw};
#else
    const auto depth = hn::PromoteTo(dd, hn::DemoteTo(df, sum));
    const auto stored = hn::PromoteTo(dd, hn::LoadU(df, plane));
    auto win = hn::And(inside, hn::Gt(depth, stored));
    if constexpr (kTies) {
        const auto tie = hn::And(inside, hn::Eq(depth, stored));
        if (HWY_UNLIKELY(!hn::AllFalse(dd, tie))) {
            const auto lesser = hn::Ne(hn::PromoteTo(dd, hn::IfThenElseZero(earlier(), hn::Set(di, 1))), hn::Zero(dd));
            win = hn::Or(win, hn::And(tie, lesser));
        }
    }
    hn::StoreU(hn::DemoteTo(df, hn::IfThenElse(win, depth, stored)), df, plane);
    // The mask narrowed to 32-bit lanes by way of a value, which every target converts.
    const auto taken = hn::Ne(hn::DemoteTo(di, hn::IfThenElseZero(win, hn::Set(dd, 1.0))), hn::Zero(di));
    hn::StoreU(hn::IfThenElse(taken, hn::Set(di, int32_t(owner)), hn::LoadU(di, held)), di, held);
    return win;
#endif
}

// coverPlain's edge value ((x − originX)·stepY − (y − originY)·stepX)·sign
// taken apart: its column part (x − originX)·stepY depends only on the
// sample's column and its row part (y − originY)·stepX only on its row, so
// each is worked out once per triangle and tile (the columns) or row (the
// rows), by the same operations in the same order. Both parts already times
// the sign, ±1: round(s·a − s·b) is s·round(a − b), so the edge value is the
// same but for the sign of a zero, which no comparison and no depth tells
// apart, and a sample pays one subtraction an edge.
template <class DD>
HWY_INLINE hn::Vec<DD> ColumnPart(DD dd, const TileTriangle& t, int k, hn::Vec<DD> sx) {
    return hn::Mul(hn::Mul(hn::Sub(sx, hn::Set(dd, t.originX[k])), hn::Set(dd, t.stepY[k])), hn::Set(dd, t.sign[k]));
}
inline double RowPart(const TileTriangle& t, int k, double sy) { return ((sy - t.originY[k]) * t.stepX[k]) * t.sign[k]; }

// The four samples' offsets down a pixel, over and over, for vectors that
// begin at any of them.
constexpr size_t kMaxDoubleLanes = HWY_MAX_BYTES / sizeof(double);
HWY_ALIGN constexpr double kSampleYCycle[12] = {
    kSampleY[0], kSampleY[1], kSampleY[2], kSampleY[3], kSampleY[0], kSampleY[1], kSampleY[2], kSampleY[3],
    kSampleY[0], kSampleY[1], kSampleY[2], kSampleY[3]};
static_assert(4 + kMaxDoubleLanes <= 12, "the cycle covers a vector from any sample");

// RowPart of every row of the box and sample, row by row, for each edge:
// the same operations as RowPart, a vector of (row, sample) pairs at a
// time. A narrow box's rows are short, and working their parts out one by
// one in the loop was a third of its operations.
template <class DD>
HWY_INLINE void RowParts(DD dd, const TileTriangle& t, int32_t tileY, double (*rowParts)[4 * kTileSize + kMaxDoubleLanes]) {
    const hn::Rebind<int32_t, DD> di;
    const size_t pairs = size_t(t.y1 - t.y0 + 1) * 4, lanes = hn::Lanes(dd);
    for (size_t c = 0; c < pairs; c += lanes) {
        const auto row = hn::Add(hn::ShiftRight<2>(IotaFrom(di, int32_t(c))), hn::Set(di, tileY + t.y0));
        const auto sy = hn::Add(hn::PromoteTo(dd, row), hn::LoadU(dd, kSampleYCycle + c % 4));
        for (int k = 0; k < 3; ++k)
            hn::Store(hn::Mul(hn::Mul(hn::Sub(sy, hn::Set(dd, t.originY[k])), hn::Set(dd, t.stepX[k])), hn::Set(dd, t.sign[k])),
                      dd, rowParts[k] + c);
    }
}

// Where each edge crosses the rows of a box, to find the columns of a row
// that may hold a sample inside: the rest of the row is left out, which
// changes nothing, since no sample there would be taken.
struct EdgeCrossings {
    // Edge k is zero at x = originX + (y − originY)·ratio; inside lies to
    // the right of that where `rising` (its value grows with x), to the
    // left where not. An edge near level or very long bounds nothing.
    double ratio[3];
    bool bounds[3], rising[3];

    explicit EdgeCrossings(const TileTriangle& t) {
        for (int k = 0; k < 3; ++k) {
            const double across = t.sign[k] * t.stepY[k];
            ratio[k] = t.stepX[k] / t.stepY[k];
            bounds[k] = across != 0.0 && std::abs(ratio[k]) <= 1e6;
            rising[k] = across > 0.0;
        }
    }

    // For the box's row y, in tile coordinates: the columns [first, last]
    // that may hold a sample inside, and within them [innerFirst,
    // innerLast], whose samples all lie inside every edge (innerFirst >
    // innerLast where none is known to).
    //
    // The crossings are worked out in double. Widened by two pixels they
    // bound the row: the edge values, exact to far less than a pixel at
    // these sizes, decide within. Two pixels clear of each crossing on its
    // inside, a sample's edge values are positive as computed, since their
    // rounding is a small share of a pixel's step (corners and crossings
    // within 10^7 pixels, and the ratio bounded).
    void Columns(const TileTriangle& t, int32_t tileX, int32_t tileY, int32_t y, int32_t& first, int32_t& last,
                 int32_t& innerFirst, int32_t& innerLast) const {
        first = innerFirst = t.x0;
        last = innerLast = t.x1;
        const double top = double(tileY + y) + double(kSampleY[0]), bottom = double(tileY + y) + double(kSampleY[3]);
        for (int k = 0; k < 3; ++k) {
            const double a = t.originX[k] + (top - t.originY[k]) * ratio[k];
            const double b = t.originX[k] + (bottom - t.originY[k]) * ratio[k];
            const bool near = std::abs(a) < 1e7 && std::abs(b) < 1e7 && std::abs(t.originX[k]) < 1e7 &&
                              std::abs(t.originY[k]) < 1e7;
            if (!bounds[k] || !near) innerFirst = 1, innerLast = 0;
            if (!bounds[k] || !(std::abs(a) < 1e9 && std::abs(b) < 1e9)) continue;
            if (rising[k]) {
                first = std::max(first, int32_t(std::floor(std::min(a, b) - 2.0)) - tileX);
                innerFirst = std::max(innerFirst, int32_t(std::ceil(std::max(a, b) + 2.0)) - tileX);
            } else {
                last = std::min(last, int32_t(std::floor(std::max(a, b) + 2.0)) - tileX);
                innerLast = std::min(innerLast, int32_t(std::floor(std::min(a, b) - 2.0)) - 1 - tileX);
            }
        }
    }
};

// Whether a sample with edge value e is inside edge k: on the edge, only
// where the edge owns it. kOwns holds the three edges' owns as bits, so
// that the choice is made once for a triangle, not in its inner loop.
template <unsigned kOwns, class DD>
HWY_INLINE auto InsideEdge(DD, int k, hn::Vec<DD> e, hn::Vec<DD> zero) {
    return ((kOwns >> k) & 1u) ? hn::Ge(e, zero) : hn::Gt(e, zero);
}

// Whether every sample of the box already holds something at least as near
// as anything the triangle could draw there, so that it takes none: each
// sample against the triangle's bound, stopping at the first that is
// farther. A triangle drawn after what hides it (the back half of a model
// drawn with both faces, for one) costs this instead of its coverage, which
// reads the same samples and does a dozen operations more on each.
bool HiddenVector(const TileTriangle& t, const float* depthPlanes) {
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df), columns = size_t(t.x1 - t.x0 + 1);
    // The least float at or above the bound: a sample (a float) is at
    // least the bound exactly when it is at least this.
    float bound = float(t.nearest);
    if (double(bound) < t.nearest) bound = std::bit_cast<float>(std::bit_cast<uint32_t>(bound) + 1); // the next float up
    const auto nearest = hn::Set(df, bound);
    for (int32_t y = t.y0; y <= t.y1; ++y)
        for (size_t i = 0; i < columns; i += lanes) {
            // Past the box: more samples of the tile, or padding.
            const float* at = depthPlanes + size_t(y) * kTileSize + size_t(t.x0) + i;
            auto farther = hn::Lt(hn::LoadU(df, at), nearest);
            for (size_t s = 1; s < 4; ++s) farther = hn::Or(farther, hn::Lt(hn::LoadU(df, at + s * kPlaneStride), nearest));
            if (!hn::AllFalse(df, hn::And(farther, hn::FirstN(df, columns - i)))) return false;
        }
    return true;
}

// A box wider than a vector: the column parts of the box's columns go into
// a table; each row runs only over the columns its edges leave, and a
// vector with no sample inside skips the depths.
template <unsigned kOwns, bool kTies>
bool CoverWide(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes, uint32_t* ownerPlanes,
               uint32_t owner) {
    const hn::ScalableTag<double> dd;
    using VD = hn::Vec<decltype(dd)>;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);
    const size_t lanes = hn::Lanes(dd);

    // Filled a vector past the box's last column, for the vectors that
    // begin anywhere in it.
    HWY_ALIGN double columnPart[3][4][kTileSize + 2 * kMaxLanes];
    const size_t columns = size_t(t.x1 - t.x0 + 1);
    for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 4; ++s)
            for (size_t i = 0; i < columns + lanes; i += lanes) {
                const VD sx = hn::Add(IotaFrom(dd, double(tileX + t.x0 + int32_t(i))), hn::Set(dd, double(kSampleX[s])));
                hn::Store(ColumnPart(dd, t, k, sx), dd, &columnPart[k][s][i]);
            }
    VD weight[3];
    for (int k = 0; k < 3; ++k) weight[k] = hn::Set(dd, t.depthWeight[k]);
    const VD zero = hn::Zero(dd);

    const EdgeCrossings crossings(t);
    auto took = hn::FirstN(dd, 0);
    for (int32_t y = t.y0; y <= t.y1; ++y) {
        int32_t first, last, innerFirst, innerLast;
        crossings.Columns(t, tileX, tileY, y, first, last, innerFirst, innerLast);
        if (first > last) continue;
        VD rowPart[4][3];
        for (int s = 0; s < 4; ++s) {
            const double sy = double(tileY + y) + double(kSampleY[s]);
            for (int k = 0; k < 3; ++k) rowPart[s][k] = hn::Set(dd, RowPart(t, k, sy));
        }
        const size_t end = size_t(last - t.x0 + 1);
        for (size_t i = size_t(first - t.x0); i < end; i += lanes) {
            const size_t place = size_t(y) * kTileSize + size_t(t.x0) + i;
            const auto valid = hn::FirstN(dd, end - i);
            VD e[4][3];
            decltype(hn::FirstN(dd, 0)) inside[4];
            const int32_t column = t.x0 + int32_t(i);
            const bool interior = column >= innerFirst && column + int32_t(lanes) - 1 <= innerLast; // all inside
#pragma GCC unroll 4
            for (int s = 0; s < 4; ++s) {
                inside[s] = valid;
#pragma GCC unroll 3
                for (int k = 0; k < 3; ++k) {
                    e[s][k] = hn::Sub(hn::LoadU(dd, &columnPart[k][s][i]), rowPart[s][k]);
                    if (!interior) inside[s] = hn::And(inside[s], InsideEdge<kOwns>(dd, k, e[s][k], zero));
                }
            }
            if (!interior && hn::AllFalse(dd, hn::Or(hn::Or(inside[0], inside[1]), hn::Or(inside[2], inside[3]))))
                continue;
#pragma GCC unroll 4
            for (int s = 0; s < 4; ++s) {
                const VD sum = hn::Add(hn::Add(hn::Mul(e[s][0], weight[0]), hn::Mul(e[s][1], weight[1])),
                                       hn::Mul(e[s][2], weight[2]));
                const size_t at = size_t(s) * kPlaneStride + place;
                took = hn::Or(took, KeepNearer<kTies>(dd, sum, inside[s], depthPlanes + at, ownerPlanes + at, owner));
            }
        }
    }
    return !hn::AllFalse(dd, took);
}

template <unsigned kOwns, bool kTies>
bool CoverNarrow(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes, uint32_t* ownerPlanes,
                 uint32_t owner) {
    const hn::ScalableTag<double> dd;
    using VD = hn::Vec<decltype(dd)>;

    // One vector spans the box, so its columns are the same on every row.
    VD columnPart[4][3], weight[3];
    const VD column = IotaFrom(dd, double(tileX + t.x0));
    for (int s = 0; s < 4; ++s) {
        const VD sx = hn::Add(column, hn::Set(dd, double(kSampleX[s])));
        for (int k = 0; k < 3; ++k) columnPart[s][k] = ColumnPart(dd, t, k, sx);
    }
    for (int k = 0; k < 3; ++k) weight[k] = hn::Set(dd, t.depthWeight[k]);
    const VD zero = hn::Zero(dd);
    const auto valid = hn::FirstN(dd, size_t(t.x1 - t.x0 + 1));

    // The rows' parts, worked out a vector at a time, not one by one in the loop.
    HWY_ALIGN double rowParts[3][4 * kTileSize + kMaxDoubleLanes];
    RowParts(dd, t, tileY, rowParts);

    auto took = hn::FirstN(dd, 0);
    for (int32_t y = t.y0; y <= t.y1; ++y) {
        const size_t place = size_t(y) * kTileSize + size_t(t.x0);
        const size_t pair = size_t(y - t.y0) * 4;
#pragma GCC unroll 4
        for (int s = 0; s < 4; ++s) {
            VD e[3];
            auto inside = valid;
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                e[k] = hn::Sub(columnPart[s][k], hn::Set(dd, rowParts[k][pair + size_t(s)]));
                inside = hn::And(inside, InsideEdge<kOwns>(dd, k, e[k], zero));
            }
            const VD sum = hn::Add(hn::Add(hn::Mul(e[0], weight[0]), hn::Mul(e[1], weight[1])), hn::Mul(e[2], weight[2]));
            const size_t at = size_t(s) * kPlaneStride + place;
            took = hn::Or(took, KeepNearer<kTies>(dd, sum, inside, depthPlanes + at, ownerPlanes + at, owner));
        }
    }
    return !hn::AllFalse(dd, took);
}

template <unsigned kOwns, bool kTies>
bool CoverAs(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes, uint32_t* ownerPlanes,
             uint32_t owner) {
    // One vector spans a narrow box: its column parts stay in registers.
    const bool wide = t.x1 - t.x0 + 1 > int32_t(hn::Lanes(hn::ScalableTag<double>()));
    return wide ? CoverWide<kOwns, kTies>(t, tileX, tileY, depthPlanes, ownerPlanes, owner)
                : CoverNarrow<kOwns, kTies>(t, tileX, tileY, depthPlanes, ownerPlanes, owner);
}

bool CoverVector(const TileTriangle& t, int32_t tileX, int32_t tileY, float* depthPlanes, uint32_t* ownerPlanes,
                 uint32_t owner, bool tiesToLesser) {
    using Cover = bool (*)(const TileTriangle&, int32_t, int32_t, float*, uint32_t*, uint32_t);
    static constexpr Cover kByOwns[2][8] = {
        {CoverAs<0, false>, CoverAs<1, false>, CoverAs<2, false>, CoverAs<3, false>, CoverAs<4, false>,
         CoverAs<5, false>, CoverAs<6, false>, CoverAs<7, false>},
        {CoverAs<0, true>, CoverAs<1, true>, CoverAs<2, true>, CoverAs<3, true>, CoverAs<4, true>, CoverAs<5, true>,
         CoverAs<6, true>, CoverAs<7, true>}};
    const unsigned owns = unsigned(t.owns[0]) | unsigned(t.owns[1]) << 1 | unsigned(t.owns[2]) << 2;
    return kByOwns[tiesToLesser][owns](t, tileX, tileY, depthPlanes, ownerPlanes, owner);
}

// A mask's lanes as bits, lane 0 the lowest.
template <class D>
HWY_INLINE uint64_t maskBits(D d, hn::Mask<D> mask) {
    uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, mask, bytes);
    uint64_t bits = 0;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

// listOwnersPlain, a vector of pixels at a time: a pixel whose four
// samples one owner holds (most of them, inside triangles of any size)
// extends a run of such pixels along the row, and a whole vector of them
// extends it at once.
void ListOwners(const uint32_t* ownerPlanes, int32_t width, int32_t height, size_t owners, uint32_t* listEnd,
                uint32_t* won, HeldPixels* held) {
    const hn::ScalableTag<uint32_t> du;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(uint32_t);
    const int32_t lanes = int32_t(hn::Lanes(du));
    static_assert(kTileSize % kMaxLanes == 0, "a vector never crosses a row's end");
    static_assert(kMaxLanes < 64, "a vector's lanes fit the bits of a word");
    const size_t found = noteByOwner(owners, listEnd, held, [&](auto&& takeRun, auto&& take) {
        for (int32_t y = 0; y < height; ++y) {
            RowRuns runs(takeRun);
            // Past the tile's width the planes hold no owner.
            for (int32_t x = 0; x < width; x += lanes) {
                const uint32_t place = uint32_t(y * kTileSize + x);
                const auto first = hn::LoadU(du, ownerPlanes + place);
                const auto whole = hn::And(hn::And(hn::Eq(first, hn::LoadU(du, ownerPlanes + kPlaneStride + place)),
                                                   hn::Eq(first, hn::LoadU(du, ownerPlanes + 2 * kPlaneStride + place))),
                                           hn::Eq(first, hn::LoadU(du, ownerPlanes + 3 * kPlaneStride + place)));
                const uint32_t owner = hn::GetLane(first);
                if (hn::AllTrue(du, hn::And(whole, hn::Eq(first, hn::Set(du, owner))))) {
                    runs.extend(owner, place, uint32_t(lanes));
                    continue;
                }
                // The vector in stretches: a lane begins one unless it and
                // the lane before are held whole by one owner. A stretch is
                // then a run of whole pixels, or one split pixel.
                HWY_ALIGN uint32_t holder[kMaxLanes];
                hn::Store(first, du, holder);
                const uint64_t wholeBits = maskBits(du, whole);
                const uint64_t samePrevious = place > 0 ? maskBits(du, hn::Eq(first, hn::LoadU(du, ownerPlanes + place - 1))) : 0;
                uint64_t starts = ~(wholeBits & (wholeBits << 1) & samePrevious) & ((uint64_t(1) << lanes) - 1);
                while (starts != 0) {
                    const int32_t i = std::countr_zero(starts);
                    starts &= starts - 1;
                    const int32_t next = starts != 0 ? std::countr_zero(starts) : lanes;
                    if ((wholeBits >> i) & 1u) {
                        runs.extend(holder[i], place + uint32_t(i), uint32_t(next - i));
                        continue;
                    }
                    runs.end();
                    forEachHeld(ownerPlanes, place + uint32_t(i), take);
                }
            }
            runs.end();
        }
    });
    // A vector of entries at a time, the last one masked: most notes need one.
    const auto step = hn::ShiftLeft<4>(hn::Iota(du, 0));
    for (size_t k = 0; k < found; ++k) {
        uint32_t first, count;
        entriesOf(held[k], first, count);
        uint32_t* const out = won + listEnd[held[k].owner];
        for (uint32_t i = 0; i < count; i += uint32_t(lanes))
            hn::BlendedStore(hn::Add(step, hn::Set(du, first + (i << 4))), hn::FirstN(du, count - i), du, out + i);
        listEnd[held[k].owner] += count;
    }
}

// Each owner's box a row at a time, a vector of pixels at a time: the
// lanes whose samples it holds, each with the bits of those, packed into
// its list.
void ListBoxes(const uint32_t* ownerPlanes, const OwnerBox* boxes, size_t owners, uint32_t* listEnd, uint32_t* won) {
    const hn::ScalableTag<uint32_t> du;
    const int32_t lanes = int32_t(hn::Lanes(du));
    uint32_t listed = 0;
    listEnd[0] = 0;
    for (size_t k = 1; k <= owners; ++k) {
        const OwnerBox& box = boxes[k];
        const auto owner = hn::Set(du, uint32_t(k));
        for (int32_t y = box.y0; y <= box.y1 && box.x0 <= box.x1; ++y)
            for (int32_t x = box.x0; x <= box.x1; x += lanes) {
                // Past the box's row: more of the planes, or their padding.
                const uint32_t place = uint32_t(y * kTileSize + x);
                auto holds = [&](size_t s, uint32_t bit) {
                    return hn::IfThenElseZero(hn::Eq(hn::LoadU(du, ownerPlanes + s * kPlaneStride + place), owner),
                                              hn::Set(du, bit));
                };
                const auto bits = hn::Or(hn::Or(holds(0, 1u), holds(1, 2u)), hn::Or(holds(2, 4u), holds(3, 8u)));
                const auto any = hn::And(hn::Ne(bits, hn::Zero(du)), hn::FirstN(du, size_t(box.x1 - x + 1)));
                if (hn::AllFalse(du, any)) continue;
                listed += uint32_t(hn::CompressStore(hn::Or(hn::ShiftLeft<4>(IotaFrom(du, place)), bits), any, du, won + listed));
            }
        listEnd[k] = listed;
    }
}

// resolveRowPlain, a vector of pixels at a time, each channel narrowed to
// bytes and the three stored interleaved.
void ResolveRow(const uint32_t* colourPlanes, size_t rowPlace, int32_t width, Rgb* out) {
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    const size_t lanes = hn::Lanes(du);
    const auto redBlueMask = hn::Set(du, 0x00FF00FFu), greenMask = hn::Set(du, 0x0000FF00u);
    const auto byte = hn::Set(du, 0xFFu);
    size_t i = 0;
    for (; i + lanes <= size_t(width); i += lanes) {
        const uint32_t* const at = colourPlanes + rowPlace + i;
        const auto s0 = hn::LoadU(du, at), s1 = hn::LoadU(du, at + kPlaneStride);
        const auto s2 = hn::LoadU(du, at + 2 * kPlaneStride), s3 = hn::LoadU(du, at + 3 * kPlaneStride);
        const auto redBlue = hn::Add(hn::Add(hn::Add(hn::And(s0, redBlueMask), hn::And(s1, redBlueMask)), hn::And(s2, redBlueMask)),
                                     hn::And(s3, redBlueMask));
        const auto green = hn::Add(hn::Add(hn::Add(hn::And(s0, greenMask), hn::And(s1, greenMask)), hn::And(s2, greenMask)),
                                   hn::And(s3, greenMask));
        const auto mean = hn::Or(hn::And(hn::ShiftRight<2>(hn::Add(redBlue, hn::Set(du, 0x00020002u))), redBlueMask),
                                 hn::And(hn::ShiftRight<2>(hn::Add(green, hn::Set(du, 0x00000200u))), greenMask));
        auto channel = [&](hn::Vec<decltype(du)> v) { return hn::DemoteTo(d8, hn::BitCast(di, hn::And(v, byte))); };
        hn::StoreInterleaved3(channel(hn::ShiftRight<16>(mean)), channel(hn::ShiftRight<8>(mean)), channel(mean), d8,
                              reinterpret_cast<uint8_t*>(out + i));
    }
    resolveRowPlain(colourPlanes, rowPlace + i, width - int32_t(i), out + i);
}

} // namespace HWY_NAMESPACE
} // namespace picture
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace picture {

struct CompiledStages {
    DrawPath path;
    int64_t targets; // Highway target bits that run it
    CoverFunction cover;
    HiddenFunction hidden;
    ListFunction list;
    ListBoxesFunction listBoxes;
    ResolveFunction resolve;
};

// Each instruction set's build, or nullptr when Highway did not build it.
const CompiledStages kCompiledStages[] = {
    {DrawPath::Portable, HWY_SCALAR | HWY_EMU128, HWY_CHOOSE_FALLBACK(CoverVector),
     HWY_CHOOSE_FALLBACK(HiddenVector), HWY_CHOOSE_FALLBACK(ListOwners), HWY_CHOOSE_FALLBACK(ListBoxes),
     HWY_CHOOSE_FALLBACK(ResolveRow)},
    {DrawPath::Ssse3, HWY_SSSE3, HWY_CHOOSE_SSSE3(CoverVector), HWY_CHOOSE_SSSE3(HiddenVector),
     HWY_CHOOSE_SSSE3(ListOwners), HWY_CHOOSE_SSSE3(ListBoxes), HWY_CHOOSE_SSSE3(ResolveRow)},
    {DrawPath::Sse4, HWY_SSE4, HWY_CHOOSE_SSE4(CoverVector), HWY_CHOOSE_SSE4(HiddenVector),
     HWY_CHOOSE_SSE4(ListOwners), HWY_CHOOSE_SSE4(ListBoxes), HWY_CHOOSE_SSE4(ResolveRow)},
    {DrawPath::Avx2, HWY_AVX2, HWY_CHOOSE_AVX2(CoverVector), HWY_CHOOSE_AVX2(HiddenVector),
     HWY_CHOOSE_AVX2(ListOwners), HWY_CHOOSE_AVX2(ListBoxes), HWY_CHOOSE_AVX2(ResolveRow)},
    {DrawPath::Avx512, HWY_AVX3, HWY_CHOOSE_AVX3(CoverVector), HWY_CHOOSE_AVX3(HiddenVector),
     HWY_CHOOSE_AVX3(ListOwners), HWY_CHOOSE_AVX3(ListBoxes), HWY_CHOOSE_AVX3(ResolveRow)},
    {DrawPath::Neon, HWY_NEON, HWY_CHOOSE_NEON(CoverVector), HWY_CHOOSE_NEON(HiddenVector),
     HWY_CHOOSE_NEON(ListOwners), HWY_CHOOSE_NEON(ListBoxes), HWY_CHOOSE_NEON(ResolveRow)},
};

} // namespace picture

bool compiledPathRuns(DrawPath path, int64_t targets) {
    return path == DrawPath::Portable || (processorTargets() & targets) != 0;
}

VectorStages vectorStages(DrawPath path) {
    for (const picture::CompiledStages& compiled : picture::kCompiledStages) {
        if (compiled.path != path || compiled.cover == nullptr) continue;
        const ShadeFunction shade = vectorShade(path);
        if (!compiledPathRuns(path, compiled.targets) || shade == nullptr) return {};
        return {compiled.cover, compiled.hidden, compiled.list, compiled.listBoxes, shade, compiled.resolve};
    }
    return {};
}
#endif
