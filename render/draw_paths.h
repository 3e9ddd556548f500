// The drawMesh implementations, chosen by setDrawPath.
#pragma once

#include "render/render.h"
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>

// Per face: project the three corners, cull, fill with drawTriangle.
// Each returns false when `stop` ended the frame early.
bool drawMeshPlain(const DrawStop& stop = {});

// Each vertex projected once per frame, then per face the plain skip rules
// and a fill loop four (Sse2) or eight (Avx2) pixels wide. Same bits as
// drawMeshPlain. Avx2 only on a processor that has it.
bool drawMeshSse2(const DrawStop& stop = {});
bool drawMeshAvx2(const DrawStop& stop = {});

// True when every index of the face names an entry the file gave; faces that
// do not are skipped, never read outside the arrays.
inline bool faceIndicesValid(const Face& face, size_t vertexTotal, size_t texTotal) {
    auto in = [](int32_t index, size_t count) { return static_cast<uint32_t>(index) < count; };
    return in(face.vertexIndex[0], vertexTotal) && in(face.vertexIndex[1], vertexTotal) &&
           in(face.vertexIndex[2], vertexTotal) && in(face.texIndex[0], texTotal) &&
           in(face.texIndex[1], texTotal) && in(face.texIndex[2], texTotal);
}

// True when the frame should stop before face `index`: `stop` is asked only
// at multiples of kFacesPerStopCheck, never at the first face.
inline bool stopRequestedAt(size_t index, const DrawStop& stop) {
    return index != 0 && index % kFacesPerStopCheck == 0 && stop && stop();
}
