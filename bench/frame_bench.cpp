// Frame cost: clearBuffers + drawMesh, for every scene, camera and draw path.
// Rows are named frame/SCENE/CAMERA/PATH so that the summary printed after
// the run can set the paths of one scene and camera side by side.

#include "bench/bench.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct FrameCamera {
    std::string name;
    CameraState camera;
    bool spin = false; // yaw steps 0.01 a frame through one full turn, as the llvmpipe peer does
};

struct FrameScene {
    std::string name;
    std::vector<FrameCamera> cameras;
    bool coversFrame = false; // built to draw every pixel; checked before timing
    // Fills the freshly reset `scene`; returns an error message or "".
    std::function<std::string()> load;
    // Faces the plain path draws for the check before timing; 0 for all.
    // Scenes whose later faces cannot change the frame set it, and have no
    // plain row, when the plain path would take minutes a frame.
    size_t plainFaces = 0;
};

constexpr int kSpinSteps = 628; // 0.01 rad steps in one turn

std::string installedScene;

std::string loadAsset(const std::string& objName, const std::string& ppmName) {
    const std::string dir = SOFTVIEW_ASSETS_DIR;
    loadObj(dir + "/" + objName);
    loadPpm(dir + "/" + ppmName);
    if (scene.faces.empty()) return "no triangles read from " + dir + "/" + objName;
    return "";
}

// Generated meshes are built once and copied into `scene` when needed.
std::string loadGenerated(const std::string& key, const std::function<MeshData()>& make) {
    static std::map<std::string, Scene> cache;
    auto found = cache.find(key);
    if (found == cache.end()) {
        found = cache.emplace(key, Scene{}).first;
        meshToScene(make(), found->second);
        found->second.texture = checkerTexture(256);
    }
    scene = found->second;
    return "";
}

// A square facing the eye at model depth z, half a side `half` wide, textured
// with the whole texture upright. Corners run A (top left), B (bottom left),
// C (bottom right), D (top right) in the image, where model +y is down, so
// both triangles are counter-clockwise on screen and not culled.
void addFacingQuad(Scene& out, float z, float half) {
    const int32_t v = int32_t(out.vertices.size()), t = int32_t(out.texCoords.size());
    out.vertices.insert(out.vertices.end(), {{-half, -half, z}, {-half, half, z}, {half, half, z}, {half, -half, z}});
    out.texCoords.insert(out.texCoords.end(), {{0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}});
    out.faces.push_back({{v, v + 1, v + 2}, {t, t + 1, t + 2}});
    out.faces.push_back({{v, v + 2, v + 3}, {t, t + 2, t + 3}});
}

// Seen from distance 2, every layer spans 140 pixels either side of the
// centre, so each one covers the whole 256 × 256 frame.
constexpr int kOverdrawLayers = 24;
constexpr float kOverdrawDistance = 2.0f;

std::string loadOverdraw(bool farFirst) {
    for (int k = 0; k < kOverdrawLayers; ++k) {
        int layer = farFirst ? kOverdrawLayers - 1 - k : k;
        float z = 1.5f * float(layer) / float(kOverdrawLayers - 1);
        addFacingQuad(scene, z, 0.7f * (kOverdrawDistance + z));
    }
    scene.texture = checkerTexture(256);
    return "";
}

// Full-screen triangles all at one view depth from distance 2, each corner
// moved by up to a few pixels: every one covers the frame, and only the
// first writes anything.
constexpr int kSameDepthTriangles = 1000000;

std::string loadSameDepth() {
    auto at = [](double x, double y) { // a model point at pixel (x, y), view depth 2
        return Vertex{float((x - 128.0) / 200.0 * 2.0), float((y - 128.0) / 200.0 * 2.0), 0.0f};
    };
    scene.vertices.reserve(3 * size_t(kSameDepthTriangles));
    scene.faces.reserve(size_t(kSameDepthTriangles));
    for (int k = 0; k < kSameDepthTriangles; ++k) {
        const double shift = double(k % 7);
        const int32_t v = int32_t(scene.vertices.size());
        scene.vertices.insert(scene.vertices.end(), {at(-10 - shift, -10), at(-10, 600 + shift), at(600 + shift, -10 - shift)});
        scene.faces.push_back({{v, v + 1, v + 2}, {0, 1, 2}});
    }
    scene.texCoords = {{0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}};
    scene.texture = checkerTexture(256);
    return "";
}

std::string loadFill() {
    addFacingQuad(scene, 0.0f, 0.8f); // from distance 1: 160 pixels either side of the centre
    scene.texture = checkerTexture(256);
    return "";
}

std::vector<FrameScene> makeScenes() {
    const std::vector<FrameCamera> modelCameras = {
        {"spin_d5", {0.0f, 0.0f, 5.0f}, true},
        {"yaw0_pitch0_d5", {0.0f, 0.0f, 5.0f}},
        {"yaw0.6_pitch0.4_d5", {0.6f, 0.4f, 5.0f}},
        {"yaw2.0_pitch-0.4_d5", {2.0f, -0.4f, 5.0f}},
        {"yaw0.6_pitch0.4_d3", {0.6f, 0.4f, 3.0f}},
    };
    const std::vector<FrameCamera> meshCameras = {
        {"spin_d5", {0.0f, 0.0f, 5.0f}, true},
        {"yaw0.6_pitch0.4_d3", {0.6f, 0.4f, 3.0f}},
    };
    std::vector<FrameScene> scenes;
    scenes.push_back({"tavikprisme", modelCameras, false, [] { return loadAsset("tavikprisme.obj", "texture.ppm"); }});
    scenes.push_back({"pyramid", modelCameras, false, [] { return loadAsset("pyramid.obj", "texture.ppm"); }});
    scenes.push_back({"grass_block", modelCameras, false, [] { return loadAsset("Grass_Block.obj", "texturegrass.ppm"); }});
    scenes.push_back({"cube", meshCameras, false, [] { return loadGenerated("cube", cubeMesh); }});
    scenes.push_back({"sphere", meshCameras, false, [] { return loadGenerated("sphere", sphereMesh); }});
    scenes.push_back({"torus", meshCameras, false, [] {
                          return loadGenerated("torus", [] { return torusMesh(400, 250); });
                      }});
    scenes.push_back({"torus-2M", {meshCameras.front()}, false, [] {
                          return loadGenerated("torus-2M", [] { return torusMesh(1250, 800); });
                      }});
    scenes.push_back({"fill", {{"front_d1", {0.0f, 0.0f, 1.0f}}}, true, loadFill});
    scenes.push_back({"same-depth-1M", {{"front_d2", {0.0f, 0.0f, 2.0f}}}, true, loadSameDepth, 16});
    scenes.push_back({"overdraw24-far-first", {{"front_d2", {0.0f, 0.0f, kOverdrawDistance}}}, true,
                      [] { return loadOverdraw(true); }});
    scenes.push_back({"overdraw24-near-first", {{"front_d2", {0.0f, 0.0f, kOverdrawDistance}}}, true,
                      [] { return loadOverdraw(false); }});
    return scenes;
}

std::string installScene(const FrameScene& wanted) {
    if (installedScene == wanted.name) return "";
    installedScene.clear();
    resetScene();
    std::string error = wanted.load();
    if (!error.empty()) return error;
    prepareDrawing();
    installedScene = wanted.name;
    return "";
}

void drawFrame(DrawPath path) {
    setDrawPath(path);
    clearBuffers();
    drawMesh();
}

// Before timing a path, draws the scene with it and with the plain path and
// compares the two frames: a fast path that draws something else must not
// show up as a speed-up. Scenes built to fill the frame are checked for that.
std::string checkFrames(const FrameScene& frameScene, const FrameCamera& cam, DrawPath path) {
    std::vector<float> yaws = {cam.camera.yaw};
    if (cam.spin) yaws = {0.0f, 0.8f, 2.3f, 4.0f};
    for (float yaw : yaws) {
        camera = cam.camera;
        camera.yaw = yaw;
        FaceArray allFaces;
        if (frameScene.plainFaces != 0) {
            allFaces = scene.faces;
            scene.faces.resize(std::min(scene.faces.size(), frameScene.plainFaces));
        }
        drawFrame(DrawPath::Plain);
        if (!allFaces.empty()) scene.faces = std::move(allFaces);
        if (frameScene.coversFrame) {
            int undrawn = 0;
            for (float depth : depthBuffer) undrawn += depth == kDepthClear;
            if (undrawn > 0) return "the scene leaves " + std::to_string(undrawn) + " pixels undrawn";
        }
        if (path == DrawPath::Plain) continue;
        const FrameBuffer plainFrame = frameBuffer;
        const DepthBuffer plainDepth = depthBuffer;
        drawFrame(path);
        int differing = 0;
        for (int k = 0; k < kFramePixels; ++k) {
            const Rgb& a = plainFrame[size_t(k)];
            const Rgb& b = frameBuffer[size_t(k)];
            bool sameDepth = std::memcmp(&plainDepth[size_t(k)], &depthBuffer[size_t(k)], sizeof(float)) == 0;
            differing += a.r != b.r || a.g != b.g || a.b != b.b || !sameDepth;
        }
        if (differing > 0)
            return "the frame differs from the plain path's at " + std::to_string(differing) + " pixels (yaw " +
                   std::to_string(yaw) + ")";
    }
    return "";
}

void frameBenchmark(benchmark::State& state, const FrameScene* frameScene, const FrameCamera* cam, DrawPath path) {
    static std::map<std::string, std::string> checked; // scene/camera/path -> error, "" when fine
    std::string error = installScene(*frameScene);
    if (error.empty()) {
        std::string key = frameScene->name + "/" + cam->name + "/" + std::to_string(int(path));
        auto found = checked.find(key);
        if (found == checked.end()) found = checked.emplace(key, checkFrames(*frameScene, *cam, path)).first;
        error = found->second;
    }
    if (error.empty() && !drawPathAvailable(path)) error = "draw path not available";
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }

    setDrawPath(path);
    camera = cam->camera;
    int64_t frame = 0;
    for (auto _ : state) {
        if (cam->spin) camera.yaw = 0.01f * float(frame++ % kSpinSteps);
        clearBuffers();
        drawMesh();
        benchmark::ClobberMemory();
    }
    state.counters["tris"] = double(scene.faces.size());
}

} // namespace

void forgetInstalledScene() { installedScene.clear(); }

void registerFrameBenchmarks() {
    static const std::vector<FrameScene> scenes = makeScenes();
    std::string available, missing;
    for (DrawPath path : kDrawPaths) (drawPathAvailable(path) ? available : missing) += std::string(" ") + drawPathName(path);
    benchmark::AddCustomContext("draw paths", available.substr(1) + (missing.empty() ? "" : "; not available:" + missing));

    for (const FrameScene& frameScene : scenes) {
        for (const FrameCamera& cam : frameScene.cameras) {
            for (DrawPath path : kDrawPaths) {
                if (!drawPathAvailable(path)) continue; // the summary shows these as n/a
                if (path == DrawPath::Plain && frameScene.plainFaces != 0) continue;
                std::string name = "frame/" + frameScene.name + "/" + cam.name + "/" + drawPathName(path);
                benchmark::RegisterBenchmark(name.c_str(), frameBenchmark, &frameScene, &cam, path)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}
