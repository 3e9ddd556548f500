#include "tools/image_file.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string systemReason(int error) { return std::strerror(error ? error : EIO); }

std::string writePpm(const Rgb* pixels, int32_t width, int32_t height, std::FILE* out) {
    const size_t bytes = size_t(width) * size_t(height) * sizeof(Rgb);
    if (std::fprintf(out, "P6\n%d %d\n255\n", int(width), int(height)) < 0 || std::fwrite(pixels, 1, bytes, out) != bytes)
        return systemReason(errno);
    return {};
}

std::string writePng(const void* pixels, int32_t width, int32_t height, bool alpha, bool fast, std::FILE* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (fast) image.flags = PNG_IMAGE_FLAG_FAST;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    errno = 0;
    if (!png_image_write_to_stdio(&image, out, 0, pixels, width * (alpha ? 4 : 3), nullptr)) {
        const int error = errno;
        return error ? std::string(std::strerror(error)) : std::string(image.message);
    }
    return {};
}

// Writes through `write` into a temporary file beside `path` (so that the
// rename stays on one file system) and renames it over `path` at the end.
// `durable` waits for the bytes to reach the disk before the rename, so that
// not even a crash of the system can leave a partial file under `path`.
std::string writeBeside(const std::string& path, bool durable,
                        const std::function<std::string(std::FILE*)>& write) {
    std::vector<char> temporary(path.begin(), path.end());
    const std::string suffix = ".partial-XXXXXX";
    temporary.insert(temporary.end(), suffix.begin(), suffix.end());
    temporary.push_back('\0');
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return "cannot write " + path + ": " + systemReason(errno);
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.data());
        return "cannot write " + path + ": " + systemReason(error);
    }
    std::string error = write(out);
    if (std::fflush(out) != 0 && error.empty()) error = systemReason(errno);
    if (durable && ::fsync(::fileno(out)) != 0 && error.empty() && errno != EINVAL) error = systemReason(errno);
    if (std::fclose(out) != 0 && error.empty()) error = systemReason(errno);
    // mkstemp made it private; a picture is for sharing.
    if (error.empty() && ::chmod(temporary.data(), 0644) != 0) error = systemReason(errno);
    if (error.empty() && std::rename(temporary.data(), path.c_str()) != 0) error = systemReason(errno);
    if (!error.empty()) {
        ::unlink(temporary.data());
        return "cannot write " + path + ": " + error;
    }
    return {};
}

} // namespace

std::string writeImage(const Rgb* pixels, int32_t width, int32_t height, const std::string& path) {
    const bool ppm = endsWith(path, ".ppm");
    if (!ppm && !endsWith(path, ".png")) return "output must end in .ppm or .png: " + path;
    return writeBeside(path, true, [&](std::FILE* out) {
        return ppm ? writePpm(pixels, width, height, out) : writePng(pixels, width, height, false, false, out);
    });
}

std::string writeRgbaPng(const uint8_t* rgba, int32_t width, int32_t height, const std::string& path) {
    // Thumbnails are written while a file manager waits, and small: at 256
    // pixels the faster compression saves a tenth of the whole run.
    return writeBeside(path, false, [&](std::FILE* out) { return writePng(rgba, width, height, true, true, out); });
}

std::string writeFrameImage(const FrameBuffer& frame, const std::string& path) {
    return writeImage(frame.data(), kFrameWidth, kFrameHeight, path);
}
