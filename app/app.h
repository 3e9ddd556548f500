// The application shell: the fixed model catalogue and the console menu.
#pragma once

#include <array>
#include <string>

struct ModelEntry {
    std::string displayName; // shown in the menu
    std::string meshPath;    // Wavefront OBJ, relative to the working directory
    std::string texturePath; // binary PPM, relative to the working directory
};

extern const std::array<ModelEntry, 3> modelCatalogue;

constexpr int kQuitChoice = 4;

// Prints the menu and reads one answer. A non-number or a number outside
// int32 discards the rest of its line and gives 0 (shown again); the end of
// standard input, or a quit signal, gives kQuitChoice.
int showMenu();
