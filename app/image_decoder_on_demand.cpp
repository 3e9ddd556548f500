// SDL2_image and the libraries behind it (several dozen) cost a program
// about 20 ms to load at start. A program that mostly draws untextured
// models, such as the thumbnailer, loads them when a texture other than a
// PNG or a JPEG first needs decoding instead: in the decoding child, which
// is where decoding runs.

#include "app/image_decoder.h"
#include "app/sdl_image_calls.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace {

constexpr const char* kLibrary = "libSDL2_image-2.0.so.0";

template <typename Function>
bool lookUp(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(dlsym(library, name));
    return out != nullptr;
}

// The calls, or why they cannot be had; looked up once per process.
struct Loaded {
    std::optional<SdlImageCalls> calls;
    std::string failure;
};

Loaded load() {
    Loaded loaded;
    // Never closed: the decoder may run again, and closing saves nothing in
    // a child that ends. Bound lazily, which takes a quarter off the load:
    // most of those libraries' functions are never called.
    void* library = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.failure = std::string("SDL2_image cannot be loaded: ") + (why ? why : kLibrary);
        return loaded;
    }
    SdlImageCalls c{};
    // dlsym searches the library and the ones it needs, SDL2 among them.
    const bool all = lookUp(library, "IMG_LoadPNG_RW", c.png) && lookUp(library, "IMG_LoadJPG_RW", c.jpeg) &&
                     lookUp(library, "IMG_LoadBMP_RW", c.bmp) && lookUp(library, "IMG_LoadTGA_RW", c.tga) &&
                     lookUp(library, "IMG_LoadGIF_RW", c.gif) && lookUp(library, "IMG_LoadTIF_RW", c.tiff) &&
                     lookUp(library, "IMG_LoadWEBP_RW", c.webp) && lookUp(library, "IMG_LoadQOI_RW", c.qoi) &&
                     lookUp(library, "IMG_LoadPNM_RW", c.pnm) && lookUp(library, "SDL_RWFromFile", c.rwFromFile) &&
                     lookUp(library, "SDL_RWclose", c.rwClose) && lookUp(library, "SDL_GetError", c.getError) &&
                     lookUp(library, "SDL_ConvertSurfaceFormat", c.convertSurfaceFormat) &&
                     lookUp(library, "SDL_LockSurface", c.lockSurface) &&
                     lookUp(library, "SDL_UnlockSurface", c.unlockSurface) &&
                     lookUp(library, "SDL_FreeSurface", c.freeSurface);
    if (all) loaded.calls = c;
    else loaded.failure = std::string("SDL2_image lacks a decoder this program needs (") + kLibrary + ")";
    return loaded;
}

} // namespace

bool decodeWithSdlImageOnDemand(const std::string& path, TextureImage& image, std::string& reason) {
    // PNG and JPEG never need SDL2_image: it is loaded for the others only.
    const SdlImageSource onDemand = [](std::string& failure) -> const SdlImageCalls* {
        static std::once_flag once;
        static Loaded loaded;
        std::call_once(once, [] { loaded = load(); });
        if (!loaded.calls) {
            failure = loaded.failure;
            return nullptr;
        }
        return &*loaded.calls;
    };
    return decodeThrough(onDemand, path, image, reason);
}
