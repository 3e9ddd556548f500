// Pieces shared by the softview-bench sources: the generated test meshes, the
// scratch directory for big input files, and the registration hooks.
#pragma once

#include "scene/scene.h"

#include <array>
#include <string>
#include <vector>

// A mesh as generated, before it is written out: positions and texture
// coordinates in double precision, corners zero-based.
struct MeshCorner {
    int32_t vertex, tex;
};

struct MeshData {
    std::string title; // goes into the OBJ comment line
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 2>> texCoords;
    std::vector<std::array<MeshCorner, 3>> faces;
};

// The three comparison shapes, all within radius 1.5 of the origin and wound
// so that faces toward the eye run counter-clockwise in the image.
MeshData cubeMesh();                   // 8 vertices, 12 triangles
MeshData sphereMesh();                 // 32 × 32 rings and segments, 1,984 triangles
MeshData torusMesh(int rings, int segments); // 2·rings·segments triangles, in the x-y plane

// Writes "v"/"vt" lines with six decimals and 1-based "f v/vt v/vt v/vt"
// lines. False when the file cannot be written.
bool writeObj(const std::string& path, const MeshData& mesh);

// The same mesh, positions only (as floats), in the other formats
// softview-open reads: binary STL (every corner written out), binary
// little-endian PLY (float x y z, uchar-counted int index lists) and GLB
// (one float position accessor, 32-bit indices), and OFF text (positions
// with six decimals, "3 a b c" faces), which only Assimp reads.
bool writeBinaryStl(const std::string& path, const MeshData& mesh);
bool writeBinaryPly(const std::string& path, const MeshData& mesh);
bool writeGlb(const std::string& path, const MeshData& mesh);
bool writeOff(const std::string& path, const MeshData& mesh);

// Red and green run 0–255 across each 256-texel tile; blue alternates between
// 230 and 40 in squares of 32 × 32 texels.
TextureImage checkerTexture(int32_t size);
bool writePpm(const std::string& path, const TextureImage& texture);

// Fills `out` with the mesh exactly as loadObj would read it back from
// writeObj's file: every coordinate is rounded through its six-decimal text.
void meshToScene(const MeshData& mesh, Scene& out);

// A private directory under the system's temporary directory, made on first
// use; removeScratchDir deletes it and everything in it.
std::string scratchDir();
void removeScratchDir();

// Files written under the scratch directory are also deleted if the run is
// interrupted with Ctrl-C or a termination signal.
void deleteOnInterrupt(const std::string& path);

// The process-wide `scene` is shared by every benchmark. The frame benchmarks
// remember which scene they last put there; anything else that changes
// `scene` calls forgetInstalledScene so the next frame benchmark reloads.
void forgetInstalledScene();

void registerFrameBenchmarks();
void registerReaderBenchmarks();
void registerPictureBenchmarks();
