#include "import/import.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <unordered_map>

namespace {

// What the faces of one material are drawn with.
struct MaterialLook {
    int32_t texture = -1;          // index into the textures read, -1 for none
    Diffuse colour = kDefaultDiffuse;
    Material material;             // as its file defines it; the name alone when none does
};

struct MaterialFile {
    bool ok = false;
    std::string text;   // when ok
    std::string reason; // when not
};

MaterialFile readMaterialFile(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored) && !std::filesystem::is_regular_file(path, ignored))
        return MaterialFile{false, {}, "not a regular file"}; // a FIFO or a device could keep the read waiting for ever
    std::ifstream file(path, std::ios::binary);
    if (!file) return MaterialFile{false, {}, std::strerror(errno)};
    MaterialFile read{true, std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), {}};
    if (file.bad()) return MaterialFile{false, {}, std::strerror(errno ? errno : EIO)};
    return read;
}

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

std::vector<Material> readLibraries(const ObjMaterialUse& use, const std::string& objFolder,
                                    std::vector<ImportNote>& notes) {
    std::vector<Material> materials;
    for (const std::string& line : use.libraries) {
        for (const std::string& path : libraryPaths(line, objFolder)) {
            MaterialFile file = readMaterialFile(path);
            if (!file.ok) {
                notes.push_back({ImportNoteKind::LibraryUnreadable, path, file.reason});
                continue;
            }
            std::vector<Material> read = parseMtl(file.text, folderOf(path));
            materials.insert(materials.end(), std::make_move_iterator(read.begin()),
                             std::make_move_iterator(read.end()));
        }
    }
    return materials;
}

struct TextureSet {
    std::vector<TextureImage> images;
    std::vector<std::string> paths;                    // one per image
    std::unordered_map<std::string, int32_t> byPath;   // -1 for a file that could not be read
    bool cancelled = false;
};

// Reads each file once, however many materials name it.
int32_t textureFor(const std::string& path, const OpenRequest& request, const LoadCheck& check, TextureSet& set,
                   std::vector<ImportNote>& notes) {
    auto known = set.byPath.find(path);
    if (known != set.byPath.end()) return known->second;
    TextureImage image;
    TextureRead read = readTexture(path, request.decode, image, check);
    int32_t index = -1;
    if (read.ok) {
        index = int32_t(set.images.size());
        set.images.push_back(std::move(image));
        set.paths.push_back(path);
    } else if (read.cancelled) {
        set.cancelled = true;
    } else {
        notes.push_back({ImportNoteKind::TextureUnreadable, path, read.reason});
    }
    set.byPath.emplace(path, index);
    return index;
}

// One look per "usemtl" name, plus the look of faces before any (the last entry).
std::vector<MaterialLook> lookUpMaterials(const OpenRequest& request, const LoadCheck& check,
                                          const ObjMaterialUse& use, TextureSet& textures, ImportResult& result) {
    std::vector<MaterialLook> looks(use.names.size() + 1);
    for (size_t k = 0; k < use.names.size(); ++k) looks[k].material.name = use.names[k];
    if (!request.texturePath.empty()) {
        const int32_t texture = textureFor(request.texturePath, request, check, textures, result.notes);
        for (MaterialLook& look : looks) look.texture = texture;
        result.materials = 1;
        result.texturedMaterials = texture >= 0 ? 1 : 0;
        return looks;
    }
    const std::vector<Material> materials = readLibraries(use, folderOf(request.modelPath), result.notes);
    std::unordered_map<std::string, const Material*> byName;
    for (const Material& m : materials) byName.emplace(m.name, &m); // the first definition of a name counts
    for (size_t k = 0; k < use.names.size() && !textures.cancelled; ++k) {
        auto found = byName.find(use.names[k]);
        if (found == byName.end()) {
            result.notes.push_back({ImportNoteKind::MaterialMissing, use.names[k], {}});
            continue;
        }
        const Material& m = *found->second;
        looks[k].material = m;
        if (m.diffuse) looks[k].colour = Diffuse{(*m.diffuse)[0], (*m.diffuse)[1], (*m.diffuse)[2]};
        if (!m.texturePath.empty()) looks[k].texture = textureFor(m.texturePath, request, check, textures, result.notes);
        if (looks[k].texture >= 0) ++result.texturedMaterials;
    }
    result.materials = use.names.size();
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
void pointFacesIntoAtlas(const std::vector<MaterialLook>& looks, const std::vector<int32_t>& faceMaterial,
                         TextureSet& textures, ImportResult& result) {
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

    const Atlas atlas = buildAtlas(std::move(textures.images), shades);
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
}

// The materials and textures as they are, for a renderer that takes them so.
void keepLooks(const std::vector<MaterialLook>& looks, const std::vector<int32_t>& faceMaterial, TextureSet& textures,
               bool oneTexture, ModelLooks& out) {
    const size_t kept = oneTexture ? 1 : looks.size();
    out.materials.clear();
    out.texture.clear();
    for (size_t k = 0; k < kept; ++k) {
        out.materials.push_back(looks[k].material);
        out.texture.push_back(looks[k].texture);
    }
    out.textures = std::move(textures.images);
    out.faceMaterial.assign(scene.faces.size(), int32_t(kept - 1));
    if (oneTexture) return;
    for (size_t j = 0; j < scene.faces.size() && j < faceMaterial.size(); ++j)
        if (faceMaterial[j] >= 0 && size_t(faceMaterial[j]) + 1 < looks.size()) out.faceMaterial[j] = faceMaterial[j];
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
    options.materials = request.texturePath.empty() ? &use : nullptr;
    options.check = check;
    if (request.looks) {
        request.looks->surface = ObjSurface{};
        options.surface = &request.looks->surface;
    }
    result.load = loadObj(request.modelPath, options);
    // A read error ends the data like the end of the file: what came before it is shown.
    if (result.load.status != LoadStatus::Complete && result.load.status != LoadStatus::ReadError)
        return abandon(result);

    for (const Face& face : scene.faces)
        if (isDrawable(face, scene.vertices)) {
            result.drawable = true;
            break;
        }
    if (!request.asIs && !request.looks) applyFit(computeFit(scene.vertices, scene.faces), scene.vertices);

    TextureSet textures;
    const std::vector<MaterialLook> looks = lookUpMaterials(request, check, use, textures, result);
    if (textures.cancelled) {
        result.load.status = LoadStatus::Cancelled;
        return abandon(result);
    }
    if (request.looks)
        keepLooks(looks, use.faceMaterial, textures, !request.texturePath.empty(), *request.looks);
    else
        pointFacesIntoAtlas(looks, use.faceMaterial, textures, result);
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
