// glTF through tinygltf, in the child: the nodes walked with their
// transforms, every primitive's attributes read through bounds-checked
// accessors, and the images kept encoded for the parent's texture decoder.

#include "library_readers/flat_mesh.h"
#include "scene/huge_pages.h"

#include <tiny_gltf.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

using Matrix = std::array<double, 16>; // column-major, as glTF writes it

constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Returns a · b, so b acts on a point first. Row r of column c sits at index c * 4 + r.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[size_t(k * 4 + r)] * b[size_t(c * 4 + k)];
            m[size_t(c * 4 + r)] = sum;
        }
    return m;
}

// A node's own transform: its matrix, or translation · rotation · scale.
Matrix localMatrix(const tinygltf::Node& node) {
    // A full matrix takes precedence, and the separate translation, rotation and scale are then
    // not looked at.
    if (node.matrix.size() == 16) {
        Matrix m;
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    // Each part that is absent or of the wrong length stays the identity.
    Matrix t = kIdentity, r = kIdentity, s = kIdentity;
    if (node.translation.size() == 3)
        for (int k = 0; k < 3; ++k) t[size_t(12 + k)] = node.translation[size_t(k)];
    // Indices 0, 5 and 10 are the diagonal.
    if (node.scale.size() == 3)
        for (int k = 0; k < 3; ++k) s[size_t(k * 5)] = node.scale[size_t(k)];
    if (node.rotation.size() == 4) {
        const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
        // Each row of four written here is one column of the matrix. The formula expects a
        // quaternion of unit length: z = w = √0.5 gives the first column (0, 1, 0), a quarter turn
        // about z that takes x to y.
        r = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
             2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
             2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
             0,                       0,                       0,                       1};
    }
    // Scale acts first, then rotation, then translation, the order glTF defines.
    return multiply(t, multiply(r, s));
}

// Reads element `k` of an accessor as up to four doubles; false when the
// accessor, its view or its buffer does not hold it.
class AccessorReader {
public:
    // Resolves accessor, view and buffer once. Each early return leaves base_ null and count_
    // zero, so callers need only ask usable(). The reader points into the model's buffer, which
    // must stay alive and unchanged while it is used.
    AccessorReader(const tinygltf::Model& model, int index) {
        if (index < 0 || size_t(index) >= model.accessors.size()) return;
        const tinygltf::Accessor& a = model.accessors[size_t(index)];
        if (a.bufferView < 0 || size_t(a.bufferView) >= model.bufferViews.size()) return;
        const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
        if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) return;
        const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
        components_ = tinygltf::GetNumComponentsInType(uint32_t(a.type));
        componentBytes_ = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
        if (components_ <= 0 || components_ > 4 || componentBytes_ <= 0) return;
        const size_t element = size_t(components_) * size_t(componentBytes_);
        // A stride of zero means the elements are tightly packed, so the stride is never zero when
        // it divides below.
        stride_ = view.byteStride ? view.byteStride : element;
        // Offsets are compared by subtraction, since a sum of huge values from the file could wrap
        // round and pass.
        if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) return;
        if (a.byteOffset > view.byteLength) return;
        const size_t room = view.byteLength - a.byteOffset;
        // The last element needs only its own bytes, not a whole stride. Three 12-byte elements at
        // stride 16 fit in 44 bytes, as (44 - 12) / 16 = 2; with 43 bytes the quotient is 1 and
        // the accessor is refused.
        if (a.count > 0 && (room < element || (a.count - 1) > (room - element) / stride_)) return;
        base_ = data.data() + view.byteOffset + a.byteOffset;
        count_ = a.count;
        type_ = a.componentType;
        normalized_ = a.normalized;
    }

    bool usable() const { return base_ != nullptr; }
    size_t count() const { return count_; }
    int components() const { return components_; }

    // Writes only as many values as the accessor has components, so what the caller put in the
    // rest of `out` stays as a default. On false nothing is written.
    bool read(size_t k, double (&out)[4]) const {
        if (!base_ || k >= count_) return false;
        const unsigned char* p = base_ + k * stride_;
        for (int c = 0; c < components_; ++c) out[c] = component(p + size_t(c) * size_t(componentBytes_));
        return true;
    }

private:
    template <typename T>
    static double as(const unsigned char* p) {
        // Copied byte by byte because the file's offsets and strides need not align the value for
        // T.
        T v;
        std::memcpy(&v, p, sizeof v);
        return double(v);
    }

    double component(const unsigned char* p) const {
        switch (type_) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return as<float>(p);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized_ ? as<uint8_t>(p) / 255.0 : as<uint8_t>(p);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return normalized_ ? as<uint16_t>(p) / 65535.0 : as<uint16_t>(p);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return as<uint32_t>(p);
        // Signed types have one more negative step than positive: -128 / 127 is about -1.008,
        // hence the clamp to -1.
        case TINYGLTF_COMPONENT_TYPE_BYTE: return normalized_ ? std::max(as<int8_t>(p) / 127.0, -1.0) : as<int8_t>(p);
        case TINYGLTF_COMPONENT_TYPE_SHORT: return normalized_ ? std::max(as<int16_t>(p) / 32767.0, -1.0) : as<int16_t>(p);
        case TINYGLTF_COMPONENT_TYPE_DOUBLE: return as<double>(p);
        }
        return 0.0;
    }

    const unsigned char* base_ = nullptr;
    size_t count_ = 0, stride_ = 0;
    int components_ = 0, componentBytes_ = 0, type_ = 0;
    bool normalized_ = false;
};

// The -1 for a missing attribute is an index AccessorReader refuses, so a missing attribute and a
// broken one look the same to callers.
int attribute(const tinygltf::Primitive& primitive, const std::string& name) {
    auto found = primitive.attributes.find(name);
    return found == primitive.attributes.end() ? -1 : found->second;
}

// Appends everything reached from the nodes to one mesh in world space. addNode carries the
// transform down and addPrimitive bakes it into the vertices, so a mesh used by two nodes is
// stored twice. The any flags gather over all primitives and are read once the walk is done.
struct Flattener {
    const tinygltf::Model& model;
    FlatMesh& mesh;
    int32_t defaultMaterial;

    void addPrimitive(const tinygltf::Primitive& primitive, const Matrix& m) {
        // A negative mode means none was given, for which glTF's default is triangles. Points and
        // lines are dropped by the next test.
        const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
        if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN)
            return;
        const AccessorReader positions(model, attribute(primitive, "POSITION"));
        if (!positions.usable() || positions.components() < 3) return;
        if (!primitive.targets.empty()) mesh.ignored |= 2;
        // A material index outside the model falls back to the plain default material, and to
        // texture coordinate set 0.
        const bool known = primitive.material >= 0 && size_t(primitive.material) < model.materials.size();
        const int32_t material = known ? primitive.material : defaultMaterial;
        int texCoordSet = 0;
        if (known) texCoordSet = model.materials[size_t(primitive.material)].pbrMetallicRoughness.baseColorTexture.texCoord;
        const AccessorReader normals(model, attribute(primitive, "NORMAL"));
        const AccessorReader colours(model, attribute(primitive, "COLOR_0"));
        const AccessorReader coords(model, attribute(primitive, "TEXCOORD_" + std::to_string(texCoordSet)));
        // An optional attribute shorter than the positions is ignored as a whole, so the reads in
        // the vertex loop cannot run past its end.
        const bool withNormals = normals.usable() && normals.components() >= 3 && normals.count() >= positions.count();
        const bool withColours = colours.usable() && colours.components() >= 3 && colours.count() >= positions.count();
        const bool withCoords = coords.usable() && coords.components() >= 2 && coords.count() >= positions.count();

        // The normals turn by the inverse transpose, which the cofactors are up to a scale.
        const double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
        const double cof[9] = {e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                               b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
        // This is the determinant, expanded along the matrix's first row. A scale of (-1, 1, 1)
        // makes it -1, and the triangles' corners are then swapped to keep their front sides.
        const bool mirrored = a * cof[0] + b * cof[1] + c * cof[2] < 0.0; // the winding turns over with it

        const size_t base = mesh.positions.size();
        // Faces hold vertex indices as int32_t, so a primitive that would push the total past that
        // range is left out before anything is appended.
        if (base + positions.count() > size_t(INT32_MAX)) return;
        // Room at once rather than by doublings, each a copy into fresh pages;
        // at least doubled, so that many small primitives cost no more.
        auto roomFor = [](auto& array, size_t count) { reserveMore(array, std::max(count, array.size())); };
        roomFor(mesh.positions, positions.count()), roomFor(mesh.normals, positions.count());
        roomFor(mesh.hasNormal, positions.count()), roomFor(mesh.colours, positions.count());
        roomFor(mesh.texCoords, positions.count()), roomFor(mesh.hasTexCoord, positions.count());
        // Every vertex array gets one entry per position, even where the primitive lacks the
        // attribute. That keeps index k meaning the same vertex in all of them; the two has arrays
        // tell real values from fillers.
        for (size_t k = 0; k < positions.count(); ++k) {
            double p[4] = {0, 0, 0, 0};
            positions.read(k, p);
            mesh.positions.push_back({float(m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]),
                                      float(m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]),
                                      float(m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14])});
            // The defaults for missing attributes: colour is white, so that vertices without one
            // are not darkened beside primitives that have colours.
            double n[4] = {0, 0, 0, 0}, col[4] = {1, 1, 1, 1}, t[4] = {0, 0, 0, 0};
            if (withNormals) normals.read(k, n);
            if (withColours) colours.read(k, col);
            if (withCoords) coords.read(k, t);
            mesh.normals.push_back({float(cof[0] * n[0] + cof[3] * n[1] + cof[6] * n[2]),
                                    float(cof[1] * n[0] + cof[4] * n[1] + cof[7] * n[2]),
                                    float(cof[2] * n[0] + cof[5] * n[1] + cof[8] * n[2])});
            mesh.hasNormal.push_back(withNormals);
            mesh.colours.push_back({float(col[0]), float(col[1]), float(col[2])});
            mesh.texCoords.push_back({float(t[0]), float(1.0 - t[1])}); // glTF's v runs down the image
            mesh.hasTexCoord.push_back(withCoords);
        }
        anyColour = anyColour || withColours;
        anyNormal = anyNormal || withNormals;
        anyCoord = anyCoord || withCoords;

        // The vertex order as numbers local to this primitive; `base` is added only when a face is
        // made.
        MappedArray<uint32_t> order;
        if (primitive.indices >= 0) {
            const AccessorReader indices(model, primitive.indices);
            if (!indices.usable()) return;
            order.reserve(indices.count());
            for (size_t k = 0; k < indices.count(); ++k) {
                double v[4] = {0, 0, 0, 0};
                indices.read(k, v);
                // Indices come back as doubles, which hold every 32-bit integer exactly. A
                // negative value or a NaN fails the test too and becomes UINT32_MAX.
                order.push_back(v[0] >= 0.0 && v[0] < 4294967295.0 ? uint32_t(v[0]) : UINT32_MAX); // past every end
            }
        } else {
            // Without indices the positions are taken in their stored order.
            for (size_t k = 0; k < positions.count(); ++k) order.push_back(uint32_t(k));
        }
        auto add = [&](uint32_t x, uint32_t y, uint32_t z) {
            // Swapping two corners reverses the winding: (0, 1, 2) becomes (0, 2, 1).
            if (mirrored) std::swap(y, z);
            // With base 100 and 4 positions, local index 3 becomes 103 and index 4 becomes -1. The
            // test must come before the base is added, or a bad index could land in another
            // primitive's vertices.
            auto at = [&](uint32_t v) { return v < positions.count() ? int32_t(base + v) : -1; }; // past the end: not drawn
            mesh.faces.push_back({at(x), at(y), at(z)});
            mesh.faceMaterial.push_back(material);
        };
        // Exact for separate triangles. For strips and fans it is a slight over-estimate, as n
        // indices make n - 2 triangles, and it serves only to reserve room.
        const size_t faces = mode == TINYGLTF_MODE_TRIANGLES ? order.size() / 3 : order.size();
        roomFor(mesh.faces, faces), roomFor(mesh.faceMaterial, faces);
        // Indices 0, 1, 2, 3 as a strip give (0, 1, 2) and (2, 1, 3); as a fan they give (0, 1, 2)
        // and (0, 2, 3). Separate triangles drop one or two indices left over at the end.
        if (mode == TINYGLTF_MODE_TRIANGLES)
            for (size_t k = 0; k + 2 < order.size(); k += 3) add(order[k], order[k + 1], order[k + 2]);
        else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP)
            for (size_t k = 0; k + 2 < order.size(); ++k) // every other triangle turned so all face the same way
                k % 2 == 0 ? add(order[k], order[k + 1], order[k + 2]) : add(order[k + 1], order[k], order[k + 2]);
        else
            for (size_t k = 1; k + 1 < order.size(); ++k) add(order[0], order[k], order[k + 1]);
    }

    // Depth-first, with a mark against cycles a broken file could hold.
    void addNode(int index, const Matrix& parent, std::vector<uint8_t>& visiting) {
        // A child index outside the model is skipped, as is a node that is already on the path
        // down to here.
        if (index < 0 || size_t(index) >= model.nodes.size() || visiting[size_t(index)]) return;
        visiting[size_t(index)] = 1;
        const tinygltf::Node& node = model.nodes[size_t(index)];
        const Matrix m = multiply(parent, localMatrix(node));
        if (node.skin >= 0) mesh.ignored |= 1;
        if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size())
            for (const tinygltf::Primitive& primitive : model.meshes[size_t(node.mesh)].primitives) addPrimitive(primitive, m);
        for (int child : node.children) addNode(child, m, visiting);
        // Cleared on the way out, so the mark covers only the current path and a node reached
        // again by another branch is still added.
        visiting[size_t(index)] = 0;
    }

    bool anyColour = false, anyNormal = false, anyCoord = false;
};

// Keeps each image's bytes as stored, for the parent's decoder.
bool keepEncoded(tinygltf::Image* image, const int, std::string*, std::string*, int, int, const unsigned char* bytes,
                 int size, void*) {
    // The bytes are copied because the model outlives the block they are handed over in. True is
    // returned whatever they hold, so an image in an unknown format does not fail the whole load.
    image->image.assign(bytes, bytes + std::max(size, 0));
    image->as_is = true;
    return true;
}

} // namespace

bool readGltfFlat(const std::string& path, FlatMesh& mesh, std::string& reason) {
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    // Must be set before loading, since the library calls it while it parses the images.
    loader.SetImageLoader(keepEncoded, nullptr);
    std::string error, warning;
    // A GLB file is mapped here, its page-cache pages read where they are,
    // rather than read by the library into a heap block that a fresh child
    // faults in page by page. A file cut short while mapped ends this
    // process with SIGBUS, which the child's parent reports as the reader
    // failing.
    const unsigned char* whole = nullptr;
    size_t wholeBytes = 0;
    bool binary = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char magic[4] = {};
        // The format is told by content, not by the file's extension. pread leaves the file offset
        // alone.
        binary = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "glTF", 4) == 0;
        struct stat info {};
        // The library takes the length as an unsigned int, hence the upper limit. A GLB that fails
        // these tests, or whose mapping fails, leaves `whole` null and is loaded by path instead.
        if (binary && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 20 &&
            uint64_t(info.st_size) <= UINT32_MAX) {
            void* mapped = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (mapped != MAP_FAILED) {
                whole = static_cast<const unsigned char*>(mapped);
                wholeBytes = size_t(info.st_size);
            }
        }
        ::close(fd);
    }
    // Loading from memory gives the library no path, so it needs the folder to find buffers and
    // images stored beside the file: for models/a.glb that is models.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const bool ok = whole    ? loader.LoadBinaryFromMemory(&model, &error, &warning, whole, unsigned(wholeBytes), folder)
                    : binary ? loader.LoadBinaryFromFile(&model, &error, &warning, path)
                             : loader.LoadASCIIFromFile(&model, &error, &warning, path);
    // The mapping can go as soon as loading ends, whether it worked or not: the model keeps its
    // buffers and images in vectors of its own.
    if (whole) munmap(const_cast<unsigned char*>(whole), wholeBytes);
    if (!ok) {
        // The library's text may span several lines. Trailing newlines and blanks are cut first,
        // so that the reason becomes one line without a dangling semicolon.
        reason = error.empty() ? "cannot be read" : error;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        for (char& c : reason)
            if (c == '\n') c = ';';
        return false;
    }
    if (!model.skins.empty()) mesh.ignored |= 1;
    if (!model.animations.empty()) mesh.ignored |= 4;
    if (!model.cameras.empty()) mesh.ignored |= 8;

    // One entry is pushed for each image, even an empty one, so a texture's source index in the
    // model is also its index in mesh.images.
    for (size_t k = 0; k < model.images.size(); ++k) {
        const tinygltf::Image& image = model.images[k];
        // Only an image in a file of its own keeps its URI as a name. Embedded ones, in a buffer
        // or a data: URI, get a made-up name such as (image 2).
        const bool external = !image.uri.empty() && image.uri.rfind("data:", 0) != 0;
        mesh.images.push_back({external ? image.uri : "(image " + std::to_string(k) + ")",
                               std::string(image.image.begin(), image.image.end())});
    }
    for (const tinygltf::Material& m : model.materials) {
        // White without an image, kept where the file gives no colour or texture.
        FlatMaterial flat{{1, 1, 1}, -1};
        const std::vector<double>& factor = m.pbrMetallicRoughness.baseColorFactor;
        for (size_t c = 0; c < 3 && c < factor.size(); ++c) flat.colour[c] = float(factor[c]);
        const int texture = m.pbrMetallicRoughness.baseColorTexture.index;
        if (texture >= 0 && size_t(texture) < model.textures.size()) {
            const int source = model.textures[size_t(texture)].source;
            // An image whose bytes are empty is not referred to, so the material falls back to its
            // plain colour.
            if (source >= 0 && size_t(source) < mesh.images.size() && !mesh.images[size_t(source)].bytes.empty())
                flat.image = source;
        }
        mesh.materials.push_back(flat);
    }
    // The default material goes last, so the file's own material indices stay valid. With two
    // materials in the file it is index 2.
    mesh.materials.push_back(FlatMaterial{{1, 1, 1}, -1});

    Flattener flattener{model, mesh, int32_t(mesh.materials.size() - 1)};
    std::vector<uint8_t> visiting(model.nodes.size(), 0);
    std::vector<int> roots;
    // Scene 0 stands in when the file names no default. An index past the last scene ends up in
    // the branch for files without one.
    const int chosen = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (size_t(chosen) < model.scenes.size()) {
        roots = model.scenes[size_t(chosen)].nodes;
    } else { // no scene: every node that is no node's child
        // Starting from every node instead would add each child twice, once under its parent and
        // once without the parent's transform.
        std::vector<uint8_t> isChild(model.nodes.size(), 0);
        for (const tinygltf::Node& node : model.nodes)
            for (int child : node.children)
                if (child >= 0 && size_t(child) < isChild.size()) isChild[size_t(child)] = 1;
        for (size_t k = 0; k < model.nodes.size(); ++k)
            if (!isChild[k]) roots.push_back(int(k));
    }
    // One visiting array serves all roots, as addNode leaves it all zero again.
    for (int root : roots) flattener.addNode(root, kIdentity, visiting);
    // An attribute that no primitive had holds only fillers by now. Its arrays are emptied, which
    // is how the head's has flags learn that it is absent; this must wait until every root is
    // walked.
    if (!flattener.anyColour) freeArray(mesh.colours);
    if (!flattener.anyNormal) freeArray(mesh.normals), freeArray(mesh.hasNormal);
    if (!flattener.anyCoord) freeArray(mesh.texCoords), freeArray(mesh.hasTexCoord);
    // The flattener's flag can also be set by a primitive with a normal accessor but no positions,
    // so the entries themselves are checked: normals are kept only if at least one vertex has one.
    bool anyNormal = false;
    for (uint8_t h : mesh.hasNormal) anyNormal = anyNormal || h;
    if (!anyNormal) mesh.normals.clear(), mesh.hasNormal.clear();
    return true;
}
