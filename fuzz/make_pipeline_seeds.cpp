// Writes seed inputs for the whole-pipeline fuzz target: each catalogue model
// with its texture, at a handful of cameras, among them the awkward ones.
//   make-pipeline-seeds OUT_DIR ASSETS_DIR
#include "fuzz/pipeline_input.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

// A file that cannot be opened comes back as an empty string, which main takes for a failure, as
// it does a file that is really empty.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name ends the seed's file name, so it must differ from the other cameras' or one seed
// replaces another.
struct Camera {
    const char* name;
    float yaw, pitch, distance;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-pipeline-seeds OUT_DIR ASSETS_DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1], assets = argv[2];
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The later rows leave the ordinary range: distance zero, then negative, then 1e30, which a
    // float holds though its square overflows, then NaN and infinities.
    const Camera cameras[] = {
        {"start", 0.0f, 0.0f, 5.0f},     {"turned", 0.6f, 0.4f, 4.0f}, {"near", 2.0f, -1.0f, 1.0f},
        {"inside", 0.3f, 0.2f, 0.0f},    {"behind", 0.0f, 0.0f, -3.0f}, {"far", 1e30f, -1e30f, 1e30f},
        {"not-a-number", nan, 0.0f, 5.0f}, {"infinite", 0.0f, inf, -inf},
    };
    const char* models[][2] = {
        {"tavikprisme.obj", "texture.ppm"}, {"pyramid.obj", "texture.ppm"}, {"Grass_Block.obj", "texturegrass.ppm"}};
    std::filesystem::create_directories(out);
    for (const auto& [model, texture] : models) {
        // Read once per model and shared by its eight seeds, 24 files in all when every model is
        // readable.
        std::string obj = readFile(assets / model), ppm = readFile(assets / texture);
        if (obj.empty() || ppm.empty()) {
            std::fprintf(stderr, "make-pipeline-seeds: cannot read %s or %s\n", model, texture);
            return 1;
        }
        for (const Camera& c : cameras) {
            // The stem drops the extension: "pyramid.obj" with camera "near" becomes
            // "pyramid-near".
            std::filesystem::path file = out / (std::filesystem::path(model).stem().string() + "-" + c.name);
            std::ofstream(file, std::ios::binary) << encodePipelineInput(c.yaw, c.pitch, c.distance, obj, ppm);
        }
    }
    return 0;
}
