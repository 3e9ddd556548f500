// The parent's side: the child started, asked, and its flat mesh read back
// record by record, every count checked against the bytes it shared and
// every index against the positions it sent, before the scene is touched.

#include "isolate/isolate.h"
#include "library_readers/flat_mesh.h"
#include "library_readers/reader_module.h"
#include "scene/huge_pages.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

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
    template <typename T, typename Allocator>
    bool take(std::vector<T, Allocator>& out, uint64_t count) {
        if (!fits(count, sizeof(T))) return ok = false;
        reserveMore(out, size_t(count)); // on huge pages, where the system allows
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

// The head of the child's flat mesh as it shared it; false when its bytes
// do not hold what they say.
bool takeFlatHead(SharedCursor& in, FlatMesh& mesh, FlatCounts& counts, FlatPlaces& places) {
    if (!in.takeOne(counts) || !in.takeOne(places) || !in.take(mesh.materials, counts.materials)) return false;
    if (counts.vertices > uint64_t(INT32_MAX) || mesh.materials.empty()) return false;
    for (uint64_t k = 0; k < counts.images; ++k) {
        FlatImage sizes;
        std::vector<char> name, bytes;
        if (!in.takeOne(sizes) || !in.take(name, sizes.nameBytes) || !in.take(bytes, sizes.dataBytes)) return false;
        mesh.images.push_back({std::string(name.begin(), name.end()), std::string(bytes.begin(), bytes.end())});
    }
    mesh.ignored = counts.ignored;
    return true;
}

// The arrays the head placed, each `fill`ed once its size is known to be
// what the counts make it; `mostBytes` in all, since a child cannot have
// built more than its memory limit.
bool takeFlatArrays(const FlatCounts& counts, const FlatPlaces& places, uint64_t mostBytes, FlatMesh& mesh,
                    const std::function<bool(size_t array, void* out, uint64_t bytes)>& fill) {
    const uint64_t perVertex = counts.vertices, perFace = counts.faces;
    const uint64_t expected[kFlatArrays] = {perVertex,
                                            counts.hasTexCoords ? perVertex : 0,
                                            counts.hasTexCoords ? perVertex : 0,
                                            counts.hasNormals ? perVertex : 0,
                                            counts.hasNormals ? perVertex : 0,
                                            counts.hasColours ? perVertex : 0,
                                            perFace,
                                            perFace};
    size_t k = 0;
    uint64_t total = 0;
    auto take = [&](auto& array) {
        using T = std::decay_t<decltype(array[0])>;
        const uint64_t count = expected[k], bytes = places.bytes[k];
        const size_t index = k++;
        if (count > mostBytes / sizeof(T) || bytes != count * sizeof(T) || bytes > mostBytes - total) return false;
        total += bytes;
        array.clear(); // what a refused copy had made room for is reused
        if (count == 0) return true;
        reserveMore(array, size_t(count)); // on huge pages, where the system allows
        elementsAlreadyInPlace = true;     // filled next: not cleared first
        array.resize(size_t(count));
        elementsAlreadyInPlace = false;
        return fill(index, array.data(), bytes);
    };
    return eachFlatArray(mesh, take);
}

// A request: the reader ('g' tinygltf, 'a' Assimp), the format hint, a
// zero byte, the path. Or kPackArrays: the arrays of the mesh last read,
// packed into the shared bytes.
std::string requestFor(char reader, const std::string& hint, const std::string& path) {
    return reader + hint + '\0' + path;
}
constexpr std::string_view kPackArrays = "p";

// In the child: the mesh last read, held until the next read or the end
// for its arrays to be copied out of this process's memory.
FlatMesh& meshLastRead() {
    static FlatMesh mesh;
    return mesh;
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

// The libraries allocate as they please, on the heap and in mappings of
// their own, and a fresh child faults in every page they write: on some
// virtual machines that costs more than the reading. So in the child every
// allocation comes from the heap, the heap grows at once by about what the
// read of a file of `fileBytes` takes, within the address space left, and
// is advised to use huge pages. What is freed stays for the next
// allocation; the child's memory goes back when it ends.
void heapOnHugePages(uint64_t fileBytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    uint64_t bytes = 2 * fileBytes + (uint64_t{64} << 20);
    if (limit.rlim_cur != RLIM_INFINITY) bytes = std::min<uint64_t>(bytes, limit.rlim_cur / 4);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    void* block = std::malloc(size_t(bytes));
    if (!block) return;
    char* const start = static_cast<char*>(block);
    char* const end = static_cast<char*>(sbrk(0));
    // A heap that could not grow in place hands out a mapping instead: nothing to advise then.
    if (end > start && uint64_t(end - start) >= bytes) {
        // What the parent had freed is still its pages, shared until written,
        // and each write would copy one: the block's own pages, dropped,
        // come back as zeros.
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~uintptr_t(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size_t(bytes)) & ~uintptr_t(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        adviseHugePages(start, size_t(end - start));
    }
    std::free(block);
}

// The child's task: the file the request names, flattened, its head in
// the shared bytes and its arrays held; or those arrays packed.
bool flattenInChild(std::string_view request, IsolatedAnswer& answer) {
    const auto write = [&](const void* data, size_t bytes) { return answer.append(data, bytes); };
    FlatMesh& mesh = meshLastRead();
    if (request == kPackArrays) {
        if (packFlatArrays(mesh, write)) return true;
        answer.note = "out of memory for the mesh";
        return false;
    }
    mesh = FlatMesh{};
    std::string reason;
    // Only for tinygltf, whose heap holds little but the file's buffers.
    // Assimp frees and allocates again all the way through, and a heap
    // that keeps what is freed raised its peak by a tenth.
    if (!request.empty() && request[0] == 'g') {
        const size_t split = request.find('\0');
        struct stat info {};
        if (split != std::string_view::npos && ::stat(std::string(request.substr(split + 1)).c_str(), &info) == 0)
            heapOnHugePages(uint64_t(std::max<off_t>(info.st_size, 0)));
    }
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
    if (!packFlatHead(mesh, write)) {
        answer.note = "out of memory for the mesh";
        return false;
    }
    return true;
}

} // namespace

void installFlatMesh(FlatMesh&& mesh, const std::string& path, ObjSurface* surface, LibraryModelRead& read) {
    const uint64_t vertices = mesh.positions.size(), images = mesh.images.size();
    for (LibraryImage& image : mesh.images) {
        if (image.name.rfind("(image", 0) == 0)
            image.name = path + " " + image.name;
        else if (image.name.empty() || image.name[0] != '/')
            image.name = folderOfPath(path) + image.name;
        read.images.push_back(std::move(image));
    }
    for (const FlatMaterial& m : mesh.materials)
        read.materials.push_back({{m.colour[0], m.colour[1], m.colour[2]},
                                  m.image >= 0 && uint64_t(m.image) < images ? m.image : -1});
    reserveMore(read.faceMaterial, mesh.faceMaterial.size());
    for (const int32_t m : mesh.faceMaterial)
        read.faceMaterial.push_back(m < 0 || uint64_t(m) >= mesh.materials.size() ? int32_t(mesh.materials.size() - 1) : m);
    freeArray(mesh.faceMaterial);
    for (uint32_t bit = 0; bit < 4; ++bit)
        if (mesh.ignored & (1u << bit)) read.ignored.push_back(kIgnoredParts[bit]);

    const int32_t vertexBase = int32_t(scene.vertices.size()), coordBase = int32_t(scene.texCoords.size());
    scene.faces.reserve(scene.faces.size() + mesh.faces.size());
    // Into an empty scene the arrays move whole: nothing is copied.
    auto append = [](auto& to, auto& from) {
        if (to.empty()) to.swap(from);
        else to.insert(to.end(), from.begin(), from.end());
        freeArray(from);
    };
    append(scene.vertices, mesh.positions);
    append(scene.texCoords, mesh.texCoords);
    for (const auto& f : mesh.faces) {
        Face face;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = f[size_t(c)];
            const bool inside = v >= 0 && uint64_t(v) < vertices;
            face.vertexIndex[c] = inside ? vertexBase + v : -1;
            face.texIndex[c] =
                inside && uint64_t(v) < mesh.hasTexCoord.size() && mesh.hasTexCoord[size_t(v)] ? coordBase + v : kNoTexCoord;
        }
        scene.faces.push_back(face);
    }
    if (!surface) return;
    *surface = ObjSurface{};
    surface->normals.swap(mesh.normals);
    surface->colours.swap(mesh.colours);
    // Every face is a triangle of its own, so no polygon numbers are kept;
    // and per-face normals only where some position has a normal.
    if (mesh.hasNormal.empty()) return;
    surface->faceNormals.reserve(mesh.faces.size());
    for (size_t j = 0; j < mesh.faces.size(); ++j) {
        FaceNormals n;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = mesh.faces[j][size_t(c)];
            n.normalIndex[c] = v >= 0 && uint64_t(v) < mesh.hasNormal.size() && mesh.hasNormal[size_t(v)] ? v : kNoNormal;
        }
        surface->faceNormals.push_back(n);
    }
}

namespace {

// The mesh the child read: its head from the answer's shared bytes, its
// arrays copied out of the child's memory, or packed by the child where the
// system does not allow that. The child is ended before anything is
// installed, so that its memory is free again for the scene's arrays.
enum class Taken { Whole, Broken, Stopped };

Taken takeFlatMeshFrom(Isolate& isolate, uint64_t headBytes, const LibraryLimits& limits, const LoadCheck& check,
                       FlatMesh& mesh) {
    FlatCounts counts;
    FlatPlaces places;
    SharedCursor head{isolate, headBytes};
    if (!takeFlatHead(head, mesh, counts, places)) return Taken::Broken;
    const uint64_t mostBytes = limits.memoryBytes ? limits.memoryBytes : UINT64_MAX;
    bool refused = !limits.readChildMemory;
    const bool copied = !refused && takeFlatArrays(counts, places, mostBytes, mesh, [&](size_t k, void* out, uint64_t bytes) {
        const ChildMemory read = readChildMemory(isolate, places.address[k], out, size_t(bytes));
        refused = read == ChildMemory::Refused;
        return read == ChildMemory::Read;
    });
    if (copied) {
        endIsolate(isolate);
        return Taken::Whole;
    }
    if (!refused) return Taken::Broken;
    const IsolatedResult packed = runIsolated(isolate, kPackArrays, [&] { return check && check(0); });
    if (packed.end == IsolatedEnd::Stopped) return Taken::Stopped;
    if (packed.end != IsolatedEnd::Answered || !packed.ok) return Taken::Broken;
    endChildKeepingShared(isolate);
    SharedCursor arrays{isolate, packed.sharedBytes};
    const bool whole = takeFlatArrays(counts, places, mostBytes, mesh, [&](size_t, void* out, uint64_t bytes) {
        return arrays.fits(bytes, 1) && readShared(isolate, std::exchange(arrays.at, arrays.at + bytes), out, size_t(bytes));
    });
    return whole ? Taken::Whole : Taken::Broken;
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
        FlatMesh mesh;
        const Taken taken = takeFlatMeshFrom(isolate, result.sharedBytes, limits, check, mesh);
        if (taken == Taken::Whole) {
            installFlatMesh(std::move(mesh), path, surface, read);
        } else if (taken == Taken::Stopped) {
            read.load.status = LoadStatus::Cancelled;
        } else {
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
