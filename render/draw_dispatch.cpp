#include "render/draw_fast.h"
#include "render/draw_paths.h"
#include "render/render.h"

namespace {

bool processorHasAvx2() {
#if defined(__x86_64__)
    __builtin_cpu_init(); // may run before the static constructors that would do it
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

DrawPath fastestAvailable() {
    if (drawPathAvailable(DrawPath::Avx2)) return DrawPath::Avx2;
    if (drawPathAvailable(DrawPath::Sse2)) return DrawPath::Sse2;
    return DrawPath::Plain;
}

// Decided on first use, so that it is right whenever it is first asked for.
DrawPath& activePath() {
    static DrawPath path = fastestAvailable();
    return path;
}

} // namespace

bool drawPathAvailable(DrawPath path) {
    switch (path) {
    case DrawPath::Plain:
        return true;
#if defined(__x86_64__)
    case DrawPath::Sse2:
        return true; // part of every x86-64 processor
    case DrawPath::Avx2: {
        static const bool hasAvx2 = processorHasAvx2();
        return hasAvx2;
    }
#endif
    default:
        return false;
    }
}

void setDrawPath(DrawPath path) {
    if (drawPathAvailable(path)) activePath() = path;
}

DrawPath currentDrawPath() { return activePath(); }

void prepareDrawing() {
#if defined(__x86_64__)
    reserveFastScratch();
#endif
}

bool drawMesh(const DrawStop& stop) {
    switch (activePath()) {
#if defined(__x86_64__)
    case DrawPath::Sse2:
        return drawMeshSse2(stop);
    case DrawPath::Avx2:
        return drawMeshAvx2(stop);
#endif
    case DrawPath::Plain:
    default:
        return drawMeshPlain(stop);
    }
}

void drawMesh() { drawMesh(DrawStop{}); }
