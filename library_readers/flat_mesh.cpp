#include "library_readers/flat_mesh.h"

#include <functional>

namespace {

using Write = std::function<bool(const void*, size_t)>;

template <typename T>
bool put(const Write& write, const T* data, size_t count) {
    return count == 0 || write(data, count * sizeof(T));
}

} // namespace

bool packFlatMesh(const FlatMesh& mesh, const Write& write) {
    FlatCounts counts;
    counts.vertices = mesh.positions.size();
    counts.faces = mesh.faces.size();
    counts.materials = mesh.materials.size();
    counts.images = mesh.images.size();
    counts.hasNormals = !mesh.normals.empty();
    counts.hasColours = !mesh.colours.empty();
    counts.hasTexCoords = !mesh.texCoords.empty();
    counts.ignored = mesh.ignored;
    bool ok = true;
    ok = ok && put(write, &counts, 1);
    ok = ok && put(write, mesh.positions.data(), mesh.positions.size());
    if (counts.hasTexCoords) {
        ok = ok && put(write, mesh.texCoords.data(), mesh.texCoords.size());
        ok = ok && put(write, mesh.hasTexCoord.data(), mesh.hasTexCoord.size());
    }
    if (counts.hasNormals) {
        ok = ok && put(write, mesh.normals.data(), mesh.normals.size());
        ok = ok && put(write, mesh.hasNormal.data(), mesh.hasNormal.size());
    }
    if (counts.hasColours) ok = ok && put(write, mesh.colours.data(), mesh.colours.size());
    ok = ok && put(write, mesh.faces.data(), mesh.faces.size());
    ok = ok && put(write, mesh.faceMaterial.data(), mesh.faceMaterial.size());
    ok = ok && put(write, mesh.materials.data(), mesh.materials.size());
    for (const LibraryImage& image : mesh.images) {
        const FlatImage sizes{image.name.size(), image.bytes.size()};
        ok = ok && put(write, &sizes, 1);
        ok = ok && put(write, image.name.data(), image.name.size());
        ok = ok && put(write, image.bytes.data(), image.bytes.size());
    }
    return ok;
}
