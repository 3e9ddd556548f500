// Wavefront OBJ subset: "v", "vt" and "f" lines (and, when asked, "mtllib"
// and "usemtl", and "vn" with vertex colours and face normals); everything
// else is skipped. Each line is read the way a stream over that line alone
// would read it, but straight from the block buffer, without a stream or a
// copy. A line longer than the buffer is read byte by byte through the same
// parsers, so its length costs no memory.
//
// Records are staged in chunked arrays while the file is read and moved into
// the scene at the end: the file is read once, nothing is reserved on the
// strength of counts it has not proved, and no array is ever copied whole
// while it grows.

#include "scene/block_reader.h"
#include "scene/chunked_array.h"
#include "scene/face_corner.h"
#include "scene/obj_fast_lines.h"
#include "scene/scene.h"
#include "scene/stream_numbers.h"

#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace {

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
Keyword keywordOf(std::string_view token, Extras extras) {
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

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isStreamSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isStreamSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A corner as its triangles take it. The normal is read only for a surface.
struct Corner {
    int32_t vertexIndex, texIndex;
    int32_t normalIndex = kNoNormal;
};

constexpr VertexColour kWhite{1.0f, 1.0f, 1.0f}; // what a vertex without a colour gets once others have one

// kSurface: whether the load fills an ObjSurface. Each answer is an instance
// of its own, so the reader that is not asked for one runs no test for it.
template <bool kSurface>
class ObjParser {
public:
    explicit ObjParser(const ObjOptions& options) : options_(options) {}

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
            options_.materials->libraries.emplace_back(trimmed(std::string_view(in.p, size_t(in.end - in.p))));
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

    // Moves the staged records into the scene.
    void finish() {
        staged_.vertices.moveAppendTo(scene.vertices);
        staged_.texCoords.moveAppendTo(scene.texCoords);
        staged_.faces.moveAppendTo(scene.faces);
        if (withMaterials()) staged_.faceMaterial.moveAppendTo(options_.materials->faceMaterial);
        if constexpr (kSurface) {
            ObjSurface& surface = *options_.surface;
            staged_.normals.moveAppendTo(surface.normals);
            staged_.colours.moveAppendTo(surface.colours);
            staged_.faceNormals.moveAppendTo(surface.faceNormals);
            staged_.facePolygon.moveAppendTo(surface.facePolygon);
        }
    }

private:
    bool withMaterials() const { return options_.materials != nullptr; }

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
        if (!coloured_) {
            for (size_t k = staged_.vertices.size(); k > 0; --k) staged_.colours.push_back(kWhite);
            coloured_ = true;
        }
        staged_.colours.push_back(colour);
    }

    void addNoColour() {
        if (coloured_) staged_.colours.push_back(kWhite);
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
        if constexpr (kSurface) polygon_ += triangles != 0;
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
        if (withMaterials()) staged_.faceMaterial.push_back(material_);
        if constexpr (kSurface) {
            staged_.faceNormals.push_back(FaceNormals{{a.normalIndex, b.normalIndex, c.normalIndex}});
            staged_.facePolygon.push_back(polygon_);
        }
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

    void takeBack(size_t firstFace) {
        staged_.faces.truncate(firstFace);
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
    int32_t resolve(int32_t number, size_t count) const {
        if (number < 0 && options_.relativeIndices) {
            int64_t index = int64_t(count) + number;
            return index >= 0 && index <= INT32_MAX ? int32_t(index) : -1;
        }
        return number - 1;
    }

    Corner resolve(const CornerNumbers& numbers) const {
        Corner corner;
        corner.vertexIndex = resolve(numbers.vertex, staged_.vertices.size());
        if (numbers.hasTexture)
            corner.texIndex = resolve(numbers.texture, staged_.texCoords.size());
        else
            corner.texIndex = missingTexIndex(corner.vertexIndex);
        if constexpr (kSurface)
            corner.normalIndex = numbers.hasNormal ? resolve(numbers.normal, staged_.normals.size()) : kNoNormal;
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
        if constexpr (kSurface) polygon_ += fan.corners >= 3;
    }

    void useMaterial(std::string_view name) {
        auto [at, added] = materialIndex_.try_emplace(std::string(name), int32_t(materialIndex_.size()));
        if (added) options_.materials->names.emplace_back(name);
        material_ = at->second;
    }

    const ObjOptions& options_;
    struct {
        ChunkedArray<Vertex> vertices;
        ChunkedArray<TexCoord> texCoords;
        ChunkedArray<Face> faces;
        ChunkedArray<int32_t> faceMaterial;
        ChunkedArray<Vertex> normals;
        ChunkedArray<VertexColour> colours;
        ChunkedArray<FaceNormals> faceNormals;
        ChunkedArray<uint32_t> facePolygon;
    } staged_;
    int32_t material_ = -1;
    bool coloured_ = false; // some vertex has given a colour
    uint32_t polygon_ = 0;  // face lines that have added faces so far
    std::unordered_map<std::string, int32_t> materialIndex_;
};

void emptyMesh(const ObjOptions& options) {
    resetScene();
    if (options.materials) *options.materials = ObjMaterialUse{};
    if (options.surface) *options.surface = ObjSurface{};
}

template <bool kSurface>
LoadResult readAllLines(BlockReader& reader, const ObjOptions& options) {
    ObjParser<kSurface> parser(options);
    for (;;) {
        const char* begin;
        const char* end;
        const BlockReader::Lines kind = reader.nextLines(begin, end);
        if (kind == BlockReader::Lines::End) break;
        if (kind == BlockReader::Lines::TooLong) {
            parser.parseLongLine(reader);
            continue;
        }
        parser.parseLines(begin, end);
        reader.consumeLinesTo(end);
    }
    if (reader.status().status == LoadStatus::Cancelled) {
        emptyMesh(options);
        return reader.status();
    }
    parser.finish();
    return reader.status();
}

LoadResult loadObjFrom(BlockReader& reader, const ObjOptions& options) {
    if (!reader.isOpen()) return reader.status();
    try {
        return options.surface ? readAllLines<true>(reader, options) : readAllLines<false>(reader, options);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    emptyMesh(options);
    return LoadResult{LoadStatus::OutOfMemory, 0};
}

} // namespace

std::optional<FaceCorner> parseFaceVertex(std::string_view token) {
    SpanSource in{token.data(), token.data() + token.size()};
    CornerNumbers numbers;
    if (!readCornerNumbers(in, numbers)) return std::nullopt;
    const int32_t vertexIndex = numbers.vertex - 1;
    return FaceCorner{vertexIndex, numbers.hasTexture ? numbers.texture - 1 : vertexIndex};
}

LoadResult loadObj(std::string path, const ObjOptions& options) {
    BlockReader reader(path, options.blockSize, options.check);
    return loadObjFrom(reader, options);
}

LoadResult loadObjFromMemory(std::string_view bytes, const ObjOptions& options) {
    BlockReader reader(bytes, options.blockSize, options.check);
    return loadObjFrom(reader, options);
}
