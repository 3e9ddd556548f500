// tinygltf and Assimp (with draco, stb and minizip behind them) cost a
// program about 7 ms to load at every start, though only a few formats need
// them and those are read in a child process anyway. So the readers built
// on them live in a module of their own, loaded with dlopen by that child
// when it first reads such a file; the programs themselves never load them.
//
// The module is built with the programs from the same sources and is never
// mixed with another build's: its calls take C++ types (FlatMesh,
// std::string) as they are, and the version below is checked only to turn
// a stray module of another build into a clear failure.
#pragma once

#include "library_readers/flat_mesh.h"

#include <cstdint>
#include <string>

// Raise it whenever FlatMesh or these calls change.
inline constexpr uint32_t kFlatReadersVersion = 1;

struct FlatReaders {
    uint32_t version = 0;
    bool (*gltf)(const std::string& path, FlatMesh& mesh, std::string& reason) = nullptr;
    bool (*assimp)(const std::string& path, const std::string& hint, FlatMesh& mesh, std::string& reason) = nullptr;
};

// The one name the module exports: its readers.
inline constexpr const char* kFlatReadersEntry = "softview_flat_readers";
extern "C" const FlatReaders* softview_flat_readers();

// Every reason the module cannot be had starts so; the child's note then
// says the reader failed rather than that the file was refused.
inline constexpr const char* kReaderModuleFailure = "the readers' module ";

// The module's readers, loaded on first use in this process; nullptr, with
// `failure` saying why (starting with kReaderModuleFailure), when the
// module is missing, broken or of another build.
const FlatReaders* flatReadersOnDemand(std::string& failure);
