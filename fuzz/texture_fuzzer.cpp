// Textures on arbitrary bytes, under every name a material file could give
// them, read as an import reads them: the format told by the first bytes,
// the size from the header where it has one, and the decoding done by
// SDL2_image in the one child process the import keeps. Whatever the child
// meets (a crash, a limit, a time-out), this process must go on with a
// clear outcome, and an image it accepts must hold what it says.
#include "app/image_decoder.h"
#include "import/import.h"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kExtensions[] = {".png", ".jpg", ".bmp", ".tga", ".gif", ".tif",
                                       ".webp", ".qoi", ".ppm", ".pcx", ".svg", ""};
constexpr uint64_t kMostBytes = uint64_t{64} << 20; // an import's budget, kept small for the fuzzer

TextureDecoding* decoding() {
    static TextureDecodingPtr child = [] {
        TextureLimits limits;
        limits.memoryBytes = kMostBytes;
        limits.decodeTime = std::chrono::milliseconds(5000);
        return startTextureDecoding(decodeWithSdlImage, limits);
    }();
    return child.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    const std::string path = "/tmp/softview-fuzz-texture-" + std::to_string(getpid()) +
                             kExtensions[data[0] % std::size(kExtensions)];
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, file);
        std::fclose(file);
    }
    TextureImage image;
    const TextureRead read = readTextureIsolated(path, decoding(), kMostBytes, image, {});
    if (read.ok) {
        const int64_t texels = int64_t(image.width) * image.height;
        if (image.width < 1 || image.height < 1 || texels > kMaxTextureTexels ||
            image.pixels.size() != size_t(texels) || uint64_t(texels) * 3 > kMostBytes)
            __builtin_trap();
    } else if (read.reason.empty()) {
        __builtin_trap(); // every refusal says why
    }
    return 0;
}
