/*
 * Writes a finished mesh out as raw bytes through the caller's function. The head carries the
 * counts, then the address and byte size of each bulk array, then the materials and images; the
 * arrays themselves go out in a separate call. Both calls take the arrays in the order of
 * eachFlatArray, so slot k of the places describes the k-th array sent.
 */
#include "library_readers/flat_mesh.h"

#include <functional>

namespace {

using Write = std::function<bool(const void*, size_t)>;

template <typename T>
bool put(const Write& write, const T* data, size_t count) {
    // An empty array counts as written, and write is not called for it.
    return count == 0 || write(data, count * sizeof(T));
}

} // namespace

bool packFlatHead(const FlatMesh& mesh, const Write& write) {
    FlatCounts counts;
    counts.vertices = mesh.positions.size();
    counts.faces = mesh.faces.size();
    counts.materials = mesh.materials.size();
    counts.images = mesh.images.size();
    counts.hasNormals = !mesh.normals.empty();
    counts.hasColours = !mesh.colours.empty();
    counts.hasTexCoords = !mesh.texCoords.empty();
    counts.ignored = mesh.ignored;
    FlatPlaces places;
    size_t k = 0;
    eachFlatArray(mesh, [&](const auto& array) {
        places.address[k] = uint64_t(reinterpret_cast<uintptr_t>(array.data()));
        places.bytes[k] = uint64_t(array.size()) * sizeof(array[0]);
        ++k;
        // A false here would end the walk early and leave the later slots at zero.
        return true;
    });
    bool ok = put(write, &counts, 1) && put(write, &places, 1);
    ok = ok && put(write, mesh.materials.data(), mesh.materials.size());
    for (const LibraryImage& image : mesh.images) {
        const FlatImage sizes{image.name.size(), image.bytes.size()};
        ok = ok && put(write, &sizes, 1);
        ok = ok && put(write, image.name.data(), image.name.size());
        ok = ok && put(write, image.bytes.data(), image.bytes.size());
    }
    return ok;
}

bool packFlatArrays(const FlatMesh& mesh, const Write& write) {
    return eachFlatArray(mesh, [&](const auto& array) { return put(write, array.data(), array.size()); });
}
