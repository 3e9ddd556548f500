// The comparison meshes and texture, built the same way as the ones the
// llvmpipe peer draws, so both programs see the same triangles. The double
// arithmetic below keeps the order of operations of the generator the peer
// meshes come from; compare_llvmpipe.sh checks that the files match.

#include "bench/bench.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace {

using Vec3 = std::array<double, 3>;

constexpr double kPi = std::numbers::pi;

Vec3 subtract(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The result follows the right-hand rule: x cross y gives +z. cubeMesh needs only its sign along
// one axis, so it is not normalised.
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Two triangles a-b-c and a-c-d.
void addQuad(MeshData& mesh, MeshCorner a, MeshCorner b, MeshCorner c, MeshCorner d) {
    // Both triangles share the diagonal a-c and keep the turning direction of a-b-c-d, so a caller
    // flips the whole quad by passing its corners in reverse.
    mesh.faces.push_back({a, b, c});
    mesh.faces.push_back({a, c, d});
}

// The deleter throws away fclose's result, so it serves only early exits. The writers release the
// handle and close it themselves, because a failed final flush shows up only there.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

MeshData cubeMesh() {
    constexpr double s = 0.85; // corner radius 0.85·√3 ≈ 1.47
    const double sides[2] = {-s, s};
    MeshData mesh;
    mesh.title = "cube";
    // z varies fastest and -s comes before s in each direction; indexOf below depends on exactly
    // this order. For example (s, -s, s) is pushed at index 4 + 0 + 1 = 5.
    for (double x : sides)
        for (double y : sides)
            for (double z : sides) mesh.positions.push_back({x, y, z});
    mesh.texCoords = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};

    // Corner (x, y, z) was pushed at index 4·[x > 0] + 2·[y > 0] + [z > 0].
    auto indexOf = [](const Vec3& p) { return int32_t((p[0] > 0) * 4 + (p[1] > 0) * 2 + (p[2] > 0)); };
    const double around[4][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}};
    for (int axis = 0; axis < 3; ++axis) {
        // u and v are the two axes other than `axis`, in rising order: y and z for x, x and z for
        // y, x and y for z.
        const int uAxis = axis == 0 ? 1 : 0;
        const int vAxis = axis == 2 ? 1 : 2;
        for (double sign : sides) {
            int32_t corners[4];
            for (int k = 0; k < 4; ++k) {
                Vec3 p{};
                p[axis] = sign;
                p[uAxis] = around[k][0];
                p[vAxis] = around[k][1];
                corners[k] = indexOf(p);
            }
            const auto& pos = mesh.positions;
            // The same circuit of corners faces +x, -y or +z depending on the axis, so the winding
            // is measured instead of assumed. On the side x = -s the normal points to +x, its
            // product with the sign is negative, and the corners are reversed to 3, 2, 1, 0.
            // Texture corners are assigned after the swap, so they follow the new order.
            Vec3 normal = cross(subtract(pos[corners[1]], pos[corners[0]]), subtract(pos[corners[2]], pos[corners[0]]));
            if (normal[axis] * sign < 0) std::swap(corners[0], corners[3]), std::swap(corners[1], corners[2]);
            addQuad(mesh, {corners[0], 0}, {corners[1], 1}, {corners[2], 2}, {corners[3], 3}); // outward
        }
    }
    return mesh;
}

MeshData sphereMesh() {
    constexpr int segments = 32, rings = 32;
    constexpr double radius = 1.2;
    MeshData mesh;
    mesh.title = "sphere 32x32";
    // The order of positions is fixed by corner() below: bottom pole at 0, then 31 rings of 32
    // vertices, then the top pole at 993, 994 in total.
    mesh.positions.push_back({0.0, -radius, 0.0});
    // Rings 0 and 32 are left out because their radius is zero: they would put 32 coincident
    // vertices at each pole.
    for (int i = 1; i < rings; ++i) {
        double theta = kPi * i / rings;
        double y = -radius * std::cos(theta), ringRadius = radius * std::sin(theta);
        for (int j = 0; j < segments; ++j) {
            double phi = 2 * kPi * j / segments;
            mesh.positions.push_back({ringRadius * std::cos(phi), y, ringRadius * std::sin(phi)});
        }
    }
    mesh.positions.push_back({0.0, radius, 0.0});
    const int32_t bottom = 0, top = int32_t(mesh.positions.size()) - 1;
    // Both bounds are inclusive, giving 33 × 33 entries in row order, so that the last column can
    // hold u = 1.0 where the positions wrap round to segment 0.
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) mesh.texCoords.push_back({double(j) / segments, double(i) / rings});

    // Ring i in 0..rings, segment j in 0..segments; the poles are single vertices
    // and the seam shares positions but not texture coordinates.
    auto corner = [&](int i, int j) {
        // At the seam, corner(1, 32) gives vertex 1 + 0 + 0 = 1, the same as corner(1, 0), but
        // texture index 33 + 32 = 65 instead of 33.
        int32_t vertex = i == 0 ? bottom : i == rings ? top : 1 + (i - 1) * segments + j % segments;
        return MeshCorner{vertex, i * (segments + 1) + j};
    };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            MeshCorner a = corner(i, j), b = corner(i, j + 1), c = corner(i + 1, j + 1), d = corner(i + 1, j);
            // Next to a pole two of the four corners are the same vertex, a and b at the bottom, c
            // and d at the top, so one half of the quad would have no area. Only the other half is
            // added, in the same winding: 32 + 30 · 64 + 32 = 1,984 triangles.
            if (i == 0)
                mesh.faces.push_back({a, d, c});
            else if (i == rings - 1)
                mesh.faces.push_back({a, d, b});
            else
                addQuad(mesh, a, d, c, b);
        }
    }
    return mesh;
}

MeshData torusMesh(int rings, int segments) {
    constexpr double bigRadius = 1.0, smallRadius = 0.45;
    MeshData mesh;
    mesh.title = "torus " + std::to_string(rings) + "x" + std::to_string(segments);
    mesh.positions.reserve(size_t(rings) * size_t(segments));
    // u goes round the z axis and w round the tube. At u = w = 0 the point is (1.45, 0, 0), the
    // farthest the torus reaches from the origin, which keeps it within the 1.5 promised in
    // bench.h.
    for (int i = 0; i < rings; ++i) {
        double u = 2 * kPi * i / rings;
        double cu = std::cos(u), su = std::sin(u);
        for (int j = 0; j < segments; ++j) {
            double w = 2 * kPi * j / segments;
            double r = bigRadius + smallRadius * std::cos(w);
            mesh.positions.push_back({r * cu, r * su, smallRadius * std::sin(w)});
        }
    }
    mesh.texCoords.reserve(size_t(rings + 1) * size_t(segments + 1));
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) mesh.texCoords.push_back({double(i) / rings, double(j) / segments});

    // The texture grid has one more row and column than the vertex grid, so
    // the seams get texture coordinates 1.0 while positions wrap to 0.
    auto corner = [&](int i, int j) {
        // With 400 rings and 250 segments, corner(400, 250) wraps to vertex 0 and takes texture
        // index 400 · 251 + 250 = 100,650, the last of the 401 · 251 entries.
        return MeshCorner{(i % rings) * segments + j % segments, i * (segments + 1) + j};
    };
    mesh.faces.reserve(size_t(rings) * size_t(segments) * 2);
    // Both directions close on themselves, so unlike the sphere there are no poles to treat apart
    // and each cell gives two triangles.
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            addQuad(mesh, corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1));
    return mesh;
}

bool writeObj(const std::string& path, const MeshData& mesh) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    // The stream uses this buffer until fclose, and static storage outlives that. It also means
    // that two calls must not run at the same time. setvbuf has to come before the first output to
    // the stream.
    static char buffer[1 << 20];
    std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
    std::FILE* out = file.get();
    std::fprintf(out, "# %s: %zu vertices, %zu texture coordinates, %zu triangles\n", mesh.title.c_str(),
                 mesh.positions.size(), mesh.texCoords.size(), mesh.faces.size());
    for (const auto& p : mesh.positions) std::fprintf(out, "v %.6f %.6f %.6f\n", p[0], p[1], p[2]);
    for (const auto& t : mesh.texCoords) std::fprintf(out, "vt %.6f %.6f\n", t[0], t[1]);
    for (const auto& f : mesh.faces)
        std::fprintf(out, "f %d/%d %d/%d %d/%d\n", f[0].vertex + 1, f[0].tex + 1, f[1].vertex + 1, f[1].tex + 1,
                     f[2].vertex + 1, f[2].tex + 1);
    bool ok = std::ferror(out) == 0;
    // fclose stands first so that it runs even when an earlier write failed; after release()
    // nothing else would close the file. It also flushes the last buffered part, so its result
    // counts towards success.
    return std::fclose(file.release()) == 0 && ok;
}

namespace {

// Copies the value's bytes as they lie in memory, so the host must be little-endian for these
// formats. The argument's type sets the width of the field, which is why callers cast explicitly.
template <typename T>
void putRaw(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// An empty string succeeds and leaves an empty file. After a failed write the partial file stays
// on disk.
bool writeWhole(const std::string& path, const std::string& bytes) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    return std::fclose(file.release()) == 0 && ok;
}

// Narrows the double directly, without the six-decimal rounding of the text formats, so these
// floats can differ slightly from the ones read back from an OBJ file.
std::array<float, 3> floatPosition(const MeshData& mesh, int32_t index) {
    const auto& p = mesh.positions[size_t(index)];
    return {float(p[0]), float(p[1]), float(p[2])};
}

} // namespace

bool writeBinaryStl(const std::string& path, const MeshData& mesh) {
    // The 80-byte header is free text, but it must not begin with "solid", which many readers take
    // as the mark of an ASCII file.
    std::string bytes(80, ' ');
    bytes.reserve(84 + mesh.faces.size() * 50);
    putRaw(bytes, uint32_t(mesh.faces.size()));
    for (const auto& f : mesh.faces) {
        // A zero normal leaves it to the reader to derive one from the winding. Each record is 12
        // + 36 + 2 = 50 bytes, so the cube's file has 84 + 12 · 50 = 684.
        putRaw(bytes, std::array<float, 3>{0.0f, 0.0f, 0.0f});
        for (const MeshCorner& c : f) putRaw(bytes, floatPosition(mesh, c.vertex));
        putRaw(bytes, uint16_t(0));
    }
    return writeWhole(path, bytes);
}

bool writeBinaryPly(const std::string& path, const MeshData& mesh) {
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(mesh.positions.size()) +
                        "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                        std::to_string(mesh.faces.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    // A vertex takes three 4-byte floats, a face one count byte and three 4-byte indices. These
    // must agree with the property lines in the header above.
    bytes.reserve(bytes.size() + mesh.positions.size() * 12 + mesh.faces.size() * 13);
    for (size_t k = 0; k < mesh.positions.size(); ++k) putRaw(bytes, floatPosition(mesh, int32_t(k)));
    for (const auto& f : mesh.faces) {
        putRaw(bytes, uint8_t(3));
        for (const MeshCorner& c : f) putRaw(bytes, int32_t(c.vertex));
    }
    return writeWhole(path, bytes);
}

bool writeGlb(const std::string& path, const MeshData& mesh) {
    std::string body;
    for (size_t k = 0; k < mesh.positions.size(); ++k) putRaw(body, floatPosition(mesh, int32_t(k)));
    // Positions take 12 bytes each, so the indices start on a 4-byte boundary. For the cube they
    // start at 96 and the body ends at 96 + 36 · 4 = 240.
    const size_t indexOffset = body.size();
    for (const auto& f : mesh.faces)
        for (const MeshCorner& c : f) putRaw(body, uint32_t(c.vertex));
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
                       "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
                       "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" +
                       std::to_string(mesh.positions.size()) +
                       ",\"type\":\"VEC3\",\"min\":[-2,-2,-2],\"max\":[2,2,2]},{\"bufferView\":1,\"componentType\":5125,\"count\":" +
                       std::to_string(mesh.faces.size() * 3) + ",\"type\":\"SCALAR\"}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,"
                       "\"byteLength\":" + std::to_string(indexOffset) + "},{\"buffer\":0,\"byteOffset\":" +
                       std::to_string(indexOffset) + ",\"byteLength\":" + std::to_string(body.size() - indexOffset) +
                       "}],\"buffers\":[{\"byteLength\":" + std::to_string(body.size()) + "}]}";
    // Chunks must end on a 4-byte boundary, and JSON is padded with spaces. The outer % 4 turns a
    // padding of 4 into 0 when the length already fits. The body needs none, as it holds only
    // 4-byte values.
    json.append((4 - json.size() % 4) % 4, ' ');
    std::string bytes = "glTF";
    putRaw(bytes, uint32_t(2));
    // The total counts the 12-byte file header and an 8-byte header for each of the two chunks, so
    // it must be computed after the padding.
    putRaw(bytes, uint32_t(12 + 8 + json.size() + 8 + body.size()));
    putRaw(bytes, uint32_t(json.size()));
    bytes += "JSON" + json;
    putRaw(bytes, uint32_t(body.size()));
    // The explicit length keeps the closing zero byte of the chunk type; built from the bare
    // literal, the string would stop after three characters.
    bytes += std::string("BIN\0", 4) + body;
    return writeWhole(path, bytes);
}

bool writeOff(const std::string& path, const MeshData& mesh) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    static char buffer[1 << 20];
    std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
    std::FILE* out = file.get();
    std::fprintf(out, "OFF\n%zu %zu 0\n", mesh.positions.size(), mesh.faces.size());
    for (const auto& p : mesh.positions) std::fprintf(out, "%.6f %.6f %.6f\n", p[0], p[1], p[2]);
    // OFF indices are zero-based, so there is no + 1 here as in writeObj.
    for (const auto& f : mesh.faces) std::fprintf(out, "3 %d %d %d\n", f[0].vertex, f[1].vertex, f[2].vertex);
    bool ok = std::ferror(out) == 0;
    return std::fclose(file.release()) == 0 && ok;
}

TextureImage checkerTexture(int32_t size) {
    TextureImage texture;
    texture.width = size;
    texture.height = size;
    texture.pixels.resize(size_t(size) * size_t(size));
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            // Texel (40, 0) lies in square (1, 0), an odd sum, and gets blue 230; (40, 40) lies in
            // square (1, 1), an even sum, and gets 40.
            bool odd = ((x / 32) + (y / 32)) % 2 != 0;
            texture.pixels[size_t(y) * size_t(size) + size_t(x)] =
                Rgb{uint8_t(x & 255), uint8_t(y & 255), uint8_t(odd ? 230 : 40)};
        }
    }
    return texture;
}

bool writePpm(const std::string& path, const TextureImage& texture) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    std::fprintf(file.get(), "P6\n%d %d\n255\n", texture.width, texture.height);
    size_t count = texture.pixels.size();
    // Pixels go out as they lie in memory, which relies on Rgb being exactly three bytes in the
    // order red, green, blue.
    bool ok = std::fwrite(texture.pixels.data(), sizeof(Rgb), count, file.get()) == count;
    return std::fclose(file.release()) == 0 && ok;
}

namespace {

// A plain cast would keep digits that the file loses: a sine of 1.2e-16 is written as 0.000000 and
// must come back as 0, not as a tiny number.
float asWritten(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return std::strtof(text, nullptr);
}

} // namespace

void meshToScene(const MeshData& mesh, Scene& out) {
    // Only the geometry is replaced. The texture in `out` stays as it was, so the caller sets it
    // separately.
    out.vertices.clear();
    out.texCoords.clear();
    out.faces.clear();
    for (const auto& p : mesh.positions) out.vertices.push_back({asWritten(p[0]), asWritten(p[1]), asWritten(p[2])});
    for (const auto& t : mesh.texCoords) out.texCoords.push_back({asWritten(t[0]), asWritten(t[1])});
    for (const auto& f : mesh.faces)
        out.faces.push_back({{f[0].vertex, f[1].vertex, f[2].vertex}, {f[0].tex, f[1].tex, f[2].tex}});
}
