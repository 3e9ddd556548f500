// The straightforward OBJ reader: std::getline per line, a std::istringstream
// per line and formatted extraction for every number. Slow but obviously
// right, it is the reference the fast reader is compared against.
#pragma once

#include "scene/scene.h"

#include <istream>
#include <string>

void loadObjWithStreams(const std::string& path, Scene& out);
void loadObjWithStreams(std::istream& file, Scene& out);
