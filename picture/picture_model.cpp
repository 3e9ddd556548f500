#include "picture/picture_model.h"
#include "picture/worker_pool.h"
#include "scene/huge_pages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Unit length, or zero when it has none.
Vertex unit(const Vec3& a) {
    const double l = length(a);
    if (!(l > 0.0) || !std::isfinite(l)) return {0.0f, 0.0f, 0.0f};
    return {float(a.x / l), float(a.y / l), float(a.z / l)};
}

bool finite(const Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool below(const int32_t (&index)[3], size_t total) {
    for (int32_t i : index)
        if (i < 0 || size_t(i) >= total) return false;
    return true;
}

// Equal coordinates are one position; −0 equals 0.
struct PositionKey {
    uint32_t x, y, z;
    auto operator<=>(const PositionKey&) const = default;
};

uint32_t keyBits(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

PictureMaterial pictureMaterial(const Material& m, int32_t texture) {
    PictureMaterial p;
    if (m.diffuse)
        for (int c = 0; c < 3; ++c) p.diffuse[c] = (*m.diffuse)[size_t(c)];
    if (m.specular)
        for (int c = 0; c < 3; ++c) p.specular[c] = (*m.specular)[size_t(c)];
    if (m.shininess) p.shininess = *m.shininess;
    const bool lit = !m.illum || (*m.illum != 0 && *m.illum != 1);
    // "Ks 1 1 1" with "Ns 0" is a common export of no highlight at all.
    p.highlight = lit && p.shininess >= 1.0f && (p.specular[0] > 0.0f || p.specular[1] > 0.0f || p.specular[2] > 0.0f);
    p.texture = texture;
    return p;
}

// `count` entries of `value`, on huge pages where the system allows: a model
// of millions of triangles otherwise spends a third of its build in faults.
template <typename T>
void fillOnHugePages(std::vector<T>& array, size_t count, const T& value = T{}) {
    array.clear();
    reserveMore(array, count);
    array.resize(count, value);
}

// Below this many triangles a model's normals are worked out on one thread.
constexpr size_t kTrianglesPerRange = size_t{1} << 16;

// Runs task(0) … task(count − 1), the first on the calling thread and each
// other on a thread of its own, and rethrows what any of them threw (an
// allocation that failed, most likely) once all have ended.
template <typename Task>
void inParallel(size_t count, const Task& task) {
    std::vector<std::exception_ptr> failed(count);
    auto run = [&](size_t k) {
        try {
            task(k);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    size_t started = 1;
    try {
        for (; started < count; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
        // No more threads to be had: the caller runs the rest.
    }
    run(0);
    for (size_t k = started; k < count; ++k) run(k);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

float clampUnit(float c) { return c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : (c < 0.0f ? 0.0f : 1.0f); } // NaN reads as 1

} // namespace

std::optional<UpAxis> parseUpAxis(std::string_view text) {
    std::string t(text);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (t == "+y" || t == "y") return UpAxis::PlusY;
    if (t == "-y") return UpAxis::MinusY;
    if (t == "+z" || t == "z") return UpAxis::PlusZ;
    if (t == "-z") return UpAxis::MinusZ;
    if (t == "+x" || t == "x") return UpAxis::PlusX;
    if (t == "-x") return UpAxis::MinusX;
    return std::nullopt;
}

void turnUp(UpAxis up, double x, double y, double z, double (&out)[3]) {
    switch (up) {
    case UpAxis::PlusY: out[0] = x, out[1] = -y, out[2] = -z; break;
    case UpAxis::PlusZ: out[0] = x, out[1] = -z, out[2] = y; break;
    case UpAxis::MinusZ: out[0] = x, out[1] = z, out[2] = -y; break;
    case UpAxis::PlusX: out[0] = y, out[1] = -x, out[2] = z; break;
    case UpAxis::MinusX: out[0] = -y, out[1] = x, out[2] = z; break;
    case UpAxis::MinusY: out[0] = -x, out[1] = y, out[2] = -z; break;
    }
}

PictureModel buildPictureModel(const Scene& source, const ModelLooks& looks, UpAxis up, bool asIs, int32_t threads) {
    PictureModel model;
    const size_t faceTotal = source.faces.size();
    const size_t vertexTotal = source.vertices.size();

    // Positions: centred, scaled and turned, each coordinate in double and
    // rounded once to float.
    const Fit fit = asIs ? Fit{} : computeFit(source.vertices, source.faces);
    fillOnHugePages(model.positions, vertexTotal);
    for (size_t i = 0; i < vertexTotal; ++i) {
        const Vertex& v = source.vertices[i];
        if (asIs) {
            model.positions[i] = v;
            continue;
        }
        double out[3];
        turnUp(up, (v.x - fit.cx) * fit.scale, (v.y - fit.cy) * fit.scale, (v.z - fit.cz) * fit.scale, out);
        model.positions[i] = {float(out[0]), float(out[1]), float(out[2])};
    }
    auto turnDirection = [&](const Vertex& n) {
        if (asIs) return Vec3{n.x, n.y, n.z};
        double out[3];
        turnUp(up, n.x, n.y, n.z, out);
        return Vec3{out[0], out[1], out[2]};
    };

    if (!looks.surface.colours.empty() && looks.surface.colours.size() == vertexTotal) {
        model.colours.resize(vertexTotal);
        for (size_t i = 0; i < vertexTotal; ++i) {
            const VertexColour& c = looks.surface.colours[i];
            model.colours[i] = {clampUnit(c.r), clampUnit(c.g), clampUnit(c.b)};
        }
    }

    for (const TextureImage& image : looks.textures) model.textures.push_back(makeMipmaps(image));
    for (size_t k = 0; k < looks.materials.size(); ++k) {
        int32_t texture = k < looks.texture.size() ? looks.texture[k] : -1;
        if (texture >= 0 && (size_t(texture) >= model.textures.size() || model.textures[size_t(texture)].levels.empty()))
            texture = -1;
        model.materials.push_back(pictureMaterial(looks.materials[k], texture));
    }
    if (model.materials.empty()) model.materials.push_back(PictureMaterial{});

    // The faces that can be drawn, each a triangle at once. A polygon's
    // triangles follow one another in the file; when none shares its
    // polygon, triangle k is polygon k and no numbering is kept.
    const bool withSurface = looks.surface.facePolygon.size() == faceTotal && looks.surface.faceNormals.size() == faceTotal;
    bool sharedPolygons = false;
    for (size_t j = 1; withSurface && j < faceTotal && !sharedPolygons; ++j)
        sharedPolygons = looks.surface.facePolygon[j] == looks.surface.facePolygon[j - 1];
    std::vector<uint32_t> polygonOf; // per triangle, numbered densely from 0; empty unless sharedPolygons
    std::vector<Vec3> area;          // per polygon
    std::vector<uint8_t> ownNormals; // per polygon: every corner has a usable "vn"
    reserveMore(model.triangles, faceTotal);
    reserveMore(area, faceTotal);
    if (sharedPolygons) reserveMore(polygonOf, faceTotal);
    auto usableNormal = [&](int32_t index) {
        if (index < 0 || size_t(index) >= looks.surface.normals.size()) return false;
        const Vertex& n = looks.surface.normals[size_t(index)];
        return finite(n) && (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f);
    };
    uint32_t lastPolygon = 0;
    for (size_t j = 0; j < faceTotal; ++j) {
        const Face& f = source.faces[j];
        if (!below(f.vertexIndex, vertexTotal)) continue;
        bool usable = true;
        for (int32_t i : f.vertexIndex) usable = usable && finite(model.positions[size_t(i)]);
        if (!usable) continue;
        const uint32_t polygon = withSurface ? looks.surface.facePolygon[j] : uint32_t(j);
        if (model.triangles.empty() || polygon != lastPolygon) {
            area.emplace_back();
            ownNormals.push_back(1);
        }
        lastPolygon = polygon;
        if (sharedPolygons) polygonOf.push_back(uint32_t(area.size() - 1));

        PictureTriangle t{};
        const int32_t m = j < looks.faceMaterial.size() ? looks.faceMaterial[j] : -1;
        t.material = m >= 0 && size_t(m) < model.materials.size() ? m : int32_t(model.materials.size() - 1);
        const bool textured = model.materials[size_t(t.material)].texture >= 0 && below(f.texIndex, source.texCoords.size());
        Vec3 p[3];
        for (int c = 0; c < 3; ++c) {
            t.position[c] = f.vertexIndex[c];
            t.texCoord[c] = textured ? f.texIndex[c] : -1;
            // The file's normal for now; a smoothed corner's entry around its position later.
            t.normal[c] = withSurface ? looks.surface.faceNormals[j].normalIndex[c] : kNoNormal;
            if (!usableNormal(t.normal[c])) ownNormals.back() = 0;
            const Vertex& v = model.positions[size_t(f.vertexIndex[c])];
            p[c] = {v.x, v.y, v.z};
        }
        area.back() = area.back() + cross(p[1] - p[0], p[2] - p[0]);
        model.triangles.push_back(t);
    }
    const size_t triangleTotal = model.triangles.size();
    // The threads the sort and the normals are shared among.
    const size_t workers = threads > 0 ? size_t(threads)
                                       : std::min<size_t>(size_t(defaultPictureThreads()),
                                                          std::max<size_t>(1, triangleTotal / kTrianglesPerRange));
    auto polygonAt = [&](size_t k) { return sharedPolygons ? polygonOf[k] : uint32_t(k); };

    // Positions grouped by equal file coordinates: the used positions sorted
    // by their coordinates' bits, each run of equal keys one group. A file
    // whose every polygon has its own normals needs none of it.
    const bool anySmoothed = std::find(ownNormals.begin(), ownNormals.end(), 0) != ownNormals.end();
    const size_t grouped = anySmoothed ? triangleTotal : 0; // the triangles placed around positions
    std::vector<int32_t> groupOf;
    int32_t groups = 0;
    if (anySmoothed) {
        fillOnHugePages(groupOf, vertexTotal, -1);
        std::vector<uint8_t> used(vertexTotal, 0);
        size_t usedTotal = 0;
        for (const PictureTriangle& t : model.triangles)
            for (int32_t i : t.position) usedTotal += !used[size_t(i)], used[size_t(i)] = 1;
        struct Keyed {
            PositionKey key;
            uint32_t index;
        };
        std::vector<Keyed> keyed;
        reserveMore(keyed, usedTotal);
        for (size_t i = 0; i < vertexTotal; ++i)
            if (used[i]) {
                const Vertex& v = source.vertices[i];
                keyed.push_back({{keyBits(v.x), keyBits(v.y), keyBits(v.z)}, uint32_t(i)});
            }
        // Sorted in parts, one per thread, then merged: the order is total
        // (no two entries share an index), so the result is the one sort's.
        const auto before = [](const Keyed& a, const Keyed& b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        };
        auto partStart = [&](size_t part) { return keyed.begin() + ptrdiff_t(keyed.size() * part / workers); };
        inParallel(workers, [&](size_t part) { std::sort(partStart(part), partStart(part + 1), before); });
        for (size_t part = 1; part < workers; ++part)
            std::inplace_merge(keyed.begin(), partStart(part), partStart(part + 1), before);
        for (size_t k = 0; k < keyed.size(); ++k) {
            if (k == 0 || keyed[k].key != keyed[k - 1].key) ++groups;
            groupOf[keyed[k].index] = groups - 1;
        }
    }

    // The faces around each position: every group's polygons, each once, in
    // polygon order, in one array of runs. Triangles come in polygon order,
    // so a polygon met again at a group is always that group's last entry.
    // A smoothed corner keeps its entry in its normal slot until the
    // entries' normals are known.
    std::vector<uint32_t> runStart;
    fillOnHugePages(runStart, size_t(groups) + 1, 0u);
    for (size_t k = 0; k < grouped; ++k)
        for (int32_t i : model.triangles[k].position) ++runStart[size_t(groupOf[size_t(i)]) + 1];
    for (size_t g = 0; g < size_t(groups); ++g) runStart[g + 1] += runStart[g];
    std::vector<uint32_t> runEnd;
    reserveMore(runEnd, size_t(groups));
    runEnd.assign(runStart.begin(), runStart.end() - 1);
    // Polygons, then in their place the normal each entry's polygon takes
    // at that position. Each run ends at runEnd, before its room does.
    std::vector<uint32_t> around;
    fillOnHugePages(around, grouped * 3, 0u);
    for (size_t k = 0; k < grouped; ++k) {
        PictureTriangle& t = model.triangles[k];
        const uint32_t polygon = polygonAt(k);
        for (int c = 0; c < 3; ++c) {
            const size_t g = size_t(groupOf[size_t(t.position[c])]);
            uint32_t& end = runEnd[g];
            if (end == runStart[g] || around[end - 1] != polygon) around[end++] = polygon;
            if (!ownNormals[polygon]) t.normal[c] = int32_t(end - 1);
        }
    }
    groupOf = {};
    // Each group's normals, the groups split into ranges of about equal
    // entries, one per thread. A range numbers its normals from 0 and the
    // ranges are joined in order, so the model is the same for any count.
    auto smooth = [&](size_t firstGroup, size_t endGroup, std::vector<Vertex>& normals) {
        std::array<double, kMostFacesSmoothed> lengths;
        std::array<uint32_t, kMostFacesSmoothed> normalOf;
        std::array<uint64_t, kMostFacesSmoothed> takenBy;
        for (size_t g = firstGroup; g < endGroup; ++g) {
            const size_t begin = runStart[g], end = runEnd[g];
            const bool crowded = end - begin > kMostFacesSmoothed;
            const size_t firstNormal = normals.size();
            if (!crowded)
                for (size_t a = begin; a < end; ++a) lengths[a - begin] = length(area[around[a]]);
            for (size_t a = begin; a < end; ++a) {
                const uint32_t p = around[a];
                uint32_t& result = crowded ? around[a] : normalOf[a - begin]; // a crowded run reads only its own entry
                result = 0;                                                   // unused: the polygon has its own normals
                if (ownNormals[p]) continue;
                Vec3 sum;
                if (crowded) {
                    sum = area[p];
                } else {
                    const double lengthP = lengths[a - begin];
                    const bool marked = end - begin <= 64; // the polygons summed are marked in one word
                    uint64_t& taken = takenBy[a - begin];
                    taken = 0;
                    for (size_t b = begin; b < end; ++b) {
                        const Vec3& q = area[around[b]];
                        if (dot(area[p], q) >= 0.70710678118654752 * lengthP * lengths[b - begin]) {
                            if (marked) taken |= uint64_t{1} << (b - begin);
                            else sum = sum + q;
                        }
                    }
                    if (marked) {
                        // Polygons that take the same neighbours sum the same vectors in the same
                        // order: across a smooth surface, the first one's normal serves them all.
                        size_t same = begin;
                        while (same < a && (ownNormals[around[same]] || takenBy[same - begin] != taken)) ++same;
                        if (same < a) {
                            result = normalOf[same - begin];
                            continue;
                        }
                        for (size_t b = begin; b < end; ++b)
                            if (taken & (uint64_t{1} << (b - begin))) sum = sum + area[around[b]];
                    }
                }
                const Vertex n = unit(sum);
                // Most corners of a smooth surface share one normal: keep it once.
                int32_t index = -1;
                for (size_t m = firstNormal; m < normals.size() && index < 0; ++m)
                    if (std::bit_cast<uint64_t>(std::array<float, 2>{normals[m].x, normals[m].y}) ==
                            std::bit_cast<uint64_t>(std::array<float, 2>{n.x, n.y}) &&
                        std::bit_cast<uint32_t>(normals[m].z) == std::bit_cast<uint32_t>(n.z))
                        index = int32_t(m);
                if (index < 0) {
                    index = int32_t(normals.size());
                    if (normals.size() == normals.capacity())
                        reserveMore(normals, std::max<size_t>(normals.size(), 4096)); // doubling
                    normals.push_back(n);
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
    std::vector<std::vector<Vertex>> rangeNormals(ranges);
    inParallel(ranges, [&](size_t r) { smooth(rangeStart[r], rangeStart[r + 1], rangeNormals[r]); });
    // A range's entries point into its own normals: moved past the ranges before it.
    std::vector<uint32_t> rangeBase(ranges, 0);
    for (size_t r = 1; r < ranges; ++r) rangeBase[r] = rangeBase[r - 1] + uint32_t(rangeNormals[r - 1].size());
    inParallel(ranges, [&](size_t r) {
        if (rangeBase[r] == 0) return;
        for (size_t e = runStart[rangeStart[r]]; e < runStart[rangeStart[r + 1]]; ++e) around[e] += rangeBase[r];
    });
    reserveMore(model.normals, size_t(rangeBase[ranges - 1]) + rangeNormals[ranges - 1].size());
    for (std::vector<Vertex>& normals : rangeNormals) {
        model.normals.insert(model.normals.end(), normals.begin(), normals.end());
        normals = {};
    }
    const std::vector<uint32_t>& entryNormal = around;
    runStart = {};
    runEnd = {};
    area = {};

    // The file's own normals, each normalised once.
    std::vector<int32_t> fileNormal(looks.surface.normals.size(), -1);
    auto fileNormalIndex = [&](int32_t i) {
        int32_t& slot = fileNormal[size_t(i)];
        if (slot < 0) {
            slot = int32_t(model.normals.size());
            model.normals.push_back(unit(turnDirection(looks.surface.normals[size_t(i)])));
        }
        return slot;
    };
    for (size_t k = 0; k < triangleTotal; ++k) {
        PictureTriangle& t = model.triangles[k];
        const bool own = ownNormals[polygonAt(k)];
        for (int c = 0; c < 3; ++c)
            t.normal[c] = own ? fileNormalIndex(t.normal[c]) : int32_t(entryNormal[size_t(t.normal[c])]);
    }
    // Only a textured triangle reads a coordinate.
    const bool anyTextured = std::any_of(model.materials.begin(), model.materials.end(),
                                         [](const PictureMaterial& m) { return m.texture >= 0; });
    if (anyTextured) model.texCoords.assign(source.texCoords.begin(), source.texCoords.end());

    // The radius of the drawn positions about the centre of their bounding
    // box: each position once, however many triangles meet there.
    std::vector<uint8_t> drawn(vertexTotal, 0);
    for (const PictureTriangle& t : model.triangles)
        for (int32_t i : t.position) drawn[size_t(i)] = 1;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < vertexTotal; ++i) {
        if (!drawn[i]) continue;
        const Vertex& v = model.positions[i];
        const double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
    }
    double radius = 0.0;
    if (!model.triangles.empty()) {
        const Vec3 centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        for (size_t i = 0; i < vertexTotal; ++i)
            if (drawn[i]) radius = std::max(radius, length(Vec3{model.positions[i].x, model.positions[i].y, model.positions[i].z} - centre));
    }
    model.radius = radius > 0.0 && std::isfinite(radius) ? float(radius) : 1.5f;
    return model;
}
