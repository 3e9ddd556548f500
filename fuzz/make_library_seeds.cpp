// Writes seed inputs for the library-reader fuzz target: each model file
// given, behind the byte that chooses its own extension.
//   make-library-seeds OUT_DIR FILE...
#include "fuzz/library_input.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    // OUT_DIR alone is accepted: the folder is made and no seed is written.
    if (argc < 2) {
        std::fprintf(stderr, "usage: make-library-seeds OUT_DIR FILE...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    for (int k = 2; k < argc; ++k) {
        const std::filesystem::path model = argv[k];
        std::string extension = model.extension().string();
        // The list is in lower case and compared exactly, so "A.FBX" matches only after this.
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t chosen = 0;
        while (chosen < kLibraryExtensionCount && kLibraryExtensions[chosen] != extension) ++chosen;
        // Stops at the first unknown extension; seeds already written stay.
        if (chosen == kLibraryExtensionCount) {
            std::fprintf(stderr, "make-library-seeds: %s: no such extension in the target's list\n", argv[k]);
            return 1;
        }
        std::ifstream in(model, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        // The index is below the list's length, so the target's remainder gives it back: ".fbx" is
        // written as byte 2, then the model unchanged. Models sharing a file name overwrite each
        // other's seed, whatever their folders.
        std::ofstream(out / model.filename(), std::ios::binary) << char(chosen) << bytes;
    }
    return 0;
}
