#include "import/import.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t bigEndian16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t bigEndian32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t littleEndian16(const unsigned char* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t littleEndian24(const unsigned char* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
int32_t littleEndianInt32(const unsigned char* p) {
    return int32_t(uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

struct Bytes {
    const unsigned char* data;
    size_t size;
    bool startsWith(std::string_view magic, size_t offset = 0) const {
        return has(offset, magic.size()) && std::memcmp(data + offset, magic.data(), magic.size()) == 0;
    }
    bool has(size_t offset, size_t length) const { return offset <= size && length <= size - offset; }
};

ImageHeader sized(ImageFormat format, int64_t width, int64_t height) { return ImageHeader{format, true, width, height}; }
ImageHeader unsized(ImageFormat format) { return ImageHeader{format, false, 0, 0}; }

ImageHeader pngHeader(Bytes in) {
    // The signature, then IHDR's length and name, then its width and height.
    if (!in.has(16, 8) || !in.startsWith("IHDR", 12)) return unsized(ImageFormat::Png);
    return sized(ImageFormat::Png, bigEndian32(in.data + 16), bigEndian32(in.data + 20));
}

// Segments up to the first start of frame, each skipped by its length; the
// scan ends where the bytes read end, so a file of segments costs nothing more.
ImageHeader jpegHeader(Bytes in) {
    size_t at = 2;
    while (in.has(at, 2)) {
        if (in.data[at] != 0xFF) return unsized(ImageFormat::Jpeg);
        const unsigned marker = in.data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return unsized(ImageFormat::Jpeg); // image data before any frame
        if (!in.has(at + 2, 2)) break;
        const size_t length = bigEndian16(in.data + at + 2);
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (!in.has(at + 5, 4)) break;
            const uint32_t height = bigEndian16(in.data + at + 5), width = bigEndian16(in.data + at + 7);
            if (height == 0) break; // given later by a DNL segment, after the data
            return sized(ImageFormat::Jpeg, width, height);
        }
        if (length < 2) return unsized(ImageFormat::Jpeg);
        at += 2 + length;
    }
    return unsized(ImageFormat::Jpeg);
}

ImageHeader bmpHeader(Bytes in) {
    if (!in.has(14, 4)) return unsized(ImageFormat::Bmp);
    const int32_t infoSize = littleEndianInt32(in.data + 14);
    if (infoSize == 12 && in.has(18, 4)) // the oldest header: 16-bit sizes
        return sized(ImageFormat::Bmp, littleEndian16(in.data + 18), littleEndian16(in.data + 20));
    if (!in.has(18, 8)) return unsized(ImageFormat::Bmp);
    const int64_t width = littleEndianInt32(in.data + 18), height = littleEndianInt32(in.data + 22);
    return sized(ImageFormat::Bmp, width < 0 ? -width : width, height < 0 ? -height : height); // negative: rows top first
}

// The decoder sizes its picture by each frame's own descriptor, which may be
// larger than the screen the file declares, so the first frame counts too.
ImageHeader gifHeader(Bytes in) {
    if (!in.has(6, 7)) return unsized(ImageFormat::Gif);
    int64_t width = littleEndian16(in.data + 6), height = littleEndian16(in.data + 8);
    size_t at = 13;
    if (in.data[10] & 0x80) at += size_t(3) << ((in.data[10] & 7) + 1); // global colour table
    while (in.has(at, 1)) {
        const unsigned char block = in.data[at];
        if (block == 0x2C) { // image descriptor
            if (!in.has(at + 1, 8)) break;
            width = std::max<int64_t>(width, littleEndian16(in.data + at + 1) + int64_t{littleEndian16(in.data + at + 5)});
            height = std::max<int64_t>(height, littleEndian16(in.data + at + 3) + int64_t{littleEndian16(in.data + at + 7)});
            return sized(ImageFormat::Gif, width, height);
        }
        if (block != 0x21 || !in.has(at, 2)) break; // an extension, or the end
        at += 2;
        while (in.has(at, 1) && in.data[at] != 0) at += 1 + size_t(in.data[at]); // its sub-blocks
        ++at;
    }
    return unsized(ImageFormat::Gif);
}

constexpr int64_t kNoImageIsThisLarge = int64_t{1} << 40; // digits past it stop counting, before they could overflow

// Width and height in ASCII after "P1" to "P6", with comments and white
// space between them.
ImageHeader pnmHeader(Bytes in) {
    size_t at = 2;
    int64_t numbers[2] = {0, 0};
    for (int64_t& number : numbers) {
        for (;;) {
            while (in.has(at, 1) && std::strchr(" \t\r\n\v\f", in.data[at]) && in.data[at] != 0) ++at;
            if (!in.has(at, 1) || in.data[at] != '#') break;
            while (in.has(at, 1) && in.data[at] != '\n') ++at;
        }
        if (!in.has(at, 1) || in.data[at] < '0' || in.data[at] > '9') return unsized(ImageFormat::Pnm);
        while (in.has(at, 1) && in.data[at] >= '0' && in.data[at] <= '9') {
            number = number * 10 + (in.data[at++] - '0');
            if (number > kNoImageIsThisLarge) return sized(ImageFormat::Pnm, kNoImageIsThisLarge, kNoImageIsThisLarge);
        }
    }
    return sized(ImageFormat::Pnm, numbers[0], numbers[1]);
}

ImageHeader webpHeader(Bytes in) {
    if (in.startsWith("VP8X", 12) && in.has(24, 6))
        return sized(ImageFormat::Webp, int64_t{littleEndian24(in.data + 24)} + 1, int64_t{littleEndian24(in.data + 27)} + 1);
    if (in.startsWith("VP8L", 12) && in.has(21, 4)) {
        const uint32_t bits = uint32_t(littleEndianInt32(in.data + 21));
        return sized(ImageFormat::Webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (in.startsWith("VP8 ", 12) && in.has(26, 4))
        return sized(ImageFormat::Webp, littleEndian16(in.data + 26) & 0x3FFF, littleEndian16(in.data + 28) & 0x3FFF);
    return unsized(ImageFormat::Webp);
}

// TGA has no signature: a header whose fields all hold values the format
// defines is taken for one.
bool looksLikeTga(Bytes in) {
    if (!in.has(0, 18)) return false;
    const unsigned colourMapType = in.data[1], imageType = in.data[2], depth = in.data[16];
    const bool knownType = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 ||
                           imageType == 11;
    const bool mapped = imageType == 1 || imageType == 9;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return colourMapType <= 1 && knownType && (!mapped || colourMapType == 1) && knownDepth &&
           (in.data[17] & 0xC0) == 0;
}

// Text that opens like markup: SVG, and XML in general, which would name it.
bool looksLikeMarkup(Bytes in) {
    size_t at = in.startsWith("\xEF\xBB\xBF") ? 3 : 0; // a UTF-8 byte-order mark
    while (in.has(at, 1) && std::strchr(" \t\r\n", in.data[at]) && in.data[at] != 0) ++at;
    return in.has(at, 1) && in.data[at] == '<';
}

} // namespace

ImageHeader readImageHeader(std::string_view firstBytes) {
    const Bytes in{reinterpret_cast<const unsigned char*>(firstBytes.data()), firstBytes.size()};
    if (in.startsWith("\x89PNG\r\n\x1A\n")) return pngHeader(in);
    if (in.startsWith("\xFF\xD8\xFF")) return jpegHeader(in);
    if (in.startsWith("BM")) return bmpHeader(in);
    if (in.startsWith("GIF87a") || in.startsWith("GIF89a")) return gifHeader(in);
    if (in.startsWith("qoif") && in.has(4, 8))
        return sized(ImageFormat::Qoi, bigEndian32(in.data + 4), bigEndian32(in.data + 8));
    if (in.size >= 3 && in.data[0] == 'P' && in.data[1] >= '1' && in.data[1] <= '6' &&
        std::strchr(" \t\r\n#", in.data[2]) && in.data[2] != 0)
        return pnmHeader(in);
    if (in.startsWith(std::string_view("II*\0", 4)) || in.startsWith(std::string_view("MM\0*", 4))) return unsized(ImageFormat::Tiff); // sizes lie in a directory anywhere in the file
    if (in.startsWith("RIFF") && in.startsWith("WEBP", 8)) return webpHeader(in);
    if (looksLikeMarkup(in)) return unsized(ImageFormat::Markup);
    if (looksLikeTga(in)) return sized(ImageFormat::Tga, littleEndian16(in.data + 12), littleEndian16(in.data + 14));
    return unsized(ImageFormat::Other);
}

const char* imageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Tga: return "TGA";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Qoi: return "QOI";
    case ImageFormat::Pnm: return "PNM";
    case ImageFormat::Markup: return "SVG or other markup";
    case ImageFormat::Other: break;
    }
    return "unknown";
}
