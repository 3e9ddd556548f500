// The STL reader on arbitrary bytes, and on the same bytes with the count
// at byte 80 set to what the size holds, so the binary path is reached as
// often as the ASCII one. The reading must not depend on the buffer's size,
// every face must name positions that exist (they are made as corners
// arrive), and no two positions may be equal, −0 and 0 included.
#include "formats/formats.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace {

template <typename Array>
bool sameBits(const Array& a, const Array& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(typename Array::value_type)) == 0);
}

uint32_t keyBits(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

void check(std::string_view bytes) {
    resetScene();
    const MeshRead read = loadStlFromMemory(bytes);
    if (read.load.status != LoadStatus::Complete) __builtin_trap();
    const Scene first = scene;

    resetScene();
    const MeshRead small = loadStlFromMemory(bytes, MeshReadOptions{nullptr, {}, 16});
    if (!sameBits(scene.vertices, first.vertices) || !sameBits(scene.faces, first.faces)) __builtin_trap();
    if (small.shortfall != read.shortfall || small.unreadable != read.unreadable) __builtin_trap();

    for (const Face& f : first.faces)
        for (int c = 0; c < 3; ++c)
            if (f.vertexIndex[c] < 0 || size_t(f.vertexIndex[c]) >= first.vertices.size() || f.texIndex[c] != kNoTexCoord)
                __builtin_trap();
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
    for (const Vertex& v : first.vertices)
        if (!seen.emplace(keyBits(v.x), keyBits(v.y), keyBits(v.z)).second) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    if (size >= 84) {
        std::string binary(bytes);
        const uint32_t count = uint32_t((size - 84) / 50);
        binary.resize(84 + size_t(count) * 50);
        std::memcpy(binary.data() + 80, &count, 4);
        check(binary);
    }
    return 0;
}
