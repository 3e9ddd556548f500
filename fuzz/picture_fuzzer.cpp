// The picture renderer on arbitrary models: an OBJ file with normals,
// vertex colours and polygons, a PPM texture and any camera, split from one
// input as the pipeline target splits it. The model is built, drawn on
// every path this processor has, lit, culled and with edges by turns, and
// every vector path, on one thread or three, must give the plain path's
// frame on one thread bit for bit.
#include "fuzz/pipeline_input.h"
#include "tests/support/picture_scenes.h"
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>

namespace {

// A triangle costs up to one step per sample of the frame; a few of them
// reach every rule, and many only make an input slow.
constexpr size_t kMaxTriangles = 48;
constexpr int32_t kWidth = 47, kHeight = 37; // a partial tile, and vector tails

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<PipelineInput> input = decodePipelineInput(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!input) return -1;

    // The texture, when there is one, through the viewer's PPM reader.
    TextureImage texture;
    const bool textured = !input->ppm.empty();
    if (textured) {
        resetScene();
        loadPpmFromMemory(input->ppm);
        texture = scene.texture;
    }
    Material shiny;
    shiny.specular = std::array<float, 3>{0.5f, 0.4f, 0.3f};
    shiny.shininess = 8.0f;
    const uint8_t knobs = size > 0 ? data[size - 1] : 0;
    PictureModel model =
        pictureModelFrom(input->obj, (knobs & 8) != 0, UpAxis(knobs % 6), textured ? &texture : nullptr, shiny);
    if (model.triangles.size() > kMaxTriangles) model.triangles.resize(kMaxTriangles);

    PictureCamera camera;
    camera.yaw = input->yaw;
    camera.pitch = input->pitch;
    camera.distance = input->distance;
    PictureOptions look;
    look.cullBack = (knobs & 16) != 0;
    look.light = (knobs & 32) == 0;
    look.edges = (knobs & 64) != 0;

    const DrawPath fastest = currentPicturePath();
    setPicturePath(DrawPath::Plain);
    look.threads = 1;
    PictureFrame expected;
    drawPicture(model, camera, look, kWidth, kHeight, expected);
    for (DrawPath path : kDrawPaths) {
        if (!picturePathAvailable(path)) continue;
        setPicturePath(path);
        // Each path on one thread, and on three, which split the tiles and
        // the bins unevenly.
        for (int32_t threads : {1, 3}) {
            if (path == DrawPath::Plain && threads == 1) continue;
            look.threads = threads;
            PictureFrame frame;
            drawPicture(model, camera, look, kWidth, kHeight, frame);
            if (frame.pixels != expected.pixels) __builtin_trap();
        }
    }
    setPicturePath(fastest);
    return 0;
}
