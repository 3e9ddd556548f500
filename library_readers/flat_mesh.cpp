/*
 * Lays a finished mesh out as one unbroken run of bytes: the header of counts, the per-vertex
 * arrays, the faces, the materials, then the images. The caller provides the memory, so
 * packedBytes has to size it before packFlatMesh fills it. Both functions leave out normals and
 * colours when those arrays are empty, and a section added to one must be added to the other.
 */
#include "library_readers/flat_mesh.h"

#include <cstring>

namespace {

template <typename T>
void put(char*& out, const T* data, size_t count) {
    // An empty vector may hand over a null pointer, which memcpy does not allow even for zero
    // bytes.
    if (count > 0) std::memcpy(out, data, count * sizeof(T));
    out += count * sizeof(T);
}

} // namespace

uint64_t packedBytes(const FlatMesh& mesh) {
    const uint64_t n = mesh.positions.size();
    // The lone 1 is the vertex's hasTexCoord byte; the one added with normals is hasNormal.
    uint64_t bytes = sizeof(FlatCounts) + n * (sizeof(Vertex) + sizeof(TexCoord) + 1) +
                     mesh.faces.size() * (sizeof(mesh.faces[0]) + sizeof(int32_t)) +
                     mesh.materials.size() * sizeof(FlatMaterial);
    if (!mesh.normals.empty()) bytes += n * (sizeof(Vertex) + 1);
    if (!mesh.colours.empty()) bytes += n * sizeof(VertexColour);
    for (const LibraryImage& image : mesh.images) bytes += sizeof(FlatImage) + image.name.size() + image.bytes.size();
    return bytes;
}

void packFlatMesh(const FlatMesh& mesh, char* out) {
    FlatCounts counts;
    counts.vertices = mesh.positions.size();
    counts.faces = mesh.faces.size();
    counts.materials = mesh.materials.size();
    counts.images = mesh.images.size();
    counts.hasNormals = !mesh.normals.empty();
    counts.hasColours = !mesh.colours.empty();
    counts.ignored = mesh.ignored;
    put(out, &counts, 1);
    put(out, mesh.positions.data(), mesh.positions.size());
    put(out, mesh.texCoords.data(), mesh.texCoords.size());
    put(out, mesh.hasTexCoord.data(), mesh.hasTexCoord.size());
    if (counts.hasNormals) {
        put(out, mesh.normals.data(), mesh.normals.size());
        put(out, mesh.hasNormal.data(), mesh.hasNormal.size());
    }
    if (counts.hasColours) put(out, mesh.colours.data(), mesh.colours.size());
    put(out, mesh.faces.data(), mesh.faces.size());
    put(out, mesh.faceMaterial.data(), mesh.faceMaterial.size());
    put(out, mesh.materials.data(), mesh.materials.size());
    for (const LibraryImage& image : mesh.images) {
        // The sizes go ahead of the bytes, since names and data vary in length.
        const FlatImage sizes{image.name.size(), image.bytes.size()};
        put(out, &sizes, 1);
        put(out, image.name.data(), image.name.size());
        put(out, image.bytes.data(), image.bytes.size());
    }
}
