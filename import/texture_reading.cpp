/*
 * Decides how a texture file is to be read and brings its texels into memory, or says why it
 * cannot. The first bytes pick the way: a binary PPM is read in this process, and other accepted
 * formats go to a decoder, either here or in a child process. With a child, the texels come back
 * through shared memory and their size through the answer's note; the parent checks both, then
 * copies the texels out, halving them to a byte budget. A TextureDecoding owns one child and one
 * such memory, so an answer has to be taken before the next decoding on it starts.
 */
#include "import/import.h"
#include "import/texture_steps.h"
#include "isolate/isolate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

struct TextureDecoding {
    Isolate isolate;
};

namespace {

TexturePlan refuse(std::string reason) { return TexturePlan{TexturePlan::Way::Refuse, std::move(reason)}; }

std::string sizeText(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

} // namespace

TexturePlan planTexture(const std::string& path) {
    // Opened without blocking and checked before a byte is read: a FIFO or
    // a device could keep the read waiting for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(std::strerror(errno));
    // The open descriptor is checked, not the path, so the file judged here is the same one whose
    // bytes are read below.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse("not a regular file");
    }
    std::string first(kImageHeaderBytes, '\0');
    size_t got = 0;
    // One read may return fewer bytes than asked, so this goes on until the buffer is full or the
    // file ends; an interrupted read is simply tried again.
    while (got < first.size()) {
        const ssize_t n = ::read(fd, first.data() + got, first.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return refuse(std::strerror(error));
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // Cuts the zero padding of a file shorter than the buffer, so the header is judged on the
    // file's own bytes only.
    first.resize(got);
    // Goes before the header checks, so a binary PPM's size is not looked at here;
    // readOwnPpmTexture checks it once the file is read.
    if (first.size() >= 2 && first[0] == 'P' && first[1] == '6') return TexturePlan{TexturePlan::Way::OwnPpm, {}};
    const ImageHeader header = readImageHeader(first);
    if (header.format == ImageFormat::Markup)
        return refuse("a vector image or other markup, not a texture format");
    if (header.format == ImageFormat::Other)
        return refuse("not a texture format (PNG, JPEG, BMP, TGA, GIF, TIFF, WebP, QOI or PNM)");
    // A format whose size the header does not give passes on to the decoder, and its size is
    // checked after decoding.
    if (header.sizeKnown) {
        if (header.width < 1 || header.height < 1)
            return refuse(std::string(imageFormatName(header.format)) + " of " + sizeText(header.width, header.height) +
                          ": no texels");
        // Each side is compared before the product: with both at most 2^26 the product is at most
        // 2^52, which fits 64 bits.
        if (header.width > kMaxTextureTexels || header.height > kMaxTextureTexels ||
            header.width * header.height > kMaxTextureTexels)
            return refuse(std::string(imageFormatName(header.format)) + " of " + sizeText(header.width, header.height) +
                          ": more than 2^26 texels");
    }
    return TexturePlan{TexturePlan::Way::Decode, {}};
}

namespace {

TextureRead failed(std::string reason) {
    TextureRead read;
    read.reason = std::move(reason);
    return read;
}

TextureRead readOwnPpm(const std::string& path, TextureImage& image, const LoadCheck& check) {
    LoadResult result = readPpm(path, image, check);
    switch (result.status) {
    case LoadStatus::Complete: return TextureRead{true, false, false, {}, 0};
    case LoadStatus::CannotOpen:
    case LoadStatus::ReadError: return failed(std::strerror(result.error));
    case LoadStatus::OutOfMemory: return failed("out of memory");
    case LoadStatus::Cancelled: break;
    }
    // A cancelled read carries its own flag beside the reason, so a caller can tell a stop from a
    // bad file.
    TextureRead read = failed("cancelled");
    read.cancelled = true;
    return read;
}

// Checks a reader's result before its pixels are used. The product is taken in 64 bits, since two
// int sides can overflow 32.
bool holdsItsTexels(const TextureImage& image) {
    return image.width >= 1 && image.height >= 1 && int64_t{image.width} * image.height <= kMaxTextureTexels &&
           image.pixels.size() >= size_t(image.width) * size_t(image.height);
}

uint64_t bytesOf(int64_t width, int64_t height) { return uint64_t(width) * uint64_t(height) * sizeof(Rgb); }

// Halves in place until the image holds at most `mostBytes`, or one texel.
int halveWithin(TextureImage& image, uint64_t mostBytes) {
    int halvings = 0;
    // One texel cannot be halved, so it is kept even when over the budget. At three bytes a texel,
    // 1000 x 1000 takes 3000000 bytes; with 1000000 allowed, one halving to 500 x 500 (750000) is
    // enough.
    while (bytesOf(image.width, image.height) > mostBytes && (image.width > 1 || image.height > 1)) {
        image = halvedTexture(image);
        ++halvings;
    }
    return halvings;
}

// The child's task: decode the file the request names and share its texels.
// Sizes go back as "WIDTH HEIGHT" in the note.
bool decodeInChild(const ImageDecoder& decode, std::string_view request, IsolatedAnswer& answer) {
    TextureImage image;
    std::string reason;
    // The note has two uses: the reason when the task returns false, the size when it returns
    // true.
    if (!decode(std::string(request), image, reason)) {
        answer.note = reason.empty() ? "cannot decode it" : reason;
        return false;
    }
    if (!holdsItsTexels(image)) {
        answer.note = "more than 2^26 texels, or none";
        return false;
    }
    // Counted from the pixel vector, not from the sides; the parent accepts the answer only when
    // both give the same number.
    const size_t bytes = image.pixels.size() * sizeof(Rgb);
    void* shared = answer.share(bytes);
    if (!shared) {
        answer.note = "out of memory for its texels";
        return false;
    }
    std::memcpy(shared, image.pixels.data(), bytes);
    answer.note = std::to_string(image.width) + " " + std::to_string(image.height);
    return true;
}

// The shared texels into `image`, the first halving (when one is needed)
// done two rows at a time as they are read, so the full size never sits in
// this process.
bool takeSharedTexels(Isolate& isolate, int32_t width, int32_t height, uint64_t mostBytes, TextureImage& image,
                      int& halvings) {
    const size_t rowBytes = size_t(width) * sizeof(Rgb);
    // Fits as it is, or is a single texel that cannot shrink: copied straight into the image in
    // one read.
    if (bytesOf(width, height) <= mostBytes || (width == 1 && height == 1)) {
        image.width = width;
        image.height = height;
        image.pixels.resize(size_t(width) * size_t(height));
        return readShared(isolate, 0, image.pixels.data(), rowBytes * size_t(height));
    }
    TextureImage pair{width, 2, std::vector<Rgb>(size_t(width) * 2)};
    // Rounded up, so an odd last column or row keeps a texel of its own. A 5 x 3 texture becomes 3
    // x 2: y = 0 reads rows 0 and 1 into row 0, y = 2 reads the single row 2 into row 1.
    image.width = (width + 1) / 2;
    image.height = (height + 1) / 2;
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    for (int32_t y = 0; y < height; y += 2) {
        pair.height = std::min(2, height - y);
        // On failure the image already has its halved size but only the rows done so far, so the
        // caller must not use it.
        if (!readShared(isolate, uint64_t(y) * rowBytes, pair.pixels.data(), rowBytes * size_t(pair.height)))
            return false;
        const TextureImage row = halvedTexture(pair);
        std::memcpy(image.pixels.data() + size_t(y / 2) * size_t(image.width), row.pixels.data(),
                    row.pixels.size() * sizeof(Rgb));
    }
    // The loop above was the first halving; any further ones work on the smaller image already in
    // this process.
    halvings = 1 + halveWithin(image, mostBytes);
    return true;
}

} // namespace

TextureRead takeDecodedTexture(const IsolatedResult& result, TextureDecoding& decoding, uint64_t mostBytes,
                               TextureImage& image) {
    TextureRead read;
    switch (result.end) {
    case IsolatedEnd::Answered: break;
    case IsolatedEnd::Stopped:
        read.cancelled = true;
        read.reason = "cancelled";
        return read;
    // The decoder failed on this very file, so it is marked undecodable; when no child could be
    // started, below, the file was never tried and the mark stays off.
    case IsolatedEnd::OverTime:
    case IsolatedEnd::Crashed:
        read.undecodable = true;
        read.reason = result.reason;
        return read;
    case IsolatedEnd::CannotStart:
        read.reason = result.reason;
        return read;
    }
    if (!result.ok) {
        // The decoder's own reason, then what its libraries said.
        read.reason = result.note;
        if (!result.errors.empty()) read.reason += " (" + result.errors + ")";
        // Matches only the exact note the child sends when the task throws std::bad_alloc. The
        // decoder's other reasons, such as "out of memory for its texels", do not set the mark.
        if (result.note == kIsolatedOutOfMemory) read.undecodable = true;
        return read;
    }
    int64_t width = 0, height = 0;
    // The note must hold two sizes of at least 1 that agree with the bytes shared: at three bytes
    // a texel, "640 480" needs exactly 921600.
    if (std::sscanf(result.note.c_str(), "%ld %ld", &width, &height) != 2 || width < 1 || height < 1 ||
        width * height > kMaxTextureTexels || result.sharedBytes != bytesOf(width, height))
        return failed("the decoder's answer does not hold its texels");
    const bool taken = takeSharedTexels(decoding.isolate, int32_t(width), int32_t(height), mostBytes, image, read.halvings);
    // Given back whether or not the copy worked, but only after it, since this empties the shared
    // memory.
    releaseShared(decoding.isolate);
    if (!taken) return failed("the decoder's texels cannot be read");
    read.ok = true;
    return read;
}

// The request is just the path. Running another task on the same decoding first drops the texels
// of the one before.
IsolatedResult decodeTextureIsolated(const std::string& path, TextureDecoding& decoding,
                                     const std::function<bool()>& stopAsked) {
    return runIsolated(decoding.isolate, path, stopAsked);
}

TextureRead readOwnPpmTexture(const std::string& path, uint64_t mostBytes, TextureImage& image, const LoadCheck& check) {
    // Unlike a decoded texture, a PPM is held here at full size before it is halved.
    TextureRead read = readOwnPpm(path, image, check);
    if (read.ok && !holdsItsTexels(image)) return failed("more than 2^26 texels, or none");
    if (read.ok) read.halvings = halveWithin(image, mostBytes);
    return read;
}

// Decodes in this process and at full size, with no byte budget. The check reaches only the PPM
// reader; a decoder, once called, runs to its end.
TextureRead readTexture(const std::string& path, const ImageDecoder& decode, TextureImage& image,
                        const LoadCheck& check) {
    const TexturePlan plan = planTexture(path);
    switch (plan.way) {
    case TexturePlan::Way::Refuse: return failed(plan.reason);
    case TexturePlan::Way::OwnPpm: return readOwnPpm(path, image, check);
    case TexturePlan::Way::Decode: break;
    }
    if (!decode) return failed("not a binary PPM file");
    std::string reason;
    if (!decode(path, image, reason)) return failed(reason.empty() ? "cannot decode it" : reason);
    if (!holdsItsTexels(image)) return failed("more than 2^26 texels, or none");
    return TextureRead{true, false, false, {}, 0};
}

// Deleting the decoding destroys its Isolate, which kills and reaps the child and closes its
// descriptors.
void EndTextureDecoding::operator()(TextureDecoding* decoding) const { delete decoding; }

TextureDecodingPtr startTextureDecoding(const ImageDecoder& decode, const TextureLimits& limits) {
    TextureDecodingPtr decoding(new TextureDecoding);
    // The decoder is captured by value because the task outlives this call: no child is forked
    // until the first request.
    decoding->isolate.task = [decode](std::string_view request, IsolatedAnswer& answer) {
        return decodeInChild(decode, request, answer);
    };
    // A decoder holds the file's texels at four bytes each at most twice over
    // (its own picture and the converted one), then shares three; the
    // budget's worth on top leaves room for the libraries' own buffers.
    const uint64_t largest = uint64_t(kMaxTextureTexels) * 11;
    // With 2^26 texels the floor is 704 MiB, and 256 MiB more makes 960; a larger limit from the
    // caller replaces only the 704.
    decoding->isolate.limits.memoryBytes = std::max(largest, limits.memoryBytes) + (uint64_t{256} << 20);
    decoding->isolate.limits.perTask = limits.decodeTime;
    return decoding;
}

TextureRead readTextureIsolated(const std::string& path, TextureDecoding* decoding, uint64_t mostBytes,
                                TextureImage& image, const LoadCheck& check) {
    const TexturePlan plan = planTexture(path);
    switch (plan.way) {
    case TexturePlan::Way::Refuse: return failed(plan.reason);
    case TexturePlan::Way::OwnPpm: return readOwnPpmTexture(path, mostBytes, image, check);
    case TexturePlan::Way::Decode: break;
    }
    if (!decoding) return failed("not a binary PPM file");
    // An empty check never stops the child; otherwise it is asked again and again while the child
    // works, on the calling thread.
    const IsolatedResult result = decodeTextureIsolated(path, *decoding, [&] { return check && check(0); });
    return takeDecodedTexture(result, *decoding, mostBytes, image);
}
