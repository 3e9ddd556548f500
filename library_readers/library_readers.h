// Model formats read by a library rather than by softview's own code:
// glTF 2.0 (".gltf" with its buffers and images, or one ".glb") through
// tinygltf; FBX, COLLADA, 3DS, OFF and every other format Assimp reads
// through Assimp. A library's reader runs in a child process (isolate/isolate.h)
// under a memory and a time limit, so that a crash, a runaway allocation or
// a hang in it costs the load, never the program; the child flattens what it
// read into one mesh and hands it back (its arrays copied out of the child's
// memory, the rest through shared memory), and this process checks every
// count and index before it keeps anything. The
// libraries are loaded there only, from a module (reader_module.h).
//
// Conventions: as in scene/scene.h. Positions are the file's, each mesh
// placed by its node's transforms; glTF's +y up and front towards +z are
// the default fit's.
#pragma once

#include "scene/scene.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A material as the flat mesh carries it.
struct LibraryMaterial {
    std::array<float, 3> colour{1.0f, 1.0f, 1.0f}; // baseColorFactor's red, green, blue
    int32_t image = -1;                            // into LibraryModelRead::images; -1 without a texture
};

// An image the file holds or names, still encoded.
struct LibraryImage {
    std::string name;  // the file it came from, or "MODEL (image N)" for one inside the model
    std::string bytes; // as stored: PNG, JPEG…; empty for a file named only, which is read from `name`
};

struct LibraryModelRead {
    LoadResult load;             // Cancelled when the check asked to stop; OutOfMemory here, not in the child
    std::string failed;          // the child crashed, ran out of memory or time: why, on one line
    std::string unreadable;      // the library refused the file: its reason
    std::vector<std::string> ignored; // parts the file has and the viewer does not show: "skins", "morph targets"…
    std::vector<LibraryMaterial> materials; // the last one is for primitives without a material
    std::vector<int32_t> faceMaterial;      // per face appended: into materials
    std::vector<LibraryImage> images;
};

struct LibraryLimits {
    uint64_t memoryBytes = uint64_t{4} << 30;   // the child's, beyond what it had when it was forked
    std::chrono::milliseconds time{120000};
    // The mesh's arrays copied out of the child's memory; false to have the
    // child pack them into shared memory instead, as where the system does
    // not let a process read another's memory.
    bool readChildMemory = true;
};

// Reads a glTF or GLB file into the scene and, when given, `surface`
// (normals, COLOR_0, one polygon per triangle): every node of the scene the
// file names (or of its first), its transforms applied, every primitive of
// every mesh it holds merged, triangles, strips and fans with 8-, 16- or
// 32-bit indices or none. Each face's texture coordinates are its
// material's base colour set (TEXCOORD_n). Points and lines are left out.
// `check` is asked every tenth of a second while the child works.
LibraryModelRead loadGltfIsolated(const std::string& path, ObjSurface* surface, const LoadCheck& check,
                             const LibraryLimits& limits = {});

// The same through Assimp: every mesh of the node tree, each placed by its
// nodes' transforms, triangulated (points and lines left out); per vertex
// the positions, normals and first colours the file holds (none are made
// up) and the texture coordinates its material's diffuse texture reads;
// per material the base colour, else the diffuse colour, and the diffuse
// texture: a file named relative to the model's folder (read by the caller
// like any texture), or an image inside the model (an uncompressed one
// handed back as a binary PPM). `hint` is the format's extension ("fbx")
// when the content decided it, so that a misnamed file is still read as
// what it is; empty to let Assimp go by the name.
LibraryModelRead loadAssimpIsolated(const std::string& path, const std::string& hint, ObjSurface* surface,
                                    const LoadCheck& check, const LibraryLimits& limits = {});
