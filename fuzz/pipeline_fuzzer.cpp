// Load an OBJ and a PPM from one input, set any camera, and draw the frame
// on every draw path this processor has. Beyond surviving any input, the
// vectorised paths must produce the plain path's frame and depth bits, and
// the OBJ read from a file in ranges by three threads the scene read from memory.
#include "fuzz/pipeline_input.h"
#include "fuzz/real_sources.h"
#include "render/render.h"
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A face costs up to one step per pixel of the screen, so 48 KB of "f 1 2 3
// 2 3 ..." makes 24,000 full-screen triangles: work, not a fault, but a
// minute and a half per input under the sanitizers. Every drawing rule is
// reached with a few faces, so each input draws at most this many.
constexpr size_t kMaxFaces = 64;

template <typename Array>
bool sameBits(const Array& a, const Array& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(typename Array::value_type)) == 0);
}

FrameBuffer plainFrame;
DepthBuffer plainDepth;

void drawWith(DrawPath path) {
    setDrawPath(path);
    clearBuffers();
    drawMesh();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<PipelineInput> input =
        decodePipelineInput(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!input) return -1; // too short to hold a camera; keep it out of the corpus

    resetScene();
    ObjOptions ranges;
    ranges.threads = 3;
    ranges.rangesFromBytes = 1;
    if (loadObj(writeScratchFile(input->obj), ranges).status != LoadStatus::Complete) __builtin_trap();
    const Scene fromRanges{scene.vertices, scene.texCoords, scene.faces, {}};
    resetScene();
    loadObjFromMemory(input->obj);
    if (!sameBits(scene.vertices, fromRanges.vertices) || !sameBits(scene.texCoords, fromRanges.texCoords) ||
        !sameBits(scene.faces, fromRanges.faces))
        __builtin_trap();
    loadPpmFromMemory(input->ppm);
    if (scene.faces.size() > kMaxFaces) scene.faces.resize(kMaxFaces);
    prepareDrawing();
    camera = CameraState{input->yaw, input->pitch, input->distance};

    drawWith(DrawPath::Plain);
    plainFrame = frameBuffer;
    plainDepth = depthBuffer;
    for (DrawPath path : kDrawPaths) { // every instruction set built in that this processor has
        if (path == DrawPath::Plain || !drawPathAvailable(path)) continue;
        drawWith(path);
        if (std::memcmp(frameBuffer.data(), plainFrame.data(), sizeof plainFrame) != 0) __builtin_trap();
        if (std::memcmp(depthBuffer.data(), plainDepth.data(), sizeof plainDepth) != 0) __builtin_trap();
    }
    return 0;
}
