#include "import/import.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// The format is told by the first bytes, not the name: a JPEG saved as
// ".ppm" is still decoded, and a binary PPM keeps the viewer's own rules.
bool startsAsBinaryPpm(const std::string& path, int& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = errno;
        return false;
    }
    char magic[2] = {};
    file.read(magic, 2);
    return file.gcount() == 2 && magic[0] == 'P' && magic[1] == '6';
}

TextureRead failed(std::string reason) { return TextureRead{false, false, std::move(reason)}; }

} // namespace

TextureRead readTexture(const std::string& path, const ImageDecoder& decode, TextureImage& image,
                        const LoadCheck& check) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored) && !std::filesystem::is_regular_file(path, ignored))
        return failed("not a regular file"); // a FIFO or a device could keep the read waiting for ever
    int error = 0;
    if (startsAsBinaryPpm(path, error)) {
        LoadResult result = readPpm(path, image, check);
        switch (result.status) {
        case LoadStatus::Complete: break;
        case LoadStatus::CannotOpen:
        case LoadStatus::ReadError: return failed(std::strerror(result.error));
        case LoadStatus::OutOfMemory: return failed("out of memory");
        case LoadStatus::Cancelled: return TextureRead{false, true, "cancelled"};
        }
    } else if (error != 0) {
        return failed(std::strerror(error));
    } else if (!decode) {
        return failed("not a binary PPM file");
    } else {
        std::string reason;
        if (!decode(path, image, reason)) return failed(reason.empty() ? "cannot decode it" : reason);
    }
    if (image.width < 1 || image.height < 1 || int64_t{image.width} * image.height > kMaxTextureTexels ||
        image.pixels.size() < size_t(image.width) * size_t(image.height))
        return failed("more than 2^26 texels, or none");
    return TextureRead{true, false, {}};
}
