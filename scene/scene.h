// The one in-memory scene and the readers that fill it.
//
// Conventions: positions and texture coordinates are float32; indices and
// texture sizes are int32. Texture coordinate u runs left to right, v bottom
// to top. Indices are zero-based and kept exactly as the file gave them
// (minus one); nothing here checks them against the array lengths, so every
// reader of `faces` must bounds-check before indexing.
#pragma once

#include "scene/mapped_array.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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

// Growable arrays like std::vector<T>, whose big instances a load can fill
// by moving pages into them (scene/mapped_array.h).
using VertexArray = MappedArray<Vertex>;
using TexCoordArray = MappedArray<TexCoord>;
using FaceArray = MappedArray<Face>;

struct Scene {
    VertexArray vertices;     // one per "v" line, in file order
    TexCoordArray texCoords;  // one per "vt" line, in file order
    FaceArray faces;          // fan-split triangles, in file order
    TextureImage texture;
};

// The process-wide scene: empty at start-up, refilled at every model load.
extern Scene scene;

// Empties the four arrays but keeps their capacity, and keeps the texture's
// width and height until the next texture header is read.
void resetScene();

uint64_t vertexCount();
uint64_t faceCount();

// How a load ended. Readers never print and never throw: the program that
// called one decides what to say about the outcome.
enum class LoadStatus {
    Complete,    // read to the end of the data
    CannotOpen,  // nothing read; `error` holds the system's errno
    ReadError,   // the system reported `error` part-way; what came before it was kept
    OutOfMemory, // an allocation failed; the load was abandoned
    Cancelled,   // the load's check asked to stop; the load was abandoned
};

struct LoadResult {
    LoadStatus status = LoadStatus::Complete;
    int error = 0; // errno, for CannotOpen and ReadError
};

// Asked between read blocks, and every tenth of a second while a pipe or a
// FIFO has nothing to read, with the bytes read so far. True abandons the load.
using LoadCheck = std::function<bool(uint64_t bytesRead)>;

// The texture index of a corner that names none, when
// ObjOptions::markMissingTexCoords asks for it. No index the file can name
// resolves to it.
constexpr int32_t kNoTexCoord = std::numeric_limits<int32_t>::min();

// Which materials an OBJ file names, for programs that draw them.
struct ObjMaterialUse {
    std::vector<std::string> libraries; // the text after each "mtllib", trimmed, in file order
    std::vector<std::string> names;     // each distinct "usemtl" name, trimmed, in first-use order
    std::vector<int32_t> faceMaterial;  // per face appended by the load: index into names; -1 before any "usemtl"
};

// The normal index of a corner that names none.
constexpr int32_t kNoNormal = std::numeric_limits<int32_t>::min();

struct VertexColour {
    float r, g, b; // as the file gives them; the renderer clamps
};

// The normal indices of one fan-split triangle; corner i as in Face.
struct FaceNormals {
    int32_t normalIndex[3]; // zero-based "vn" index, resolved as texture indices are; kNoNormal where the corner names none
};

// What a program that lights and colours a model reads besides the mesh.
// A load appends to it, as to the scene's arrays.
struct ObjSurface {
    VertexArray normals;                   // one per "vn" line, in file order, x y z read like "v"
    MappedArray<VertexColour> colours;     // empty unless some "v" line gives a colour; then one per "v" line, (1, 1, 1) where a line gives none
    // Each of the next two may be empty instead: faceNormals where no face
    // has normals, facePolygon where every face is a polygon of its own (as
    // the PLY, STL and library readers leave such models).
    MappedArray<FaceNormals> faceNormals;  // one per face the load appended
    MappedArray<uint32_t> facePolygon;     // one per face the load appended: which "f" line it came from, counting from 0 the "f" lines that added faces
};

constexpr size_t kObjReadBlockBytes = size_t{1} << 20;
// Below this a file is read faster by one thread than by starting others.
constexpr uint64_t kObjRangesFromBytes = uint64_t{16} << 20;

struct ObjOptions {
    // A negative index −k names the k-th last "v" (or "vt") read so far.
    // Otherwise it is kept as read, minus one, and the face is never drawn.
    bool relativeIndices = false;
    // A corner without a texture index gets kNoTexCoord instead of reusing
    // its vertex index.
    bool markMissingTexCoords = false;
    // When set, "mtllib" and "usemtl" lines are read into it too.
    ObjMaterialUse* materials = nullptr;
    // When set, filled too: "vn" lines, vertex colours (a "v" line whose
    // 4th, 5th and 6th tokens each read as a number to their end) and each
    // face's normals and polygon.
    ObjSurface* surface = nullptr;
    LoadCheck check;                         // may be empty
    size_t blockSize = kObjReadBlockBytes;   // the read buffer; longer lines are read piece by piece
    // A regular file of at least `rangesFromBytes` is read in ranges ending
    // at line breaks, one thread each, `threads` of them (0: as many as the
    // processor runs at once), and the ranges joined into exactly the scene
    // one pass gives. The check is then asked on the calling thread only.
    unsigned threads = 0;
    uint64_t rangesFromBytes = kObjRangesFromBytes;
};

// Appends the positions, texture coordinates and fan-split faces of a
// Wavefront OBJ file to the scene, reading it once, front to back (a big
// regular file in ranges at once, see ObjOptions::threads).
// Never prints, never throws: a "v"/"vt" line always adds one entry
// (components that cannot be read are 0), and an "f" line with a malformed
// corner adds no face at all. A read error keeps what came before it; an
// allocation failure or a cancelled load leaves the scene's mesh empty, and
// the materials and surface asked for empty too.
LoadResult loadObj(std::string path, const ObjOptions& options = {});
// The same reader over bytes already in memory.
LoadResult loadObjFromMemory(std::string_view bytes, const ObjOptions& options = {});

struct FaceCorner {
    int32_t vertexIndex;
    int32_t texIndex;
};

// Parses one face token "v", "v/t" or "v/t/n" into zero-based indices.
// A missing or empty texture part ("3", "3/", "3//5") reuses the vertex index.
// Returns nothing when the vertex part or a non-empty texture part does not
// start with an int32 decimal number.
std::optional<FaceCorner> parseFaceVertex(std::string_view token);

// The most texels a texture may have: 2^26, 192 MiB of RGB24.
constexpr int64_t kMaxTextureTexels = int64_t{1} << 26;

// Reads a binary PPM ("P6") into `texture`, once, front to back. Bytes past
// the end of a short file, or past a read error, read as 255, so a truncated
// texture ends in white. A header with a non-positive size or more than 2^26
// texels, an allocation failure or a cancelled load gives a 1 × 1 white
// texture, so drawing always has a texel. A file that cannot be opened keeps
// the texture's size with every texel white (one white texel before any
// texture was read).
LoadResult readPpm(std::string path, TextureImage& texture, const LoadCheck& check = {});
// readPpm into scene.texture.
LoadResult loadPpm(std::string path, const LoadCheck& check = {});
// The same reader over bytes already in memory.
LoadResult loadPpmFromMemory(std::string_view bytes, const LoadCheck& check = {});
