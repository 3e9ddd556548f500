// PNG and JPEG decoded by libpng and libjpeg directly against SDL2_image
// decoding the same file: the same answer and the same pixels for every
// colour type, bit depth, palette, transparency, interlacing, subsampling
// and progression, and the same refusal of a broken file. The files are
// written here, each variant made for its case.

#include "app/image_decoder.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 13, kHeight = 7; // odd sizes, rows that do not fill their last byte

// A byte of the pattern at (x, y, channel), every value of 0–255 met.
uint8_t patternByte(int x, int y, int c) { return uint8_t((x * 37 + y * 101 + c * 59 + x * y * 13) & 255); }

struct PngVariant {
    const char* name;
    int colour, depth;
    bool interlaced = false;
    int transparent = 0; // 0 none; 1 one colour (or one palette entry) fully; 2 palette entries partly
    bool gamma = false;  // a gAMA chunk that SDL2_image does not apply
};

std::string writePng(const TempFiles& files, const PngVariant& v) {
    const std::string path = files.path(std::string(v.name) + ".png");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write " << v.name;
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, v.depth, v.colour, v.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int entries = v.colour == PNG_COLOR_TYPE_PALETTE ? 1 << v.depth : 0;
    std::vector<png_color> palette(static_cast<size_t>(entries));
    for (int k = 0; k < entries; ++k)
        palette[size_t(k)] = {patternByte(k, 1, 0), patternByte(k, 2, 1), patternByte(k, 3, 2)};
    if (entries) png_set_PLTE(png, info, palette.data(), entries);
    std::vector<png_byte> alphas;
    png_color_16 key{};
    if (v.transparent && entries) {
        for (int k = 0; k < entries; ++k) alphas.push_back(k == 1 ? 0 : v.transparent == 2 ? png_byte(k * 40) : 255);
        png_set_tRNS(png, info, alphas.data(), entries, nullptr);
    } else if (v.transparent) {
        key.gray = key.red = key.green = key.blue = 1;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (v.gamma) png_set_gAMA(png, info, 1.0);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const int bits = channels * v.depth;
    const size_t rowBytes = (size_t(kWidth) * size_t(bits) + 7) / 8;
    std::vector<std::vector<png_byte>> rows(kHeight, std::vector<png_byte>(rowBytes, 0));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint8_t b = patternByte(x, y, c);
                if (v.depth == 16) {
                    rows[size_t(y)][size_t((x * channels + c) * 2)] = b;
                    rows[size_t(y)][size_t((x * channels + c) * 2 + 1)] = uint8_t(255 - b);
                } else if (v.depth == 8) {
                    rows[size_t(y)][size_t(x * channels + c)] = b;
                } else { // one sample of 1, 2 or 4 bits, packed from the high bits
                    const int value = b >> (8 - v.depth), shift = 8 - v.depth - (x * v.depth) % 8;
                    rows[size_t(y)][size_t(x * v.depth / 8)] |= png_byte(value << shift);
                }
            }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    if (v.interlaced) png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return path;
}

struct JpegVariant {
    const char* name;
    J_COLOR_SPACE space; // of the pixels handed in: grey, RGB or CMYK
    int horizontal = 2, vertical = 2; // the first component's sampling
    bool progressive = false;
    int restart = 0;
};

std::string writeJpeg(const TempFiles& files, const JpegVariant& v) {
    const int components = v.space == JCS_GRAYSCALE ? 1 : v.space == JCS_CMYK ? 4 : 3;
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&jpeg, &bytes, &size);
    jpeg.image_width = kWidth;
    jpeg.image_height = kHeight;
    jpeg.input_components = components;
    jpeg.in_color_space = v.space;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 90, TRUE);
    if (components == 3) {
        jpeg.comp_info[0].h_samp_factor = v.horizontal;
        jpeg.comp_info[0].v_samp_factor = v.vertical;
    }
    if (v.progressive) jpeg_simple_progression(&jpeg);
    jpeg.restart_interval = JDIMENSION(v.restart);
    jpeg_start_compress(&jpeg, TRUE);
    std::vector<JSAMPLE> row(size_t(kWidth * components));
    while (jpeg.next_scanline < jpeg.image_height) {
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < components; ++c) row[size_t(x * components + c)] = patternByte(x, int(jpeg.next_scanline), c);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&jpeg, &pointer, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    const std::string path = files.write(std::string(v.name) + ".jpg", std::string(reinterpret_cast<char*>(bytes), size));
    std::free(bytes);
    return path;
}

struct Decoded {
    bool ok = false;
    TextureImage image;
    std::string reason;
};

void expectSameAsSdlImage(const std::string& path) {
    Decoded direct, sdl;
    direct.ok = decodeWithSdlImage(path, direct.image, direct.reason);
    sdl.ok = decodeEveryFormatWithSdlImage(path, sdl.image, sdl.reason);
    ASSERT_EQ(direct.ok, sdl.ok) << direct.reason << " / " << sdl.reason;
    EXPECT_EQ(direct.image.width, sdl.image.width);
    EXPECT_EQ(direct.image.height, sdl.image.height);
    EXPECT_TRUE(direct.image.pixels == sdl.image.pixels);
}

TEST(DirectDecoding, EveryPngVariantGivesSdlImagesPixels) {
    TempFiles files;
    const PngVariant variants[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey2", PNG_COLOR_TYPE_GRAY, 2, true},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2},
        {"palette4-interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette8-one-clear", PNG_COLOR_TYPE_PALETTE, 8, false, 1},
        {"palette8-translucent", PNG_COLOR_TYPE_PALETTE, 8, false, 2},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8},
        {"rgb8-key-interlaced", PNG_COLOR_TYPE_RGB, 8, true, 1},
        {"rgb8-gamma", PNG_COLOR_TYPE_RGB, 8, false, 0, true},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba16-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
    };
    for (const PngVariant& v : variants) {
        SCOPED_TRACE(v.name);
        expectSameAsSdlImage(writePng(files, v));
    }
}

// SDL2_image 2.6 reads an 8-bit grey image with a transparent grey as if
// it were another layout, and gives colours the file never had. The
// direct decoder gives the greys, as it does without the transparent one.
TEST(DirectDecoding, AGreyPngWithATransparentGreyKeepsItsGreys) {
    TempFiles files;
    const std::string path = writePng(files, {"grey8-key", PNG_COLOR_TYPE_GRAY, 8, false, 1});
    TextureImage image;
    std::string reason;
    ASSERT_TRUE(decodeWithSdlImage(path, image, reason)) << reason;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t g = patternByte(x, y, 0);
            EXPECT_EQ(image.pixels[size_t(y * kWidth + x)], (Rgb{g, g, g})) << x << ", " << y;
        }
}

TEST(DirectDecoding, EveryJpegVariantGivesSdlImagesPixels) {
    TempFiles files;
    const JpegVariant variants[] = {
        {"grey", JCS_GRAYSCALE},
        {"rgb-420", JCS_RGB},
        {"rgb-422", JCS_RGB, 2, 1},
        {"rgb-444", JCS_RGB, 1, 1},
        {"rgb-440", JCS_RGB, 1, 2},
        {"progressive", JCS_RGB, 2, 2, true},
        {"restarts", JCS_RGB, 2, 2, false, 1},
        {"cmyk", JCS_CMYK}, // left to SDL2_image
    };
    for (const JpegVariant& v : variants) {
        SCOPED_TRACE(v.name);
        expectSameAsSdlImage(writeJpeg(files, v));
    }
}

// A file cut short, or with a damaged byte where the decoder must stop,
// is refused by both; neither takes the process down.
TEST(DirectDecoding, ABrokenFileIsRefusedAsSdlImageRefusesIt) {
    TempFiles files;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string png = read(writePng(files, {"whole", PNG_COLOR_TYPE_RGB, 8}));
    const std::string jpeg = read(writeJpeg(files, {"whole", JCS_RGB}));
    std::string badCrc = png;
    badCrc[png.size() - 20] = char(badCrc[png.size() - 20] ^ 0x55); // inside the image data
    const std::string cases[] = {
        files.write("header-only.png", png.substr(0, 33)),
        files.write("half.png", png.substr(0, png.size() / 2)),
        files.write("bad-crc.png", badCrc),
        files.write("header-only.jpg", jpeg.substr(0, 20)),
        files.write("no-frame.jpg", std::string("\xff\xd8\xff\xd9", 4)),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        Decoded direct;
        direct.ok = decodeWithSdlImage(path, direct.image, direct.reason);
        Decoded sdl;
        sdl.ok = decodeEveryFormatWithSdlImage(path, sdl.image, sdl.reason);
        EXPECT_EQ(direct.ok, sdl.ok) << direct.reason << " / " << sdl.reason;
        if (!direct.ok) {
            EXPECT_FALSE(direct.reason.empty());
        }
    }
}

} // namespace
