// The drawMesh implementations, chosen by setDrawPath.
#pragma once

// Per face: project the three corners, cull, fill with drawTriangle.
void drawMeshPlain();
