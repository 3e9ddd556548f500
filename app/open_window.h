// The window of softview-open: one model, the viewer's camera controls, and
// the frame scaled up by a whole factor.
#pragma once

#include "render/render.h"

#include <string>

struct OpenWindowOptions {
    std::string modelPath;
    std::string texturePath; // used for every face instead of the materials; empty: the materials
    int scale = 0;           // whole factor the 256 × 256 frame is shown at; 0: the largest that fits the display
    bool asIs = false;       // no fit: positions as the file gives them
    CameraState camera;      // the first frame's camera
};

// Runs until the window is closed; returns the exit status.
int runOpenWindow(const OpenWindowOptions& options);
