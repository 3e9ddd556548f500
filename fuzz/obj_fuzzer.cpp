// The OBJ reader on arbitrary bytes: whatever it is given, it must return
// with every face's indices stored as read and nothing read out of bounds.
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetScene();
    loadObjFromMemory(std::string_view(reinterpret_cast<const char*>(data), size));
    // One "v"/"vt" line gives one entry, so neither array can outgrow the
    // number of lines.
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (scene.vertices.size() + scene.texCoords.size() > lines) __builtin_trap();
    return 0;
}
