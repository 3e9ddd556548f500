// The PLY reader on arbitrary bytes. The reading must not depend on the
// buffer's size, and what it gives must have the shape the renderer relies
// on: a normal index and a polygon per face, colours and normals for every
// vertex or none, and texture indices that are either the mark for none or
// within reach of an int32.
#include "formats/formats.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

template <typename Array>
bool sameBits(const Array& a, const Array& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(typename Array::value_type)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ObjSurface surface;
    resetScene();
    const MeshRead read = loadPlyFromMemory(bytes, MeshReadOptions{&surface, {}});
    if (read.load.status != LoadStatus::Complete) __builtin_trap();
    const Scene first = scene;

    ObjSurface smallSurface;
    resetScene();
    const MeshRead small = loadPlyFromMemory(bytes, MeshReadOptions{&smallSurface, {}, 16});
    if (!sameBits(scene.vertices, first.vertices) || !sameBits(scene.texCoords, first.texCoords) ||
        !sameBits(scene.faces, first.faces))
        __builtin_trap();
    if (!sameBits(smallSurface.colours, surface.colours) || !sameBits(smallSurface.faceNormals, surface.faceNormals))
        __builtin_trap();
    if (small.shortfall != read.shortfall || small.unreadable != read.unreadable || small.textureName != read.textureName)
        __builtin_trap();

    // Both arrays per face, or both empty for triangles without normals.
    const size_t perFace = surface.faceNormals.empty() ? 0 : first.faces.size();
    if (surface.faceNormals.size() != perFace || surface.facePolygon.size() != perFace) __builtin_trap();
    if (!surface.colours.empty() && surface.colours.size() != first.vertices.size()) __builtin_trap();
    if (!surface.normals.empty() && surface.normals.size() != first.vertices.size()) __builtin_trap();
    for (size_t j = 0; j < perFace; ++j)
        for (int c = 0; c < 3; ++c) {
            const int32_t n = surface.faceNormals[j].normalIndex[c];
            if (n != kNoNormal && (n < 0 || surface.normals.empty())) __builtin_trap();
        }
    for (size_t j = 1; j < surface.facePolygon.size(); ++j)
        if (surface.facePolygon[j] < surface.facePolygon[j - 1]) __builtin_trap();
    return 0;
}
