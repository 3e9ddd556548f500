// The pieces of softview-open's window, apart so that a test can drive them
// in its own process: create the window, open a model into it (with a
// progress bar for long loads), handle the keys and drops the menu viewer
// does not have, and show the frame.
#pragma once

#include "app/open_window.h"

#include <SDL.h>

#include <string>

struct OpenViewer {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    OpenWindowOptions options; // modelPath is the model shown
    bool quit = false;         // a quit request arrived while a model was loading

    // The picture renderer's state; unused with exact.
    PictureModel model;
    PictureFrame frame;
    PictureCamera camera;
    PictureOptions look;
};

// The whole factor the exact frame is shown at by default: the largest
// whose window fits within two thirds of the display's height, at least 1.
int defaultScale(int displayHeight);
// The largest whole factor at which the frame fits `width` × `height`, at least 1.
int fittingScale(int width, int height);
// The largest exact frame's factor a display of `width` × `height` can show
// (at least 1): a larger --scale is brought down to it.
int mostScale(int displayWidth, int displayHeight);

struct WindowSize {
    int width, height;
};
// The picture window's size by default: the largest 4:3 size within two
// thirds of the display, and at least 640 × 480.
WindowSize defaultPictureSize(int displayWidth, int displayHeight);

// Creates the window, its renderer and the frame's texture; false, with
// SDL's reason, when one cannot be made. SDL's video must be running.
bool createOpenViewer(OpenViewer& viewer, const OpenWindowOptions& options, std::string& error);
void destroyOpenViewer(OpenViewer& viewer);

enum class OpenOutcome {
    Shown,     // the model is the one drawn; the camera is at the start
    Failed,    // it cannot be shown; said on standard error
    Abandoned, // Esc, the close button or a quit signal stopped the load
};

// Loads `modelPath`, drawing a progress bar in the window once the load has
// taken a quarter of a second, and titles the window after it. Says what it
// loaded, or why not, as the snapshot path does. With exact the scene holds
// the model; otherwise `viewer.model` does, and a model that fails leaves
// the one before it in place.
OpenOutcome openInViewer(OpenViewer& viewer, const std::string& modelPath);

// The events the menu viewer does not have: Esc and Q end the program, R
// puts the camera back, S saves the frame, a dropped .obj file opens. True
// when it took the event.
bool handleOpenEvent(OpenViewer& viewer, const SDL_Event& event, bool& running);

// Writes the frame as MODEL-N.png in the working directory, with the first
// N that names no file yet, and prints its name. False, with a message on
// standard error, when it cannot.
bool saveFrame(const OpenViewer& viewer);

// Shows frameBuffer centred in the window at the largest whole factor that fits.
void presentScaled(const OpenViewer& viewer);

// Shows the picture frame, one texel a pixel.
void presentPicture(OpenViewer& viewer);

// The picture window's loop: draws only when something changed, until a
// quit request.
void runPictureLoop(OpenViewer& viewer);
