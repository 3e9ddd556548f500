#include "render/draw_paths.h"
#include "render/draw_vector.h"
#include "render/render.h"

namespace {

DrawPath fastestAvailable() {
    DrawPath fastest = DrawPath::Plain;
    for (DrawPath path : kDrawPaths) // listed from the plainest to the widest
        if (drawPathAvailable(path)) fastest = path;
    return fastest;
}

struct ActivePath {
    DrawPath path;
    DrawMeshFunction vector; // nullptr for Plain
};

// Decided on first use, so that it is right whenever it is first asked for.
// The function is looked up once: asking the processor what it supports
// costs more than a small frame under some hypervisors.
ActivePath& activePath() {
    static ActivePath active{fastestAvailable(), vectorDrawMesh(fastestAvailable())};
    return active;
}

} // namespace

const char* drawPathName(DrawPath path) {
    switch (path) {
    case DrawPath::Plain: return "plain";
    case DrawPath::Portable: return "portable";
    case DrawPath::Ssse3: return "ssse3";
    case DrawPath::Sse4: return "sse4";
    case DrawPath::Avx2: return "avx2";
    case DrawPath::Avx512: return "avx512";
    case DrawPath::Neon: return "neon";
    }
    return "?";
}

bool drawPathAvailable(DrawPath path) { return path == DrawPath::Plain || vectorDrawMesh(path) != nullptr; }

void setDrawPath(DrawPath path) {
    if (drawPathAvailable(path)) activePath() = {path, vectorDrawMesh(path)};
}

DrawPath currentDrawPath() { return activePath().path; }

void prepareDrawing() { reserveVectorScratch(); }

bool drawMesh(const DrawStop& stop) {
    const DrawMeshFunction vector = activePath().vector;
    return vector ? vector(stop) : drawMeshPlain(stop);
}

void drawMesh() { drawMesh(DrawStop{}); }
