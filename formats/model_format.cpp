#include "formats/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <bit>
#include <cstring>

namespace {

std::string lowerExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string extension(path.substr(dot));
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool startsAsPly(std::string_view first) {
    return first.substr(0, 4) == "ply\n" || first.substr(0, 5) == "ply\r\n";
}

bool meetsBinaryStlSize(std::string_view first, std::optional<uint64_t> fileBytes) {
    if (!fileBytes || *fileBytes < 84 || first.size() < 84) return false;
    uint32_t count;
    std::memcpy(&count, first.data() + 80, 4);
    if constexpr (std::endian::native != std::endian::little) count = __builtin_bswap32(count);
    return *fileBytes - 84 == uint64_t(count) * 50;
}

// "solid" after white space, and only text around it; a binary STL's
// header may say "solid" too, but its count and floats soon show.
bool startsAsAsciiStl(std::string_view first) {
    size_t k = first.find_first_not_of(" \t\r\n");
    if (k == std::string_view::npos || first.substr(k, 5) != "solid") return false;
    for (char c : first) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return false;
    }
    return first.find("facet") != std::string_view::npos || first.find("endsolid") != std::string_view::npos;
}

bool startsAsGltf(std::string_view first) {
    if (first.substr(0, 4) == "glTF") return true;
    size_t k = first.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; // a byte-order mark some writers put first
    k = first.find_first_not_of(" \t\r\n", k);
    return k != std::string_view::npos && first[k] == '{' && first.find("\"asset\"") != std::string_view::npos;
}

} // namespace

const char* modelFormatName(ModelFormat format) {
    switch (format) {
    case ModelFormat::Obj: return "OBJ";
    case ModelFormat::Stl: return "STL";
    case ModelFormat::Ply: return "PLY";
    case ModelFormat::Gltf: return "glTF";
    }
    return "OBJ";
}

ModelFormat modelFormatOf(std::string_view firstBytes, std::optional<uint64_t> fileBytes, std::string_view path) {
    if (startsAsPly(firstBytes)) return ModelFormat::Ply;
    if (meetsBinaryStlSize(firstBytes, fileBytes)) return ModelFormat::Stl;
    if (startsAsAsciiStl(firstBytes.substr(0, kFormatProbeBytes))) return ModelFormat::Stl;
    if (startsAsGltf(firstBytes.substr(0, kFormatProbeBytes))) return ModelFormat::Gltf;
    const std::string extension = lowerExtension(path);
    if (extension == ".stl") return ModelFormat::Stl;
    if (extension == ".ply") return ModelFormat::Ply;
    if (extension == ".gltf" || extension == ".glb") return ModelFormat::Gltf;
    return ModelFormat::Obj;
}

ModelFormat modelFormatOfFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return modelFormatOf({}, std::nullopt, path);
    char first[kFormatProbeBytes];
    size_t got = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        while (got < sizeof first) {
            const ssize_t n = ::read(fd, first + got, sizeof first - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        ::close(fd);
    }
    return modelFormatOf(std::string_view(first, got), uint64_t(info.st_size), path);
}
