// The OBJ reader on arbitrary bytes. Besides surviving any input, it must
// store exactly what the plain getline-and-istringstream reader stores, bit
// for bit: every position, texture coordinate and face index.
#include "scene/scene.h"
#include "tests/support/stream_obj_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>

namespace {

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    resetScene();
    loadObjFromMemory(bytes);

    Scene expected;
    std::istringstream file{std::string(bytes)};
    loadObjWithStreams(file, expected);
    if (!sameBits(scene.vertices, expected.vertices)) __builtin_trap();
    if (!sameBits(scene.texCoords, expected.texCoords)) __builtin_trap();
    if (!sameBits(scene.faces, expected.faces)) __builtin_trap();
    return 0;
}
