// The smoothed normals of random meshes against the rule worked out the
// plain way, corner by corner: the polygons at the corner's position (equal
// coordinates, whatever the vertex number), the ones within 45° of the
// corner's own, their area vectors summed in polygon order. The builder
// groups, shares and reuses its sums, and splits the work over threads;
// none of that may change a bit.

#include "tests/support/picture_scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec minus(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec plus(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double dot(const Vec& a, const Vec& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Vertex unit(const Vec& a) {
    const double l = std::sqrt(dot(a, a));
    if (!(l > 0.0) || !std::isfinite(l)) return {0.0f, 0.0f, 0.0f};
    return {float(a.x / l), float(a.y / l), float(a.z / l)};
}

// A mesh as written: points (some written twice, as two "v" lines with the
// same coordinates), and polygons of point numbers.
struct Mesh {
    std::vector<Vec> points;
    std::vector<std::vector<int>> polygons;
    std::vector<bool> ownNormal; // per polygon: its corners name a "vn" (straight up)
};

// A height field whose cells are quads or triangle pairs, either winding,
// with steps steep enough for creases; then fans of `fanSizes` triangles
// round one point each, past the 64 and the 256 faces a position can take.
Mesh randomMesh(uint32_t seed, int side, std::vector<int> fanSizes) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> height(-0.6, 0.6);
    Mesh mesh;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) mesh.points.push_back({i * 0.5, j * 0.5, (random() % 3 == 0) ? height(random) : 0.0});
    auto at = [&](int i, int j) { return j * side + i; };
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            std::vector<int> quad{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            if (random() % 2) std::reverse(quad.begin(), quad.end());
            if (random() % 3 == 0) {
                mesh.polygons.push_back({quad[0], quad[1], quad[2]});
                mesh.polygons.push_back({quad[0], quad[2], quad[3]});
            } else {
                mesh.polygons.push_back(quad);
            }
        }
    for (size_t f = 0; f < fanSizes.size(); ++f) {
        const int centre = int(mesh.points.size());
        mesh.points.push_back({10.0 + 5.0 * double(f), 0.0, 0.0});
        const int n = fanSizes[f];
        for (int k = 0; k < n; ++k) {
            const double a = 6.283185307179586 * k / n;
            mesh.points.push_back({10.0 + 5.0 * double(f) + std::cos(a), std::sin(a), height(random) * 0.5});
        }
        for (int k = 0; k < n; ++k) mesh.polygons.push_back({centre, centre + 1 + k, centre + 1 + (k + 1) % n});
    }
    for (size_t p = 0; p < mesh.polygons.size(); ++p) mesh.ownNormal.push_back(random() % 7 == 0);
    return mesh;
}

// The OBJ text, with every point written twice and each corner naming
// either copy, so that shared positions are found by their coordinates.
std::string objText(const Mesh& mesh, uint32_t seed) {
    std::mt19937 random(seed);
    std::string obj = "vn 0 0 -1\n";
    char line[128];
    for (const Vec& p : mesh.points)
        for (int copy = 0; copy < 2; ++copy) {
            std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
            obj += line;
        }
    for (size_t q = 0; q < mesh.polygons.size(); ++q) {
        obj += "f";
        for (int point : mesh.polygons[q]) {
            obj += " " + std::to_string(2 * point + 1 + int(random() % 2));
            if (mesh.ownNormal[q]) obj += "//1";
        }
        obj += "\n";
    }
    return obj;
}

// The corners of `model` (read from `mesh` as written, as is) whose normal
// is not the rule's, each of the first few a failure of its own.
int wrongCorners(const Mesh& mesh, const PictureModel& model) {
    // Each polygon's area vector from its fan, in the positions as read:
    // both copies of a point are one position.
    std::vector<Vec> points;
    EXPECT_EQ(model.positions.size(), 2 * mesh.points.size());
    if (model.positions.size() != 2 * mesh.points.size()) return -1;
    for (size_t p = 0; p < mesh.points.size(); ++p) {
        const Vertex& v = model.positions[2 * p];
        points.push_back({v.x, v.y, v.z});
    }
    std::vector<Vec> area(mesh.polygons.size());
    std::map<int, std::vector<size_t>> around; // point -> polygons there, in order
    for (size_t q = 0; q < mesh.polygons.size(); ++q) {
        const std::vector<int>& poly = mesh.polygons[q];
        for (size_t k = 1; k + 1 < poly.size(); ++k)
            area[q] = plus(area[q], cross(minus(points[size_t(poly[k])], points[size_t(poly[0])]),
                                          minus(points[size_t(poly[k + 1])], points[size_t(poly[0])])));
        for (int point : poly) around[point].push_back(q);
    }
    auto expected = [&](size_t q, int point) {
        if (mesh.ownNormal[q]) return Vertex{0.0f, 0.0f, -1.0f};
        const std::vector<size_t>& there = around[point];
        if (there.size() > kMostFacesSmoothed) return unit(area[q]);
        Vec sum;
        const double lengthQ = std::sqrt(dot(area[q], area[q]));
        for (size_t r : there)
            if (dot(area[q], area[r]) >= 0.70710678118654752 * lengthQ * std::sqrt(dot(area[r], area[r])))
                sum = plus(sum, area[r]);
        return unit(sum);
    };

    // The triangles come in polygon order, each polygon as a fan.
    size_t triangle = 0;
    int wrong = 0;
    for (size_t q = 0; q < mesh.polygons.size(); ++q) {
        const std::vector<int>& poly = mesh.polygons[q];
        for (size_t k = 1; k + 1 < poly.size(); ++k, ++triangle) {
            if (triangle >= model.triangles.size()) return wrong + 1;
            const int corners[3] = {poly[0], poly[k], poly[k + 1]};
            for (int c = 0; c < 3; ++c) {
                const Vertex want = expected(q, corners[c]);
                const Vertex got = model.normals[size_t(model.triangles[triangle].normal[c])];
                const bool same = std::bit_cast<uint32_t>(want.x) == std::bit_cast<uint32_t>(got.x) &&
                                  std::bit_cast<uint32_t>(want.y) == std::bit_cast<uint32_t>(got.y) &&
                                  std::bit_cast<uint32_t>(want.z) == std::bit_cast<uint32_t>(got.z);
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "polygon " << q << " corner " << c << ": " << got.x << " " << got.y << " "
                                  << got.z << ", not " << want.x << " " << want.y << " " << want.z;
            }
        }
    }
    EXPECT_EQ(triangle, model.triangles.size());
    return wrong;
}

PictureModel modelOf(const Mesh& mesh, uint32_t seed, int32_t threads) {
    return pictureModelFrom(objText(mesh, seed), true, UpAxis::PlusY, nullptr, {}, threads);
}

TEST(PictureNormals, SmoothedNormalsAreThePlainSumOfTheFacesAroundEachCorner) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Mesh mesh = randomMesh(seed, 9, {5, 70, 300});
        EXPECT_EQ(wrongCorners(mesh, modelOf(mesh, seed, 1)), 0);
    }
}

TEST(PictureNormals, AModelWorkedOutOnSeveralThreadsIsTheSameToTheBit) {
    // Some 26,000 triangles: enough for a range on each of six threads.
    const Mesh mesh = randomMesh(11, 141, {70, 300});
    const PictureModel one = modelOf(mesh, 11, 1);
    EXPECT_EQ(wrongCorners(mesh, one), 0);
    for (int32_t threads : {2, 3, 8}) {
        const PictureModel split = modelOf(mesh, 11, threads);
        ASSERT_EQ(split.normals.size(), one.normals.size()) << threads << " threads";
        EXPECT_EQ(std::memcmp(split.normals.data(), one.normals.data(), one.normals.size() * sizeof(Vertex)), 0)
            << threads << " threads";
        ASSERT_EQ(split.triangles.size(), one.triangles.size());
        EXPECT_EQ(std::memcmp(split.triangles.data(), one.triangles.data(), one.triangles.size() * sizeof(PictureTriangle)),
                  0)
            << threads << " threads";
    }
}

// The thumbnailer builds its model from an import it gives up page by page
// as the faces become triangles: a page given back too early, or a count
// read after its array was emptied, changes the model.
void expectSameModel(const PictureModel& a, const PictureModel& b) {
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
    };
    EXPECT_TRUE(same(a.positions, b.positions));
    EXPECT_TRUE(same(a.normals, b.normals));
    EXPECT_TRUE(same(a.texCoords, b.texCoords));
    EXPECT_TRUE(same(a.triangles, b.triangles));
    EXPECT_EQ(std::bit_cast<uint32_t>(a.radius), std::bit_cast<uint32_t>(b.radius));
    ASSERT_EQ(a.textures.size(), b.textures.size());
    for (size_t k = 0; k < a.textures.size(); ++k) EXPECT_TRUE(same(a.textures[k].texels, b.textures[k].texels));
}

// A grid of quads with texture coordinates, faces enough that the arrays
// of each face get pages back while the model is built.
std::string texturedGrid(int side) {
    std::string obj;
    char line[96];
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i) {
            std::snprintf(line, sizeof line, "v %d %d %.3f\nvt %.4f %.4f\n", i, j, (i * j % 7) * 0.1, i * 0.37, j * 0.41);
            obj += line;
        }
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int a = j * (side + 1) + i + 1, b = a + 1, c = a + side + 2, d = a + side + 1;
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, d, d);
            obj += line;
        }
    return obj;
}

TEST(PictureNormals, AModelBuiltFromAnImportItGivesUpIsTheSameToTheBit) {
    // Some 130,000 faces, quads among them, with creases and faces that
    // carry their own normals.
    const Mesh mesh = randomMesh(5, 260, {70});
    const std::string obj = objText(mesh, 5);
    for (int32_t threads : {1, 3})
        expectSameModel(pictureModelFrom(obj, false, UpAxis::PlusY, nullptr, {}, threads),
                        pictureModelFrom(obj, false, UpAxis::PlusY, nullptr, {}, threads, true));

    TextureImage texture{5, 3, std::vector<Rgb>(15, Rgb{200, 40, 90})};
    texture.pixels[7] = Rgb{1, 2, 3};
    const std::string grid = texturedGrid(300);
    expectSameModel(pictureModelFrom(grid, false, UpAxis::PlusZ, &texture),
                    pictureModelFrom(grid, false, UpAxis::PlusZ, &texture, {}, 0, true));
}

} // namespace
