#include "render/draw_paths.h"
#include "render/render.h"

namespace {

DrawPath activePath = DrawPath::Plain;

} // namespace

bool drawPathAvailable(DrawPath path) { return path == DrawPath::Plain; }

void setDrawPath(DrawPath path) {
    if (drawPathAvailable(path)) activePath = path;
}

DrawPath currentDrawPath() { return activePath; }

void prepareDrawing() {}

void drawMesh() {
    switch (activePath) {
    case DrawPath::Plain:
    default:
        drawMeshPlain();
        break;
    }
}
