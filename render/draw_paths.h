// The drawMesh implementations, chosen by setDrawPath.
#pragma once

#include "scene/scene.h"

#include <cstddef>
#include <cstdint>

// Per face: project the three corners, cull, fill with drawTriangle.
void drawMeshPlain();

// Each vertex projected once per frame, then per face the plain skip rules
// and a fill loop four (Sse2) or eight (Avx2) pixels wide. Same bits as
// drawMeshPlain. Avx2 only on a processor that has it.
void drawMeshSse2();
void drawMeshAvx2();

// True when every index of the face names an entry the file gave; faces that
// do not are skipped, never read outside the arrays.
inline bool faceIndicesValid(const Face& face, size_t vertexTotal, size_t texTotal) {
    auto in = [](int32_t index, size_t count) { return static_cast<uint32_t>(index) < count; };
    return in(face.vertexIndex[0], vertexTotal) && in(face.vertexIndex[1], vertexTotal) &&
           in(face.vertexIndex[2], vertexTotal) && in(face.texIndex[0], texTotal) &&
           in(face.texIndex[1], texTotal) && in(face.texIndex[2], texTotal);
}
