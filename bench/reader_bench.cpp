// Reader throughput and the memory a big load needs. The input files are
// written on first use into the scratch directory (about 138 MB of OBJ text
// and 48 MiB of PPM), so a run filtered to the frame benchmarks never pays for
// them.

#include "bench/bench.h"
#include "formats/formats.h"
#include "library_readers/flat_mesh.h"
#include "tests/support/stream_obj_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBigRings = 1250, kBigSegments = 800;
constexpr uint64_t kBigTriangles = 2ull * kBigRings * kBigSegments; // 2,000,000
constexpr int32_t kBigTextureSize = 4096;
constexpr double kMiB = 1024.0 * 1024.0;

struct InputFile {
    std::string path;
    uint64_t bytes = 0;
    std::string error; // "" once written
};

InputFile writeInput(const std::string& name, const std::function<bool(const std::string&)>& write) {
    InputFile file;
    file.path = scratchDir() + "/" + name;
    deleteOnInterrupt(file.path);
    std::error_code error;
    if (!write(file.path)) file.error = "cannot write " + file.path;
    else file.bytes = std::filesystem::file_size(file.path, error);
    if (error) file.error = "cannot stat " + file.path;
    return file;
}

const InputFile& bigObj() {
    static const InputFile file = writeInput("torus-1250x800.obj", [](const std::string& path) {
        return writeObj(path, torusMesh(kBigRings, kBigSegments));
    });
    return file;
}

// The torus as the other formats hold it, written once per run.
const InputFile& bigInOtherFormat(const std::string& name) {
    static std::map<std::string, InputFile> files;
    auto found = files.find(name);
    if (found != files.end()) return found->second;
    const MeshData mesh = torusMesh(kBigRings, kBigSegments);
    bool (*const write)(const std::string&, const MeshData&) =
        name.ends_with(".stl")   ? writeBinaryStl
        : name.ends_with(".ply") ? writeBinaryPly
        : name.ends_with(".off") ? writeOff
                                 : writeGlb;
    return files.emplace(name, writeInput(name, [&](const std::string& path) { return write(path, mesh); })).first->second;
}

const InputFile& bigPpm() {
    static const InputFile file = writeInput("checker-4096.ppm", [](const std::string& path) {
        return writePpm(path, checkerTexture(kBigTextureSize));
    });
    return file;
}

// Hands the arrays' memory back, so every timed load starts from an empty
// scene as at the viewer's first open, rather than reusing the capacity.
void releaseScene(Scene& s) {
    VertexArray().swap(s.vertices);
    TexCoordArray().swap(s.texCoords);
    FaceArray().swap(s.faces);
    std::vector<Rgb>().swap(s.texture.pixels);
}

uint64_t capacityBytes(const Scene& s) {
    return s.vertices.capacity() * sizeof(Vertex) + s.texCoords.capacity() * sizeof(TexCoord) +
           s.faces.capacity() * sizeof(Face) + s.texture.pixels.capacity() * sizeof(Rgb);
}

bool usable(benchmark::State& state, const InputFile& file) {
    if (file.error.empty()) return true;
    state.SkipWithError(file.error.c_str());
    return false;
}

void checkTriangles(benchmark::State& state, uint64_t count) {
    if (count == kBigTriangles) return;
    std::string message = "read " + std::to_string(count) + " triangles, expected " + std::to_string(kBigTriangles);
    state.SkipWithError(message.c_str());
}

// On as many threads as the argument says: 1 is the single pass.
void readObjBlocks(benchmark::State& state) {
    const InputFile& file = bigObj();
    if (!usable(state, file)) return;
    forgetInstalledScene();
    ObjOptions options;
    options.threads = unsigned(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        releaseScene(scene);
        state.ResumeTiming();
        loadObj(file.path, options);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * file.bytes));
    state.counters["tris"] = double(scene.faces.size());
    checkTriangles(state, scene.faces.size());
    releaseScene(scene);
}

void readObjStreams(benchmark::State& state) {
    const InputFile& file = bigObj();
    if (!usable(state, file)) return;
    Scene out;
    for (auto _ : state) {
        state.PauseTiming();
        releaseScene(out);
        state.ResumeTiming();
        loadObjWithStreams(file.path, out);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * file.bytes));
    state.counters["tris"] = double(out.faces.size());
    checkTriangles(state, out.faces.size());
}

// One model format's load of the torus into the scene, as softview-open reads it.
void readOtherFormat(benchmark::State& state, const std::string& name,
                     const std::function<void(const std::string&, ObjSurface&)>& load) {
    const InputFile& file = bigInOtherFormat(name);
    if (!usable(state, file)) return;
    forgetInstalledScene();
    ObjSurface surface;
    for (auto _ : state) {
        state.PauseTiming();
        releaseScene(scene);
        surface = ObjSurface{};
        state.ResumeTiming();
        load(file.path, surface);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * file.bytes));
    state.counters["tris"] = double(scene.faces.size());
    checkTriangles(state, scene.faces.size());
    releaseScene(scene);
}

void readStl(benchmark::State& state) {
    readOtherFormat(state, "torus-1250x800.stl", [](const std::string& path, ObjSurface& surface) {
        loadStl(path, MeshReadOptions{&surface, {}});
    });
}

void readPly(benchmark::State& state) {
    readOtherFormat(state, "torus-1250x800.ply", [](const std::string& path, ObjSurface& surface) {
        loadPly(path, MeshReadOptions{&surface, {}});
    });
}

// tinygltf in its child process, the mesh handed back through shared memory.
void readGlbIsolated(benchmark::State& state) {
    readOtherFormat(state, "torus-1250x800.glb", [](const std::string& path, ObjSurface& surface) {
        loadGltfIsolated(path, &surface, {});
    });
}

// The same where the system does not let a process read its child's
// memory: the child packs the arrays into shared memory.
void readGlbIsolatedPacked(benchmark::State& state) {
    readOtherFormat(state, "torus-1250x800.glb", [](const std::string& path, ObjSurface& surface) {
        LibraryLimits limits;
        limits.readChildMemory = false;
        loadGltfIsolated(path, &surface, {}, limits);
    });
}

// The same reading, flattening and putting into the scene in this process:
// all the child's row does but the child's share (its start, the module's
// loading, the mesh handed over).
void readGlbInProcess(benchmark::State& state) {
    readOtherFormat(state, "torus-1250x800.glb", [](const std::string& path, ObjSurface& surface) {
        FlatMesh mesh;
        std::string reason;
        readGltfFlat(path, mesh, reason);
        LibraryModelRead read;
        installFlatMesh(std::move(mesh), path, &surface, read);
    });
}

// Assimp on the same torus: OFF (which only it reads here) as softview-open
// reads it, in the child; and, in this process, the formats softview reads
// otherwise, to set it beside their readers.
void readOffIsolated(benchmark::State& state) {
    readOtherFormat(state, "torus-1250x800.off", [](const std::string& path, ObjSurface& surface) {
        loadAssimpIsolated(path, "off", &surface, {});
    });
}

void readWithAssimpInProcess(benchmark::State& state, const std::string& name) {
    readOtherFormat(state, name, [](const std::string& path, ObjSurface&) {
        FlatMesh mesh;
        std::string reason;
        readAssimpFlat(path, {}, mesh, reason);
        for (const auto& f : mesh.faces) scene.faces.push_back(Face{{f[0], f[1], f[2]}, {kNoTexCoord, kNoTexCoord, kNoTexCoord}});
    });
}

void readPpm(benchmark::State& state) {
    const InputFile& file = bigPpm();
    if (!usable(state, file)) return;
    forgetInstalledScene();
    for (auto _ : state) {
        state.PauseTiming();
        releaseScene(scene);
        state.ResumeTiming();
        loadPpm(file.path);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * file.bytes));
    if (scene.texture.width != kBigTextureSize || scene.texture.height != kBigTextureSize)
        state.SkipWithError("the texture read back has the wrong size");
    releaseScene(scene);
}

// What a child process reports about one load.
struct LoadFootprint {
    int64_t peakKiB = 0;  // ru_maxrss after the load
    int64_t baseKiB = 0;  // resident just before it
    uint64_t sceneBytes = 0;
    uint64_t triangles = 0;
    bool peakReset = false; // false: the peak may include memory inherited from the parent
};

int64_t residentKiB() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return int64_t(resident) * (sysconf(_SC_PAGESIZE) / 1024);
}

// A forked child starts with the parent's peak resident size; writing 5 to
// clear_refs lowers it to what the child holds now.
bool resetPeakResident() {
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

// Runs `load` in a child process, so that its peak resident size is the
// load's own and not the benchmark process's high-water mark.
template <typename Load>
bool measureInChild(Load load, LoadFootprint& result) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        LoadFootprint footprint;
        releaseScene(scene); // what the parent had loaded is not part of this load
        malloc_trim(0);
        footprint.peakReset = resetPeakResident();
        footprint.baseKiB = residentKiB();
        load(footprint);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        footprint.peakKiB = usage.ru_maxrss;
        bool sent = write(fds[1], &footprint, sizeof footprint) == ssize_t(sizeof footprint);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    ssize_t got = 0;
    while (got < ssize_t(sizeof result)) {
        ssize_t n = read(fds[0], reinterpret_cast<char*>(&result) + got, sizeof result - size_t(got));
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == ssize_t(sizeof result) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename Load>
void loadMemoryBenchmark(benchmark::State& state, Load load) {
    const InputFile& file = bigObj();
    if (!usable(state, file)) return;
    LoadFootprint footprint;
    bool measured = false;
    for (auto _ : state) measured = measureInChild([&](LoadFootprint& f) { load(file.path, f); }, footprint);
    if (!measured) {
        state.SkipWithError("the measuring child process failed");
        return;
    }
    double peak = double(footprint.peakKiB) / 1024.0, base = double(footprint.baseKiB) / 1024.0;
    double sceneMiB = double(footprint.sceneBytes) / kMiB;
    state.counters["file_MiB"] = double(file.bytes) / kMiB;
    state.counters["peak_MiB"] = peak;
    state.counters["base_MiB"] = base;
    state.counters["scene_MiB"] = sceneMiB;
    state.counters["overhead_MiB"] = peak - base - sceneMiB; // buffers, growth slack freed before the end
    if (!footprint.peakReset) state.SetLabel("peak includes memory inherited from the benchmark process");
    checkTriangles(state, footprint.triangles);
}

void loadMemoryBlocks(benchmark::State& state) {
    ObjOptions options;
    options.threads = unsigned(state.range(0));
    loadMemoryBenchmark(state, [&](const std::string& path, LoadFootprint& f) {
        resetScene();
        loadObj(path, options);
        f.sceneBytes = capacityBytes(scene);
        f.triangles = scene.faces.size();
    });
}

void loadMemoryStreams(benchmark::State& state) {
    loadMemoryBenchmark(state, [](const std::string& path, LoadFootprint& f) {
        Scene out;
        loadObjWithStreams(path, out);
        f.sceneBytes = capacityBytes(out);
        f.triangles = out.faces.size();
    });
}

} // namespace

void registerReaderBenchmarks() {
    // Each pass over the big OBJ takes around a second, so a fixed count of
    // passes replaces the usual calibration runs.
    benchmark::RegisterBenchmark("read/obj/torus-2M/loadObj", readObjBlocks)
        ->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("read/obj/torus-2M/streams", readObjStreams)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("read/stl/torus-2M/loadStl", readStl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("read/ply/torus-2M/loadPly", readPly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("read/glb/torus-2M/tinygltf-child", readGlbIsolated)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("read/glb/torus-2M/tinygltf-child-packed", readGlbIsolatedPacked)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("read/glb/torus-2M/tinygltf-in-process", readGlbInProcess)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    // Assimp takes seconds a pass: one pass each.
    benchmark::RegisterBenchmark("read/off/torus-2M/assimp-child", readOffIsolated)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    for (const char* format : {"off", "stl", "ply", "glb"})
        benchmark::RegisterBenchmark(("read/" + std::string(format) + "/torus-2M/assimp-in-process").c_str(),
                                     readWithAssimpInProcess, "torus-1250x800." + std::string(format))
            ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("read/ppm/4096x4096/loadPpm", readPpm)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("memory/obj/torus-2M/loadObj", loadMemoryBlocks)
        ->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("memory/obj/torus-2M/streams", loadMemoryStreams)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}
