// PNG and JPEG decoded in this process by libpng and libjpeg, as the
// decoding child decodes them: errors come back through longjmp, sizes are
// checked before anything is allocated, and the sanitizers watch every
// step of ours. Other formats are SDL2_image's and are left to the texture
// target, which runs them in the child as the import does.
#include "app/direct_decoding.h"


#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    // A PNG begins 0x89; anything else goes to the JPEG decoder.
    const bool png = data[0] == 0x89;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    TextureImage image;
    std::string reason;
    const DirectDecode result = png ? decodePngFile(file, image, reason) : decodeJpegFile(file, image, reason);
    std::fclose(file);
    if (result == DirectDecode::Decoded &&
        (image.width < 1 || image.height < 1 || int64_t{image.width} * image.height > kMaxTextureTexels ||
         image.pixels.size() != size_t(image.width) * size_t(image.height)))
        __builtin_trap(); // an image that does not hold what it says
    if (result == DirectDecode::Failed && reason.empty()) __builtin_trap();
    return 0;
}
