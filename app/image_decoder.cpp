/*
 * Connects the shared decodeThrough to SDL2_image functions linked into the program. Both entry
 * points pass the same table, and the extra true sends PNG and JPEG through SDL2_image as well.
 */
#include "app/image_decoder.h"
#include "app/sdl_image_calls.h"

#include <SDL_image.h>

namespace {

const SdlImageCalls* linked(std::string&) {
    // Filled by position, so the order must match SdlImageCalls.
    static const SdlImageCalls calls{IMG_LoadPNG_RW,  IMG_LoadJPG_RW,  IMG_LoadBMP_RW, IMG_LoadTGA_RW,
                                     IMG_LoadGIF_RW,  IMG_LoadTIF_RW,  IMG_LoadWEBP_RW, IMG_LoadQOI_RW,
                                     IMG_LoadPNM_RW,  SDL_RWFromFile,  SDL_RWclose,    SDL_GetError,
                                     SDL_ConvertSurfaceFormat, SDL_LockSurface, SDL_UnlockSurface, SDL_FreeSurface};
    return &calls;
}

} // namespace

bool decodeWithSdlImage(const std::string& path, TextureImage& image, std::string& reason) {
    return decodeThrough(linked, path, image, reason);
}

bool decodeEveryFormatWithSdlImage(const std::string& path, TextureImage& image, std::string& reason) {
    return decodeThrough(linked, path, image, reason, true);
}
