// STL, binary and ASCII. A binary file is an 80-byte header, a triangle
// count and 50 bytes per triangle (a normal, three corners, two attribute
// bytes), all little-endian; an ASCII file is "solid", then "facet normal
// … outer loop vertex x y z … endloop endfacet" per facet. Many binary
// files start with "solid" too, so the size decides: only a file whose size
// is not 84 + 50·count, and whose first bytes are text, is read as ASCII.

#include "formats/byte_source.h"
#include "formats/formats.h"
#include "formats/position_merge.h"

#include <sys/stat.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 84;
constexpr size_t kTriangleBytes = 50;
constexpr size_t kMostFacetCorners = 1024; // a facet is a triangle; a writer's odd polygon is fanned up to this

uint32_t littleUint32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}

float littleFloat(const char* p) { return std::bit_cast<float>(littleUint32(p)); }

// The first bytes read as an ASCII file's: "solid" after white space, and
// no byte a text file would not hold (a binary count has some almost always).
bool looksLikeAsciiStl(std::string_view first) {
    size_t k = 0;
    while (k < first.size() && ByteSource::isSpace(first[k])) ++k;
    if (first.substr(k, 5) != "solid") return false;
    for (char c : first.substr(0, kHeaderBytes)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !ByteSource::isSpace(c)) || u == 0x7F) return false;
    }
    return true;
}

std::optional<float> wordAsFloat(std::string_view word) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    float value = 0.0f;
    const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || stop != word.data() + word.size()) return std::nullopt;
    return value;
}

struct StlReading {
    StagedMesh staged;
    PositionMerger merger{staged.vertices};
    bool full = false; // the positions reached kMostIndexed

    void addTriangle(const Vertex (&corner)[3]) {
        Face face;
        for (int c = 0; c < 3; ++c) {
            face.vertexIndex[c] = merger.indexOf(corner[c]);
            face.texIndex[c] = kNoTexCoord;
        }
        if (face.vertexIndex[0] < 0 || face.vertexIndex[1] < 0 || face.vertexIndex[2] < 0) {
            full = true;
            return;
        }
        staged.faces.push_back(face);
    }
};

std::string triangles(uint64_t n) { return std::to_string(n) + (n == 1 ? " triangle" : " triangles"); }

// The triangles the bytes hold, never more than the count promises when
// the size is unknown (a pipe), and never more than the size holds.
void readBinary(ByteSource& in, std::optional<uint64_t> fileBytes, StlReading& reading, MeshRead& read) {
    char header[kHeaderBytes];
    if (!in.take(header, kHeaderBytes)) {
        read.unreadable = "shorter than a binary STL's 84-byte header";
        return;
    }
    const uint64_t promised = littleUint32(header + 80);
    uint64_t wanted = promised;
    if (fileBytes) {
        const uint64_t held = (*fileBytes - kHeaderBytes) / kTriangleBytes;
        if (held != promised || (*fileBytes - kHeaderBytes) % kTriangleBytes != 0)
            read.shortfall = "the header counts " + triangles(promised) + ", the file's size holds " + triangles(held);
        wanted = std::min(held, promised);
    }
    // A closed mesh has about half as many positions as triangles (an open
    // one more, and the table grows for them): room for that many from the
    // start. The count is of triangles the file's size holds, never more.
    if (fileBytes) reading.merger.expect(size_t(wanted / 2 + 1));
    // Read a batch ahead, so that the merger can fetch the batch's table
    // slots together: one cache miss at a time was most of the load.
    // The records are decoded where the source's window holds them.
    constexpr size_t kBatch = 32;
    Vertex corners[kBatch][3];
    uint64_t done = 0;
    bool ended = false;
    const size_t perLook = std::min(kBatch, in.windowSize() / kTriangleBytes);
    while (done < wanted && !reading.full && !ended) {
        // Fewer bytes than asked for only where the data ends.
        const size_t asked = size_t(std::min<uint64_t>(perLook, wanted - done));
        const std::string_view view = in.look(asked * kTriangleBytes);
        const size_t batch = view.size() / kTriangleBytes;
        ended = batch < asked;
        for (size_t k = 0; k < batch; ++k) {
            const char* record = view.data() + k * kTriangleBytes;
            for (int c = 0; c < 3; ++c) {
                const char* p = record + 12 + 12 * c; // after the facet normal
                corners[k][c] = {littleFloat(p), littleFloat(p + 4), littleFloat(p + 8)};
            }
        }
        in.skip(batch * kTriangleBytes);
        reading.merger.prefetch(&corners[0][0], 3 * batch);
        for (size_t k = 0; k < batch && !reading.full; ++k, ++done) reading.addTriangle(corners[k]);
    }
    if (done < wanted && read.shortfall.empty())
        read.shortfall = "ends after " + std::to_string(done) + " of " + triangles(promised);
}

void fanFacet(const std::vector<Vertex>& corners, StlReading& reading) {
    for (size_t k = 1; k + 1 < corners.size() && !reading.full; ++k)
        reading.addTriangle({corners[0], corners[k], corners[k + 1]});
}

// Words, not lines: "vertex" and its three numbers make a corner, "facet"
// starts a facet and "endfacet" ends it; the other words ("solid" and its
// name, "normal" and its numbers, "outer loop", "endloop", "endsolid")
// only separate them. A corner whose number cannot be read drops its facet.
void readAscii(ByteSource& in, StlReading& reading, MeshRead& read) {
    std::vector<Vertex> corners;
    bool inFacet = false, broken = false;
    for (std::string_view word = in.word(); !word.empty() && !reading.full; word = in.word()) {
        if (word == "facet") {
            corners.clear();
            inFacet = true;
            broken = false;
        } else if (word == "vertex") {
            float xyz[3];
            for (float& value : xyz) {
                const std::optional<float> number = wordAsFloat(in.word());
                broken = broken || !number;
                value = number.value_or(0.0f);
            }
            if (corners.size() < kMostFacetCorners) corners.push_back({xyz[0], xyz[1], xyz[2]});
        } else if (word == "endfacet") {
            if (inFacet && !broken) fanFacet(corners, reading);
            inFacet = false;
        }
    }
    if (inFacet) read.shortfall = "ends inside a facet";
}

MeshRead loadStlFrom(BlockReader& reader, std::optional<uint64_t> fileBytes, const MeshReadOptions& options) {
    MeshRead read;
    if (!reader.isOpen()) {
        read.load = reader.status();
        return read;
    }
    if (options.surface) *options.surface = ObjSurface{};
    try {
        ByteSource in(reader, options.blockSize);
        StlReading reading;
        const std::string_view first = in.look(kHeaderBytes);
        const bool sizeRule = fileBytes && *fileBytes >= kHeaderBytes && first.size() == kHeaderBytes &&
                              *fileBytes - kHeaderBytes == uint64_t(littleUint32(first.data() + 80)) * kTriangleBytes;
        if (!sizeRule && looksLikeAsciiStl(first))
            readAscii(in, reading, read);
        else
            readBinary(in, fileBytes, reading, read);
        if (reading.full) read.shortfall = "more positions than an index can name; the rest is dropped";
        read.load = reader.status();
        if (read.load.status == LoadStatus::Cancelled) return read;
        reading.staged.moveInto(nullptr);
        return read;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    resetScene();
    read.load = LoadResult{LoadStatus::OutOfMemory, 0};
    return read;
}

} // namespace

MeshRead loadStl(const std::string& path, const MeshReadOptions& options) {
    struct stat info {};
    std::optional<uint64_t> fileBytes;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) fileBytes = uint64_t(info.st_size);
    BlockReader reader(path, options.blockSize, options.check);
    return loadStlFrom(reader, fileBytes, options);
}

MeshRead loadStlFromMemory(std::string_view bytes, const MeshReadOptions& options) {
    BlockReader reader(bytes, options.blockSize, options.check);
    return loadStlFrom(reader, uint64_t(bytes.size()), options);
}
