// What the model build's two files share: vectors in double, the arrays
// it fills on huge pages, its threads, and the polygons the smooth-normal
// rule works on.
#pragma once

#include "picture/picture_model.h"
#include "scene/huge_pages.h"
#include "scene/mapped_array.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Unit length, or zero when it has none.
inline Vertex unit(const Vec3& a) {
    const double l = length(a);
    if (!(l > 0.0) || !std::isfinite(l)) return {0.0f, 0.0f, 0.0f};
    return {float(a.x / l), float(a.y / l), float(a.z / l)};
}

// `count` entries of `value`, on huge pages where the system allows: a model
// of millions of triangles otherwise spends a third of its build in faults.
template <typename T, typename Allocator>
void fillOnHugePages(std::vector<T, Allocator>& array, size_t count, const T& value = T{}) {
    array.clear();
    reserveMore(array, count);
    array.resize(count, value);
}

// A model is built on one thread per this many triangles, at most.
constexpr size_t kTrianglesPerRange = 4096;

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

// The polygons (faces as the file wrote them) behind the model's triangles.
// A polygon's triangles follow one another. Its area vector is worked out
// again wherever it is needed rather than kept: kept, the vectors of a
// model of millions of polygons would be the largest array of the build.
struct BuildPolygons {
    std::vector<uint8_t> ownNormals;     // every corner names a usable "vn"
    std::vector<uint32_t> polygonOf;     // per triangle; empty when triangle k is polygon k
    std::vector<uint32_t> firstTriangle; // per polygon, then the triangle total; empty with polygonOf

    uint32_t of(size_t triangle) const { return polygonOf.empty() ? uint32_t(triangle) : polygonOf[triangle]; }
    size_t firstTriangleOf(uint32_t polygon) const { return firstTriangle.empty() ? polygon : firstTriangle[polygon]; }

    // The sum of the cross products of the polygon's triangles, in order,
    // from zero, in double.
    Vec3 areaOf(uint32_t polygon, const std::vector<PictureTriangle>& triangles,
                const std::vector<Vertex>& positions) const {
        Vec3 sum;
        for (size_t k = firstTriangleOf(polygon), end = firstTriangleOf(polygon + 1); k < end; ++k) {
            Vec3 p[3];
            for (int c = 0; c < 3; ++c) {
                const Vertex& v = positions[size_t(triangles[k].position[c])];
                p[c] = {v.x, v.y, v.z};
            }
            sum = sum + cross(p[1] - p[0], p[2] - p[0]);
        }
        return sum;
    }
};

// The smooth-normal rule, on `workers` threads with the same result for any
// count: every corner of a triangle whose polygon has no normals of its own
// gets, in its normal slot, the index of its normal, appended to `normals`.
// That is the normalised sum of the area vectors of the polygons around its
// position (equal coordinates in `fileVertices`) that lie within 45° of its
// polygon's, or its polygon's own where more than kMostFacesSmoothed meet.
// The other corners' slots are left as they are. The area vectors are those
// of the triangles' corners in `positions`. `grouped`, when given, is told
// once `fileVertices` is read for the last time.
void smoothNormals(const VertexArray& fileVertices, const std::vector<Vertex>& positions, const BuildPolygons& polygons,
                   std::vector<PictureTriangle>& triangles, std::vector<Vertex>& normals, size_t workers,
                   const std::function<void()>& grouped = {});
