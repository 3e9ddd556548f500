// The line parser of the OBJ reader: it turns lines into staged records,
// either for a whole source read front to back or for one range of a
// regular file read beside others (scene/obj_ranges.h). Each line is read
// the way a stream over that line alone would read it, but straight from
// the block buffer, without a stream or a copy. A line longer than the
// buffer is read byte by byte through the same parsers, so its length costs
// no memory.
#pragma once

#include "scene/block_reader.h"
#include "scene/chunked_array.h"
#include "scene/face_corner.h"
#include "scene/obj_fast_lines.h"
#include "scene/scene.h"
#include "scene/stream_numbers.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

namespace obj_lines {

static_assert(BlockReader::kLinePadding >= 15, "the fast line readers look sixteen bytes ahead");

// The rest of a line that is too long to hold, read a byte at a time; the
// line feed reads as its end.
struct LongLineSource {
    BlockReader& reader;
    int peek() {
        int byte = reader.peek();
        return byte == '\n' ? -1 : byte;
    }
    void advance() { reader.get(); }
};

// A component that cannot be read is stored as 0, and so is every later
// component of the line, as it would be after a failed stream extraction.
struct FloatReader {
    bool failed = false; // like a stream's failbit: once set, every later read fails

    float operator()(SpanSource& in) {
        if (failed) return 0.0f;
        skipSpaces(in);
        if (in.p == in.end) {
            failed = true;
            return 0.0f;
        }
        // Common case: a plain decimal followed by white space. from_chars then
        // consumes exactly what the stream would and rounds the same way.
        const char* digits = in.p + (*in.p == '-');
        if (digits < in.end && (isDigitByte(*digits) || *digits == '.')) {
            float value = 0.0f;
            auto [stop, error] = std::from_chars(in.p, in.end, value);
            if (error == std::errc() && (stop == in.end || isStreamSpace(*stop))) {
                in.p = stop;
                return value;
            }
        }
        ScannedFloat scanned = scanStreamFloat(in.p, in.end); // signs, partial numbers, overflow
        in.p = scanned.next;
        failed = !scanned.ok;
        return scanned.value;
    }

    float operator()(LongLineSource& in) {
        if (failed) return 0.0f;
        skipSpaces(in);
        if (in.peek() < 0) {
            failed = true;
            return 0.0f;
        }
        ScannedFloat scanned = scanStreamFloatFrom(in);
        failed = !scanned.ok;
        return scanned.value;
    }

    // The next component, only when it reads as a number and its whole
    // token with it.
    template <typename Source>
    std::optional<float> wholeToken(Source& in) {
        const float value = (*this)(in);
        if (failed || !(in.peek() < 0 || isSpaceByte(in.peek()))) return std::nullopt;
        return value;
    }
};

enum class Keyword { Other, Vertex, TexCoord, Normal, Face, MaterialLibrary, UseMaterial };

// Which keywords a load reads besides "v", "vt" and "f".
struct Extras {
    bool materials; // "mtllib", "usemtl"
    bool normals;   // "vn"
};

// Matches a whole first token against the keywords, exactly and case-sensitively.
inline Keyword keywordOf(std::string_view token, Extras extras) {
    if (token == "v") return Keyword::Vertex;
    if (token == "vt") return Keyword::TexCoord;
    if (token == "f") return Keyword::Face;
    if (extras.normals && token == "vn") return Keyword::Normal;
    if (extras.materials && token == "mtllib") return Keyword::MaterialLibrary;
    if (extras.materials && token == "usemtl") return Keyword::UseMaterial;
    return Keyword::Other;
}

// The first token of the line, at most `kLongestKeyword` bytes of it: any
// longer token is no keyword.
template <typename Source>
Keyword readKeyword(Source& in, Extras extras) {
    constexpr size_t kLongestKeyword = 6;
    skipSpaces(in);
    char token[kLongestKeyword + 1];
    size_t length = 0;
    for (int byte = in.peek(); byte >= 0 && !isSpaceByte(byte); byte = in.peek()) {
        if (length > kLongestKeyword) return Keyword::Other;
        token[length++] = char(byte);
        in.advance();
    }
    if (length > kLongestKeyword) return Keyword::Other;
    return keywordOf(std::string_view(token, length), extras);
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isStreamSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isStreamSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Which of a corner's indices count back from a total that a range of a
// file does not know while it is read: the "v", "vt" or "vn" lines before
// the range. They are stored as counted from the range's start and settled
// once the ranges before it are joined.
enum CountedBack : uint8_t {
    kVertexBack = 1,          // the vertex index, by "v" lines
    kTexBack = 2,             // the texture index, by "vt" lines
    kTexFromVertexBack = 4,   // the texture index, copied from a vertex index that counts back
    kNormalBack = 8,          // the normal index, by "vn" lines
};
constexpr int kCountedBackBits = 4; // per corner, corner i at bit 4·i of a face's entry

// A corner as its triangles take it. The normal is read only for a surface.
struct Corner {
    int32_t vertexIndex, texIndex;
    int32_t normalIndex = kNoNormal;
    uint8_t countedBack = 0;
};

// faceMaterial of the faces of a range before its first "usemtl": the
// material in force where the range starts, known once the ranges before it are.
constexpr int32_t kInheritedMaterial = -2;

// The records of one pass over some lines, before they join the scene, and
// what the join needs to know of how the pass ended.
struct ObjStaged {
    ChunkedArray<Vertex> vertices;
    ChunkedArray<TexCoord> texCoords;
    ChunkedArray<Face> faces;
    ChunkedArray<int32_t> faceMaterial;
    ChunkedArray<Vertex> normals;
    ChunkedArray<VertexColour> colours;
    ChunkedArray<FaceNormals> faceNormals;
    ChunkedArray<uint32_t> facePolygon;
    // Only in a range whose indices count back: per face, the CountedBack
    // bits of its corners; filled from the first such face on, zeros before.
    ChunkedArray<uint16_t> countedBack;
    ObjMaterialUse materialNames; // a range's own "mtllib" lines and "usemtl" names, in its first-use order
    int32_t material = -1;        // the material in force: an index into the names, -1 before any "usemtl"
    bool coloured = false;        // some vertex has given a colour
    uint32_t polygons = 0;        // face lines that have added faces
};

constexpr VertexColour kWhite{1.0f, 1.0f, 1.0f}; // what a vertex without a colour gets once others have one

// kSurface: whether the load fills an ObjSurface. Each answer is an instance
// of its own, so the reader that is not asked for one runs no test for it.
template <bool kSurface>
class ObjParser {
public:
    // `names` receives the "mtllib" lines and the new "usemtl" names (null
    // when the load reads no materials). With `countsFromRangeStart`, indices
    // that count back are stored as counted from the first line given, and
    // marked in staged.countedBack.
    ObjParser(const ObjOptions& options, ObjStaged& staged, ObjMaterialUse* names, bool countsFromRangeStart)
        : options_(options), staged_(staged), names_(names), countsFromRangeStart_(countsFromRangeStart) {
        if (countsFromRangeStart) staged_.material = kInheritedMaterial;
    }

    // Reads the lines in [p, end), each ending in a line feed. Out of line:
    // inlined into the block loop, it read plain files a few per cent slower.
    [[gnu::noinline]] void parseLines(const char* p, const char* end) {
        while (p < end) {
            if (const char* next = parseCommonShape(p)) {
                p = next;
                continue;
            }
            const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            parseLine(std::string_view(p, size_t(feed - p)));
            p = feed + 1;
        }
    }

    void parseLine(std::string_view line) {
        SpanSource in{line.data(), line.data() + line.size()};
        Keyword keyword = readKeyword(in, Extras{withMaterials(), kSurface});
        if (keyword == Keyword::MaterialLibrary) {
            names_->libraries.emplace_back(trimmed(std::string_view(in.p, size_t(in.end - in.p))));
        } else if (keyword == Keyword::UseMaterial) {
            useMaterial(trimmed(std::string_view(in.p, size_t(in.end - in.p))));
        } else {
            parseRecord(keyword, in);
        }
    }

    // Names of materials and libraries are not read from a line this long.
    void parseLongLine(BlockReader& reader) {
        LongLineSource in{reader};
        parseRecord(readKeyword(in, Extras{false, kSurface}), in);
        reader.skipLine();
    }

private:
    bool withMaterials() const { return names_ != nullptr; }

    // The lines most files are made of, read without the general machinery.
    // The start of the next line, or null, having stored nothing, for any
    // other line.
    [[gnu::always_inline]] const char* parseCommonShape(const char* p) {
        float values[3];
        if (p[0] == 'v' && p[1] == ' ') {
            if (!(p = obj_fast::readPlainDecimals(p + 1, values, 3))) return nullptr;
            if constexpr (kSurface) {
                if (!(p = stagePlainColour(p))) return nullptr;
            }
            staged_.vertices.push_back(Vertex{values[0], values[1], values[2]});
            return obj_fast::nextLine(p); // further operands are ignored
        }
        if (p[0] == 'v' && p[1] == 't' && p[2] == ' ') {
            if (!(p = obj_fast::readPlainDecimals(p + 2, values, 2))) return nullptr;
            staged_.texCoords.push_back(TexCoord{values[0], values[1]});
            return obj_fast::nextLine(p);
        }
        if (p[0] == 'f' && p[1] == ' ') return parsePlainFace(p + 1);
        if constexpr (kSurface) {
            if (p[0] == 'v' && p[1] == 'n' && p[2] == ' ') {
                if (!(p = obj_fast::readPlainDecimals(p + 2, values, 3))) return nullptr;
                staged_.normals.push_back(Vertex{values[0], values[1], values[2]});
                return obj_fast::nextLine(p);
            }
        }
        return nullptr;
    }

    // After a plain vertex's last position component, at `p`: stages its
    // colour, or its lack of one, when nothing or three plain decimals
    // follow. Where the line goes on, or null, having staged nothing, when
    // the general reader must decide.
    const char* stagePlainColour(const char* p) {
        const char* rest = p;
        if (obj_fast::afterToken(rest) == obj_fast::After::LineEnd) {
            addNoColour();
            return p;
        }
        float rgb[3];
        if (!(p = obj_fast::readPlainDecimals(p, rgb, 3))) return nullptr;
        addColour(VertexColour{rgb[0], rgb[1], rgb[2]});
        return p;
    }

    // Colours are staged from the first line that gives one, the vertices
    // before it white, so that a file without colours stages none.
    void addColour(const VertexColour& colour) {
        if (!staged_.coloured) {
            for (size_t k = staged_.vertices.size(); k > 0; --k) staged_.colours.push_back(kWhite);
            staged_.coloured = true;
        }
        staged_.colours.push_back(colour);
    }

    void addNoColour() {
        if (staged_.coloured) staged_.colours.push_back(kWhite);
    }

    // A face line of plain corners, fanned as parseFace fans any other.
    // The first two corners are read before the loop, so each further one
    // closes a triangle without asking how many came before it. `p` is at
    // the blank after the keyword.
    const char* parsePlainFace(const char* p) {
        using obj_fast::After;
        Corner first, previous, corner;
        After after = obj_fast::afterToken(p); // never Other: `p` was at a blank
        if (after == After::Token && !readPlainCorner(p, first, after)) return nullptr;
        if (after == After::Token && !readPlainCorner(p, previous, after)) return nullptr;
        size_t triangles = 0; // taken back if a later corner is not plain
        while (after == After::Token) {
            if (!readPlainCorner(p, corner, after)) {
                takeBack(staged_.faces.size() - triangles);
                return nullptr;
            }
            addTriangle(first, previous, corner);
            ++triangles;
            previous = corner;
        }
        if constexpr (kSurface) staged_.polygons += triangles != 0;
        return p + 1;
    }

    // A plain corner and what follows it; false when either is not plain.
    [[gnu::always_inline]] bool readPlainCorner(const char*& p, Corner& corner, obj_fast::After& after) const {
        obj_fast::PlainCorner plain;
        if (!(p = obj_fast::readPlainCornerToken<kSurface>(p, plain))) return false;
        after = obj_fast::afterToken(p);
        // Plain numbers are never negative, so no relative index to resolve.
        corner.vertexIndex = plain.vertex - 1;
        corner.texIndex = plain.hasTexture ? plain.texture - 1 : missingTexIndex(corner.vertexIndex);
        if constexpr (kSurface) corner.normalIndex = plain.hasNormal ? plain.normal - 1 : kNoNormal;
        return after != obj_fast::After::Other;
    }

    int32_t missingTexIndex(int32_t vertexIndex) const {
        return options_.markMissingTexCoords ? kNoTexCoord : vertexIndex;
    }

    [[gnu::always_inline]] void addTriangle(const Corner& a, const Corner& b, const Corner& c) {
        staged_.faces.push_back(Face{{a.vertexIndex, b.vertexIndex, c.vertexIndex}, {a.texIndex, b.texIndex, c.texIndex}});
        if (withMaterials()) staged_.faceMaterial.push_back(staged_.material);
        if constexpr (kSurface) {
            staged_.faceNormals.push_back(FaceNormals{{a.normalIndex, b.normalIndex, c.normalIndex}});
            staged_.facePolygon.push_back(staged_.polygons);
        }
        // Plain corners never count back, so a file without such indices
        // pays one predictable test here.
        const uint16_t back = uint16_t(a.countedBack | b.countedBack << kCountedBackBits | c.countedBack << 2 * kCountedBackBits);
        if (back != 0 || countingBack_) markCountedBack(back);
    }

    // The triangles of one face line so far, a fan around its first corner.
    struct Fan {
        size_t firstFace; // where the line's triangles start in the staged faces
        Corner first{}, previous{};
        int corners = 0;
    };

    void addCorner(Fan& fan, const Corner& corner) {
        if (fan.corners == 0) fan.first = corner;
        else if (fan.corners >= 2) addTriangle(fan.first, fan.previous, corner);
        fan.previous = corner;
        ++fan.corners;
    }

    // The entry of the face just staged; the faces before the first that
    // counts back get zeros, so the entries stay one per face.
    [[gnu::noinline]] void markCountedBack(uint16_t back) {
        if (!countingBack_) {
            for (size_t k = staged_.faces.size() - 1; k > 0; --k) staged_.countedBack.push_back(0);
            countingBack_ = true;
        }
        staged_.countedBack.push_back(back);
    }

    void takeBack(size_t firstFace) {
        staged_.faces.truncate(firstFace);
        staged_.countedBack.truncate(firstFace);
        if (withMaterials()) staged_.faceMaterial.truncate(firstFace);
        if constexpr (kSurface) {
            staged_.faceNormals.truncate(firstFace);
            staged_.facePolygon.truncate(firstFace);
        }
    }

    template <typename Source>
    void parseRecord(Keyword keyword, Source& in) {
        FloatReader readFloat;
        switch (keyword) {
        case Keyword::Vertex: {
            float x = readFloat(in);
            float y = readFloat(in);
            float z = readFloat(in);
            if constexpr (kSurface) stageColour(readFloat, in);
            staged_.vertices.push_back(Vertex{x, y, z});
            break;
        }
        case Keyword::Normal:
            if constexpr (kSurface) {
                float x = readFloat(in);
                float y = readFloat(in);
                float z = readFloat(in);
                staged_.normals.push_back(Vertex{x, y, z});
            }
            break;
        case Keyword::TexCoord: {
            float u = readFloat(in);
            float v = readFloat(in);
            staged_.texCoords.push_back(TexCoord{u, v});
            break;
        }
        case Keyword::Face:
            parseFace(in);
            break;
        default:
            break;
        }
    }

    // A vertex's 4th, 5th and 6th components, read on from its position.
    template <typename Source>
    void stageColour(FloatReader& readFloat, Source& in) {
        std::optional<float> r, g, b;
        if ((r = readFloat.wholeToken(in)) && (g = readFloat.wholeToken(in)) && (b = readFloat.wholeToken(in)))
            addColour(VertexColour{*r, *g, *b});
        else
            addNoColour();
    }

    // A 1-based file number as a zero-based index; with relative indices a
    // negative number counts back from the `count` entries read so far.
    // In a range that does not know the entries before it, the index is
    // kept as counted from the range's start and marked with `bit`; only an
    // index past int32 at this count is past it at any count, so only that
    // one is decided here.
    int32_t resolve(int32_t number, size_t count, uint8_t& countedBack, CountedBack bit) const {
        if (number < 0 && options_.relativeIndices) {
            int64_t index = int64_t(count) + number; // never below the int32 minimum: readIndexNumber refuses it
            if (countsFromRangeStart_ && index <= INT32_MAX) {
                countedBack |= bit;
                return int32_t(index);
            }
            return index >= 0 && index <= INT32_MAX ? int32_t(index) : -1;
        }
        return number - 1;
    }

    Corner resolve(const CornerNumbers& numbers) const {
        Corner corner;
        corner.vertexIndex = resolve(numbers.vertex, staged_.vertices.size(), corner.countedBack, kVertexBack);
        if (numbers.hasTexture) {
            corner.texIndex = resolve(numbers.texture, staged_.texCoords.size(), corner.countedBack, kTexBack);
        } else {
            corner.texIndex = missingTexIndex(corner.vertexIndex);
            if (!options_.markMissingTexCoords && (corner.countedBack & kVertexBack)) corner.countedBack |= kTexFromVertexBack;
        }
        if constexpr (kSurface)
            corner.normalIndex = numbers.hasNormal
                                     ? resolve(numbers.normal, staged_.normals.size(), corner.countedBack, kNormalBack)
                                     : kNoNormal;
        return corner;
    }

    // Fan around the first corner, a triangle as each corner arrives: a
    // polygon of n corners gives n − 2 triangles. One malformed corner takes
    // back every triangle of its line, so a half-read polygon never leaves
    // stray triangles behind.
    template <typename Source>
    void parseFace(Source& in) {
        Fan fan{staged_.faces.size()};
        for (skipSpaces(in); in.peek() >= 0; skipSpaces(in)) {
            CornerNumbers numbers;
            if (!readCornerNumbers<kSurface>(in, numbers)) {
                takeBack(fan.firstFace);
                return;
            }
            addCorner(fan, resolve(numbers));
        }
        if constexpr (kSurface) staged_.polygons += fan.corners >= 3;
    }

    void useMaterial(std::string_view name) {
        auto [at, added] = materialIndex_.try_emplace(std::string(name), int32_t(materialIndex_.size()));
        if (added) names_->names.emplace_back(name);
        staged_.material = at->second;
    }

    const ObjOptions& options_;
    ObjStaged& staged_;
    ObjMaterialUse* names_;
    const bool countsFromRangeStart_;
    bool countingBack_ = false; // staged_.countedBack holds an entry per face
    std::unordered_map<std::string, int32_t> materialIndex_;
};

// Every line `reader` gives, through `parser`.
template <typename Parser>
void parseAllLines(BlockReader& reader, Parser& parser) {
    for (;;) {
        const char* begin;
        const char* end;
        const BlockReader::Lines kind = reader.nextLines(begin, end);
        if (kind == BlockReader::Lines::End) return;
        if (kind == BlockReader::Lines::TooLong) {
            parser.parseLongLine(reader);
            continue;
        }
        parser.parseLines(begin, end);
        reader.consumeLinesTo(end);
    }
}

} // namespace obj_lines
