// Arbitrary bytes under each extension the library readers take, read as
// softview-open reads them: the format told by content first, then the
// reader (tinygltf or Assimp) run in its child process and its flat mesh
// checked and unpacked here. Whatever the child meets (a crash, a limit, a
// time-out), this process must go on with a clear outcome, and a mesh it
// accepts must hold only indices the renderer can follow. A sanitizer's
// report from softview's own code in the child stops the run too: the child
// is this binary, instrumented, and a crash there would otherwise pass for
// the library's.
#include "formats/formats.h"
#include "fuzz/library_input.h"
#include "library_readers/library_readers.h"
#include "library_readers/reader_module.h"

#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// In each reader's child (a fork of this process): libFuzzer's own crash
// handling off, so that a library's abort or assertion ends the child as it
// would in softview-open, without a crash file of libFuzzer's for an input
// that is no finding; the sanitizers still write their reports to the
// child's standard error, which the parent reads.
void plainChild() {
    for (int signo : {SIGABRT, SIGILL}) std::signal(signo, SIG_DFL);
    __sanitizer_set_death_callback(nullptr);
}

// Shorter than softview-open's, so that a hang costs the fuzzer seconds.
LibraryLimits fuzzLimits() {
    LibraryLimits limits;
    limits.memoryBytes = uint64_t{1} << 30;
    limits.time = std::chrono::milliseconds(10000);
    return limits;
}

// A sanitizer's report whose top frames are softview's: UndefinedBehaviorSanitizer
// speaks only of instrumented code, which Assimp and tinygltf's library are
// not; AddressSanitizer's first two frames (an interceptor, then its caller)
// say whose access it was. A library's own crash shows our frames only
// further down, as its callers.
bool ownCodeReported(const std::string& failed) {
    if (failed.find("runtime error") != std::string::npos) return true;
    const size_t report = failed.find("ERROR: AddressSanitizer");
    if (report == std::string::npos) return false;
    // Without frames (a report cut short, as when a library overflows its
    // stack) nothing says whose it was; the walk here recurses nowhere.
    const size_t first = failed.find("#0 ", report);
    if (first == std::string::npos) return false;
    const std::string top = failed.substr(first, failed.find("#2 ", first) - first);
    for (const char* ours : {"library_readers/", "isolate/", "formats/", "scene/"})
        if (top.find(ours) != std::string::npos) return true;
    return false;
}

bool below(int32_t index, size_t count) { return index >= 0 && size_t(index) < count; }

void checkMesh(const LibraryModelRead& read, const ObjSurface& surface) {
    if (read.materials.empty()) __builtin_trap(); // the last is for faces without one
    if (read.faceMaterial.size() != scene.faces.size()) __builtin_trap();
    for (int32_t m : read.faceMaterial)
        if (!below(m, read.materials.size())) __builtin_trap();
    for (const LibraryMaterial& m : read.materials)
        if (m.image != -1 && !below(m.image, read.images.size())) __builtin_trap();
    const bool withNormals = !surface.faceNormals.empty(); // none kept where no position has a normal
    if (withNormals && surface.faceNormals.size() != scene.faces.size()) __builtin_trap();
    if (!surface.facePolygon.empty()) __builtin_trap(); // every face a triangle of its own
    if (!surface.colours.empty() && surface.colours.size() != scene.vertices.size()) __builtin_trap();
    for (size_t j = 0; j < scene.faces.size(); ++j) {
        const Face& face = scene.faces[j];
        for (int c = 0; c < 3; ++c) {
            if (face.vertexIndex[c] != -1 && !below(face.vertexIndex[c], scene.vertices.size())) __builtin_trap();
            if (face.texIndex[c] != kNoTexCoord && !below(face.texIndex[c], scene.texCoords.size())) __builtin_trap();
            const int32_t n = withNormals ? surface.faceNormals[j].normalIndex[c] : kNoNormal;
            if (n != kNoNormal && !below(n, surface.normals.size())) __builtin_trap();
        }
    }
}

} // namespace

// A library's allocation past 2 GiB (a count read from the file) is refused
// by AddressSanitizer in the child before libFuzzer's malloc limit (the RSS
// limit, 2560 MB) would end the child and leave an "oom-" file for it.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=2048"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pthread_atfork(nullptr, nullptr, plainChild);
    // Without its module every input would only fail to load, quietly. Loaded
    // here, each child has it from the fork instead of loading it again.
    std::string failure;
    if (!flatReadersOnDemand(failure)) {
        std::fprintf(stderr, "fuzz-library: %s\n", failure.c_str());
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    const std::string path = "/tmp/softview-fuzz-library-" + std::to_string(getpid()) +
                             std::string(libraryExtensionOf(data[0]));
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, file);
        std::fclose(file);
    }
    const ModelFormat format = modelFormatOfFile(path);
    resetScene();
    ObjSurface surface;
    LibraryModelRead read;
    if (format == ModelFormat::Gltf)
        read = loadGltfIsolated(path, &surface, {}, fuzzLimits());
    else if (readByAssimp(format))
        read = loadAssimpIsolated(path, assimpFormatHint(format), &surface, {}, fuzzLimits());
    else
        return 0; // content that our own readers take; their targets cover them
    std::remove(path.c_str());
    if (!read.failed.empty()) {
        if (ownCodeReported(read.failed)) {
            std::fprintf(stderr, "the child's report: %s\n", read.failed.c_str());
            __builtin_trap();
        }
    } else if (read.load.status == LoadStatus::Complete && read.unreadable.empty()) {
        checkMesh(read, surface);
    }
    resetScene();
    return 0;
}
