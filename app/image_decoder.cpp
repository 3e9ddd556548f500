#include "app/image_decoder.h"
#include "import/import.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

bool decodeWithSdlImage(const std::string& path, TextureImage& image, std::string& reason) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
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
