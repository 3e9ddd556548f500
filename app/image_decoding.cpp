#include "app/direct_decoding.h"
#include "app/sdl_image_calls.h"
#include "import/import.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// SDL2_image's decoder for each format the import accepts, called by name:
// its own guessing would also try formats that are no textures (SVG among
// them) and would miss TGA, which has no signature.
SdlImageCalls::Loader loaderFor(const SdlImageCalls& sdl, ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return sdl.png;
    case ImageFormat::Jpeg: return sdl.jpeg;
    case ImageFormat::Bmp: return sdl.bmp;
    case ImageFormat::Tga: return sdl.tga;
    case ImageFormat::Gif: return sdl.gif;
    case ImageFormat::Tiff: return sdl.tiff;
    case ImageFormat::Webp: return sdl.webp;
    case ImageFormat::Qoi: return sdl.qoi;
    case ImageFormat::Pnm: return sdl.pnm;
    case ImageFormat::Markup:
    case ImageFormat::Other: break;
    }
    return nullptr;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The header of the file open as `file` (none when it could not be opened),
// which is left at its first byte again for a decoder.
ImageHeader headerOf(std::FILE* file) {
    std::string first(kImageHeaderBytes, '\0');
    first.resize(file ? std::fread(first.data(), 1, first.size(), file) : 0);
    if (file) std::rewind(file);
    return readImageHeader(first);
}

} // namespace

bool decodeThrough(const SdlImageSource& sdlSource, const std::string& path, TextureImage& image, std::string& reason,
                   bool everyFormat) {
    // Opened once: the header and a direct decoder read the same file.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    const ImageHeader header = headerOf(file.get());
    if (header.format == ImageFormat::Markup || header.format == ImageFormat::Other) {
        reason = "not a texture format";
        return false;
    }
    if (header.sizeKnown && (header.width < 1 || header.height < 1 || header.width > kMaxTextureTexels ||
                             header.height > kMaxTextureTexels || header.width * header.height > kMaxTextureTexels)) {
        reason = "more than 2^26 texels, or none";
        return false;
    }
    if (!everyFormat && (header.format == ImageFormat::Png || header.format == ImageFormat::Jpeg)) {
        const DirectDecode direct = header.format == ImageFormat::Png ? decodePngFile(file.get(), image, reason)
                                                                      : decodeJpegFile(file.get(), image, reason);
        if (direct != DirectDecode::NotMine) return direct == DirectDecode::Decoded;
    }
    const SdlImageCalls* calls = sdlSource(reason);
    if (!calls) return false;
    const SdlImageCalls& sdl = *calls;
    const SdlImageCalls::Loader load = loaderFor(sdl, header.format);
    if (!load) {
        reason = "not a texture format";
        return false;
    }
    SDL_RWops* source = sdl.rwFromFile(path.c_str(), "rb");
    if (!source) {
        reason = sdl.getError();
        return false;
    }
    SDL_Surface* loaded = load(source);
    sdl.rwClose(source);
    if (!loaded) {
        reason = sdl.getError();
        return false;
    }
    // Refused before the copy: the atlas could not hold it anyway.
    if (int64_t{loaded->w} * loaded->h > kMaxTextureTexels || loaded->w < 1 || loaded->h < 1) {
        sdl.freeSurface(loaded);
        reason = "more than 2^26 texels, or none";
        return false;
    }
    SDL_Surface* rgb = sdl.convertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    sdl.freeSurface(loaded);
    if (!rgb) {
        reason = sdl.getError();
        return false;
    }
    image.width = rgb->w;
    image.height = rgb->h;
    image.pixels.resize(size_t(rgb->w) * size_t(rgb->h));
    sdl.lockSurface(rgb);
    const size_t rowBytes = size_t(rgb->w) * sizeof(Rgb);
    for (int y = 0; y < rgb->h; ++y)
        std::memcpy(image.pixels.data() + size_t(y) * size_t(rgb->w),
                    static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * size_t(rgb->pitch), rowBytes);
    sdl.unlockSurface(rgb);
    sdl.freeSurface(rgb);
    return true;
}
