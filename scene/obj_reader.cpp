// Wavefront OBJ subset: "v", "vt" and "f" lines; everything else is skipped.

#include "scene/block_reader.h"
#include "scene/scene.h"
#include "scene/stream_numbers.h"

#include <limits>
#include <vector>

namespace {

struct Cursor {
    const char* p;
    const char* end;
    bool failed = false; // like a stream's failbit: once set, every later read fails
};

void skipWhitespace(Cursor& in) {
    while (in.p < in.end && isStreamSpace(*in.p)) ++in.p;
}

std::string_view nextToken(Cursor& in) {
    skipWhitespace(in);
    const char* start = in.p;
    while (in.p < in.end && !isStreamSpace(*in.p)) ++in.p;
    return std::string_view(start, static_cast<size_t>(in.p - start));
}

// A component that cannot be read is stored as 0, and so is every later
// component of the line, as it would be after a failed stream extraction.
float parseFloat(Cursor& in) {
    if (in.failed) return 0.0f;
    skipWhitespace(in);
    if (in.p == in.end) {
        in.failed = true;
        return 0.0f;
    }
    ScannedFloat scanned = scanStreamFloat(in.p, in.end);
    in.p = scanned.next;
    in.failed = !scanned.ok;
    return scanned.value;
}

// Fan around the first corner: a polygon of n corners gives n − 2 triangles.
// One malformed corner drops the whole line, so a half-read polygon never
// leaves stray triangles behind.
void parseFace(Cursor& in, std::vector<FaceCorner>& corners) {
    corners.clear();
    for (std::string_view token = nextToken(in); !token.empty(); token = nextToken(in)) {
        std::optional<FaceCorner> corner = parseFaceVertex(token);
        if (!corner) return;
        corners.push_back(*corner);
    }
    for (size_t k = 1; k + 1 < corners.size(); ++k) {
        const FaceCorner& a = corners[0];
        const FaceCorner& b = corners[k];
        const FaceCorner& c = corners[k + 1];
        scene.faces.push_back(Face{{a.vertexIndex, b.vertexIndex, c.vertexIndex},
                                   {a.texIndex, b.texIndex, c.texIndex}});
    }
}

void parseLine(std::string_view line, std::vector<FaceCorner>& corners) {
    Cursor in{line.data(), line.data() + line.size()};
    std::string_view keyword = nextToken(in);
    if (keyword == "v") {
        float x = parseFloat(in);
        float y = parseFloat(in);
        float z = parseFloat(in);
        scene.vertices.push_back(Vertex{x, y, z});
    } else if (keyword == "vt") {
        float u = parseFloat(in);
        float v = parseFloat(in);
        scene.texCoords.push_back(TexCoord{u, v});
    } else if (keyword == "f") {
        parseFace(in, corners);
    }
}

} // namespace

std::optional<FaceCorner> parseFaceVertex(std::string_view token) {
    // Indices are stored as the file's number minus one; the one int32 value
    // that has no such int32 counterpart is refused like an out-of-range one.
    auto toIndex = [](std::string_view part) -> std::optional<int32_t> {
        std::optional<int32_t> number = parseLeadingInt(part);
        if (!number || *number == std::numeric_limits<int32_t>::min()) return std::nullopt;
        return *number - 1;
    };
    size_t slash = token.find('/');
    std::optional<int32_t> vertex = toIndex(token.substr(0, slash));
    if (!vertex) return std::nullopt;
    std::string_view texPart;
    if (slash != std::string_view::npos) {
        texPart = token.substr(slash + 1);
        texPart = texPart.substr(0, texPart.find('/'));
    }
    if (texPart.empty()) return FaceCorner{*vertex, *vertex};
    std::optional<int32_t> tex = toIndex(texPart);
    if (!tex) return std::nullopt;
    return FaceCorner{*vertex, *tex};
}

void loadObj(std::string path) {
    BlockReader reader(path);
    if (!reader.isOpen()) return;
    std::vector<FaceCorner> corners;
    std::string_view line;
    while (reader.nextLine(line)) parseLine(line, corners);
}
