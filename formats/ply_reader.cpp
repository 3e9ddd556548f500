// PLY data after the header: each element's records in header order, each
// record its properties in order, as white-space separated numbers (ASCII)
// or packed binary values. Every value is read as a double, which holds
// every integer type exactly, and turned into what the scene keeps once.

#include "formats/byte_source.h"
#include "formats/formats.h"
#include "formats/mesh_staging.h"
#include "formats/ply_header.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Fanning a polygon gives about one triangle per corner, so this also bounds what a single record
// can add to the staged faces.
constexpr size_t kMostPolygonCorners = size_t{1} << 20; // a longer list is read past and its face dropped

// Reads one value of a type in the file's encoding.
class ValueReader {
public:
    // Bytes are swapped when exactly one of file and machine is little-endian: a big-endian file
    // on a little-endian machine gives false != true, so it swaps. `in` is kept by reference and
    // must outlive the reader.
    ValueReader(ByteSource& in, PlyEncoding encoding)
        : in_(in), encoding_(encoding),
          swap_(encoding != PlyEncoding::Ascii &&
                (encoding == PlyEncoding::BinaryLittleEndian) != (std::endian::native == std::endian::little)) {}

    // False when the data ends. A word that is not a number reads as NaN.
    bool read(PlyType type, double& out) {
        // Text ignores the declared type: "300" in a uchar property reads as 300.
        if (encoding_ == PlyEncoding::Ascii) return readWord(out);
        unsigned char bytes[8] = {};
        if (!in_.take(bytes, plyTypeBytes(type))) return false;
        out = decodeAt(type, bytes);
        return true;
    }

    // `count` values of one type into `out`; a binary file's bytes are
    // copied once for all of them, which is most of the reading's cost.
    bool readMany(PlyType type, size_t count, double* out) {
        if (encoding_ == PlyEncoding::Ascii) {
            for (size_t k = 0; k < count; ++k)
                if (!readWord(out[k])) return false;
            return true;
        }
        const size_t size = plyTypeBytes(type);
        // The buffer is a member so that its capacity is reused between calls. The caller must
        // bound `count`; readList stops at 2097152 values, at most 16 MiB of doubles.
        scratch_.resize(count * size);
        if (!in_.take(scratch_.data(), scratch_.size())) return false;
        for (size_t k = 0; k < count; ++k) out[k] = decodeAt(type, scratch_.data() + k * size);
        return true;
    }

    // One value of each type in turn, a binary record of `bytes` bytes copied once.
    bool readRecord(const std::vector<PlyType>& types, size_t bytes, double* out) {
        if (encoding_ == PlyEncoding::Ascii) {
            for (size_t k = 0; k < types.size(); ++k)
                if (!readWord(out[k])) return false;
            return true;
        }
        // `bytes` must be the sum of the types' sizes, or the walk below would leave the buffer;
        // readVertices adds it up from the same properties that fill `types`.
        scratch_.resize(bytes);
        if (!in_.take(scratch_.data(), bytes)) return false;
        const unsigned char* p = scratch_.data();
        for (size_t k = 0; k < types.size(); ++k) {
            out[k] = decodeAt(types[k], p);
            p += plyTypeBytes(types[k]);
        }
        return true;
    }

    bool binary() const { return encoding_ != PlyEncoding::Ascii; }

    // A binary value at `at`, in the file's byte order.
    double decodeAt(PlyType type, const unsigned char* at) const {
        if (!swap_) return decode(type, at);
        unsigned char bytes[8] = {};
        const size_t size = plyTypeBytes(type);
        // Reverses the value's bytes: a 16-bit 01 02 in the file becomes 02 01, which a
        // little-endian machine reads as 0x0102.
        for (size_t k = 0; k < size; ++k) bytes[k] = at[size - 1 - k];
        return decode(type, bytes);
    }

private:
    // Only the end of the data is a failure. A bad word still uses up its place, so the values
    // after it stay with their own properties.
    bool readWord(double& out) {
        std::string_view word = in_.word();
        if (word.empty()) return false;
        // from_chars does not accept a leading plus sign.
        if (word[0] == '+') word.remove_prefix(1);
        const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), out);
        // "1.5x" leaves characters over and "1e999" is out of range; both become NaN.
        if (error != std::errc() || stop != word.data() + word.size()) out = std::nan("");
        return true;
    }

    template <typename T>
    static double as(const unsigned char* bytes) {
        T value;
        // Copied rather than cast, because values in a packed record need not be aligned for their
        // type.
        std::memcpy(&value, bytes, sizeof value);
        return double(value);
    }

    static double decode(PlyType type, const unsigned char* bytes) {
        switch (type) {
        case PlyType::Int8: return as<int8_t>(bytes);
        case PlyType::Uint8: return as<uint8_t>(bytes);
        case PlyType::Int16: return as<int16_t>(bytes);
        case PlyType::Uint16: return as<uint16_t>(bytes);
        case PlyType::Int32: return as<int32_t>(bytes);
        case PlyType::Uint32: return as<uint32_t>(bytes);
        case PlyType::Float32: return as<float>(bytes);
        case PlyType::Float64: return as<double>(bytes);
        }
        return 0.0;
    }

    ByteSource& in_;
    PlyEncoding encoding_;
    bool swap_; // the file's byte order is not this machine's
    std::vector<unsigned char> scratch_;
};

// What a vertex property feeds.
enum class VertexRole : uint8_t { None, X, Y, Z, NX, NY, NZ, Red, Green, Blue, U, V, Count };

// Names must match exactly, case included. Several share a role, and when a file has two of them,
// such as "s" and "u", the one declared later overwrites the other in readVertices.
VertexRole roleOf(const std::string& name) {
    static const struct {
        const char* name;
        VertexRole role;
    } kNames[] = {{"x", VertexRole::X},          {"y", VertexRole::Y},          {"z", VertexRole::Z},
                  {"nx", VertexRole::NX},        {"ny", VertexRole::NY},        {"nz", VertexRole::NZ},
                  {"red", VertexRole::Red},      {"green", VertexRole::Green},  {"blue", VertexRole::Blue},
                  {"diffuse_red", VertexRole::Red}, {"diffuse_green", VertexRole::Green}, {"diffuse_blue", VertexRole::Blue},
                  {"s", VertexRole::U},          {"t", VertexRole::V},          {"u", VertexRole::U},
                  {"v", VertexRole::V},          {"texture_u", VertexRole::U},  {"texture_v", VertexRole::V},
                  {"texture_s", VertexRole::U},  {"texture_t", VertexRole::V}};
    for (const auto& entry : kNames)
        if (name == entry.name) return entry.role;
    return VertexRole::None;
}

// Integers are fractions of their type's largest value; floats are as written.
double colourScale(PlyType type) {
    // A uchar of 51 becomes 51 / 255 = 0.2.
    switch (type) {
    case PlyType::Int8: return 127.0;
    case PlyType::Uint8: return 255.0;
    case PlyType::Int16: return 32767.0;
    case PlyType::Uint16: return 65535.0;
    case PlyType::Int32: return 2147483647.0;
    case PlyType::Uint32: return 4294967295.0;
    case PlyType::Float32:
    case PlyType::Float64: return 1.0;
    }
    return 1.0;
}

bool hasRole(const std::vector<VertexRole>& roles, VertexRole a) {
    for (VertexRole r : roles)
        if (r == a) return true;
    return false;
}

// An index the scene can hold, or -1, which no face draws.
int32_t indexFrom(double value) {
    // NaN fails both comparisons and gives -1, and the range test comes before the cast because
    // converting a double that does not fit is undefined. A fraction is cut off: 2.9 gives 2.
    return value >= 0.0 && value <= double(kMostIndexed) ? int32_t(value) : -1;
}

class PlyReading {
public:
    PlyReading(ByteSource& in, const PlyHeader& header, const MeshReadOptions& options)
        : in_(in), header_(header), values_(in, header.encoding), surface_(options.surface),
          surfaceDeferred_(surface_ && surface_->faceNormals.empty() && surface_->facePolygon.empty() &&
                           scene.faces.empty()) {}

    // Every element in turn until the data ends; what was not there is the shortfall.
    std::string readAll() {
        // Only the first "vertex" and the first "face" element are used. Later ones of the same
        // name are read past like unknown elements, because the data after them can be found no
        // other way.
        bool seenVertices = false, seenFaces = false;
        for (const PlyElement& element : header_.elements) {
            if (element.properties.empty()) continue; // its records hold no bytes, however many it counts
            uint64_t done = 0;
            if (element.name == "vertex" && !seenVertices) {
                seenVertices = true;
                done = readVertices(element);
            } else if (element.name == "face" && !seenFaces) {
                seenFaces = true;
                done = readFaces(element);
            } else {
                done = skipRecords(element);
            }
            // A shortfall is not a failure: the records staged so far are kept. full_ tells
            // reaching the index limit from running out of data.
            if (done < element.count) {
                if (full_) return "more positions than an index can name; the rest is dropped";
                return "ends after " + std::to_string(done) + " of " + std::to_string(element.count) + " \"" +
                       element.name + "\" records";
            }
        }
        return {};
    }

    // loadPlyFrom moves this out once readAll has returned and the load was not cancelled.
    StagedMesh staged;

private:
    // For a list, `value` ends up as the last entry, or stays as it was when the list is empty.
    bool readProperty(const PlyProperty& property, double& value) {
        if (!property.isList) return values_.read(property.type, value);
        double count = 0.0;
        if (!values_.read(property.countType, count)) return false;
        // A negative or NaN count becomes 0, and the upper bound keeps the cast within 64 bits. A
        // huge count below it costs no memory, as the loop ends with the data.
        const uint64_t n = count >= 0.0 && count <= 1e18 ? uint64_t(count) : 0;
        for (uint64_t k = 0; k < n; ++k)
            if (!values_.read(property.type, value)) return false;
        return true;
    }

    // Lists make record lengths vary, so even unwanted records are walked value by value. Returns
    // how many were complete.
    uint64_t skipRecords(const PlyElement& element) {
        double ignored = 0.0;
        for (uint64_t done = 0; done < element.count; ++done)
            for (const PlyProperty& property : element.properties)
                if (!readProperty(property, ignored)) return done;
        return element.count;
    }

    uint64_t readVertices(const PlyElement& element) {
        std::vector<VertexRole> roles;
        for (const PlyProperty& p : element.properties) roles.push_back(p.isList ? VertexRole::None : roleOf(p.name));
        const bool normals = surface_ && hasRole(roles, VertexRole::NX) && hasRole(roles, VertexRole::NY) &&
                             hasRole(roles, VertexRole::NZ);
        const bool colours = surface_ && (hasRole(roles, VertexRole::Red) || hasRole(roles, VertexRole::Green) ||
                                          hasRole(roles, VertexRole::Blue));
        vertexTexCoords_ = hasRole(roles, VertexRole::U) && hasRole(roles, VertexRole::V);
        vertexBase_ = staged.vertices.size();
        vertexTexBase_ = staged.texCoords.size();
        vertexNormals_ = normals;
        bool anyList = false;
        std::vector<PlyType> types;
        size_t recordBytes = 0;
        for (const PlyProperty& p : element.properties) {
            anyList = anyList || p.isList;
            types.push_back(p.type);
            recordBytes += plyTypeBytes(p.type);
        }
        std::vector<double> record(types.size());
        double value[size_t(VertexRole::Count)];
        auto startVertex = [&] {
            std::fill(std::begin(value), std::end(value), 0.0);
            value[size_t(VertexRole::Red)] = value[size_t(VertexRole::Green)] = value[size_t(VertexRole::Blue)] = 1.0;
        };
        auto setValue = [&](size_t k, double v) {
            if (roles[k] == VertexRole::Red || roles[k] == VertexRole::Green || roles[k] == VertexRole::Blue)
                v /= colourScale(element.properties[k].type);
            value[size_t(roles[k])] = v;
        };
        auto addVertex = [&] {
            auto at = [&](VertexRole role) { return float(value[size_t(role)]); };
            staged.vertices.push_back({at(VertexRole::X), at(VertexRole::Y), at(VertexRole::Z)});
            if (vertexTexCoords_) staged.texCoords.push_back({at(VertexRole::U), at(VertexRole::V)});
            if (normals) staged.normals.push_back({at(VertexRole::NX), at(VertexRole::NY), at(VertexRole::NZ)});
            if (colours) staged.colours.push_back({at(VertexRole::Red), at(VertexRole::Green), at(VertexRole::Blue)});
        };

        // Binary records of one size, decoded where the source holds them,
        // as many as its window shows at a time: copying each record out
        // first was most of the reading of a large file.
        if (!anyList && values_.binary() && recordBytes <= in_.windowSize()) {
            std::vector<size_t> offset(types.size());
            for (size_t k = 1; k < types.size(); ++k) offset[k] = offset[k - 1] + plyTypeBytes(types[k - 1]);
            // Every record sets the same roles, so the others keep their
            // defaults from one record to the next.
            startVertex();
            uint64_t done = 0;
            while (done < element.count) {
                const std::string_view view = in_.look(in_.windowSize());
                const uint64_t whole = std::min<uint64_t>(view.size() / recordBytes, element.count - done);
                if (whole == 0) return done; // the data ends inside a record
                const unsigned char* p = reinterpret_cast<const unsigned char*>(view.data());
                for (uint64_t r = 0; r < whole; ++r, ++done, p += recordBytes) {
                    if (staged.vertices.size() >= kMostIndexed) {
                        full_ = true;
                        return done;
                    }
                    for (size_t k = 0; k < roles.size(); ++k) setValue(k, values_.decodeAt(types[k], p + offset[k]));
                    addVertex();
                }
                in_.skip(size_t(whole) * recordBytes);
            }
            return element.count;
        }

        for (uint64_t done = 0; done < element.count; ++done) {
            if (staged.vertices.size() >= kMostIndexed) {
                full_ = true;
                return done;
            }
            startVertex();
            if (!anyList && !values_.readRecord(types, recordBytes, record.data())) return done;
            for (size_t k = 0; k < roles.size(); ++k) {
                double v = record[k];
                if (anyList && !readProperty(element.properties[k], v)) return done;
                setValue(k, v);
            }
            addVertex();
        }
        return element.count;
    }

    // One polygon's lists, held while its record is read (the corners may
    // come after the texture coordinates).
    bool readList(const PlyProperty& property, std::vector<double>& out) {
        out.clear();
        double count = 0.0;
        if (!values_.read(property.countType, count)) return false;
        const uint64_t n = count >= 0.0 && count <= 1e18 ? uint64_t(count) : 0;
        // Twice the corner limit, because a texture coordinate list holds two values per corner.
        // The bound comes before the resize, so a false count cannot claim more memory than that.
        if (n <= 2 * kMostPolygonCorners) {
            out.resize(size_t(n));
            return values_.readMany(property.type, size_t(n), out.data());
        }
        // A longer list is read past and `out` stays empty, which leaves the following data in
        // place.
        double value = 0.0;
        for (uint64_t k = 0; k < n; ++k)
            if (!values_.read(property.type, value)) return false;
        return true;
    }

    uint64_t readFaces(const PlyElement& element) {
        // Each property's part, told once by its name rather than for every face.
        enum class Role : uint8_t { Other, Corners, Coords };
        std::vector<Role> roles;
        for (const PlyProperty& property : element.properties) {
            const bool isCorners = property.isList && (property.name == "vertex_indices" || property.name == "vertex_index");
            const bool isCoords = property.isList && property.name == "texcoord";
            roles.push_back(isCorners ? Role::Corners : isCoords ? Role::Coords : Role::Other);
        }
        const PlyProperty& first = element.properties[0];
        if (element.properties.size() == 1 && roles[0] == Role::Corners && values_.binary() &&
            plyTypeBytes(first.countType) == 1 && plyTypeBytes(first.type) <= 4)
            return readCornerListsOnly(element);
        double ignored = 0.0;
        for (uint64_t done = 0; done < element.count; ++done) {
            corners_.clear();
            cornerCoords_.clear();
            for (size_t p = 0; p < element.properties.size(); ++p) {
                const PlyProperty& property = element.properties[p];
                if (roles[p] != Role::Other) {
                    if (!readList(property, roles[p] == Role::Corners ? corners_ : cornerCoords_)) return done;
                } else if (!readProperty(property, ignored)) {
                    return done;
                }
            }
            addPolygon();
        }
        return element.count;
    }

    // The usual binary face: its corners' list alone, with a one-byte count
    // and indices of at most four bytes, so that a whole record (at most
    // 1 + 255·4 bytes) always fits the source's window. Read where the
    // source holds it, as many records as the window shows at a time.
    uint64_t readCornerListsOnly(const PlyElement& element) {
        const PlyProperty& list = element.properties[0];
        const size_t size = plyTypeBytes(list.type);
        uint64_t done = 0;
        cornerCoords_.clear();
        while (done < element.count) {
            const std::string_view view = in_.look(in_.windowSize());
            const unsigned char* p = reinterpret_cast<const unsigned char*>(view.data());
            size_t at = 0;
            while (done < element.count && at < view.size()) {
                const double count = values_.decodeAt(list.countType, p + at);
                const size_t n = count >= 0.0 ? size_t(count) : 0;
                if (view.size() - at - 1 < n * size) break; // the rest of it is not in the window yet
                corners_.resize(n);
                for (size_t k = 0; k < n; ++k) corners_[k] = values_.decodeAt(list.type, p + at + 1 + k * size);
                at += 1 + n * size;
                addPolygon();
                ++done;
            }
            in_.skip(at);
            if (at == 0) return done; // the data ends inside a record
        }
        return element.count;
    }

    // A model of triangles without normals, most scans, needs no per-face
    // normals or polygon numbers: the surface's arrays stay empty, which
    // says just that, and a third of what the faces would take is never
    // written. The first face that needs them fills them in for the
    // triangles before it, each a polygon of its own.
    void startSurface() {
        surfaceDeferred_ = false;
        const FaceNormals noNormals{{kNoNormal, kNoNormal, kNoNormal}};
        for (uint32_t k = 0; k < polygon_; ++k) {
            staged.faceNormals.push_back(noNormals);
            staged.facePolygon.push_back(k);
        }
    }

    void addPolygon() {
        const size_t n = corners_.size() <= kMostPolygonCorners ? corners_.size() : 0;
        if (n < 3) return;
        const bool ownCoords = cornerCoords_.size() == 2 * n && staged.texCoords.size() + n <= kMostIndexed;
        const size_t coordBase = staged.texCoords.size();
        if (ownCoords)
            for (size_t k = 0; k < n; ++k)
                staged.texCoords.push_back({float(cornerCoords_[2 * k]), float(cornerCoords_[2 * k + 1])});
        // The file's index counts from the vertex element's first record;
        // the scene's from its own first position, and so do the texture
        // coordinates that sit beside the positions.
        const uint64_t sceneVertices = scene.vertices.size() + vertexBase_;
        const uint64_t sceneCoords = scene.texCoords.size() + vertexTexBase_;
        auto fileIndex = [&](size_t k) { return indexFrom(corners_[k]); };
        auto vertexOf = [&](int32_t i) {
            return i >= 0 && sceneVertices + uint64_t(i) < kMostIndexed ? int32_t(sceneVertices + uint64_t(i)) : -1;
        };
        auto coordOf = [&](size_t k, int32_t i) -> int32_t {
            if (ownCoords) return int32_t(scene.texCoords.size() + coordBase + k);
            if (vertexTexCoords_ && i >= 0 && sceneCoords + uint64_t(i) < kMostIndexed) return int32_t(sceneCoords + uint64_t(i));
            return kNoTexCoord;
        };
        auto normalOf = [&](int32_t i) {
            return vertexNormals_ && i >= 0 && vertexBase_ + uint64_t(i) < kMostIndexed ? int32_t(vertexBase_ + uint64_t(i))
                                                                                         : kNoNormal;
        };
        const bool withSurface = surface_ && !(surfaceDeferred_ && n == 3 && !vertexNormals_);
        if (withSurface && surfaceDeferred_) startSurface();
        if (!ownCoords && !vertexTexCoords_ && !vertexNormals_) { // positions alone, as most scans and exports
            const FaceNormals noNormals{{kNoNormal, kNoNormal, kNoNormal}};
            const int32_t first = vertexOf(fileIndex(0));
            int32_t previous = vertexOf(fileIndex(1));
            for (size_t k = 1; k + 1 < n; ++k) {
                const int32_t last = vertexOf(fileIndex(k + 1));
                staged.faces.push_back(Face{{first, previous, last}, {kNoTexCoord, kNoTexCoord, kNoTexCoord}});
                previous = last;
                if (withSurface) {
                    staged.faceNormals.push_back(noNormals);
                    staged.facePolygon.push_back(polygon_);
                }
            }
            ++polygon_;
            return;
        }
        for (size_t k = 1; k + 1 < n; ++k) {
            Face face;
            FaceNormals normals;
            const size_t corner[3] = {0, k, k + 1};
            for (int c = 0; c < 3; ++c) {
                const int32_t i = fileIndex(corner[c]);
                face.vertexIndex[c] = vertexOf(i);
                face.texIndex[c] = coordOf(corner[c], i);
                normals.normalIndex[c] = normalOf(i);
            }
            staged.faces.push_back(face);
            if (withSurface) {
                staged.faceNormals.push_back(normals);
                staged.facePolygon.push_back(polygon_);
            }
        }
        ++polygon_;
    }

    ByteSource& in_;
    const PlyHeader& header_;
    ValueReader values_;
    ObjSurface* surface_;
    bool surfaceDeferred_; // no face so far has needed the surface's per-face arrays
    // Set by readVertices when it stops at the index limit, and read by readAll to choose its
    // message.
    bool full_ = false;
    bool vertexTexCoords_ = false, vertexNormals_ = false;
    size_t vertexBase_ = 0, vertexTexBase_ = 0; // where the vertex element's records start among the staged ones
    uint32_t polygon_ = 0;
    // Members rather than locals, so their capacity is reused from face to face.
    std::vector<double> corners_, cornerCoords_;
};

MeshRead loadPlyFrom(BlockReader& reader, const MeshReadOptions& options) {
    MeshRead read;
    if (!reader.isOpen()) {
        read.load = reader.status();
        return read;
    }
    // Emptied before reading, so a load that stops later does not leave an earlier model's data in
    // it. A file that could not be opened has already returned and leaves it alone.
    if (options.surface) *options.surface = ObjSurface{};
    try {
        ByteSource in(reader, options.blockSize);
        PlyHeader header;
        read.unreadable = readPlyHeader(in, header);
        read.load = reader.status();
        // A cancelled read can get this far without an error in the header, so the status is asked
        // for separately.
        if (!read.unreadable.empty() || read.load.status == LoadStatus::Cancelled) return read;
        read.textureName = header.textureName;
        PlyReading reading(in, header, options);
        read.shortfall = reading.readAll();
        read.load = reader.status();
        // The last way out before the scene changes. A file that ended early goes on, with its
        // shortfall reported beside the records it had.
        if (read.load.status == LoadStatus::Cancelled) return read;
        reading.staged.moveInto(options.surface);
        return read;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Memory may run out in the middle of moveInto, with some arrays already appended, so scene
    // and surface are both reset rather than left holding faces that do not match their positions.
    resetScene();
    if (options.surface) *options.surface = ObjSurface{};
    read.load = LoadResult{LoadStatus::OutOfMemory, 0};
    return read;
}

} // namespace

MeshRead loadPly(const std::string& path, const MeshReadOptions& options) {
    BlockReader reader(path, options.blockSize, options.check);
    return loadPlyFrom(reader, options);
}

// Takes the same path as a file. `bytes` belongs to the caller and must stay valid until this
// returns.
MeshRead loadPlyFromMemory(std::string_view bytes, const MeshReadOptions& options) {
    BlockReader reader(bytes, options.blockSize, options.check);
    return loadPlyFrom(reader, options);
}
