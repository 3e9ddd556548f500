// The window of softview-open: one model, drawn by the picture renderer at
// the window's own size, or with --exact by the catalogue's renderer at
// 256 × 256, scaled up by a whole factor.
#pragma once

#include "import/import.h"
#include "picture/picture.h"
#include "picture/picture_model.h"
#include "render/render.h"

#include <string>

constexpr float kPictureStartDistance = 3.0f; // the fitted model's sphere then fills 90 % of the height

struct OpenWindowOptions {
    std::string modelPath;
    std::string texturePath; // used for every face instead of the materials; empty: the materials
    bool exact = false;      // the catalogue's renderer and its 256 × 256 frame
    bool asIs = false;       // no fit: positions as the file gives them
    // With exact: the whole factor the frame is shown at; 0: the largest that fits the display.
    int scale = 0;
    // Without: the window's size; 0 × 0: the largest 4:3 within two thirds of the display.
    int width = 0, height = 0;
    UpAxis up = UpAxis::PlusY;
    CameraState camera;            // with exact: the first frame's camera
    PictureCamera pictureCamera;   // without: the first frame's camera
    PictureOptions look;           // without: the background and the toggles at the start
    uint64_t textureMemory = kDefaultTextureMemory; // bytes of texels the textures may hold at once
};

// Runs until the window is closed; returns the exit status.
int runOpenWindow(const OpenWindowOptions& options);
