// The one mesh a library reader's child hands back: a head of counts,
// materials and images in shared bytes, and arrays of fixed-size records
// that the parent copies out of the child's memory (or reads from shared
// bytes where it may not), each checked against the counts before it is
// copied.
#pragma once

#include "library_readers/library_readers.h"
#include "scene/mapped_array.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FlatCounts {
    uint64_t vertices = 0, faces = 0, materials = 0, images = 0;
    uint32_t hasNormals = 0, hasColours = 0, hasTexCoords = 0;
    uint32_t ignored = 0; // bits: 1 skins, 2 morph targets, 4 animations, 8 cameras
};

struct FlatMaterial {
    float colour[3];
    int32_t image;
};

struct FlatImage {
    uint64_t nameBytes, dataBytes;
};

// In the child: the mesh, built by the reader. The per-position and
// per-face arrays are mappings of their own on huge pages once they reach a
// megabyte: a fresh child faults in every page it writes, and on some
// virtual machines a small page's fault costs more than its bytes' work.
struct FlatMesh {
    MappedArray<Vertex> positions, normals;
    MappedArray<VertexColour> colours;
    // One per position, (0, 0) where a primitive has none; empty when none
    // has any, as are the normals and the colours.
    MappedArray<TexCoord> texCoords;
    MappedArray<uint8_t> hasTexCoord; // per position, beside texCoords
    MappedArray<uint8_t> hasNormal;   // per position
    MappedArray<std::array<int32_t, 3>> faces;
    MappedArray<int32_t> faceMaterial;
    std::vector<FlatMaterial> materials;
    std::vector<LibraryImage> images;
    uint32_t ignored = 0;
};

// The per-position and per-face arrays of a flat mesh, in the order in
// which they are handed back.
inline constexpr size_t kFlatArrays = 8;
template <typename Mesh, typename Visit> // Mesh: FlatMesh, const or not
bool eachFlatArray(Mesh& mesh, Visit visit) {
    return visit(mesh.positions) && visit(mesh.texCoords) && visit(mesh.hasTexCoord) && visit(mesh.normals) &&
           visit(mesh.hasNormal) && visit(mesh.colours) && visit(mesh.faces) && visit(mesh.faceMaterial);
}

struct FlatPlaces {
    uint64_t address[kFlatArrays] = {}; // in the child's memory
    uint64_t bytes[kFlatArrays] = {};
};

// The packing of FlatMesh in two parts, each piece by piece in order
// through `write` (false from it ends the packing, and false is returned):
// the head (counts, where the child holds each array, materials and
// images), and then the arrays themselves, which the parent copies out of
// the child's memory where the system lets it, and asks for packed where not.
bool packFlatHead(const FlatMesh& mesh, const std::function<bool(const void* data, size_t bytes)>& write);
bool packFlatArrays(const FlatMesh& mesh, const std::function<bool(const void* data, size_t bytes)>& write);

// The parent's side: the mesh a child handed back, once every count and
// size in it is known to hold, into the scene and `read`, and `surface`
// when given. Indices past the positions become -1 (not drawn), materials
// past the last the last; names of images are made paths beside `path`.
void installFlatMesh(FlatMesh&& mesh, const std::string& path, ObjSurface* surface, LibraryModelRead& read);

// The child's side, built into the readers' module (reader_module.h): reads
// the glTF or GLB file at `path` into `mesh`; false with the library's
// reason when it refuses the file.
bool readGltfFlat(const std::string& path, FlatMesh& mesh, std::string& reason);

// The same through Assimp, for any format it reads. `hint` is the extension
// ("fbx") of the format the file's content showed, which Assimp is told
// when the file's own name says otherwise; empty to let the name decide.
bool readAssimpFlat(const std::string& path, const std::string& hint, FlatMesh& mesh, std::string& reason);
