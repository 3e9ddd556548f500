// The compiled coverage stages, internal to the renderer.
#pragma once

#include "picture/stages.h"

// The vector coverage stage built for `path`, or nullptr when it was not
// built or this processor cannot run it.
CoverFunction vectorCover(DrawPath path);
