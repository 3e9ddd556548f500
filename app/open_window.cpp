#include "app/open_window.h"

#include <iostream>

int runOpenWindow(const OpenWindowOptions&) {
    std::cerr << "softview-open: the window is not built yet" << std::endl;
    return 1;
}
