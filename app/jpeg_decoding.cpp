#include "app/direct_decoding.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <vector>

namespace {

// All that changes after setjmp lives here, in the caller's frame, never
// in a local of the function that called setjmp.
struct JpegRead {
    std::jmp_buf back{};
    std::vector<Rgb>* pixels = nullptr;
    std::string error;
    bool notMine = false;
    int32_t width = 0, height = 0;
};

// libjpeg's error manager with the way back: its default ends the whole
// process. The manager comes first, so that libjpeg's pointer to it is a
// pointer to the hook.
struct ErrorHook {
    jpeg_error_mgr manager;
    JpegRead* read;
};

void onError(j_common_ptr jpeg) {
    JpegRead* read = reinterpret_cast<ErrorHook*>(jpeg->err)->read;
    char message[JMSG_LENGTH_MAX];
    (*jpeg->err->format_message)(jpeg, message);
    read->error = message;
    std::longjmp(read->back, 1);
}
void onMessage(j_common_ptr) {}

bool readRows(jpeg_decompress_struct& jpeg, std::FILE* file, JpegRead& read) {
    if (setjmp(read.back)) return false;
    jpeg_create_decompress(&jpeg);
    jpeg_stdio_src(&jpeg, file);
    jpeg_read_header(&jpeg, TRUE);
    if (jpeg.num_components != 1 && jpeg.num_components != 3) {
        read.notMine = true;
        return false;
    }
    if (int64_t{jpeg.image_width} * int64_t{jpeg.image_height} > kMaxTextureTexels) {
        read.error = "more than 2^26 texels, or none";
        return false;
    }
    // SDL2_image's settings: RGB out, no colour quantising; libjpeg's own
    // defaults for the transform and the upsampling.
    jpeg.out_color_space = JCS_RGB;
    jpeg.quantize_colors = FALSE;
    jpeg_start_decompress(&jpeg);
    if (jpeg.output_components != 3) {
        read.error = "an unexpected pixel layout";
        return false;
    }
    read.width = int32_t(jpeg.output_width);
    read.height = int32_t(jpeg.output_height);
    read.pixels->resize(size_t(jpeg.output_width) * size_t(jpeg.output_height));
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(read.pixels->data() + size_t(jpeg.output_scanline) * jpeg.output_width);
        jpeg_read_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_decompress(&jpeg);
    return true;
}

} // namespace

DirectDecode decodeJpegFile(std::FILE* file, TextureImage& image, std::string& reason) {
    JpegRead read;
    std::vector<Rgb> pixels;
    read.pixels = &pixels;
    ErrorHook hook{};
    hook.read = &read;
    jpeg_decompress_struct jpeg{};
    jpeg.err = jpeg_std_error(&hook.manager);
    hook.manager.error_exit = onError;
    hook.manager.output_message = onMessage;
    const bool ok = readRows(jpeg, file, read);
    jpeg_destroy_decompress(&jpeg);
    if (read.notMine) return DirectDecode::NotMine;
    if (!ok) {
        reason = read.error;
        return DirectDecode::Failed;
    }
    image.width = read.width;
    image.height = read.height;
    image.pixels = std::move(pixels);
    return DirectDecode::Decoded;
}
