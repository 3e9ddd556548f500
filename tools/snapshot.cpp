// softview-snapshot: renders one frame of a model through the viewer's own
// readers and drawing code, and writes it to a PPM or PNG file.

#include "render/render.h"
#include "scene/load_status_text.h"
#include "scene/stream_numbers.h"
#include "tools/image_file.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kUsage =
    "usage: softview-snapshot [--repeat N] MESH.obj TEXTURE.ppm YAW PITCH DISTANCE OUT.{ppm,png}";

// One line on standard error and exit code 2 for every way the call can be wrong.
int usageError(const std::string& message) {
    std::cerr << "softview-snapshot: " << message << " (" << kUsage << ")" << std::endl;
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    long repeat = 1;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--repeat") == 0) {
        if (argc < 3) return usageError("--repeat needs a count");
        std::optional<int32_t> count = parsePositiveCount(argv[2]);
        if (!count) return usageError(std::string("not a positive count: ") + argv[2]);
        repeat = *count;
        first = 3;
    }
    if (argc - first != 6) return usageError("expected six arguments");
    const char* const* args = argv + first;

    CameraState view;
    const char* names[3] = {"yaw", "pitch", "distance"};
    float* fields[3] = {&view.yaw, &view.pitch, &view.distance};
    for (int k = 0; k < 3; ++k) {
        std::optional<float> value = parseWholeFloat(args[2 + k]);
        if (!value) return usageError(std::string(names[k]) + " is not a number: " + args[2 + k]);
        *fields[k] = *value;
    }

    // Ctrl+C keeps its default meaning here: the tool simply ends.
    resetScene();
    const LoadResult mesh = loadObj(args[0]);
    const LoadResult texture = loadPpm(args[1]);
    bool outOfMemory = false;
    for (auto [path, result] : {std::pair{args[0], mesh}, std::pair{args[1], texture}}) {
        const std::string reason = describeLoadEnd(result);
        if (!reason.empty()) std::cerr << "softview-snapshot: " << path << ": " << reason << std::endl;
        outOfMemory = outOfMemory || result.status == LoadStatus::OutOfMemory;
    }
    if (outOfMemory) return 1; // a frame of a half-loaded model would be a wrong picture
    prepareDrawing();
    std::cout << "Loaded " << vertexCount() << " verts, " << faceCount() << " tris" << std::endl;

    camera = view;
    for (long k = 0; k < repeat; ++k) {
        clearBuffers();
        drawMesh();
    }
    std::string error = writeFrameImage(frameBuffer, args[5]);
    if (!error.empty()) {
        std::cerr << "softview-snapshot: " << error << std::endl;
        return 2;
    }
    return 0;
}
