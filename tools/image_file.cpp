#include "tools/image_file.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string writePpm(const FrameBuffer& frame, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kFrameWidth << ' ' << kFrameHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(sizeof(frame)));
    out.close();
    if (!out) return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

std::string writePng(const FrameBuffer& frame, const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kFrameWidth;
    image.height = kFrameHeight;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, frame.data(), kFrameWidth * 3, nullptr))
        return "cannot write " + path + ": " + image.message;
    return {};
}

} // namespace

std::string writeFrameImage(const FrameBuffer& frame, const std::string& path) {
    if (endsWith(path, ".ppm")) return writePpm(frame, path);
    if (endsWith(path, ".png")) return writePng(frame, path);
    return "output must end in .ppm or .png: " + path;
}
