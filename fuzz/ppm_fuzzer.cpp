// The PPM reader on arbitrary bytes. Besides surviving any input, it must
// leave the texture the plain stream reader leaves: the same size and the
// same texels, with at least one texel to draw with; from memory, from a
// file and through a pipe alike.
#include "fuzz/real_sources.h"
#include "scene/scene.h"
#include "tests/support/stream_ppm_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    resetScene();
    scene.texture = TextureImage{}; // a failed header read keeps the old size: start each input from none
    loadPpmFromMemory(bytes);
    const TextureImage& texture = scene.texture;
    if (texture.width <= 0 || texture.height <= 0) __builtin_trap();
    if (texture.pixels.size() != size_t(texture.width) * size_t(texture.height)) __builtin_trap();

    TextureImage expected;
    std::istringstream file{std::string(bytes)};
    loadPpmWithStreams(file, expected);
    if (texture.width != expected.width || texture.height != expected.height) __builtin_trap();
    // memcmp, not ==: a texture may hold 2^26 texels, and an element-wise
    // comparison under coverage instrumentation takes seconds.
    if (std::memcmp(texture.pixels.data(), expected.pixels.data(), texture.pixels.size() * sizeof(Rgb)) != 0)
        __builtin_trap();

    const auto sameAsMemory = [&](const TextureImage& other) {
        if (other.width != expected.width || other.height != expected.height) __builtin_trap();
        if (std::memcmp(other.pixels.data(), expected.pixels.data(), expected.pixels.size() * sizeof(Rgb)) != 0)
            __builtin_trap();
    };
    TextureImage fromFile;
    if (readPpm(writeScratchFile(bytes), fromFile).status != LoadStatus::Complete) __builtin_trap();
    sameAsMemory(fromFile);
    TextureImage fromPipe;
    loadThroughPipe(bytes, [&](const std::string& path) {
        if (readPpm(path, fromPipe).status != LoadStatus::Complete) __builtin_trap();
    });
    sameAsMemory(fromPipe);
    return 0;
}
