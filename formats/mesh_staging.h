// The records a model reader stages while it reads, in chunked arrays, and
// moves into the scene only when the file has been read: nothing is reserved
// from a count the file states, and a cancelled load leaves no trace.
#pragma once

#include "scene/chunked_array.h"
#include "scene/scene.h"

#include <cstdint>
#include <limits>

// Positions and texture coordinates are indexed by int32: a file with more
// stops there.
constexpr size_t kMostIndexed = size_t(std::numeric_limits<int32_t>::max());

struct StagedMesh {
    ChunkedArray<Vertex> vertices;
    ChunkedArray<TexCoord> texCoords;
    ChunkedArray<Face> faces;
    ChunkedArray<Vertex> normals;
    ChunkedArray<VertexColour> colours;
    ChunkedArray<FaceNormals> faceNormals;
    ChunkedArray<uint32_t> facePolygon;

    // Appends everything to the scene and, when given, to `surface`.
    void moveInto(ObjSurface* surface) {
        vertices.moveAppendTo(scene.vertices);
        texCoords.moveAppendTo(scene.texCoords);
        faces.moveAppendTo(scene.faces);
        if (!surface) return;
        normals.moveAppendTo(surface->normals);
        colours.moveAppendTo(surface->colours);
        faceNormals.moveAppendTo(surface->faceNormals);
        facePolygon.moveAppendTo(surface->facePolygon);
    }
};
