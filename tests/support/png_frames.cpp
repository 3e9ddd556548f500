/*
 * Reads and writes PNG files through libpng's simplified API, where the begin call reads the
 * header and the finish call converts the pixels to the format set in between.
 */
#include "tests/support/png_frames.h"

#include <png.h>

std::string readPngPixels(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    // The size follows from the format, so that is set first: 2 × 2 pixels take 12 bytes as RGB,
    // 16 as RGBA.
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

RgbaImage readPngRgba(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    RgbaImage result;
    result.rgba.assign(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) return {};
    // Set after the pixels are in, so a failed read keeps width 0.
    result.width = int(image.width);
    result.height = int(image.height);
    return result;
}

void writePngFrame(const std::string& path, const std::string& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 256;
    image.height = 256;
    image.format = PNG_FORMAT_RGB;
    // The caller must supply 256 × 768 = 196608 bytes.
    png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 256 * 3, nullptr);
}
