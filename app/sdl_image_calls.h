// The SDL and SDL2_image entry points the texture decoder calls, as
// addresses, so that one decoder body serves both a program linked against
// SDL2_image and one that loads it only when a texture first needs it.
#pragma once

#include "scene/scene.h"

#include <SDL.h>

#include <functional>
#include <string>

struct SdlImageCalls {
    using Loader = SDL_Surface* (*)(SDL_RWops*);
    Loader png, jpeg, bmp, tga, gif, tiff, webp, qoi, pnm;
    SDL_RWops* (*rwFromFile)(const char*, const char*);
    int (*rwClose)(SDL_RWops*);
    const char* (*getError)();
    SDL_Surface* (*convertSurfaceFormat)(SDL_Surface*, Uint32, Uint32);
    int (*lockSurface)(SDL_Surface*);
    void (*unlockSurface)(SDL_Surface*);
    void (*freeSurface)(SDL_Surface*);
};

// Where a decoder gets the calls: asked only when a file needs SDL2_image;
// nullptr, with the reason, when they cannot be had.
using SdlImageSource = std::function<const SdlImageCalls*(std::string& reason)>;

// decodeWithSdlImage's work: PNG and JPEG decoded directly
// (app/direct_decoding.h), the rest through the calls `sdl` gives. With
// `everyFormat`, SDL2_image decodes PNG and JPEG too.
bool decodeThrough(const SdlImageSource& sdl, const std::string& path, TextureImage& image, std::string& reason,
                   bool everyFormat = false);
