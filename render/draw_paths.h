// The drawMesh implementations, chosen by setDrawPath.
#pragma once

#include "render/render.h"
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>

// Per face: project the three corners, cull, fill with drawTriangle.
// Each returns false when `stop` ended the frame early.
bool drawMeshPlain(const DrawStop& stop = {});

// The vector path compiled for `path`: vertices projected once per frame
// in vector lanes, faces culled a vector at a time, the survivors set up in
// file order and filled a vector of pixels at a time, with tiles and whole
// triangles skipped by their depth bounds. Same bits as drawMeshPlain.
// nullptr for Plain and for a path not built in or not supported here.
using DrawMeshFunction = bool (*)(const DrawStop& stop);
DrawMeshFunction vectorDrawMesh(DrawPath path);

// True when `index` names one of `count` entries; negative ones never do.
inline bool indexInRange(int32_t index, size_t count) { return static_cast<uint32_t>(index) < count; }

// True when every index of the face names an entry the file gave; faces that
// do not are skipped, never read outside the arrays.
inline bool faceIndicesValid(const Face& face, size_t vertexTotal, size_t texTotal) {
    return indexInRange(face.vertexIndex[0], vertexTotal) && indexInRange(face.vertexIndex[1], vertexTotal) &&
           indexInRange(face.vertexIndex[2], vertexTotal) && indexInRange(face.texIndex[0], texTotal) &&
           indexInRange(face.texIndex[1], texTotal) && indexInRange(face.texIndex[2], texTotal);
}

// True when the frame should stop before face `index`: `stop` is asked only
// at multiples of kFacesPerStopCheck, never at the first face.
inline bool stopRequestedAt(size_t index, const DrawStop& stop) {
    return index != 0 && index % kFacesPerStopCheck == 0 && stop && stop();
}
