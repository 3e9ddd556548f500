// Binary PPM ("P6") with 8-bit samples, read the way a formatted input
// stream reads it: once a read fails or meets the end of the file, every
// later read fails too, and each sample that cannot be read becomes 255.
// A read error is the end of the file, so it too leaves white texels.

#include "scene/block_reader.h"
#include "scene/huge_pages.h"
#include "scene/scene.h"
#include "scene/stream_numbers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

struct PpmInput {
    BlockReader& reader;
    bool good = true; // false after a failed read or once the end was met

    int peek() {
        if (!good) return -1;
        int byte = reader.peek();
        if (byte < 0) good = false;
        return byte;
    }
    int get() {
        int byte = peek();
        if (byte >= 0) reader.get();
        return byte;
    }
};

bool isSpaceByte(int byte) { return byte >= 0 && isStreamSpace(static_cast<char>(byte)); }

void makeWhiteTexel(TextureImage& texture) {
    texture.width = 1;
    texture.height = 1;
    texture.pixels.assign(1, Rgb{255, 255, 255});
}

void skipWhitespace(PpmInput& in) {
    while (isSpaceByte(in.peek())) in.get();
}

void discardLine(PpmInput& in) {
    for (int byte = in.get(); byte >= 0 && byte != '\n'; byte = in.get()) {
    }
}

void skipMagic(PpmInput& in) {
    skipWhitespace(in);
    if (in.peek() < 0) return;
    while (in.peek() >= 0 && !isSpaceByte(in.peek())) in.get();
}

// Like `stream >> value`: a failed stream leaves `value` alone; no digits
// store 0, too many digits store the int32 limit, and both fail the stream.
// Comment lines in front of the number are skipped, as PPM headers allow.
void readInt(PpmInput& in, int32_t& value) {
    skipWhitespace(in);
    while (in.peek() == '#') {
        discardLine(in);
        skipWhitespace(in);
    }
    if (!in.good) return;
    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') negative = in.get() == '-';
    int64_t magnitude = 0;
    bool sawDigit = false, overflow = false;
    for (int byte = in.peek(); byte >= '0' && byte <= '9'; byte = in.peek()) {
        sawDigit = true;
        magnitude = std::min<int64_t>(magnitude * 10 + (byte - '0'), int64_t{1} << 32);
        in.get();
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (!sawDigit) {
        value = 0;
        in.good = false;
    } else if (signedValue > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
        overflow = true;
    } else if (signedValue < std::numeric_limits<int32_t>::min()) {
        value = std::numeric_limits<int32_t>::min();
        overflow = true;
    } else {
        value = static_cast<int32_t>(signedValue);
    }
    if (overflow) in.good = false;
}

bool usableSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && int64_t{width} * height <= kMaxTextureTexels;
}

void readHeaderAndSamples(BlockReader& reader, TextureImage& texture) {
    PpmInput in{reader, reader.isOpen()};

    skipMagic(in);
    while (in.peek() == '\n' || in.peek() == ' ') in.get();
    while (in.peek() == '#') discardLine(in);
    readInt(in, texture.width);
    readInt(in, texture.height);
    int32_t maxValue = 0; // samples are taken as stored bytes whatever it says
    readInt(in, maxValue);
    in.get(); // exactly one separator byte, whatever it is

    if (!usableSize(texture.width, texture.height)) {
        makeWhiteTexel(texture); // no texel to draw with
        return;
    }
    const size_t texels = size_t(texture.width) * size_t(texture.height);
    const size_t byteCount = texels * sizeof(Rgb);
    texture.pixels.clear();
    reserveMore(texture.pixels, texels);
    texture.pixels.resize(texels);
    char* bytes = reinterpret_cast<char*>(texture.pixels.data());
    size_t got = in.good ? reader.read(bytes, byteCount) : 0;
    std::memset(bytes + got, 255, byteCount - got);
}

LoadResult readPpmFrom(BlockReader& reader, TextureImage& texture) {
    try {
        readHeaderAndSamples(reader, texture);
        if (reader.status().status == LoadStatus::Cancelled) makeWhiteTexel(texture);
        return reader.status();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    texture.pixels = std::vector<Rgb>(); // release what the failed allocation left, then one texel
    makeWhiteTexel(texture);
    return LoadResult{LoadStatus::OutOfMemory, 0};
}

constexpr size_t kPpmBlockSize = size_t{1} << 16; // samples bypass the buffer

} // namespace

LoadResult readPpm(std::string path, TextureImage& texture, const LoadCheck& check) {
    BlockReader reader(path, kPpmBlockSize, check);
    return readPpmFrom(reader, texture);
}

LoadResult loadPpm(std::string path, const LoadCheck& check) { return readPpm(std::move(path), scene.texture, check); }

LoadResult loadPpmFromMemory(std::string_view bytes, const LoadCheck& check) {
    BlockReader reader(bytes, kPpmBlockSize, check);
    return readPpmFrom(reader, scene.texture);
}
