// Model files other than OBJ, read by readers of softview's own: STL
// (binary and ASCII) and PLY (ASCII, binary in either byte order). Each
// appends to the scene as loadObj does, through the same block reader, so a
// load is read once, front to back, is cancellable through its check, and
// holds no more than its records and a fixed buffer: no count a file states
// is trusted for an allocation, and an element that runs past the end of the
// data ends the load with what came before it.
//
// Conventions: as in scene/scene.h. Positions are kept as the file gives
// them (NaN included: such faces are never drawn); an index past the end of
// the positions is kept and its triangle is never drawn.
#pragma once

#include "scene/scene.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Which reader a file needs

// Gltf and the ones after it are read by a library (library_readers/):
// glTF and GLB by tinygltf, the rest by Assimp. LibraryOther is any other
// extension Assimp reads, named by that extension.
enum class ModelFormat { Obj, Stl, Ply, Gltf, Fbx, Collada, ThreeDs, Off, LibraryOther };

// "OBJ", "STL", "PLY", "glTF", "FBX", "COLLADA", "3DS", "OFF"; for
// LibraryOther the extension of `path`, in capitals and without its dot ("LWO").
std::string modelFormatName(ModelFormat format, std::string_view path = {});

// Whether Assimp, not tinygltf, reads the format.
bool readByAssimp(ModelFormat format);

// The file name extension Assimp is told to read the file as ("fbx"), for a
// format its content decided; empty for LibraryOther, whose extension it is.
const char* assimpFormatHint(ModelFormat format);

// The extensions, lower case with their dot, that Assimp 5.2 reads and our
// own readers and tinygltf do not: those it lists, less ".obj", ".stl",
// ".ply", ".gltf" and ".glb". Kept as a list rather than asked of the
// library, so that the desktop entry, the completion and the drop check can
// be held to it (a test holds it to what Assimp says).
const std::vector<std::string_view>& assimpExtensions();

// Whether a file of this name would be opened: its extension is one of the
// readers' (either case). The window takes dropped files by this.
bool hasModelExtension(std::string_view path);

// Enough of a file's start for modelFormatOf.
constexpr size_t kFormatProbeBytes = 512;

// Decided by content first: "ply" and a line end open a PLY file; a file of
// exactly 84 + 50·n bytes, n being the count at byte 80, is a binary STL; a
// start of "solid" in text is an ASCII STL; "glTF" is a GLB file, and a
// JSON object with an "asset" near its start a glTF file; "Kaydara FBX
// Binary", or "FBXHeaderExtension" near the start, FBX; XML with "<COLLADA"
// near its start COLLADA; a 0x4D4D chunk whose length is the file's size
// 3DS; an "OFF" keyword (with any of its ST, C, N, 4 and n prefixes) OFF.
// Only when the content says nothing does the extension (".stl", ".ply",
// ".gltf", ".glb", any of assimpExtensions(), either case) count, which is
// also all there is for a pipe (`fileBytes` unknown, `firstBytes` empty).
// Everything else is OBJ, whose reader takes any text.
ModelFormat modelFormatOf(std::string_view firstBytes, std::optional<uint64_t> fileBytes, std::string_view path);
// The same for a file on disk: only a regular file is looked into, as
// reading a pipe's first bytes would take them from its reader.
ModelFormat modelFormatOfFile(const std::string& path);

// ---------------------------------------------------------------------------
// The readers

struct MeshReadOptions {
    // When set, emptied and filled: PLY normals (one per vertex, each
    // corner naming its vertex's), vertex colours, each face's polygon.
    // STL fills none of it: its facet normals are often wrong, so the
    // smooth-normal rule lights it from its positions instead.
    ObjSurface* surface = nullptr;
    LoadCheck check;                       // may be empty
    size_t blockSize = kObjReadBlockBytes;
};

struct MeshRead {
    LoadResult load;
    // The file cannot be read as this format at all (a header that makes no
    // sense): why. Nothing was added.
    std::string unreadable;
    // What the file promised and did not hold, or held besides: the data
    // ended early, a count disagreed with the size. What came before is kept.
    std::string shortfall;
    std::string textureName; // PLY "comment TextureFile NAME", as written; empty without one
};

// A binary STL's triangles are the ones its bytes hold: a count at byte 80
// that disagrees with the size is a shortfall, not a reason to allocate.
// Corners with equal coordinates (−0 equal to 0) become one position, so
// shared corners are seen as shared; every corner names no texture
// coordinate.
MeshRead loadStl(const std::string& path, const MeshReadOptions& options = {});
MeshRead loadStlFromMemory(std::string_view bytes, const MeshReadOptions& options = {});

// The "vertex" element's x y z, nx ny nz, red green blue (integers scaled
// by their type's largest value, floats as written) and texture coordinates
// (s t, u v, texture_u texture_v, texture_s texture_t); the "face"
// element's "vertex_indices" (or "vertex_index") list, each polygon split
// into a fan of triangles, and its "texcoord" list when it gives two
// numbers per corner. Every other element and property is read past.
MeshRead loadPly(const std::string& path, const MeshReadOptions& options = {});
MeshRead loadPlyFromMemory(std::string_view bytes, const MeshReadOptions& options = {});
