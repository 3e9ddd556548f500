// The OBJ reader on arbitrary bytes. Besides surviving any input, it must
// store exactly what the plain getline-and-istringstream reader stores, bit
// for bit: every position, texture coordinate and face index. The bytes go
// in from memory, from a file and through a pipe, and with a buffer so short
// that most lines are read byte by byte; every way must agree. Reading a
// surface as well must leave the mesh as it is, and the short buffer must
// read the same surface as the usual one.
#include "fuzz/real_sources.h"
#include "scene/scene.h"
#include "tests/support/stream_obj_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>

namespace {

template <typename Array>
bool sameBits(const Array& a, const Array& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(typename Array::value_type)) == 0);
}

} // namespace

namespace {

void expectScene(const Scene& expected) {
    if (!sameBits(scene.vertices, expected.vertices)) __builtin_trap();
    if (!sameBits(scene.texCoords, expected.texCoords)) __builtin_trap();
    if (!sameBits(scene.faces, expected.faces)) __builtin_trap();
}

void expectSurface(const ObjSurface& got, const ObjSurface& expected) {
    if (!sameBits(got.normals, expected.normals)) __builtin_trap();
    if (!sameBits(got.colours, expected.colours)) __builtin_trap();
    if (!sameBits(got.faceNormals, expected.faceNormals)) __builtin_trap();
    if (!sameBits(got.facePolygon, expected.facePolygon)) __builtin_trap();
}

// One per face, and colours for every vertex or none.
void expectSurfaceShape(const ObjSurface& surface) {
    if (surface.faceNormals.size() != scene.faces.size()) __builtin_trap();
    if (surface.facePolygon.size() != scene.faces.size()) __builtin_trap();
    if (!surface.colours.empty() && surface.colours.size() != scene.vertices.size()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Scene expected;
    std::istringstream file{std::string(bytes)};
    loadObjWithStreams(file, expected);

    resetScene();
    loadObjFromMemory(bytes);
    expectScene(expected);

    ObjOptions shortBuffer;
    shortBuffer.blockSize = 24;
    resetScene();
    loadObjFromMemory(bytes, shortBuffer);
    expectScene(expected);

    ObjSurface surface;
    resetScene();
    loadObjFromMemory(bytes, ObjOptions{.surface = &surface, .check = {}});
    expectScene(expected);
    expectSurfaceShape(surface);

    ObjSurface shortBufferSurface;
    resetScene();
    loadObjFromMemory(bytes, ObjOptions{.surface = &shortBufferSurface, .check = {}, .blockSize = 24});
    expectScene(expected);
    expectSurface(shortBufferSurface, surface);

    resetScene();
    if (loadObj(writeScratchFile(bytes)).status != LoadStatus::Complete) __builtin_trap();
    expectScene(expected);

    resetScene();
    loadThroughPipe(bytes, [&](const std::string& path) {
        if (loadObj(path, shortBuffer).status != LoadStatus::Complete) __builtin_trap();
    });
    expectScene(expected);
    return 0;
}
