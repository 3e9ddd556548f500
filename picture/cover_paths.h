// The compiled coverage, listing, shading and resolve stages, internal to the renderer.
#pragma once

#include "picture/shading.h"
#include "picture/stages.h"

struct VectorStages {
    CoverFunction cover = nullptr;
    HiddenFunction hidden = nullptr;
    ListFunction list = nullptr;
    ListBoxesFunction listBoxes = nullptr;
    ShadeFunction shade = nullptr;
    ResolveFunction resolve = nullptr;
};

// The vector stages built for `path`, or nulls when they were not built or
// this processor cannot run them.
VectorStages vectorStages(DrawPath path);

// The shading stage of those (built in a source of its own).
ShadeFunction vectorShade(DrawPath path);

// Whether this processor runs a build for `path` made for Highway's `targets`.
bool compiledPathRuns(DrawPath path, int64_t targets);
