/*
 * Reads OBJ text line by line, appending vertices, texture coordinates and triangles to the scene
 * without clearing it. A face line passes each token through corner(), which uses toIndex() for
 * its numbers, and is then split into triangles. Lines with other keywords are skipped.
 */
#include "tests/support/stream_obj_reader.h"

#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

std::optional<int> toIndex(const std::string& part) {
    // stoll throws both when there is no number and when it overflows long long; either way the
    // index is refused.
    try {
        size_t used = 0;
        long long value = std::stoll(part, &used);
        // INT32_MIN is refused too, since value - 1 must still fit an int. "1" becomes 0 and "-1"
        // becomes -2.
        if (value <= INT32_MIN || value > INT32_MAX) return std::nullopt;
        return static_cast<int>(value - 1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<FaceCorner> corner(const std::string& token) {
    size_t slash = token.find('/');
    std::optional<int> vertex = toIndex(token.substr(0, slash));
    if (!vertex) return std::nullopt;
    std::string texPart = slash == std::string::npos ? "" : token.substr(slash + 1);
    texPart = texPart.substr(0, texPart.find('/'));
    // Without a texture part the vertex index serves for both: "3//7" gives {2, 2}, while "3/5/7"
    // gives {2, 4}.
    if (texPart.empty()) return FaceCorner{*vertex, *vertex};
    std::optional<int> tex = toIndex(texPart);
    if (!tex) return std::nullopt;
    return FaceCorner{*vertex, *tex};
}

} // namespace

void loadObjWithStreams(const std::string& path, Scene& out) {
    std::ifstream file(path);
    loadObjWithStreams(file, out);
}

void loadObjWithStreams(std::istream& file, Scene& out) {
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        // Keeps '.' as the decimal point whatever the global locale.
        in.imbue(std::locale::classic());
        std::string keyword;
        in >> keyword;
        if (keyword == "v") {
            // Coordinates the line lacks stay 0, so "v 1 2" still adds a vertex and later ones
            // keep their numbers.
            float x = 0, y = 0, z = 0;
            in >> x >> y >> z;
            out.vertices.push_back({x, y, z});
        } else if (keyword == "vt") {
            float u = 0, v = 0;
            in >> u >> v;
            out.texCoords.push_back({u, v});
        } else if (keyword == "f") {
            std::vector<FaceCorner> corners;
            std::string token;
            bool valid = true;
            while (valid && in >> token) {
                std::optional<FaceCorner> c = corner(token);
                if (c) corners.push_back(*c); else valid = false;
            }
            // A fan around the first corner: "f 1 2 3 4" gives (0, 1, 2) and (0, 2, 3). One bad
            // corner drops the whole face, and fewer than three corners give nothing.
            for (size_t k = 1; valid && k + 1 < corners.size(); ++k)
                out.faces.push_back({{corners[0].vertexIndex, corners[k].vertexIndex, corners[k + 1].vertexIndex},
                                     {corners[0].texIndex, corners[k].texIndex, corners[k + 1].texIndex}});
        }
    }
}
