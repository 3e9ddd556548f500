// The PPM reader on arbitrary bytes: it must always leave a texture whose
// pixel array matches its size, with at least one texel to draw with.
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetScene();
    loadPpmFromMemory(std::string_view(reinterpret_cast<const char*>(data), size));
    const TextureImage& texture = scene.texture;
    if (texture.width <= 0 || texture.height <= 0) __builtin_trap();
    if (texture.pixels.size() != size_t(texture.width) * size_t(texture.height)) __builtin_trap();
    return 0;
}
