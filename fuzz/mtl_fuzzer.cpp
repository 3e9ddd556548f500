// Material files on arbitrary bytes, and the image header reader on the
// same bytes. Besides surviving any input (and never reading past the
// bytes given), a material that faces use must come out of the import's
// file reading, a line at a time through the block reader, exactly as the
// in-memory parser reads it.
#include "import/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// A folder per process holding the material file and an OBJ that names it.
const std::string& scratchFolder() {
    static const std::string folder = [] {
        std::string path = "/tmp/softview-fuzz-mtl-" + std::to_string(getpid());
        mkdir(path.c_str(), 0700);
        return path;
    }();
    return folder;
}

void writeFile(const std::string& path, std::string_view bytes) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

bool sameColour(const std::optional<std::array<float, 3>>& a, const std::optional<std::array<float, 3>>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readImageHeader(bytes);
    const std::vector<Material> parsed = parseMtl(bytes, "textures");
    if (parsed.empty()) return 0;

    // The first material, used by one face: a name the OBJ reader reads back
    // as written (no line feed inside, nothing the trimming would change).
    const Material& first = parsed.front();
    if (first.name.empty() || first.name.find('\n') != std::string::npos || first.name.size() > 256) return 0;
    const std::string folder = scratchFolder();
    writeFile(folder + "/m.mtl", bytes);
    const std::string obj = folder + "/m.obj";
    writeFile(obj, "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl " + first.name + "\nf 1 2 3\n");
    ModelLooks looks;
    OpenRequest request{obj, "", false, {}};
    request.looks = &looks;
    openModel(request, {});
    if (looks.materials.empty()) __builtin_trap();
    const Material& read = looks.materials.front();
    if (read.name != first.name) return 0; // a name the OBJ line reads otherwise (trailing blanks, '#')
    if (!sameColour(read.diffuse, first.diffuse) || !sameColour(read.specular, first.specular) ||
        read.shininess != first.shininess || read.illum != first.illum)
        __builtin_trap();
    return 0;
}
