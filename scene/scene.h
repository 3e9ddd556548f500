// The one in-memory scene and the readers that fill it.
//
// Conventions: positions and texture coordinates are float32; indices and
// texture sizes are int32. Texture coordinate u runs left to right, v bottom
// to top. Indices are zero-based and kept exactly as the file gave them
// (minus one); nothing here checks them against the array lengths, so every
// reader of `faces` must bounds-check before indexing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Vertex {
    float x, y, z;
};

struct TexCoord {
    float u, v;
};

// One triangle; corner i uses vertexIndex[i] and texIndex[i].
struct Face {
    int32_t vertexIndex[3];
    int32_t texIndex[3];
};

// Three bytes, red first, no padding: arrays of Rgb are RGB24 images.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
static_assert(sizeof(Rgb) == 3, "Rgb arrays must be packed RGB24 rows");

// Row-major, top row first, width × height entries.
struct TextureImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;
};

struct Scene {
    std::vector<Vertex> vertices;    // one per "v" line, in file order
    std::vector<TexCoord> texCoords; // one per "vt" line, in file order
    std::vector<Face> faces;         // fan-split triangles, in file order
    TextureImage texture;
};

// The process-wide scene: empty at start-up, refilled at every model load.
extern Scene scene;

// Empties the four arrays but keeps their capacity, and keeps the texture's
// width and height until the next texture header is read.
void resetScene();

uint64_t vertexCount();
uint64_t faceCount();

// Appends the positions, texture coordinates and fan-split faces of a
// Wavefront OBJ file to the scene. An unreadable file appends nothing.
// Never prints, never throws on bad content: a "v"/"vt" line always adds one
// entry (components that cannot be read are 0), and an "f" line with a
// malformed corner adds no face at all.
void loadObj(std::string path);
// The same reader over bytes already in memory.
void loadObjFromMemory(std::string_view bytes);

struct FaceCorner {
    int32_t vertexIndex;
    int32_t texIndex;
};

// Parses one face token "v", "v/t" or "v/t/n" into zero-based indices.
// A missing or empty texture part ("3", "3/", "3//5") reuses the vertex index.
// Returns nothing when the vertex part or a non-empty texture part does not
// start with an int32 decimal number.
std::optional<FaceCorner> parseFaceVertex(std::string_view token);

// Reads a binary PPM ("P6") into scene.texture. Bytes past the end of a short
// file read as 255, so a truncated texture ends in white. A header with a
// non-positive size or more than 2^26 texels, or a missing file before any
// texture was read, gives a 1 × 1 white texture so drawing always has a texel.
void loadPpm(std::string path);
// The same reader over bytes already in memory.
void loadPpmFromMemory(std::string_view bytes);
