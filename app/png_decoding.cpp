#include "app/direct_decoding.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// Ancillary chunks (text, profiles) a hostile file may inflate: none is
// kept, and none may ask for more than this.
constexpr png_alloc_size_t kMostChunkBytes = png_alloc_size_t{8} << 20;

// What the error handler hands back across its longjmp. Everything that
// changes after setjmp lives here, in the caller's frame, never in a local
// of the function that called setjmp.
struct PngRead {
    std::vector<Rgb>* pixels = nullptr;
    std::vector<png_bytep> rows;
    std::string error;
    int32_t width = 0, height = 0;
};

void onError(png_structp png, png_const_charp message) {
    static_cast<PngRead*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// libpng's calls, from setjmp to the last row; false when it failed.
bool readRows(png_structp png, png_infop info, std::FILE* file, PngRead& read) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_user_limits(png, png_uint_32(kMaxTextureTexels), png_uint_32(kMaxTextureTexels));
    png_set_chunk_malloc_max(png, kMostChunkBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    if (int64_t{width} * int64_t{height} > kMaxTextureTexels) {
        read.error = "more than 2^26 texels, or none";
        return false;
    }
    // As SDL2_image reads it: 16-bit channels cut to their high byte, small
    // grey levels scaled to 0–255, no gamma applied; then to RGB, where a
    // palette gives its colours and alpha (or a transparent colour) is
    // dropped, as converting its surface to RGB24 does.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 3) {
        read.error = "an unexpected pixel layout";
        return false;
    }
    read.width = int32_t(width);
    read.height = int32_t(height);
    read.pixels->resize(size_t(width) * size_t(height));
    read.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        read.rows[y] = reinterpret_cast<png_bytep>(read.pixels->data() + size_t(y) * size_t(width));
    png_read_image(png, read.rows.data());
    png_read_end(png, nullptr);
    return true;
}

} // namespace

DirectDecode decodePngFile(std::FILE* file, TextureImage& image, std::string& reason) {
    PngRead read;
    std::vector<Rgb> pixels;
    read.pixels = &pixels;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && readRows(png, info, file, read);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok) {
        reason = read.error.empty() ? "libpng could not start" : read.error;
        return DirectDecode::Failed;
    }
    image.width = read.width;
    image.height = read.height;
    image.pixels = std::move(pixels);
    return DirectDecode::Decoded;
}
