// The compiled coverage, listing, shading and resolve stages, internal to the renderer.
#pragma once

#include "picture/shading.h"
#include "picture/stages.h"

struct VectorStages {
    CoverFunction cover = nullptr;
    ListFunction list = nullptr;
    ShadeFunction shade = nullptr;
    ResolveFunction resolve = nullptr;
};

// The vector stages built for `path`, or nulls when they were not built or
// this processor cannot run them.
VectorStages vectorStages(DrawPath path);
