#include "app/app.h"

#include <iostream>
#include <limits>

int showMenu() {
    // Every line is flushed so it reaches the console before we block on input.
    std::cout << "\nChoose a model to load:" << std::endl;
    for (size_t k = 0; k < modelCatalogue.size(); ++k)
        std::cout << "  " << k + 1 << ". " << modelCatalogue[k].displayName << std::endl;
    std::cout << "  " << kQuitChoice << ". Quit" << std::endl;

    int choice = 0;
    if (std::cin >> choice) return choice;
    if (std::cin.eof()) return kQuitChoice; // nothing more will ever arrive
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return 0;
}
