// softview-bench: frame cost per scene and draw path, reader throughput and
// the memory of a big load. After the usual Google Benchmark table it prints
// the frame costs once more with the draw paths side by side.
//
// Three helpers for comparing against other programs on the same input:
//   softview-bench --write-meshes DIR   cube.obj, sphere.obj, torus.obj, texture.ppm
//   softview-bench --write-big-obj FILE the 2,000,000-triangle torus the OBJ readers parse
//   softview-bench --read-obj FILE [THREADS]
//                                       one loadObj of FILE, timed, on THREADS threads (default:
//                                       every core; 1 is the single pass): prints loadObj_MB_per_s

#include "bench/bench.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The console table as usual, and a record of every frame row for the
// side-by-side summary printed at the end.
class FrameSummaryReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) record(run);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!rows_.empty()) printSummary(GetOutputStream());
    }

private:
    struct Row {
        double triangles = 0;
        std::map<std::string, std::vector<double>> samples; // path -> µs per frame, one per repetition
        std::map<std::string, double> medians;              // path -> µs per frame, from the aggregates
    };

    void record(const Run& run) {
        const std::string& name = run.run_name.function_name;
        size_t slash = name.rfind('/');
        if (run.error_occurred || name.rfind("frame/", 0) != 0 || slash == std::string::npos) return;
        std::string key = name.substr(0, slash), path = name.substr(slash + 1);
        if (!rows_.count(key)) order_.push_back(key);
        Row& row = rows_[key];
        double micros = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
        bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Iteration) row.samples[path].push_back(micros);
        else if (isMedian) row.medians[path] = micros;
        else return; // mean, stddev and cv
        auto tris = run.counters.find("tris");
        if (tris != run.counters.end()) row.triangles = tris->second.value;
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    static std::string fixed(double value, int decimals) {
        std::ostringstream out;
        out << std::fixed << std::setprecision(decimals) << value;
        return out.str();
    }

    void printSummary(std::ostream& out) {
        std::vector<std::string> paths;
        for (DrawPath path : kDrawPaths)
            if (drawPathAvailable(path)) paths.push_back(drawPathName(path));
        size_t nameWidth = 5;
        for (const std::string& key : order_) nameWidth = std::max(nameWidth, key.size());
        out << "\nFrame cost, microseconds per frame (the median when repeated); "
               "in brackets the speed-up over plain\n";
        out << std::left << std::setw(int(nameWidth)) << "scene" << std::right << std::setw(9) << "tris";
        for (const std::string& path : paths) out << std::setw(20) << path;
        out << '\n';
        for (const std::string& key : order_) {
            Row& row = rows_[key];
            auto micros = [&](const std::string& path) -> double {
                auto m = row.medians.find(path);
                if (m != row.medians.end()) return m->second;
                auto s = row.samples.find(path);
                return s == row.samples.end() || s->second.empty() ? -1.0 : median(s->second);
            };
            double plain = micros("plain");
            out << std::left << std::setw(int(nameWidth)) << key << std::right << std::setw(9)
                << fixed(row.triangles, 0);
            for (const std::string& path : paths) {
                double value = micros(path);
                std::string cell = value < 0 ? "n/a" : fixed(value, value < 100 ? 2 : 1);
                if (value > 0 && plain > 0 && path != "plain")
                    cell += " (" + fixed(plain / value, 2) + "x)";
                out << std::setw(20) << cell;
            }
            out << '\n';
        }
    }

    std::vector<std::string> order_;
    std::map<std::string, Row> rows_;
};

// The value of --NAME=VALUE among the arguments, or "".
std::string flagValue(int argc, char** argv, std::string_view flag) {
    std::string prefix = "--" + std::string(flag) + "=";
    std::string value;
    for (int k = 1; k < argc; ++k)
        if (std::strncmp(argv[k], prefix.c_str(), prefix.size()) == 0) value = argv[k] + prefix.size();
    return value;
}

bool isFalse(const std::string& value) { return value == "false" || value == "0" || value == "no"; }
bool isTrue(const std::string& value) { return value == "true" || value == "1" || value == "yes"; }

int writeMeshes(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    bool ok = writeObj(dir + "/cube.obj", cubeMesh()) && writeObj(dir + "/sphere.obj", sphereMesh()) &&
              writeObj(dir + "/torus.obj", torusMesh(400, 250)) && writePpm(dir + "/texture.ppm", checkerTexture(256));
    if (!ok) std::fprintf(stderr, "softview-bench: cannot write the meshes into %s\n", dir.c_str());
    return ok ? 0 : 1;
}

int writeBigObj(const std::string& path) {
    if (writeObj(path, torusMesh(1250, 800))) return 0;
    std::fprintf(stderr, "softview-bench: cannot write %s\n", path.c_str());
    return 1;
}

// One pass of loadObj into an empty scene, so that a script can interleave
// it with another program's reads of the same file.
int timeReadObj(const std::string& path, unsigned threads) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (error) {
        std::fprintf(stderr, "softview-bench: cannot read %s\n", path.c_str());
        return 1;
    }
    resetScene();
    const auto start = std::chrono::steady_clock::now();
    ObjOptions options;
    options.threads = threads;
    loadObj(path, options);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("loadObj_MB_per_s %.1f (%zu faces)\n", double(bytes) / seconds.count() / 1e6, scene.faces.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-meshes") == 0) return writeMeshes(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--write-big-obj") == 0) return writeBigObj(argv[2]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--read-obj") == 0)
        return timeReadObj(argv[2], argc == 4 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 0);

    // Read before Initialize, which removes the flags it knows from argv.
    std::string format = flagValue(argc, argv, "benchmark_format");
    std::string color = flagValue(argc, argv, "benchmark_color");
    std::string tabular = flagValue(argc, argv, "benchmark_counters_tabular");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerFrameBenchmarks();
    registerReaderBenchmarks();
    registerPictureBenchmarks();

    if (format.empty() || format == "console") {
        int options = benchmark::ConsoleReporter::OO_None;
        if (isTrue(color) || (!isFalse(color) && isatty(STDOUT_FILENO))) options |= benchmark::ConsoleReporter::OO_Color;
        if (isTrue(tabular)) options |= benchmark::ConsoleReporter::OO_Tabular;
        FrameSummaryReporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    removeScratchDir();
    return 0;
}
