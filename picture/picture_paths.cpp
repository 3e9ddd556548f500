#include "picture/cover_paths.h"
#include "picture/stages.h"

namespace {

DrawPath fastestAvailable() {
    DrawPath fastest = DrawPath::Plain;
    for (DrawPath path : kDrawPaths) // listed from the plainest to the widest
        if (picturePathAvailable(path)) fastest = path;
    return fastest;
}

struct ActiveCover {
    DrawPath path;
    CoverFunction cover;
};

ActiveCover& active() {
    static ActiveCover path{fastestAvailable(), fastestAvailable() == DrawPath::Plain ? coverPlain
                                                                                      : vectorCover(fastestAvailable())};
    return path;
}

} // namespace

bool picturePathAvailable(DrawPath path) { return path == DrawPath::Plain || vectorCover(path) != nullptr; }

void setPicturePath(DrawPath path) {
    if (picturePathAvailable(path)) active() = {path, path == DrawPath::Plain ? coverPlain : vectorCover(path)};
}

DrawPath currentPicturePath() { return active().path; }

CoverFunction activeCover() { return active().cover; }
