// FBX, COLLADA, 3DS, OFF and the long tail through Assimp, in the child: the
// node tree walked with its transforms, every mesh's polygons fanned into
// triangles kept with their positions, normals, first colours and the
// coordinates its material's diffuse texture uses. Nothing Assimp returns
// is trusted for an index: every count and pointer is checked before it is
// read.

#include "library_readers/flat_mesh.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// No normals are made here (no aiProcess_GenNormals): a file without them is
// lit by the viewer's own smooth-normal rule, as an OBJ file is. Validation
// comes first: a reader may leave a face list short or an index past its
// vertices (a truncated OFF file does both), and the later steps read such
// a mesh out of bounds or stop on an assertion that ends the child. Polygons
// are fanned here, as the OBJ and PLY readers fan them.
constexpr unsigned kSteps = aiProcess_ValidateDataStructure | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType;

constexpr size_t kMostNodeDepth = 1024; // deeper trees are cut there rather than walked without end

// A colour from the material, clamped later by the parent; false when the key is not there.
bool materialColour(const aiMaterial& material, const char* key, unsigned type, unsigned index, float (&out)[3]) {
    aiColor4D colour;
    if (material.Get(key, type, index, colour) != AI_SUCCESS) return false;
    out[0] = colour.r, out[1] = colour.g, out[2] = colour.b;
    return true;
}

// An embedded texture's bytes as the texture reader takes them: a
// compressed one as stored (PNG, JPEG…), an uncompressed one written as a
// binary PPM (its alpha dropped, as the renderer draws opaque faces).
std::string embeddedBytes(const aiTexture& texture) {
    if (!texture.pcData || texture.mWidth == 0) return {};
    if (texture.mHeight == 0) return std::string(reinterpret_cast<const char*>(texture.pcData), texture.mWidth);
    const uint64_t texels = uint64_t(texture.mWidth) * texture.mHeight;
    std::string bytes = "P6\n" + std::to_string(texture.mWidth) + " " + std::to_string(texture.mHeight) + "\n255\n";
    bytes.reserve(bytes.size() + size_t(texels) * 3);
    for (uint64_t k = 0; k < texels; ++k) {
        const aiTexel& t = texture.pcData[k];
        bytes += char(t.r), bytes += char(t.g), bytes += char(t.b);
    }
    return bytes;
}

// A texture's name as the file gives it, with Windows' separators turned.
std::string externalName(const aiString& path) {
    std::string name(path.C_Str());
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.rfind("file://", 0) == 0) name.erase(0, 7);
    return name;
}

struct Flattener {
    const aiScene& scene;
    FlatMesh& mesh;
    std::vector<unsigned> uvChannel{}; // per material: the coordinates its diffuse texture reads
    std::unordered_map<std::string, int32_t> imageNamed{}; // into mesh.images; -1 for one that cannot be used
    bool anyColour = false, anyNormal = false, anyCoord = false;

    void addMesh(const aiMesh& m, const aiMatrix4x4& transform) {
        if (!m.mVertices || m.mNumVertices == 0 || !(m.mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON)))
            return;
        if (m.mNumBones > 0) mesh.ignored |= 1;
        if (m.mNumAnimMeshes > 0) mesh.ignored |= 2;
        const bool knownMaterial = m.mMaterialIndex < scene.mNumMaterials;
        const int32_t material = knownMaterial ? int32_t(m.mMaterialIndex) : int32_t(mesh.materials.size() - 1);
        const unsigned channel = knownMaterial ? uvChannel[m.mMaterialIndex] : 0;
        const aiVector3D* coords = channel < AI_MAX_NUMBER_OF_TEXTURECOORDS ? m.mTextureCoords[channel] : nullptr;
        const aiColor4D* colours = m.mColors[0];

        // Normals turn by the inverse transpose; a mirroring transform turns
        // the winding over. A flat transform has no inverse: its normals are
        // dropped rather than made NaN.
        aiMatrix3x3 normalTransform(transform);
        const float determinant = normalTransform.Determinant();
        const bool mirrored = determinant < 0.0f;
        const aiVector3D* normals = std::isfinite(determinant) && determinant != 0.0f ? m.mNormals : nullptr;
        normalTransform.Inverse().Transpose();

        const size_t base = mesh.positions.size();
        if (base + m.mNumVertices > size_t(INT32_MAX)) return;
        for (unsigned k = 0; k < m.mNumVertices; ++k) {
            const aiVector3D p = transform * m.mVertices[k];
            mesh.positions.push_back({p.x, p.y, p.z});
            const aiVector3D n = normals ? normalTransform * normals[k] : aiVector3D();
            mesh.normals.push_back({n.x, n.y, n.z});
            mesh.hasNormal.push_back(normals != nullptr);
            const aiColor4D c = colours ? colours[k] : aiColor4D(1, 1, 1, 1);
            mesh.colours.push_back({c.r, c.g, c.b});
            const aiVector3D t = coords ? coords[k] : aiVector3D();
            mesh.texCoords.push_back({t.x, t.y}); // Assimp's v runs up the image, as OBJ's does
            mesh.hasTexCoord.push_back(coords != nullptr);
        }
        anyColour = anyColour || colours;
        anyCoord = anyCoord || coords;
        anyNormal = anyNormal || normals;

        if (!m.mFaces) return;
        for (unsigned f = 0; f < m.mNumFaces; ++f) {
            const aiFace& face = m.mFaces[f];
            if (face.mNumIndices < 3 || !face.mIndices) continue; // points and lines are not drawn
            auto at = [&](unsigned k) {
                const unsigned v = face.mIndices[k];
                return v < m.mNumVertices ? int32_t(base + v) : -1; // past the end: not drawn
            };
            for (unsigned k = 1; k + 1 < face.mNumIndices; ++k) {
                int32_t corner[3] = {at(0), at(k), at(k + 1)};
                if (mirrored) std::swap(corner[1], corner[2]);
                mesh.faces.push_back({corner[0], corner[1], corner[2]});
                mesh.faceMaterial.push_back(material);
            }
        }
    }

    // Depth-first without recursion, so a deep tree costs heap, not stack.
    void addNodes(const aiNode& root) {
        struct Pending {
            const aiNode* node;
            aiMatrix4x4 transform;
            size_t depth;
        };
        std::vector<Pending> pending{{&root, root.mTransformation, 0}};
        while (!pending.empty()) {
            const Pending at = pending.back();
            pending.pop_back();
            const aiNode& node = *at.node;
            if (node.mMeshes)
                for (unsigned k = 0; k < node.mNumMeshes; ++k) {
                    const unsigned index = node.mMeshes[k];
                    if (scene.mMeshes && index < scene.mNumMeshes && scene.mMeshes[index]) addMesh(*scene.mMeshes[index], at.transform);
                }
            if (!node.mChildren || at.depth >= kMostNodeDepth) continue;
            for (unsigned k = node.mNumChildren; k-- > 0;) // reversed, so children are met in order
                if (const aiNode* child = node.mChildren[k])
                    pending.push_back({child, at.transform * child->mTransformation, at.depth + 1});
        }
    }

    void addMaterials() {
        for (unsigned k = 0; k < scene.mNumMaterials; ++k) {
            FlatMaterial flat{{1, 1, 1}, -1};
            unsigned channel = 0;
            if (const aiMaterial* material = scene.mMaterials ? scene.mMaterials[k] : nullptr) {
                // A base colour, where a file has one, is what its writer meant to be seen.
                if (!materialColour(*material, AI_MATKEY_BASE_COLOR, flat.colour))
                    materialColour(*material, AI_MATKEY_COLOR_DIFFUSE, flat.colour);
                flat.image = textureOf(*material, channel);
            }
            mesh.materials.push_back(flat);
            uvChannel.push_back(channel);
        }
        mesh.materials.push_back(FlatMaterial{{1, 1, 1}, -1}); // for meshes whose material is not there
    }

    // The material's diffuse (or base colour) texture as an image, and the
    // coordinates it reads; -1 without one.
    int32_t textureOf(const aiMaterial& material, unsigned& channel) {
        for (aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR}) {
            if (material.GetTextureCount(type) == 0) continue;
            aiString path;
            unsigned uv = 0;
            if (material.GetTexture(type, 0, &path, nullptr, &uv) != AI_SUCCESS || path.length == 0) continue;
            channel = uv;
            const auto [embedded, index] =
                scene.mTextures ? scene.GetEmbeddedTextureAndIndex(path.C_Str()) : std::pair<const aiTexture*, int>{};
            const std::string name = embedded ? "(image " + std::to_string(index) + ")" : externalName(path);
            auto [known, added] = imageNamed.try_emplace(name, int32_t(mesh.images.size()));
            if (!added) return known->second; // materials sharing an image share its decoding
            if (embedded) {
                std::string bytes = embeddedBytes(*embedded);
                if (bytes.empty()) return known->second = -1;
                mesh.images.push_back({name, std::move(bytes)});
            } else {
                mesh.images.push_back({name, {}}); // the parent reads the file itself
            }
            return known->second;
        }
        return -1;
    }
};

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The whole file, for a format its content told apart from its name.
bool readWhole(const std::string& path, std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace

bool readAssimpFlat(const std::string& path, const std::string& hint, FlatMesh& mesh, std::string& reason) {
    Assimp::Importer importer; // its logger is Assimp's silent default: nothing is written anywhere
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true); // bones alone are not a model
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene = nullptr;
    std::string bytes;
    if (hint.empty() || lowerExtension(path) == hint) {
        scene = importer.ReadFile(path, kSteps);
    } else {
        // Assimp picks its reader by the name first, and this name would pick
        // the wrong one; read from memory, told the format, instead.
        if (!readWhole(path, bytes)) {
            reason = "cannot be read";
            return false;
        }
        scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), kSteps, hint.c_str());
    }
    if (!scene || !scene->mRootNode) {
        reason = importer.GetErrorString();
        // Assimp turns every exception into a message; the memory limit must
        // still end the child, so that the parent reports the reader failed.
        if (reason.find("bad_alloc") != std::string::npos) throw std::bad_alloc();
        if (reason.empty()) reason = "cannot be read";
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ';';
        return false;
    }
    if (scene->mNumAnimations > 0) mesh.ignored |= 4;
    if (scene->mNumCameras > 0) mesh.ignored |= 8;
    Flattener flattener{*scene, mesh};
    flattener.addMaterials();
    flattener.addNodes(*scene->mRootNode);
    if (!flattener.anyColour) freeArray(mesh.colours);
    if (!flattener.anyNormal) freeArray(mesh.normals), freeArray(mesh.hasNormal);
    if (!flattener.anyCoord) freeArray(mesh.texCoords), freeArray(mesh.hasTexCoord);
    return true;
}
