// The parent's side: the child started, asked, and its flat mesh read back
// record by record, every count checked against the bytes it shared and
// every index against the positions it sent, before the scene is touched.

#include "isolate/isolate.h"
#include "library_readers/flat_mesh.h"
#include "library_readers/reader_module.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

const char* const kIgnoredParts[] = {"skins", "morph targets", "animations", "cameras"};

// Reads the shared bytes in order, failing once anything would run past them.
struct SharedCursor {
    const Isolate& isolate;
    uint64_t size;
    uint64_t at = 0;
    bool ok = true;

    bool fits(uint64_t count, uint64_t each) const {
        return ok && (each == 0 || count <= (size - at) / each);
    }
    template <typename T>
    bool take(std::vector<T>& out, uint64_t count) {
        if (!fits(count, sizeof(T))) return ok = false;
        out.resize(size_t(count));
        if (count > 0 && !readShared(isolate, at, out.data(), size_t(count) * sizeof(T))) return ok = false;
        at += count * sizeof(T);
        return true;
    }
    template <typename T>
    bool takeOne(T& out) {
        std::vector<T> one;
        if (!take(one, 1)) return false;
        out = one[0];
        return true;
    }
};

std::string folderOfPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The flat mesh into the scene and the result; false when the child's bytes do not hold what they say.
bool unpack(SharedCursor& in, const std::string& path, ObjSurface* surface, LibraryModelRead& read) {
    FlatCounts counts;
    if (!in.takeOne(counts)) return false;
    std::vector<Vertex> positions, normals;
    std::vector<TexCoord> coords;
    std::vector<uint8_t> hasCoord, hasNormal;
    std::vector<VertexColour> colours;
    std::vector<std::array<int32_t, 3>> faces;
    std::vector<FlatMaterial> materials;
    // Every record is checked against the bytes before anything is allocated for it.
    if (!in.take(positions, counts.vertices) || !in.take(coords, counts.vertices) || !in.take(hasCoord, counts.vertices))
        return false;
    if (counts.hasNormals && (!in.take(normals, counts.vertices) || !in.take(hasNormal, counts.vertices))) return false;
    if (counts.hasColours && !in.take(colours, counts.vertices)) return false;
    if (!in.take(faces, counts.faces) || !in.take(read.faceMaterial, counts.faces) ||
        !in.take(materials, counts.materials))
        return false;
    if (counts.vertices > uint64_t(INT32_MAX) || materials.empty()) return false;
    for (uint64_t k = 0; k < counts.images; ++k) {
        FlatImage sizes;
        std::vector<char> name, bytes;
        if (!in.takeOne(sizes) || !in.take(name, sizes.nameBytes) || !in.take(bytes, sizes.dataBytes)) return false;
        std::string shown(name.begin(), name.end());
        if (shown.rfind("(image", 0) == 0)
            shown = path + " " + shown;
        else if (shown.empty() || shown[0] != '/')
            shown = folderOfPath(path) + shown;
        read.images.push_back({shown, std::string(bytes.begin(), bytes.end())});
    }
    for (const FlatMaterial& m : materials)
        read.materials.push_back({{m.colour[0], m.colour[1], m.colour[2]},
                                  m.image >= 0 && uint64_t(m.image) < counts.images ? m.image : -1});
    for (int32_t& m : read.faceMaterial)
        if (m < 0 || uint64_t(m) >= materials.size()) m = int32_t(materials.size() - 1);
    for (uint32_t bit = 0; bit < 4; ++bit)
        if (counts.ignored & (1u << bit)) read.ignored.push_back(kIgnoredParts[bit]);

    const int32_t vertexBase = int32_t(scene.vertices.size()), coordBase = int32_t(scene.texCoords.size());
    // The counts are proved by the bytes shared, so reserving for them is safe.
    scene.faces.reserve(scene.faces.size() + faces.size());
    scene.vertices.insert(scene.vertices.end(), positions.begin(), positions.end());
    scene.texCoords.insert(scene.texCoords.end(), coords.begin(), coords.end());
    for (const auto& f : faces) {
        Face face;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = f[size_t(c)];
            const bool inside = v >= 0 && uint64_t(v) < counts.vertices;
            face.vertexIndex[c] = inside ? vertexBase + v : -1;
            face.texIndex[c] = inside && hasCoord[size_t(v)] ? coordBase + v : kNoTexCoord;
        }
        scene.faces.push_back(face);
    }
    if (!surface) return true;
    *surface = ObjSurface{};
    surface->normals.assign(normals.begin(), normals.end());
    surface->colours.assign(colours.begin(), colours.end());
    surface->faceNormals.reserve(faces.size());
    surface->facePolygon.reserve(faces.size());
    for (size_t j = 0; j < faces.size(); ++j) {
        FaceNormals n;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = faces[j][size_t(c)];
            n.normalIndex[c] = v >= 0 && uint64_t(v) < hasNormal.size() && hasNormal[size_t(v)] ? v : kNoNormal;
        }
        surface->faceNormals.push_back(n);
        surface->facePolygon.push_back(uint32_t(j));
    }
    return true;
}

// A request: the reader ('g' tinygltf, 'a' Assimp), the format hint, a
// zero byte, the path.
std::string requestFor(char reader, const std::string& hint, const std::string& path) {
    return reader + hint + '\0' + path;
}

bool readRequested(std::string_view request, FlatMesh& mesh, std::string& reason) {
    const size_t split = request.find('\0');
    if (request.empty() || split == std::string_view::npos) {
        reason = "a request the child does not understand";
        return false;
    }
    const FlatReaders* readers = flatReadersOnDemand(reason);
    if (!readers) return false;
    const std::string hint(request.substr(1, split - 1)), path(request.substr(split + 1));
    return request[0] == 'g' ? readers->gltf(path, mesh, reason) : readers->assimp(path, hint, mesh, reason);
}

// The child's task: the file the request names, flattened into shared bytes.
bool flattenInChild(std::string_view request, IsolatedAnswer& answer) {
    FlatMesh mesh;
    std::string reason;
    try {
        if (!readRequested(request, mesh, reason)) {
            answer.note = reason;
            return false;
        }
    } catch (const std::bad_alloc&) {
        throw; // the memory limit: the child ends, and the parent says the reader failed
    } catch (const std::exception& error) {
        answer.note = std::string("the library stopped: ") + error.what();
        return false;
    }
    const uint64_t bytes = packedBytes(mesh);
    void* shared = answer.share(size_t(bytes));
    if (!shared) {
        answer.note = "out of memory for the mesh";
        return false;
    }
    packFlatMesh(mesh, static_cast<char*>(shared));
    return true;
}

// Either reader in a child of its own, its answer checked and unpacked.
LibraryModelRead loadIsolated(const std::string& request, const std::string& path, ObjSurface* surface,
                              const LoadCheck& check, const LibraryLimits& limits) {
    LibraryModelRead read;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        read.load = LoadResult{LoadStatus::CannotOpen, errno};
        return read;
    }
    Isolate isolate(flattenInChild, IsolateLimits{limits.memoryBytes, limits.time});
    const IsolatedResult result = runIsolated(isolate, request, [&] { return check && check(0); });
    switch (result.end) {
    case IsolatedEnd::Answered:
        break;
    case IsolatedEnd::Stopped:
        read.load.status = LoadStatus::Cancelled;
        return read;
    case IsolatedEnd::Crashed:
    case IsolatedEnd::OverTime:
    case IsolatedEnd::CannotStart:
        read.failed = result.reason;
        return read;
    }
    if (!result.ok) {
        // Running out of memory is the limit's doing, and a module that cannot
        // be loaded the installation's: neither is a refusal of the file's.
        const bool readerAtFault =
            result.note == kIsolatedOutOfMemory || result.note.rfind(kReaderModuleFailure, 0) == 0;
        (readerAtFault ? read.failed : read.unreadable) = result.note;
        return read;
    }
    try {
        SharedCursor in{isolate, result.sharedBytes};
        if (!unpack(in, path, surface, read)) {
            resetScene();
            if (surface) *surface = ObjSurface{};
            read = LibraryModelRead{};
            read.failed = "it handed back a mesh that does not hold together";
        }
    } catch (const std::bad_alloc&) {
        resetScene();
        if (surface) *surface = ObjSurface{};
        read = LibraryModelRead{};
        read.load.status = LoadStatus::OutOfMemory;
    }
    return read;
}

} // namespace

LibraryModelRead loadGltfIsolated(const std::string& path, ObjSurface* surface, const LoadCheck& check,
                                  const LibraryLimits& limits) {
    return loadIsolated(requestFor('g', {}, path), path, surface, check, limits);
}

LibraryModelRead loadAssimpIsolated(const std::string& path, const std::string& hint, ObjSurface* surface,
                                    const LoadCheck& check, const LibraryLimits& limits) {
    return loadIsolated(requestFor('a', hint, path), path, surface, check, limits);
}
