#include "app/open_window.h"

#include "app/display.h"
#include "app/open_messages.h"
#include "app/open_viewer.h"
#include "render/quit_signals.h"
#include "render/viewer.h"

#include <iostream>

int runOpenWindow(const OpenWindowOptions& options) {
    // Our own handlers, so that Ctrl+C is heard during a load and a long frame too.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    installQuitSignals();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::cerr << kOpenPrefix << "SDL_Init failed: " << SDL_GetError() << std::endl;
        return 1;
    }
    warnIfInvisible("softview-open");
    OpenViewer viewer;
    std::string error;
    if (!createOpenViewer(viewer, options, error)) {
        std::cerr << kOpenPrefix << "cannot open a window: " << error << std::endl;
        SDL_Quit();
        return 1;
    }
    int status = 0;
    switch (openInViewer(viewer, options.modelPath)) {
    case OpenOutcome::Shown: {
        if (!options.exact) {
            runPictureLoop(viewer);
            break;
        }
        FrameLoopHooks hooks;
        hooks.onEvent = [&](const SDL_Event& event, bool& running) { return handleOpenEvent(viewer, event, running); };
        hooks.present = [&] { presentScaled(viewer); };
        hooks.quitBeforeFrame = true; // a frame of millions of triangles could take seconds
        runFrameLoop(viewer.renderer, viewer.texture, hooks);
        break;
    }
    case OpenOutcome::Failed:
        status = 1;
        break;
    case OpenOutcome::Abandoned:
        break; // the user's own choice, like closing the window
    }
    destroyOpenViewer(viewer);
    SDL_Quit();
    return status;
}
