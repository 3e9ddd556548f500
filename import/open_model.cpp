#include "import/import.h"
#include "scene/block_reader.h"
#include "scene/usable_cores.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

// Whether a child may be forked while other threads run. AddressSanitizer's
// allocator (as GCC 12 ships it) is not locked around fork, so a child
// forked while another thread allocates can wait forever on its lock. In
// such a build textures are decoded one after another unless a count is
// asked for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kForkSafeWithThreads = false;
#else
constexpr bool kForkSafeWithThreads = true;
#endif

// What the faces of one material are drawn with.
struct MaterialLook {
    int32_t texture = -1;          // index into the textures read, -1 for none
    Diffuse colour = kDefaultDiffuse;
    Material material;             // as its file defines it; the name alone when none does
};

// A file as the system knows it, so that "t.png", "./t.png" and a link to it are one.
using FileIdentity = std::pair<uint64_t, uint64_t>; // device, inode

struct FileFacts {
    bool found = false;
    bool regular = false;
    FileIdentity identity{};
    uint64_t bytes = 0;
    int error = 0; // when not found
};

FileFacts factsOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return FileFacts{false, false, {}, 0, errno};
    return FileFacts{true, S_ISREG(info.st_mode), FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)},
                     uint64_t(info.st_size), 0};
}

// The bytes of every file read so far, for the check, which sees each
// reader's own count on top of them.
struct Progress {
    const LoadCheck& check;
    uint64_t done = 0;
    bool cancelled = false;
    LoadCheck step() {
        return [this](uint64_t bytesRead) {
            if (!cancelled && check && check(done + bytesRead)) cancelled = true;
            return cancelled;
        };
    }
};

// The files one "mtllib" line names. A line whose names were written with
// plain spaces instead of "\ " still finds its one file.
std::vector<std::string> libraryPaths(const std::string& line, const std::string& objFolder) {
    std::vector<std::string> names = splitLibraryNames(line);
    if (names.size() > 1) {
        std::string whole = line;
        for (char& c : whole)
            if (c == '\\') c = '/';
        std::error_code ignored;
        if (std::filesystem::is_regular_file(joinPath(objFolder, whole), ignored)) names = {whole};
    }
    for (std::string& name : names) name = joinPath(objFolder, name);
    return names;
}

// The materials of one file that `wanted` names and `found` does not hold
// yet, read line by line through the OBJ reader's buffer, so a file of
// any size costs the buffer and the materials kept. A material is settled
// when the next one starts: kept, or dropped with everything it held.
struct LibraryRead {
    bool ok = true;
    bool cancelled = false;
    std::string reason; // when not ok
};

LibraryRead readLibrary(const std::string& path, const std::unordered_set<std::string>& wanted,
                        std::unordered_map<std::string, Material>& found, Progress& progress) {
    const LoadCheck check = progress.step();
    BlockReader reader(path, kObjReadBlockBytes, check);
    if (!reader.isOpen()) return LibraryRead{false, false, std::strerror(reader.status().error)};
    const std::string folder = folderOf(path);
    std::vector<Material> pending; // the material being read, and one just started
    std::unordered_map<std::string, Material> added; // kept only once the whole file is read
    auto settle = [&](Material& material) {
        if (wanted.count(material.name) && !found.count(material.name)) added.emplace(material.name, std::move(material));
    };
    try {
        for (;;) {
            const char *begin = nullptr, *end = nullptr;
            const BlockReader::Lines lines = reader.nextLines(begin, end);
            if (lines == BlockReader::Lines::End) break;
            if (lines == BlockReader::Lines::TooLong) { // longer than a megabyte: no line a material needs
                reader.skipLine();
                continue;
            }
            for (const char* line = begin; line < end;) {
                const char* feed = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
                parseMtlLine(std::string_view(line, size_t(feed - line)), folder, pending);
                if (pending.size() == 2) {
                    settle(pending[0]);
                    pending.erase(pending.begin());
                }
                line = feed + 1;
            }
            reader.consumeLinesTo(end);
        }
        if (!pending.empty()) settle(pending[0]);
    } catch (const std::bad_alloc&) {
        progress.done += reader.bytesRead();
        return LibraryRead{false, false, "out of memory; its materials are dropped"};
    }
    progress.done += reader.bytesRead();
    const LoadResult status = reader.status();
    if (status.status == LoadStatus::Cancelled) return LibraryRead{false, true, "cancelled"};
    if (status.status == LoadStatus::ReadError) return LibraryRead{false, false, std::strerror(status.error)};
    if (status.status == LoadStatus::OutOfMemory) return LibraryRead{false, false, "out of memory; its materials are dropped"};
    found.merge(added);
    return LibraryRead{};
}

// Each material file once, however many lines and names lead to it.
std::unordered_map<std::string, Material> readLibraries(const ObjMaterialUse& use, const std::string& objFolder,
                                                        const OpenRequest& request, Progress& progress,
                                                        std::vector<ImportNote>& notes) {
    const std::unordered_set<std::string> wanted(use.names.begin(), use.names.end());
    std::unordered_map<std::string, Material> found;
    std::vector<std::pair<std::string, FileFacts>> files;
    std::map<FileIdentity, bool> seen;
    std::unordered_set<std::string> seenPaths;
    uint64_t total = 0;
    for (const std::string& line : use.libraries) {
        for (const std::string& path : libraryPaths(line, objFolder)) {
            if (!seenPaths.insert(path).second) continue;
            FileFacts facts = factsOf(path);
            if (facts.found && facts.regular && !seen.emplace(facts.identity, true).second) continue;
            if (facts.regular) total += facts.bytes;
            files.emplace_back(path, facts);
        }
    }
    if (request.expectBytes && total > 0) request.expectBytes(total);
    for (const auto& [path, facts] : files) {
        if (!facts.found) {
            notes.push_back({ImportNoteKind::LibraryUnreadable, path, std::strerror(facts.error)});
            continue;
        }
        if (!facts.regular) { // a FIFO or a device could keep the read waiting for ever
            notes.push_back({ImportNoteKind::LibraryUnreadable, path, "not a regular file"});
            continue;
        }
        const LibraryRead read = readLibrary(path, wanted, found, progress);
        if (read.cancelled) break;
        if (!read.ok) notes.push_back({ImportNoteKind::LibraryUnreadable, path, read.reason});
    }
    return found;
}

struct TextureSet {
    std::vector<TextureImage> images;
    std::vector<std::string> paths;                    // one per image
    std::unordered_map<std::string, int32_t> byPath;   // -1 for a file that could not be read
    std::map<FileIdentity, int32_t> byIdentity;        // the same, by the file itself
    uint64_t bytesHeld = 0;                            // of the images, as RGB24
    TextureDecodingPtr decoding;                       // null without a decoder
    TexturesAtOncePtr atOnce;                          // the materials' textures, decoding ahead
    std::unordered_map<std::string, size_t> atOnceIndex; // by path: its place in atOnce
};

// Reads each file once, however many materials name it and however they spell it.
int32_t textureFor(const std::string& path, const OpenRequest& request, Progress& progress, TextureSet& set,
                   std::vector<ImportNote>& notes) {
    auto known = set.byPath.find(path);
    if (known != set.byPath.end()) return known->second;
    const FileFacts facts = factsOf(path);
    if (facts.found) {
        auto same = set.byIdentity.find(facts.identity);
        if (same != set.byIdentity.end()) return set.byPath.emplace(path, same->second).first->second;
    }
    const uint64_t budget = request.textureLimits.memoryBytes;
    const uint64_t mostBytes = budget > set.bytesHeld ? budget - set.bytesHeld : 0;
    TextureImage image;
    const auto ahead = set.atOnceIndex.find(path);
    const TextureRead read = ahead != set.atOnceIndex.end()
                                 ? takeTexture(*set.atOnce, ahead->second, mostBytes, image, progress.step())
                                 : readTextureIsolated(path, set.decoding.get(), mostBytes, image, progress.step());
    progress.done += facts.bytes;
    int32_t index = -1;
    if (read.ok) {
        index = int32_t(set.images.size());
        set.bytesHeld += uint64_t(image.width) * uint64_t(image.height) * sizeof(Rgb);
        set.images.push_back(std::move(image));
        set.paths.push_back(path);
        if (read.halvings > 0)
            notes.push_back({ImportNoteKind::TextureOverBudget, path, std::to_string(read.halvings)});
    } else if (!read.cancelled) {
        notes.push_back({read.undecodable ? ImportNoteKind::TextureUndecodable : ImportNoteKind::TextureUnreadable,
                         path, read.reason});
    }
    set.byPath.emplace(path, index);
    if (facts.found) set.byIdentity.emplace(facts.identity, index);
    return index;
}

// Starts decoding the files textureFor will read, in the order it will
// first read them, several at once; textureFor then takes them in that order.
void decodeAhead(const std::vector<std::string>& paths, const OpenRequest& request, TextureSet& set) {
    if (!request.decode) return;
    std::vector<std::string> files;
    std::unordered_map<std::string, size_t> index;
    std::map<FileIdentity, bool> seen;
    for (const std::string& path : paths) { // textureFor's own test of "read before", in its order
        if (index.count(path)) continue;
        const FileFacts facts = factsOf(path);
        if (facts.found && !seen.emplace(facts.identity, true).second) continue;
        index.emplace(path, files.size());
        files.push_back(path);
    }
    const unsigned threads = request.textureLimits.decodeThreads;
    const bool oneAtATime = threads == 1 || (threads == 0 && (usableCores() < 2 || !kForkSafeWithThreads));
    if (files.size() < 2 || oneAtATime)
        return; // one after another, in the one child
    set.atOnce = startTexturesAtOnce(std::move(files), request.decode, request.textureLimits);
    if (set.atOnce) set.atOnceIndex = std::move(index);
}

// Tells the progress bar the bytes of the textures about to be read.
void expectTextures(const std::vector<std::string>& paths, const OpenRequest& request) {
    if (!request.expectBytes) return;
    std::map<FileIdentity, bool> seen;
    uint64_t total = 0;
    for (const std::string& path : paths) {
        const FileFacts facts = factsOf(path);
        if (facts.regular && seen.emplace(facts.identity, true).second) total += facts.bytes;
    }
    if (total > 0) request.expectBytes(total);
}

// One look per "usemtl" name, plus the look of faces before any (the last entry).
std::vector<MaterialLook> lookUpMaterials(const OpenRequest& request, Progress& progress, const ObjMaterialUse& use,
                                          TextureSet& textures, ImportResult& result) {
    std::vector<MaterialLook> looks(use.names.size() + 1);
    for (size_t k = 0; k < use.names.size(); ++k) looks[k].material.name = use.names[k];
    if (!request.texturePath.empty()) {
        expectTextures({request.texturePath}, request);
        const int32_t texture = textureFor(request.texturePath, request, progress, textures, result.notes);
        for (MaterialLook& look : looks) look.texture = texture;
        result.materials = 1;
        result.texturedMaterials = texture >= 0 ? 1 : 0;
        return looks;
    }
    const std::unordered_map<std::string, Material> byName =
        readLibraries(use, folderOf(request.modelPath), request, progress, result.notes);
    if (progress.cancelled) return looks;
    std::vector<std::string> texturePaths;
    for (const std::string& name : use.names) {
        auto found = byName.find(name);
        if (found != byName.end() && !found->second.texturePath.empty()) texturePaths.push_back(found->second.texturePath);
    }
    expectTextures(texturePaths, request);
    decodeAhead(texturePaths, request, textures);
    for (size_t k = 0; k < use.names.size() && !progress.cancelled; ++k) {
        auto found = byName.find(use.names[k]);
        if (found == byName.end()) {
            result.notes.push_back({ImportNoteKind::MaterialMissing, use.names[k], {}});
            continue;
        }
        const Material& m = found->second;
        looks[k].material = m;
        if (m.diffuse) looks[k].colour = Diffuse{(*m.diffuse)[0], (*m.diffuse)[1], (*m.diffuse)[2]};
        if (!m.texturePath.empty()) looks[k].texture = textureFor(m.texturePath, request, progress, textures, result.notes);
        if (looks[k].texture >= 0) ++result.texturedMaterials;
    }
    result.materials = use.names.size();
    return looks;
}

// An image held inside a model, as a file the texture reader can take; removed with it.
struct ImageFile {
    std::string path;
    explicit ImageFile(const std::string& bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "softview-image-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        bool written = true;
        for (size_t done = 0; done < bytes.size() && written;) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            written = n > 0;
            done += n > 0 ? size_t(n) : 0;
        }
        ::close(fd);
        path = pattern;
        if (!written) ::unlink(path.c_str()), path.clear();
    }
    ~ImageFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// One look per material a library's reader gave (its last for faces without
// one), each image decoded as a texture file would be. Notes name the
// image as the model does, not the scratch file it went through.
std::vector<MaterialLook> lookUpLibraryMaterials(const OpenRequest& request, Progress& progress,
                                                 const LibraryModelRead& library, TextureSet& textures,
                                                 ImportResult& result) {
    std::vector<MaterialLook> looks(library.materials.size());
    std::vector<int32_t> imageTexture(library.images.size(), -2); // -2: not read yet
    std::vector<uint8_t> used(library.materials.size(), 0);
    for (int32_t m : library.faceMaterial)
        if (m >= 0 && size_t(m) < used.size()) used[size_t(m)] = 1;
    for (size_t k = 0; k < library.materials.size() && !progress.cancelled; ++k) {
        const LibraryMaterial& m = library.materials[k];
        looks[k].colour = Diffuse{std::clamp(m.colour[0], 0.0f, 1.0f), std::clamp(m.colour[1], 0.0f, 1.0f),
                                  std::clamp(m.colour[2], 0.0f, 1.0f)};
        looks[k].material.diffuse = std::array<float, 3>{looks[k].colour.r, looks[k].colour.g, looks[k].colour.b};
        if (!used[k] || m.image < 0 || size_t(m.image) >= library.images.size()) continue;
        int32_t& texture = imageTexture[size_t(m.image)];
        if (texture == -2) {
            const LibraryImage& image = library.images[size_t(m.image)];
            if (image.bytes.empty()) { // a file the model names, read as an OBJ's texture is
                expectTextures({image.name}, request);
                texture = textureFor(image.name, request, progress, textures, result.notes);
                looks[k].texture = texture;
                continue;
            }
            const ImageFile file(image.bytes);
            const size_t notesBefore = result.notes.size();
            texture = file.path.empty() ? -1 : textureFor(file.path, request, progress, textures, result.notes);
            for (size_t n = notesBefore; n < result.notes.size(); ++n)
                if (result.notes[n].subject == file.path) result.notes[n].subject = image.name;
            if (file.path.empty())
                result.notes.push_back({ImportNoteKind::TextureUnreadable, image.name, "no room for a scratch file"});
        }
        looks[k].texture = texture;
    }
    for (size_t k = 0; k + 1 < looks.size(); ++k)
        if (used[k]) {
            ++result.materials;
            result.texturedMaterials += looks[k].texture >= 0;
        }
    return looks;
}

bool indicesBelow(const int32_t (&index)[3], size_t total) {
    for (int32_t i : index)
        if (i < 0 || size_t(i) >= total) return false;
    return true;
}

bool isDrawable(const Face& face, const VertexArray& vertices) {
    if (!indicesBelow(face.vertexIndex, vertices.size())) return false;
    for (int32_t i : face.vertexIndex) {
        const Vertex& v = vertices[size_t(i)];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    }
    return true;
}

// Every face's texture coordinates rewritten to point into the atlas: a
// textured face into its texture's place, any other face at its shade.
// False when the check asked to stop.
bool pointFacesIntoAtlas(const std::vector<MaterialLook>& looks, const std::vector<int32_t>& faceMaterial,
                         TextureSet& textures, Progress& progress, ImportResult& result) {
    const size_t oldCoords = scene.texCoords.size();
    std::vector<int32_t> target(scene.faces.size()); // texture index, or -1 - shade index
    std::vector<Rgb> shades;
    std::unordered_map<uint32_t, int32_t> shadeOf;
    for (size_t j = 0; j < scene.faces.size(); ++j) {
        const Face& face = scene.faces[j];
        const int32_t m = j < faceMaterial.size() ? faceMaterial[j] : -1;
        const MaterialLook& look = looks[m >= 0 && size_t(m) + 1 < looks.size() ? size_t(m) : looks.size() - 1];
        if (look.texture >= 0 && indicesBelow(face.texIndex, oldCoords)) {
            target[j] = look.texture;
            continue;
        }
        Vertex corner[3] = {};
        if (indicesBelow(face.vertexIndex, scene.vertices.size()))
            for (int k = 0; k < 3; ++k) corner[k] = scene.vertices[size_t(face.vertexIndex[k])];
        const Rgb shade = shadeFace(corner[0], corner[1], corner[2], look.colour);
        auto [it, added] = shadeOf.emplace(uint32_t(shade.r) << 16 | uint32_t(shade.g) << 8 | shade.b,
                                           int32_t(shades.size()));
        if (added) shades.push_back(shade);
        target[j] = -1 - it->second;
    }

    const Atlas atlas = buildAtlas(std::move(textures.images), shades, progress.step());
    if (atlas.cancelled) return false;
    for (size_t i : atlas.reduced) result.notes.push_back({ImportNoteKind::TextureReduced, textures.paths[i], {}});

    // One new coordinate per (old coordinate, texture) pair met, and one per shade.
    TexCoordArray coords;
    std::vector<int32_t> firstNew(oldCoords, -1), firstTexture(oldCoords, -1);
    std::unordered_map<uint64_t, int32_t> otherNew;
    std::vector<int32_t> shadeNew(shades.size(), -1);
    auto coordFor = [&](int32_t old, int32_t texture) {
        int32_t* slot = &firstNew[size_t(old)];
        if (*slot >= 0 && firstTexture[size_t(old)] != texture)
            slot = &otherNew.try_emplace(uint64_t(uint32_t(old)) << 32 | uint32_t(texture), -1).first->second;
        if (*slot < 0) {
            *slot = int32_t(coords.size());
            if (firstTexture[size_t(old)] < 0) firstTexture[size_t(old)] = texture;
            coords.push_back(atlasCoord(scene.texCoords[size_t(old)], atlas.places[size_t(texture)], atlas));
        }
        return *slot;
    };
    for (size_t j = 0; j < scene.faces.size(); ++j) {
        Face& face = scene.faces[j];
        if (target[j] >= 0) {
            for (int32_t& t : face.texIndex) t = coordFor(t, target[j]);
            continue;
        }
        const size_t shade = size_t(-1 - target[j]);
        if (shadeNew[shade] < 0) {
            shadeNew[shade] = int32_t(coords.size());
            coords.push_back(shadeCoord(shade, atlas));
        }
        for (int32_t& t : face.texIndex) t = shadeNew[shade];
    }
    scene.texCoords = std::move(coords);
    scene.texture = atlas.image;
    return true;
}

// The materials and textures as they are, for a renderer that takes them so.
void keepLooks(const std::vector<MaterialLook>& looks, std::vector<int32_t>&& faceMaterial, TextureSet& textures,
               bool oneTexture, ModelLooks& out) {
    const size_t kept = oneTexture ? 1 : looks.size();
    out.materials.clear();
    out.texture.clear();
    for (size_t k = 0; k < kept; ++k) {
        out.materials.push_back(looks[k].material);
        out.texture.push_back(looks[k].texture);
    }
    out.textures = std::move(textures.images);
    // The reader's numbers are mended where they lie: a copy of a large
    // model's would cost as much again in fresh pages.
    const int32_t last = int32_t(kept - 1);
    out.faceMaterial = std::move(faceMaterial);
    if (oneTexture) {
        out.faceMaterial.assign(scene.faces.size(), last);
        return;
    }
    out.faceMaterial.resize(scene.faces.size(), last);
    for (int32_t& m : out.faceMaterial)
        if (m < 0 || size_t(m) + 1 >= looks.size()) m = last;
}

ImportResult abandon(ImportResult result) {
    resetScene();
    return result;
}

ImportResult openModelOrThrow(const OpenRequest& request, const LoadCheck& check) {
    ImportResult result;
    resetScene();
    ObjMaterialUse use;
    ObjOptions options;
    options.relativeIndices = true;
    options.markMissingTexCoords = true;
    options.threads = request.readThreads;
    options.materials = request.texturePath.empty() ? &use : nullptr;
    Progress progress{check};
    options.check = check;
    if (request.looks) {
        request.looks->surface = ObjSurface{};
        options.surface = &request.looks->surface;
    }
    result.format = modelFormatOfFile(request.modelPath);
    result.formatName = modelFormatName(result.format, request.modelPath);
    OpenRequest asked = request; // a PLY file's own texture stands in for one given
    LibraryModelRead library;
    if (result.format == ModelFormat::Obj) {
        result.load = loadObj(request.modelPath, options);
    } else if (result.format == ModelFormat::Gltf || readByAssimp(result.format)) {
        library = result.format == ModelFormat::Gltf
                      ? loadGltfIsolated(request.modelPath, options.surface, check)
                      : loadAssimpIsolated(request.modelPath, assimpFormatHint(result.format), options.surface, check);
        result.load = library.load;
        result.unreadable = library.unreadable;
        result.readerFailed = library.failed;
        for (const std::string& part : library.ignored)
            result.notes.push_back({ImportNoteKind::PartIgnored, request.modelPath, part});
    } else {
        options.materials = nullptr;
        const MeshReadOptions meshOptions{options.surface, check};
        const MeshRead read = result.format == ModelFormat::Stl ? loadStl(request.modelPath, meshOptions)
                                                                : loadPly(request.modelPath, meshOptions);
        result.load = read.load;
        result.unreadable = read.unreadable;
        if (!read.shortfall.empty()) result.notes.push_back({ImportNoteKind::ModelShort, request.modelPath, read.shortfall});
        if (asked.texturePath.empty() && !read.textureName.empty())
            asked.texturePath = joinPath(folderOf(request.modelPath), read.textureName);
    }
    // A read error ends the data like the end of the file: what came before it is shown.
    if ((result.load.status != LoadStatus::Complete && result.load.status != LoadStatus::ReadError) ||
        !result.unreadable.empty() || !result.readerFailed.empty())
        return abandon(result);

    for (const Face& face : scene.faces)
        if (isDrawable(face, scene.vertices)) {
            result.drawable = true;
            break;
        }
    if (!request.asIs && !request.looks) applyFit(computeFit(scene.vertices, scene.faces), scene.vertices);

    {
        struct stat info {};
        progress.done = ::stat(request.modelPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
    }
    TextureSet textures;
    if (request.decode) textures.decoding = startTextureDecoding(request.decode, request.textureLimits);
    const bool libraryLooks =
        (result.format == ModelFormat::Gltf || readByAssimp(result.format)) && asked.texturePath.empty();
    const std::vector<MaterialLook> looks = libraryLooks
                                                ? lookUpLibraryMaterials(asked, progress, library, textures, result)
                                                : lookUpMaterials(asked, progress, use, textures, result);
    if (libraryLooks) use.faceMaterial = std::move(library.faceMaterial);
    textures.atOnce.reset(); // the children's work is done
    textures.decoding.reset();
    if (!progress.cancelled) {
        if (request.looks)
            keepLooks(looks, std::move(use.faceMaterial), textures, !asked.texturePath.empty(), *request.looks);
        else
            pointFacesIntoAtlas(looks, use.faceMaterial, textures, progress, result);
    }
    if (progress.cancelled) {
        result.load.status = LoadStatus::Cancelled;
        return abandon(result);
    }
    return result;
}

} // namespace

ImportResult openModel(const OpenRequest& request, const LoadCheck& check) {
    try {
        return openModelOrThrow(request, check);
    } catch (const std::bad_alloc&) {
        // The reader reports its own allocation failures; this catches the
        // materials, the textures and the atlas.
        ImportResult result;
        result.load.status = LoadStatus::OutOfMemory;
        return abandon(result);
    }
}
