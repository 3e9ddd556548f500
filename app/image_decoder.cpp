#include "app/image_decoder.h"
#include "import/import.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>
#include <fstream>

namespace {

// SDL2_image's decoder for each format the import accepts, called by name:
// its own guessing would also try formats that are no textures (SVG among
// them) and would miss TGA, which has no signature.
using Loader = SDL_Surface* (*)(SDL_RWops*);

Loader loaderFor(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return IMG_LoadPNG_RW;
    case ImageFormat::Jpeg: return IMG_LoadJPG_RW;
    case ImageFormat::Bmp: return IMG_LoadBMP_RW;
    case ImageFormat::Tga: return IMG_LoadTGA_RW;
    case ImageFormat::Gif: return IMG_LoadGIF_RW;
    case ImageFormat::Tiff: return IMG_LoadTIF_RW;
    case ImageFormat::Webp: return IMG_LoadWEBP_RW;
    case ImageFormat::Qoi: return IMG_LoadQOI_RW;
    case ImageFormat::Pnm: return IMG_LoadPNM_RW;
    case ImageFormat::Markup:
    case ImageFormat::Other: break;
    }
    return nullptr;
}

ImageHeader headerOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string first(kImageHeaderBytes, '\0');
    file.read(first.data(), std::streamsize(first.size()));
    first.resize(size_t(file.gcount()));
    return readImageHeader(first);
}

} // namespace

bool decodeWithSdlImage(const std::string& path, TextureImage& image, std::string& reason) {
    const ImageHeader header = headerOf(path);
    const Loader load = loaderFor(header.format);
    if (!load) {
        reason = "not a texture format";
        return false;
    }
    if (header.sizeKnown && (header.width < 1 || header.height < 1 || header.width > kMaxTextureTexels ||
                             header.height > kMaxTextureTexels || header.width * header.height > kMaxTextureTexels)) {
        reason = "more than 2^26 texels, or none";
        return false;
    }
    SDL_RWops* source = SDL_RWFromFile(path.c_str(), "rb");
    if (!source) {
        reason = SDL_GetError();
        return false;
    }
    SDL_Surface* loaded = load(source);
    SDL_RWclose(source);
    if (!loaded) {
        reason = IMG_GetError();
        return false;
    }
    // Refused before the copy: the atlas could not hold it anyway.
    if (int64_t{loaded->w} * loaded->h > kMaxTextureTexels || loaded->w < 1 || loaded->h < 1) {
        SDL_FreeSurface(loaded);
        reason = "more than 2^26 texels, or none";
        return false;
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(loaded);
    if (!rgb) {
        reason = SDL_GetError();
        return false;
    }
    image.width = rgb->w;
    image.height = rgb->h;
    image.pixels.resize(size_t(rgb->w) * size_t(rgb->h));
    SDL_LockSurface(rgb);
    const size_t rowBytes = size_t(rgb->w) * sizeof(Rgb);
    for (int y = 0; y < rgb->h; ++y)
        std::memcpy(image.pixels.data() + size_t(y) * size_t(rgb->w),
                    static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * size_t(rgb->pitch), rowBytes);
    SDL_UnlockSurface(rgb);
    SDL_FreeSurface(rgb);
    return true;
}
