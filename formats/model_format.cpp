/*
 * Decides what format a model has, trusting its contents before its name. modelFormatOfFile takes
 * the file's size and first bytes and hands them to modelFormatOf, which also serves callers that
 * already hold the bytes. That runs the content tests in a fixed order, the first match winning,
 * then tries the path's extension, and falls back to OBJ. The functions between them turn a format
 * into a display name or a hint for Assimp, or judge a path by its extension alone.
 */
#include "formats/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <bit>
#include <cstring>

namespace {

// Returns the last extension with its dot, so "Dir/Model.PLY" gives ".ply". A dot before the last
// slash belongs to a directory: "a.b/model" gives an empty string.
std::string lowerExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string extension(path.substr(dot));
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The line ending is part of the test, so a text that starts with "plywood" is not taken for one.
bool startsAsPly(std::string_view first) {
    return first.substr(0, 4) == "ply\n" || first.substr(0, 5) == "ply\r\n";
}

// A binary STL is an 80-byte header, a 4-byte little-endian count and 50 bytes a triangle, so 12
// triangles make exactly 84 + 600 = 684 bytes. The product is taken in 64 bits because a large
// count times 50 overflows 32.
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
    // Bytes from 0x80 up pass, so a solid's name may hold accented letters; the unsigned copy
    // keeps them from comparing as negative.
    for (char c : first) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return false;
    }
    // A text that merely begins with "solid" needs one of these words too; "endsolid" covers a
    // solid without facets.
    return first.find("facet") != std::string_view::npos || first.find("endsolid") != std::string_view::npos;
}

// Assimp 5.2's list (`assimp listext`), less what our readers and tinygltf take.
const std::vector<std::string_view> kAssimpExtensions = {
    ".3d",   ".3ds",    ".3mf",     ".ac",        ".ac3d",    ".acc",  ".amf",     ".ase",  ".ask",   ".assbin",
    ".b3d",  ".blend",  ".bsp",     ".bvh",       ".cob",     ".csm",  ".dae",     ".dxf",  ".enff",  ".fbx",
    ".hmp",  ".ifc",    ".ifczip",  ".iqm",       ".irr",     ".irrmesh", ".lwo",  ".lws",  ".lxo",   ".md2",
    ".md3",  ".md5anim", ".md5camera", ".md5mesh", ".mdc",    ".mdl",  ".mesh",    ".mesh.xml", ".mot", ".ms3d",
    ".ndo",  ".nff",    ".off",     ".ogex",      ".pk3",     ".pmx",  ".prj",     ".q3o",  ".q3s",   ".raw",
    ".scn",  ".sib",    ".smd",     ".step",      ".stp",     ".ter",  ".uc",      ".vta",  ".x",     ".x3d",
    ".x3db", ".xgl",    ".xml",     ".zae",       ".zgl",
};

// Only `text` is lowered, so `end` must be in lower case already, as kAssimpExtensions is.
bool endsWithNoCase(std::string_view text, std::string_view end) {
    if (end.size() > text.size()) return false;
    for (size_t k = 0; k < end.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + k])) != end[k]) return false;
    return true;
}

// The longest of Assimp's extensions the name ends with, so ".mesh.xml" wins over ".xml".
std::string_view assimpExtensionOf(std::string_view path) {
    // Only the file's name is matched, and it must be longer than the extension, so a file named
    // just ".off" has none here. The result points into kAssimpExtensions rather than `path`, and
    // may outlive it.
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view found;
    for (std::string_view extension : kAssimpExtensions)
        if (extension.size() > found.size() && extension.size() < name.size() && endsWithNoCase(name, extension))
            found = extension;
    return found;
}

bool startsAsGltf(std::string_view first) {
    if (first.substr(0, 4) == "glTF") return true;
    size_t k = first.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; // a byte-order mark some writers put first
    k = first.find_first_not_of(" \t\r\n", k);
    // JSON alone is not enough: the "asset" key must lie within the bytes given. When it comes
    // later, modelFormatOf still has the extension to go by.
    return k != std::string_view::npos && first[k] == '{' && first.find("\"asset\"") != std::string_view::npos;
}

// Binary FBX by its magic; ASCII FBX by its first key, "FBXHeaderExtension:",
// after blank lines and ";" comments only, so that a model of another
// format with those letters in a name is not taken for one.
bool startsAsFbx(std::string_view first) {
    if (first.substr(0, 18) == "Kaydara FBX Binary") return true;
    size_t k = first.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
        k = first.find_first_not_of(" \t\r\n", k);
        if (k == std::string_view::npos) return false;
        if (first[k] != ';') return first.substr(k, 19) == "FBXHeaderExtension:";
        // Stops on the line feed, which the next round skips as white space. A comment that runs
        // past the given bytes leaves the question open, and the answer is no.
        k = first.find('\n', k);
        if (k == std::string_view::npos) return false;
    }
}

bool startsAsCollada(std::string_view first) {
    size_t k = first.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    k = first.find_first_not_of(" \t\r\n", k);
    // The tag may stand anywhere in the bytes given, because an XML declaration and comments can
    // come before it.
    return k != std::string_view::npos && first[k] == '<' && first.find("<COLLADA") != std::string_view::npos;
}

// The main chunk, 0x4D4D, whose length (little-endian, at byte 2) is the whole file.
bool startsAs3ds(std::string_view first, std::optional<uint64_t> fileBytes) {
    if (!fileBytes || first.size() < 6 || first[0] != 0x4D || first[1] != 0x4D) return false;
    const auto byte = [&](size_t k) { return uint32_t(static_cast<unsigned char>(first[k])); };
    // Built byte by byte, so the machine's byte order does not matter: 10 27 00 00 is 0x2710,
    // which fits a file of 10000 bytes.
    return (byte(2) | byte(3) << 8 | byte(4) << 16 | byte(5) << 24) == *fileBytes;
}

// [ST][C][N][4][n]OFF as the first word: texture coordinates, colours,
// normals, homogeneous and n-dimensional positions.
bool startsAsOff(std::string_view first) {
    size_t k = first.find_first_not_of(" \t\r\n");
    if (k == std::string_view::npos) return false;
    if (first.substr(k, 2) == "ST") k += 2;
    // Each prefix is optional but their order is fixed: "CNOFF" passes, while "NCOFF" stops at its
    // C and is refused.
    for (char prefix : {'C', 'N', '4', 'n'})
        if (k < first.size() && first[k] == prefix) ++k;
    if (first.substr(k, 3) != "OFF") return false;
    k += 3;
    // The word must end here, or "OFFSET" would pass.
    return k == first.size() || first[k] == ' ' || first[k] == '\t' || first[k] == '\r' || first[k] == '\n';
}

} // namespace

std::string modelFormatName(ModelFormat format, std::string_view path) {
    switch (format) {
    case ModelFormat::Obj: return "OBJ";
    case ModelFormat::Stl: return "STL";
    case ModelFormat::Ply: return "PLY";
    case ModelFormat::Gltf: return "glTF";
    case ModelFormat::Fbx: return "FBX";
    case ModelFormat::Collada: return "COLLADA";
    case ModelFormat::ThreeDs: return "3DS";
    case ModelFormat::Off: return "OFF";
    case ModelFormat::LibraryOther: break;
    }
    // The name comes from the path, without the dot: "a.mesh.xml" gives "MESH.XML". The min is for
    // a path with no known extension, where substr(1) of an empty view would throw.
    std::string name(assimpExtensionOf(path).substr(std::min<size_t>(1, assimpExtensionOf(path).size())));
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool readByAssimp(ModelFormat format) {
    return format == ModelFormat::Fbx || format == ModelFormat::Collada || format == ModelFormat::ThreeDs ||
           format == ModelFormat::Off || format == ModelFormat::LibraryOther;
}

// Extensions without their dot. LibraryOther stands for many formats, so it gets the empty string,
// like the formats Assimp does not read.
const char* assimpFormatHint(ModelFormat format) {
    switch (format) {
    case ModelFormat::Fbx: return "fbx";
    case ModelFormat::Collada: return "dae";
    case ModelFormat::ThreeDs: return "3ds";
    case ModelFormat::Off: return "off";
    default: return "";
    }
}

const std::vector<std::string_view>& assimpExtensions() { return kAssimpExtensions; }

bool hasModelExtension(std::string_view path) {
    const std::string extension = lowerExtension(path);
    // These five are the extensions kAssimpExtensions leaves out; ".fbx", ".dae", ".3ds" and
    // ".off" are found through the list.
    return extension == ".obj" || extension == ".stl" || extension == ".ply" || extension == ".gltf" ||
           extension == ".glb" || !assimpExtensionOf(path).empty();
}

ModelFormat modelFormatOf(std::string_view firstBytes, std::optional<uint64_t> fileBytes, std::string_view path) {
    if (startsAsPly(firstBytes)) return ModelFormat::Ply;
    // Comes before the text test because the exact size settles the matter even when the header
    // starts with "solid".
    if (meetsBinaryStlSize(firstBytes, fileBytes)) return ModelFormat::Stl;
    if (startsAsAsciiStl(firstBytes.substr(0, kFormatProbeBytes))) return ModelFormat::Stl;
    // The text searches stop at kFormatProbeBytes, so a caller passing a whole file in memory gets
    // the same answer, at the same bounded cost, as modelFormatOfFile.
    const std::string_view probe = firstBytes.substr(0, kFormatProbeBytes);
    if (startsAsGltf(probe)) return ModelFormat::Gltf;
    if (startsAsFbx(probe)) return ModelFormat::Fbx;
    if (startsAsCollada(probe)) return ModelFormat::Collada;
    if (startsAs3ds(firstBytes, fileBytes)) return ModelFormat::ThreeDs;
    if (startsAsOff(probe)) return ModelFormat::Off;
    // Reached when the contents settle nothing, as with a cut-off binary STL whose count no longer
    // fits its size.
    const std::string extension = lowerExtension(path);
    if (extension == ".stl") return ModelFormat::Stl;
    if (extension == ".ply") return ModelFormat::Ply;
    if (extension == ".gltf" || extension == ".glb") return ModelFormat::Gltf;
    if (extension == ".fbx") return ModelFormat::Fbx;
    if (extension == ".dae") return ModelFormat::Collada;
    if (extension == ".3ds") return ModelFormat::ThreeDs;
    if (extension == ".off") return ModelFormat::Off;
    // Must follow the lines above: ".fbx", ".dae", ".3ds" and ".off" are in the list too, and
    // would come out as LibraryOther with an empty hint.
    if (!assimpExtensionOf(path).empty()) return ModelFormat::LibraryOther;
    return ModelFormat::Obj;
}

ModelFormat modelFormatOfFile(const std::string& path) {
    struct stat info {};
    // A pipe or device is judged by its path alone, since reading it here would use up bytes that
    // its reader needs.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return modelFormatOf({}, std::nullopt, path);
    char first[kFormatProbeBytes];
    size_t got = 0;
    // O_NONBLOCK keeps open from hanging if the path has become a pipe since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        // One read may return less than was asked for. At the end of the file or on an error, what
        // has arrived so far is judged; with nothing at all, the extension decides.
        while (got < sizeof first) {
            const ssize_t n = ::read(fd, first + got, sizeof first - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        ::close(fd);
    }
    // The size is the whole file's, not `got`, because the STL and 3DS tests compare it with a
    // length stated inside the file.
    return modelFormatOf(std::string_view(first, got), uint64_t(info.st_size), path);
}
