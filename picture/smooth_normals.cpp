// The smooth-normal rule of the model build (picture/model_build.h).

#include "picture/model_build.h"

#include <algorithm>
#include <array>
#include <bit>

namespace {

// Equal coordinates are one position; −0 equals 0.
struct PositionKey {
    uint32_t x, y, z;
    auto operator<=>(const PositionKey&) const = default;
};

uint32_t keyBits(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

constexpr size_t kGroupsAhead = 8;

} // namespace

void smoothNormals(const VertexArray& fileVertices, const std::vector<Vertex>& positions, const BuildPolygons& polygons,
                   std::vector<PictureTriangle>& triangles, std::vector<Vertex>& normals, size_t workers,
                   const std::function<void()>& grouped) {
    // Positions grouped by equal file coordinates: the used positions sorted
    // by their coordinates' bits, each run of equal keys one group. A file
    // whose every polygon has its own normals needs none of it.
    const bool anySmoothed = std::find(polygons.ownNormals.begin(), polygons.ownNormals.end(), 0) != polygons.ownNormals.end();
    const size_t placed = anySmoothed ? triangles.size() : 0; // the triangles placed around positions
    // Scratch arrays of a megabyte or more in mappings of their own, at
    // huge-page boundaries: whole huge pages, where a heap block gets them
    // only in its middle.
    MappedArray<int32_t> groupOf;
    int32_t groups = 0;
    if (anySmoothed) {
        fillOnHugePages(groupOf, fileVertices.size(), -1);
        MappedArray<uint8_t> used(fileVertices.size(), 0);
        size_t usedTotal = 0;
        for (const PictureTriangle& t : triangles)
            for (int32_t i : t.position) usedTotal += !used[size_t(i)], used[size_t(i)] = 1;
        struct Keyed {
            PositionKey key;
            uint32_t index;
        };
        MappedArray<Keyed> keyed;
        reserveMore(keyed, usedTotal);
        for (size_t i = 0; i < fileVertices.size(); ++i)
            if (used[i]) {
                const Vertex& v = fileVertices[i];
                keyed.push_back({{keyBits(v.x), keyBits(v.y), keyBits(v.z)}, uint32_t(i)});
            }
        // Sorted in parts, one per thread, then merged: the order is total
        // (no two entries share an index), so the result is the one sort's.
        const auto before = [](const Keyed& a, const Keyed& b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        };
        auto partStart = [&](size_t part) { return keyed.begin() + ptrdiff_t(keyed.size() * part / workers); };
        inParallel(workers, [&](size_t part) { std::sort(partStart(part), partStart(part + 1), before); });
        // Each merge takes the parts before it out into a buffer of its own
        // and merges it with the next part back into place: the merge
        // std::inplace_merge does, with its buffer on huge pages.
        MappedArray<Keyed> merged;
        for (size_t part = 1; part < workers; ++part) {
            merged.assign(keyed.begin(), partStart(part));
            size_t i = 0, j = size_t(partStart(part) - keyed.begin()), out = 0;
            const size_t end = size_t(partStart(part + 1) - keyed.begin());
            while (i < merged.size() && j < end) keyed[out++] = before(keyed[j], merged[i]) ? keyed[j++] : merged[i++];
            while (i < merged.size()) keyed[out++] = merged[i++];
        }
        freeArray(merged);
        for (size_t k = 0; k < keyed.size(); ++k) {
            if (k == 0 || keyed[k].key != keyed[k - 1].key) ++groups;
            groupOf[keyed[k].index] = groups - 1;
        }
        // Numbered again in the order of their first positions: the groups
        // are then worked through in the file's order, in which a mesh's
        // neighbouring faces mostly lie near one another in memory, rather
        // than in the coordinates' order, which scatters them.
        MappedArray<int32_t> renumbered(size_t(groups), -1);
        int32_t next = 0;
        for (int32_t& g : groupOf) {
            if (g < 0) continue;
            int32_t& to = renumbered[size_t(g)];
            if (to < 0) to = next++;
            g = to;
        }
    }
    if (grouped) grouped();

    // The faces around each position: every group's polygons, each once, in
    // polygon order, in one array of runs. Triangles come in polygon order,
    // so a polygon met again at a group is always that group's last entry.
    // A smoothed corner keeps its entry in its normal slot until the
    // entries' normals are known.
    MappedArray<uint32_t> runStart;
    fillOnHugePages(runStart, size_t(groups) + 1, 0u);
    for (size_t k = 0; k < placed; ++k)
        for (int32_t i : triangles[k].position) ++runStart[size_t(groupOf[size_t(i)]) + 1];
    for (size_t g = 0; g < size_t(groups); ++g) runStart[g + 1] += runStart[g];
    MappedArray<uint32_t> runEnd;
    reserveMore(runEnd, size_t(groups));
    runEnd.assign(runStart.begin(), runStart.end() - 1);
    // Polygons, then in their place the normal each entry's polygon takes
    // at that position. Each run ends at runEnd, before its room does.
    MappedArray<uint32_t> around;
    fillOnHugePages(around, placed * 3, 0u);
    for (size_t k = 0; k < placed; ++k) {
        PictureTriangle& t = triangles[k];
        const uint32_t polygon = polygons.of(k);
        for (int c = 0; c < 3; ++c) {
            const size_t g = size_t(groupOf[size_t(t.position[c])]);
            uint32_t& end = runEnd[g];
            if (end == runStart[g] || around[end - 1] != polygon) around[end++] = polygon;
            if (!polygons.ownNormals[polygon]) t.normal[c] = int32_t(end - 1);
        }
    }
    freeArray(groupOf);
    // Each group's normals, the groups split into ranges of about equal
    // entries, one per thread, joined in order: the model is the same for
    // any count.
    auto smooth = [&](size_t firstGroup, size_t endGroup, std::vector<Vertex>& rangeOut) {
        const auto areaOf = [&](uint32_t polygon) { return polygons.areaOf(polygon, triangles, positions); };
        std::array<Vec3, kMostFacesSmoothed> areas;
        std::array<double, kMostFacesSmoothed> lengths;
        std::array<uint32_t, kMostFacesSmoothed> normalOf;
        std::array<uint64_t, kMostFacesSmoothed> takenBy;
        for (size_t g = firstGroup; g < endGroup; ++g) {
            // The triangles a few groups ahead are asked for now: their
            // polygons' areas are worked out from them, each read a miss.
            if (g + kGroupsAhead < endGroup)
                for (size_t a = runStart[g + kGroupsAhead]; a < runEnd[g + kGroupsAhead]; ++a)
                    __builtin_prefetch(&triangles[polygons.firstTriangleOf(around[a])]);
            const size_t begin = runStart[g], end = runEnd[g];
            const bool crowded = end - begin > kMostFacesSmoothed;
            const size_t firstNormal = rangeOut.size();
            if (!crowded)
                for (size_t a = begin; a < end; ++a) {
                    areas[a - begin] = areaOf(around[a]);
                    lengths[a - begin] = length(areas[a - begin]);
                }
            for (size_t a = begin; a < end; ++a) {
                const uint32_t p = around[a];
                uint32_t& result = crowded ? around[a] : normalOf[a - begin]; // a crowded run reads only its own entry
                result = 0;                                                   // unused: the polygon has its own rangeOut
                if (polygons.ownNormals[p]) continue;
                Vec3 sum;
                if (crowded) {
                    sum = areaOf(p);
                } else {
                    const double lengthP = lengths[a - begin];
                    const bool marked = end - begin <= 64; // the polygons summed are marked in one word
                    uint64_t& taken = takenBy[a - begin];
                    taken = 0;
                    for (size_t b = begin; b < end; ++b) {
                        const Vec3& q = areas[b - begin];
                        if (dot(areas[a - begin], q) >= 0.70710678118654752 * lengthP * lengths[b - begin]) {
                            if (marked) taken |= uint64_t{1} << (b - begin);
                            else sum = sum + q;
                        }
                    }
                    if (marked) {
                        // Polygons that take the same neighbours sum the same vectors in the same
                        // order: across a smooth surface, the first one's normal serves them all.
                        size_t same = begin;
                        while (same < a && (polygons.ownNormals[around[same]] || takenBy[same - begin] != taken)) ++same;
                        if (same < a) {
                            result = normalOf[same - begin];
                            continue;
                        }
                        for (size_t b = begin; b < end; ++b)
                            if (taken & (uint64_t{1} << (b - begin))) sum = sum + areas[b - begin];
                    }
                }
                const Vertex n = unit(sum);
                // Most corners of a smooth surface share one normal: keep it once.
                int32_t index = -1;
                for (size_t m = firstNormal; m < rangeOut.size() && index < 0; ++m)
                    if (std::bit_cast<uint64_t>(std::array<float, 2>{rangeOut[m].x, rangeOut[m].y}) ==
                            std::bit_cast<uint64_t>(std::array<float, 2>{n.x, n.y}) &&
                        std::bit_cast<uint32_t>(rangeOut[m].z) == std::bit_cast<uint32_t>(n.z))
                        index = int32_t(m);
                if (index < 0) {
                    index = int32_t(rangeOut.size());
                    if (rangeOut.size() == rangeOut.capacity())
                        reserveMore(rangeOut, std::max<size_t>(rangeOut.size(), 4096)); // doubling
                    rangeOut.push_back(n);
                }
                result = uint32_t(index);
            }
            if (!crowded) std::copy_n(normalOf.begin(), end - begin, around.begin() + ptrdiff_t(begin));
        }
    };
    const size_t ranges = workers;
    std::vector<size_t> rangeStart(ranges + 1, size_t(groups));
    for (size_t r = 0, g = 0; r < ranges; ++r) {
        // The first group whose entries start at or past this range's share.
        const uint64_t share = uint64_t(runStart[size_t(groups)]) * r / ranges;
        while (g < size_t(groups) && runStart[g] < share) ++g;
        rangeStart[r] = g;
    }
    // Range 0 appends to `normals` itself; each other range numbers its own
    // from 0, and its entries are moved past what comes before it once all are known.
    // No group has more normals than entries: room for that many is only
    // address space until written, and `normals` is never moved to grow.
    reserveMore(normals, size_t(runStart[size_t(groups)]));
    std::vector<std::vector<Vertex>> rangeNormals(ranges - 1);
    auto outputOf = [&](size_t r) -> std::vector<Vertex>& { return r == 0 ? normals : rangeNormals[r - 1]; };
    inParallel(ranges, [&](size_t r) {
        // Room for the range's every entry at once, as for `normals`: grown
        // by doubling, its pages would be faulted in and copied again and again.
        if (r > 0) reserveMore(outputOf(r), size_t(runStart[rangeStart[r + 1]] - runStart[rangeStart[r]]));
        smooth(rangeStart[r], rangeStart[r + 1], outputOf(r));
    });
    std::vector<uint32_t> rangeBase(ranges, 0);
    for (size_t r = 1; r < ranges; ++r)
        rangeBase[r] = uint32_t(r == 1 ? normals.size() : rangeBase[r - 1] + rangeNormals[r - 2].size());
    inParallel(ranges, [&](size_t r) {
        if (rangeBase[r] == 0) return;
        for (size_t e = runStart[rangeStart[r]]; e < runStart[rangeStart[r + 1]]; ++e) around[e] += rangeBase[r];
    });
    // Before the ranges' normals are copied into place: that is the build's peak.
    freeArray(runStart);
    freeArray(runEnd);
    for (std::vector<Vertex>& range : rangeNormals) {
        normals.insert(normals.end(), range.begin(), range.end());
        freeArray(range);
    }
    for (size_t k = 0; k < placed; ++k) {
        PictureTriangle& t = triangles[k];
        if (polygons.ownNormals[polygons.of(k)]) continue;
        for (int c = 0; c < 3; ++c) t.normal[c] = int32_t(around[size_t(t.normal[c])]);
    }
    

}
