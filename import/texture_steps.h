// The steps of readTextureIsolated one by one, for a reader that decodes
// several textures at once and places them in order (import/textures_at_once.cpp).
#pragma once

#include "import/import.h"
#include "isolate/isolate.h"

#include <functional>
#include <string>

// How a texture file is to be read, decided from its first bytes alone: a
// JPEG saved as ".ppm" is still decoded, and a binary PPM keeps the
// viewer's own rules.
struct TexturePlan {
    enum class Way { OwnPpm, Decode, Refuse } way = Way::Refuse;
    std::string reason; // when refused
};
TexturePlan planTexture(const std::string& path);

// The child's decoding of a file planned Decode. Its texels stay in the
// child's shared memory until taken.
IsolatedResult decodeTextureIsolated(const std::string& path, TextureDecoding& decoding,
                                     const std::function<bool()>& stopAsked);

// The decoded texels into `image`, halved while they would hold more than
// `mostBytes`, and the shared memory given back.
TextureRead takeDecodedTexture(const IsolatedResult& result, TextureDecoding& decoding, uint64_t mostBytes,
                               TextureImage& image);

// A file planned OwnPpm, through the viewer's reader, halved likewise.
TextureRead readOwnPpmTexture(const std::string& path, uint64_t mostBytes, TextureImage& image, const LoadCheck& check);
