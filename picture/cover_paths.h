// The compiled coverage, listing and shading stages, internal to the renderer.
#pragma once

#include "picture/shading.h"
#include "picture/stages.h"

struct VectorStages {
    CoverFunction cover = nullptr;
    ListFunction list = nullptr;
    ShadeFunction shade = nullptr;
};

// The vector stages built for `path`, or nulls when they were not built or
// this processor cannot run them.
VectorStages vectorStages(DrawPath path);
