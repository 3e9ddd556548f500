// Wavefront OBJ subset: "v", "vt" and "f" lines; everything else is skipped.
// Each line is read the way a stream over that line alone would read it,
// but straight from the block buffer, without a stream or a copy.

#include "scene/block_reader.h"
#include "scene/huge_pages.h"
#include "scene/scene.h"
#include "scene/stream_numbers.h"

#include <charconv>
#include <limits>
#include <vector>

namespace {

struct SpaceTable {
    bool isSpace[256] = {};
    constexpr SpaceTable() {
        for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) isSpace[static_cast<unsigned char>(c)] = true;
    }
};
constexpr SpaceTable kSpaces;

bool isSpace(char c) { return kSpaces.isSpace[static_cast<unsigned char>(c)]; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Cursor {
    const char* p;
    const char* end;
    bool failed = false; // like a stream's failbit: once set, every later read fails
};

void skipWhitespace(Cursor& in) {
    while (in.p < in.end && isSpace(*in.p)) ++in.p;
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
    // Common case: a plain decimal followed by white space. from_chars then
    // consumes exactly what the stream would and rounds the same way.
    const char* digits = in.p + (*in.p == '-');
    if (digits < in.end && (isDigit(*digits) || *digits == '.')) {
        float value = 0.0f;
        auto [stop, error] = std::from_chars(in.p, in.end, value);
        if (error == std::errc() && (stop == in.end || isSpace(*stop))) {
            in.p = stop;
            return value;
        }
    }
    ScannedFloat scanned = scanStreamFloat(in.p, in.end); // signs, partial numbers, overflow
    in.p = scanned.next;
    in.failed = !scanned.ok;
    return scanned.value;
}

// Stored indices are the file's numbers minus one; the int32 minimum has no
// such counterpart and is refused like an out-of-range number.
bool readIndex(const char*& p, const char* end, int32_t& index) {
    int32_t number = 0;
    if (!readDecimalInt32(p, end, number) || number == std::numeric_limits<int32_t>::min()) return false;
    index = number - 1;
    return true;
}

// Parses the corner token starting at p ("v", "v/t", "v/t/n", with anything
// after a number up to the next "/" ignored) and leaves p after the token.
bool parseCorner(const char*& p, const char* end, FaceCorner& corner) {
    if (!readIndex(p, end, corner.vertexIndex)) return false;
    while (p < end && *p != '/' && !isSpace(*p)) ++p;
    corner.texIndex = corner.vertexIndex; // no texture part, or an empty one
    if (p < end && *p == '/') {
        ++p;
        if (p < end && *p != '/' && !isSpace(*p) && !readIndex(p, end, corner.texIndex)) return false;
    }
    while (p < end && !isSpace(*p)) ++p;
    return true;
}

// Fan around the first corner: a polygon of n corners gives n − 2 triangles.
// One malformed corner drops the whole line, so a half-read polygon never
// leaves stray triangles behind.
void parseFace(Cursor& in, std::vector<FaceCorner>& corners) {
    corners.clear();
    for (skipWhitespace(in); in.p < in.end; skipWhitespace(in)) {
        FaceCorner corner;
        if (!parseCorner(in.p, in.end, corner)) return;
        corners.push_back(corner);
    }
    for (size_t k = 1; k + 1 < corners.size(); ++k) {
        const FaceCorner& a = corners[0];
        const FaceCorner& b = corners[k];
        const FaceCorner& c = corners[k + 1];
        scene.faces.push_back(Face{{a.vertexIndex, b.vertexIndex, c.vertexIndex},
                                   {a.texIndex, b.texIndex, c.texIndex}});
    }
}

enum class Keyword { Other, Vertex, TexCoord, Face };

// Matches the line's first token against the three keywords, exactly and
// case-sensitively, and moves past it.
Keyword readKeyword(Cursor& in) {
    skipWhitespace(in);
    const char* p = in.p;
    size_t left = size_t(in.end - p);
    auto tokenEndsAt = [&](size_t n) { return n == left || isSpace(p[n]); };
    if (left >= 1 && p[0] == 'v') {
        if (tokenEndsAt(1)) {
            in.p += 1;
            return Keyword::Vertex;
        }
        if (left >= 2 && p[1] == 't' && tokenEndsAt(2)) {
            in.p += 2;
            return Keyword::TexCoord;
        }
    } else if (left >= 1 && p[0] == 'f' && tokenEndsAt(1)) {
        in.p += 1;
        return Keyword::Face;
    }
    return Keyword::Other;
}

void parseLine(std::string_view line, std::vector<FaceCorner>& corners) {
    Cursor in{line.data(), line.data() + line.size()};
    switch (readKeyword(in)) {
    case Keyword::Vertex: {
        float x = parseFloat(in);
        float y = parseFloat(in);
        float z = parseFloat(in);
        scene.vertices.push_back(Vertex{x, y, z});
        break;
    }
    case Keyword::TexCoord: {
        float u = parseFloat(in);
        float v = parseFloat(in);
        scene.texCoords.push_back(TexCoord{u, v});
        break;
    }
    case Keyword::Face:
        parseFace(in, corners);
        break;
    case Keyword::Other:
        break;
    }
}

struct RecordCounts {
    size_t vertices = 0, texCoords = 0, faces = 0;
};

// A quick first pass that sizes the arrays, so a big file is appended
// without regrowing (and so without copying) them.
RecordCounts countRecords(BlockReader&& reader) {
    RecordCounts counts;
    std::string_view line;
    while (reader.nextLine(line)) {
        Cursor in{line.data(), line.data() + line.size()};
        Keyword keyword = readKeyword(in);
        if (keyword == Keyword::Vertex) {
            ++counts.vertices;
        } else if (keyword == Keyword::TexCoord) {
            ++counts.texCoords;
        } else if (keyword == Keyword::Face) {
            size_t corners = 0;
            for (skipWhitespace(in); in.p < in.end; skipWhitespace(in)) {
                ++corners;
                while (in.p < in.end && !isSpace(*in.p)) ++in.p;
            }
            if (corners > 2) counts.faces += corners - 2;
        }
    }
    return counts;
}

// `open()` gives a fresh reader at the start of the source, once per pass.
template <typename OpenSource>
void loadObjFrom(OpenSource open) {
    BlockReader reader = open();
    if (!reader.isOpen()) return;
    RecordCounts counts = countRecords(open());
    reserveMore(scene.vertices, counts.vertices);
    reserveMore(scene.texCoords, counts.texCoords);
    reserveMore(scene.faces, counts.faces);
    std::vector<FaceCorner> corners;
    std::string_view line;
    while (reader.nextLine(line)) parseLine(line, corners);
}

} // namespace

std::optional<FaceCorner> parseFaceVertex(std::string_view token) {
    const char* p = token.data();
    const char* end = p + token.size();
    FaceCorner corner;
    if (!parseCorner(p, end, corner)) return std::nullopt;
    return corner;
}

void loadObj(std::string path) {
    loadObjFrom([&] { return BlockReader(path); });
}

void loadObjFromMemory(std::string_view bytes) {
    loadObjFrom([&] { return BlockReader(bytes); });
}
