// The OBJ reader on arbitrary bytes. Besides surviving any input, it must
// store exactly what the plain getline-and-istringstream reader stores, bit
// for bit: every position, texture coordinate and face index. The bytes go
// in from memory, from a file and through a pipe, and with a buffer so short
// that most lines are read byte by byte; every way must agree. Reading a
// surface as well must leave the mesh as it is, and the short buffer must
// read the same surface as the usual one. A file split into ranges read by
// several threads must give what one pass gives, materials and surface
// included, with indices that count back.
#include "fuzz/real_sources.h"
#include "scene/scene.h"
#include "tests/support/stream_obj_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

namespace {

template <typename Array>
bool sameBits(const Array& a, const Array& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(typename Array::value_type)) == 0);
}

struct Everything {
    LoadResult result;
    Scene mesh;
    ObjMaterialUse materials;
    ObjSurface surface;
};

// A load of the scratch file as the model opener asks for it, on `threads`
// threads, with every file split into ranges.
Everything loadEverything(const std::string& path, unsigned threads, size_t blockSize, bool markMissingTexCoords) {
    Everything out;
    ObjOptions options;
    options.relativeIndices = true;
    options.markMissingTexCoords = markMissingTexCoords;
    options.materials = &out.materials;
    options.surface = &out.surface;
    options.threads = threads;
    options.rangesFromBytes = 1;
    options.blockSize = blockSize;
    resetScene();
    out.result = loadObj(path, options);
    out.mesh.vertices = scene.vertices;
    out.mesh.texCoords = scene.texCoords;
    out.mesh.faces = scene.faces;
    return out;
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

    const std::string path = writeScratchFile(bytes);
    resetScene();
    if (loadObj(path).status != LoadStatus::Complete) __builtin_trap();
    expectScene(expected);

    // In ranges: the plain mesh in eight, then everything, one pass against
    // two and three ranges, the short buffer making long lines of most.
    ObjOptions ranges;
    ranges.threads = 8;
    ranges.rangesFromBytes = 1;
    resetScene();
    if (loadObj(path, ranges).status != LoadStatus::Complete) __builtin_trap();
    expectScene(expected);
    // Each way of storing a corner without a texture index, once.
    for (auto [blockSize, markMissing] : {std::pair{kObjReadBlockBytes, false}, std::pair{size_t{24}, true}}) {
        const Everything single = loadEverything(path, 1, blockSize, markMissing);
        for (unsigned threads : {2u, 3u}) {
            const Everything split = loadEverything(path, threads, blockSize, markMissing);
            if (split.result.status != single.result.status) __builtin_trap();
            if (!sameBits(split.mesh.vertices, single.mesh.vertices) ||
                !sameBits(split.mesh.texCoords, single.mesh.texCoords) || !sameBits(split.mesh.faces, single.mesh.faces))
                __builtin_trap();
            if (split.materials.libraries != single.materials.libraries ||
                split.materials.names != single.materials.names ||
                split.materials.faceMaterial != single.materials.faceMaterial)
                __builtin_trap();
            expectSurface(split.surface, single.surface);
        }
    }

    resetScene();
    loadThroughPipe(bytes, [&](const std::string& pipePath) {
        if (loadObj(pipePath, shortBuffer).status != LoadStatus::Complete) __builtin_trap();
    });
    expectScene(expected);
    return 0;
}
