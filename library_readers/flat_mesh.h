// The one mesh a library reader's child hands back: fixed-size records in
// one run of shared bytes, counted in a header, so that the parent can check
// every count against the bytes shared before it reads a record.
#pragma once

#include "library_readers/library_readers.h"

#include <cstdint>
#include <string>
#include <vector>

struct FlatCounts {
    uint64_t vertices = 0, faces = 0, materials = 0, images = 0;
    uint32_t hasNormals = 0, hasColours = 0;
    uint32_t ignored = 0; // bits: 1 skins, 2 morph targets, 4 animations, 8 cameras
};

struct FlatMaterial {
    float colour[3];
    int32_t image;
};

struct FlatImage {
    uint64_t nameBytes, dataBytes;
};

// In the child: the mesh, built by the reader.
struct FlatMesh {
    std::vector<Vertex> positions, normals;
    std::vector<VertexColour> colours;
    std::vector<TexCoord> texCoords;  // one per position; (0, 0) where a primitive has none
    std::vector<uint8_t> hasTexCoord; // per position
    std::vector<uint8_t> hasNormal;   // per position
    std::vector<std::array<int32_t, 3>> faces;
    std::vector<int32_t> faceMaterial;
    std::vector<FlatMaterial> materials;
    std::vector<LibraryImage> images;
    uint32_t ignored = 0;
};

// The bytes FlatMesh takes when packed, and the packing into `out`.
uint64_t packedBytes(const FlatMesh& mesh);
void packFlatMesh(const FlatMesh& mesh, char* out);

// The child's side, built into the readers' module (reader_module.h): reads
// the glTF or GLB file at `path` into `mesh`; false with the library's
// reason when it refuses the file.
bool readGltfFlat(const std::string& path, FlatMesh& mesh, std::string& reason);

// The same through Assimp, for any format it reads. `hint` is the extension
// ("fbx") of the format the file's content showed, which Assimp is told
// when the file's own name says otherwise; empty to let the name decide.
bool readAssimpFlat(const std::string& path, const std::string& hint, FlatMesh& mesh, std::string& reason);
