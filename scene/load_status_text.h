// Words for how a load ended, for the programs' one-line diagnostics.
#pragma once

#include "scene/scene.h"

#include <string>

// Empty for a complete load; otherwise the reason, such as
// "No such file or directory" or "read error: Is a directory".
std::string describeLoadEnd(const LoadResult& result);
