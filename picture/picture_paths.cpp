/*
 * Keeps one process-wide table of the renderer's stage functions, all taken from the same draw
 * path, and hands them out one by one. The first use of any getter fills it with the last
 * available path in kDrawPaths; setPicturePath replaces the whole table at once.
 */
#include "picture/cover_paths.h"

namespace {

struct Stages {
    DrawPath path;
    CoverFunction cover;
    HiddenFunction hidden;
    ListFunction list;
    ListBoxesFunction listBoxes;
    ShadeFunction shade;
    ResolveFunction resolve;
};

Stages stagesOf(DrawPath path) {
    // The plain path has no hidden test and no box listing, so activeHiddenTest and
    // activeListBoxes return null under it.
    if (path == DrawPath::Plain) return {path, coverPlain, nullptr, listOwnersPlain, nullptr, shadePlain, resolveRowPlain};
    const VectorStages vector = vectorStages(path);
    return {path, vector.cover, vector.hidden, vector.list, vector.listBoxes, vector.shade, vector.resolve};
}

DrawPath fastestAvailable() {
    DrawPath fastest = DrawPath::Plain;
    for (DrawPath path : kDrawPaths) // listed from the plainest to the widest
        if (picturePathAvailable(path)) fastest = path;
    return fastest;
}

// Decided on first use; asking the processor what it runs is costly.
Stages& active() {
    static Stages stages = stagesOf(fastestAvailable());
    return stages;
}

} // namespace

// A vector path counts as available when it has a cover function; the other stages are not looked
// at.
bool picturePathAvailable(DrawPath path) { return path == DrawPath::Plain || vectorStages(path).cover != nullptr; }

void setPicturePath(DrawPath path) {
    // An unavailable path is ignored and the current one stays, which currentPicturePath shows.
    if (picturePathAvailable(path)) active() = stagesOf(path);
}

DrawPath currentPicturePath() { return active().path; }

CoverFunction activeCover() { return active().cover; }

HiddenFunction activeHiddenTest() { return active().hidden; }

ListFunction activeList() { return active().list; }

ListBoxesFunction activeListBoxes() { return active().listBoxes; }

ResolveFunction activeResolve() { return active().resolve; }

ShadeFunction activeShade() { return active().shade; }
