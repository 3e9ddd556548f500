// How the library-reader fuzz target turns one input into a file: its first
// byte chooses the name's extension, the rest is the file. Shared by the
// target and by the tool that turns the fixtures into seeds, so both agree.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

// tinygltf's two, Assimp's four named formats, and some of its long tail.
inline constexpr std::string_view kLibraryExtensions[] = {
    ".gltf", ".glb", ".fbx", ".dae", ".3ds", ".off", ".assbin", ".x",
    ".lwo",  ".ms3d", ".md2", ".md3", ".ase", ".ac",  ".b3d",    ".smd",
};

inline constexpr size_t kLibraryExtensionCount = std::size(kLibraryExtensions);

inline std::string_view libraryExtensionOf(unsigned char first) {
    return kLibraryExtensions[first % kLibraryExtensionCount];
}
