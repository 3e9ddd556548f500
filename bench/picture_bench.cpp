// The picture renderer's frame cost at 1920 × 1080 with everything it does
// switched on (four samples a pixel, per-pixel light with a highlight,
// trilinear repeating textures, both faces): picture/SCENE, one frame per
// iteration, the yaw turning 0.01 a frame as the llvmpipe peer's does;
// picture/SCENE/plain is the same frame on the plain path. model/torus-2M
// is the build of a 2,000,000-triangle model (the fit, the smoothed
// normals), which a large file waits for after its reading.

#include "app/image_decoder.h"
#include "bench/bench.h"
#include "import/import.h"
#include "picture/picture_model.h"
#include "picture/worker_pool.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

// The textured models light with a highlight, as a typical exported
// material does, so that its cost is in the figure.
void addShinyMaterial(ModelLooks& looks, bool textured) {
    Material material;
    material.specular = std::array<float, 3>{0.5f, 0.5f, 0.5f};
    material.shininess = 32.0f;
    looks.materials = {material};
    looks.texture = {textured ? 0 : -1};
}

PictureModel generated(const MeshData& mesh) {
    Scene source;
    meshToScene(mesh, source);
    ModelLooks looks;
    looks.textures = {checkerTexture(256)};
    addShinyMaterial(looks, true);
    looks.faceMaterial.assign(source.faces.size(), 0);
    return buildPictureModel(source, looks, UpAxis::PlusY, false);
}

// A real model through the whole import, its material files included.
PictureModel imported(const std::string& path) {
    ModelLooks looks;
    OpenRequest request{path, "", false, decodeWithSdlImage};
    request.looks = &looks;
    openModel(request, {});
    forgetInstalledScene();
    PictureModel model = buildPictureModel(scene, looks, UpAxis::PlusY, false);
    resetScene();
    return model;
}

void pictureBenchmark(benchmark::State& state, const std::function<PictureModel()>* make, DrawPath path,
                      int32_t threads) {
    const PictureModel model = (*make)();
    const DrawPath fastest = currentPicturePath();
    setPicturePath(path);
    PictureCamera camera;
    PictureOptions options;
    options.threads = threads;
    PictureFrame frame;
    for (auto _ : state) {
        drawPicture(model, camera, options, kWidth, kHeight, frame);
        benchmark::DoNotOptimize(frame.pixels.data());
        camera.yaw += 0.01f;
    }
    state.counters["tris"] = double(model.triangles.size());
    setPicturePath(fastest);
}

void modelBuildBenchmark(benchmark::State& state) {
    Scene source;
    meshToScene(torusMesh(1250, 800), source);
    const ModelLooks looks; // untextured, without normals of its own: every corner is smoothed
    for (auto _ : state) {
        const PictureModel model = buildPictureModel(source, looks, UpAxis::PlusY, false);
        benchmark::DoNotOptimize(model.triangles.data());
        state.counters["tris"] = double(model.triangles.size());
    }
}

} // namespace

void registerPictureBenchmarks() {
    benchmark::RegisterBenchmark("model/torus-2M", modelBuildBenchmark)->Unit(benchmark::kMillisecond)->Iterations(4);
    static const std::function<PictureModel()> makers[] = {
        [] { return generated(cubeMesh()); },
        [] { return generated(sphereMesh()); },
        [] { return generated(torusMesh(400, 250)); },
        [] { return imported(std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/open/crate/crate.obj"); },
    };
    static const char* names[] = {"picture/cube", "picture/sphere", "picture/torus", "picture/textured"};
    // The fastest path under the plain name (what the llvmpipe script
    // compares), then the plain path beside it, each on one thread; then
    // the fastest path on two threads and on one thread per core, where
    // the processor has them.
    const DrawPath fastest = currentPicturePath();
    const int32_t cores = defaultPictureThreads();
    for (size_t k = 0; k < std::size(makers); ++k) {
        benchmark::RegisterBenchmark(names[k], pictureBenchmark, &makers[k], fastest, 1)->Unit(benchmark::kMicrosecond);
        if (fastest != DrawPath::Plain)
            benchmark::RegisterBenchmark((std::string(names[k]) + "/plain").c_str(), pictureBenchmark, &makers[k],
                                         DrawPath::Plain, 1)
                ->Unit(benchmark::kMicrosecond);
        std::vector<int32_t> counts;
        if (cores >= 2) counts.push_back(2);
        if (cores > 2) counts.push_back(cores);
        for (const int32_t threads : counts)
            benchmark::RegisterBenchmark((std::string(names[k]) + "/threads:" + std::to_string(threads)).c_str(),
                                         pictureBenchmark, &makers[k], fastest, threads)
                ->Unit(benchmark::kMicrosecond); // read its real time: the process time counts one thread
    }
}
