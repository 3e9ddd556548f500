#include "scene/scene.h"

Scene scene;

void resetScene() {
    // clear() keeps capacity, so reloading a model of the same size allocates nothing.
    scene.vertices.clear();
    scene.texCoords.clear();
    scene.faces.clear();
    scene.texture.pixels.clear();
}

uint64_t vertexCount() { return scene.vertices.size(); }

uint64_t faceCount() { return scene.faces.size(); }
