// softview-open against hostile textures and material files, end to end: a
// texture that crashed the decoder, header bombs of every format, one
// texture under hundreds of names, a material file named a thousand times
// or gigabytes long, thirty thousand textures. Each ends with exit status
// 0, one prefixed warning per file, a bounded peak memory (the program and
// its decoding child) and a quit request heard within half a second. Also
// --scale past the display, and a snapshot that fails over an existing file.

#include "tests/e2e/harness.h"
#include "tests/e2e/x_session.h"
#include "tests/support/forked_child.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <zlib.h>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kQuitWithin{3000};
#else
constexpr milliseconds kQuitWithin{500};
#endif
constexpr milliseconds kPatience{60000};

std::string bigEndian32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string littleEndian16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string littleEndian32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string pngChunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return bigEndian32(uint32_t(data.size())) + body +
           bigEndian32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A real PNG of `width` × `height` grey texels, or only its first row when
// the size is a claim.
std::string png(uint32_t width, uint32_t height, bool whole = true) {
    std::string raw;
    for (uint32_t y = 0; y < (whole ? height : 1); ++y) raw += '\0' + std::string(size_t(width) * 3, '\x80');
    std::string packed(compressBound(uLong(raw.size())), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(packedSize);
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", bigEndian32(width) + bigEndian32(height) + std::string("\x08\x02\0\0\0", 5)) +
           pngChunk("IDAT", packed) + pngChunk("IEND", "");
}

// The header bombs: each claims 30,000 × 30,000 in a few bytes.
struct Bomb {
    const char* file;
    std::string bytes;
};

std::vector<Bomb> bombs() {
    return {
        {"bomb.png", png(30000, 30000, false)},
        {"bomb60k.png", png(60000, 60000, false)},
        {"bomb.jpg", std::string("\xFF\xD8\xFF\xC0\0\x11\x08\x75\x30\x75\x30\x03\x01\x11\0\x02\x11\x01\x03\x11\x01\xFF\xD9", 23)},
        {"bomb.gif", "GIF89a" + littleEndian16(30000) + littleEndian16(30000) + std::string("\0\0\0,\0\0\0\0", 8) +
                         littleEndian16(30000) + littleEndian16(30000) + std::string("\0\x02\x02\x4C\x01\0;", 7)},
        {"bomb.tga", std::string("\0\0\x02", 3) + std::string(9, '\0') + littleEndian16(30000) + littleEndian16(30000) +
                         std::string("\x18\0\0\0\0", 5)},
        {"bomb.bmp", "BM" + littleEndian32(54) + std::string(8, '\0') + littleEndian32(40) + littleEndian32(30000) +
                         littleEndian32(30000) + std::string("\x01\0\x18\0", 4) + std::string(24, '\0')},
        {"bomb.qoi", "qoif" + bigEndian32(30000) + bigEndian32(30000) + std::string("\x03\x00\0\0\0\0\0\0\0\x01", 10)},
        {"bomb.ppm", "P6 30000 30000 255\n\x80\x80\x80"},
        {"bomb.pgm", "P5 30000 30000 255\n\x80"},
        {"bomb.pcx", std::string("\x0A\x05\x01\x08\0\0\0\0\x2F\x75\x2F\x75", 12) + std::string(116, '\0')},
        {"bomb.tif", std::string("II*\0\x08\0\0\0\x06\0", 10) + // six entries: width, height, bits, compression, photometric, strips
                         std::string("\0\x01\x04\0\x01\0\0\0\x30\x75\0\0", 12) + std::string("\x01\x01\x04\0\x01\0\0\0\x30\x75\0\0", 12) +
                         std::string("\x02\x01\x03\0\x01\0\0\0\x08\0\0\0", 12) + std::string("\x03\x01\x03\0\x01\0\0\0\x01\0\0\0", 12) +
                         std::string("\x06\x01\x03\0\x01\0\0\0\x01\0\0\0", 12) + std::string("\x11\x01\x04\0\x01\0\0\0\x08\0\0\0", 12) +
                         std::string(4, '\0')},
        {"crash.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"23171\" height=\"23171\"><rect width=\"9\" height=\"9\"/></svg>"},
    };
}

const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";

struct Measured {
    bool finished = false;
    int exitCode = -1;
    long peakKiB = 0;
    double seconds = 0;
    std::string output, errors;
};

// Runs softview-open headless to its end, measuring its peak resident size
// (with the decoding child, which it reaps).
Measured runMeasured(const fs::path& scratch, std::vector<std::string> args) {
    args.insert(args.begin(), SOFTVIEW_OPEN_BINARY);
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    const auto start = Clock::now();
    const ChildRun run = runInForkedChild(
        [&] {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            unsetenv("DISPLAY");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            return 127;
        },
        kPatience);
    Measured m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.finished = run.finished;
    m.exitCode = run.exited ? run.exitCode : -1;
    m.peakKiB = run.peakKiB;
    m.output = readWholeFile(out.string());
    m.errors = readWholeFile(err.string());
    return m;
}

// Every line on standard error is the program's own.
void expectOnlyOwnLines(const std::string& errors, const std::string& label) {
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("softview-open: ", 0), 0u) << label << ": " << line;
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Two models whose import takes long in one step each: materials.obj
// names a material file of 64 GiB of nothing, textures.obj `textures`
// small PNG files, each its own material.
void writeLongImports(const fs::path& dir, int textures) {
    const int fd = ::open((dir / "endless.mtl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{64} << 30), 0);
    ::close(fd);
    writeFile(dir / "materials.obj", "mtllib endless.mtl\n" + std::string(kTriangle) + "usemtl x\nf 1/1 2/2 3/3\n");
    std::string mtl, obj = "mtllib textures.mtl\n" + std::string(kTriangle);
    const std::string small = png(16, 16);
    fs::create_directory(dir / "t");
    for (int k = 0; k < textures; ++k) {
        const std::string name = "t/" + std::to_string(k) + ".png";
        writeFile(dir / name, small);
        mtl += "newmtl m" + std::to_string(k) + "\nmap_Kd " + name + "\n";
        obj += "usemtl m" + std::to_string(k) + "\nf 1/1 2/2 3/3\n";
    }
    writeFile(dir / "textures.mtl", mtl);
    writeFile(dir / "textures.obj", obj);
}


} // namespace

// One model whose materials name every bomb: each is one warning, the
// model is shown shaded, and nothing is decoded that could cost gigabytes.
TEST(HostileProgram, HeaderBombsAndTheCrashingSvgAreWarningsWithinBoundedMemory) {
    ScratchDirectory scratch;
    std::string mtl, obj = "mtllib m.mtl\n" + std::string(kTriangle);
    for (const Bomb& bomb : bombs()) {
        writeFile(scratch.path / bomb.file, bomb.bytes);
        mtl += std::string("newmtl ") + bomb.file + "\nmap_Kd " + bomb.file + "\n";
        obj += std::string("usemtl ") + bomb.file + "\nf 1/1 2/2 3/3\n";
    }
    writeFile(scratch.path / "m.mtl", mtl);
    writeFile(scratch.path / "m.obj", obj);
    const Measured m = runMeasured(scratch.path, {"--snapshot", (scratch.path / "out.png").string(), (scratch.path / "m.obj").string()});
    ASSERT_TRUE(m.finished);
    EXPECT_EQ(m.exitCode, 0) << m.errors;
    EXPECT_EQ(m.output, "Loaded 3 verts, " + std::to_string(bombs().size()) + " tris, " + std::to_string(bombs().size()) +
                            " materials (1 textured)\n")
        << "the PPM bomb is the viewer's own: one white texel";
    expectOnlyOwnLines(m.errors, "bombs");
    for (const Bomb& bomb : bombs()) {
        if (std::string(bomb.file) == "bomb.ppm") continue;
        EXPECT_NE(m.errors.find(bomb.file), std::string::npos) << bomb.file << ": " << m.errors;
    }
    std::fprintf(stderr, "bombs: %.2f s, peak %ld KiB\n", m.seconds, m.peakKiB);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(m.peakKiB, 256 * 1024) << "nothing was decoded at its claimed size";
#endif
}

TEST(HostileProgram, AliasesRepeatedMaterialFilesAndHugeOnesStayWithinBounds) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path;
    writeFile(dir / "t.png", png(64, 64));
    // 300 spellings of one texture.
    std::string aliases, aliasObj = "mtllib aliases.mtl\n" + std::string(kTriangle);
    std::string spelling = "t.png";
    for (int k = 0; k < 300; ++k) {
        aliases += "newmtl a" + std::to_string(k) + "\nmap_Kd " + spelling + "\n";
        aliasObj += "usemtl a" + std::to_string(k) + "\nf 1/1 2/2 3/3\n";
        spelling = "./" + spelling;
    }
    writeFile(dir / "aliases.mtl", aliases);
    writeFile(dir / "aliases.obj", aliasObj);
    // 1,000 lines naming one file of 10,000 materials.
    std::string many;
    for (int k = 0; k < 10000; ++k) many += "newmtl m" + std::to_string(k) + "\nKd 0.5 0.5 0.5\nmap_Kd t.png\n";
    writeFile(dir / "many.mtl", many);
    std::string repeatedObj;
    for (int k = 0; k < 1000; ++k) repeatedObj += "mtllib many.mtl\n";
    repeatedObj += kTriangle;
    for (int k = 0; k < 10000; k += 7) repeatedObj += "usemtl m" + std::to_string(k) + "\nf 1/1 2/2 3/3\n";
    writeFile(dir / "repeated.obj", repeatedObj);
    // A material file of 4 GiB that holds nothing (sparse).
    {
        const int fd = ::open((dir / "huge.mtl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
        ::close(fd);
        std::ofstream(dir / "huge.mtl", std::ios::in | std::ios::out | std::ios::ate) << "\nnewmtl late\nKd 1 0 0\n";
    }
    writeFile(dir / "huge.obj", "mtllib huge.mtl\n" + std::string(kTriangle) + "usemtl late\nf 1/1 2/2 3/3\n");

    struct Case {
        const char* obj;
        const char* summary;
        long mostKiB;
    };
    const Case cases[] = {
        {"aliases.obj", "Loaded 3 verts, 300 tris, 300 materials (300 textured)\n", 128 * 1024},
        {"repeated.obj", "Loaded 3 verts, 1429 tris, 1429 materials (1429 textured)\n", 128 * 1024},
        {"huge.obj", "Loaded 3 verts, 1 tris, 1 materials (0 textured)\n", 128 * 1024},
    };
    for (const Case& c : cases) {
        // A small frame: hundreds of triangles stacked on one another are
        // the renderer's work, not the import's, and slow under the sanitizers.
        const Measured m =
            runMeasured(dir, {"--size", "64x48", "--snapshot", (dir / "out.png").string(), (dir / c.obj).string()});
        ASSERT_TRUE(m.finished) << c.obj;
        EXPECT_EQ(m.exitCode, 0) << c.obj << ": " << m.errors;
        EXPECT_EQ(m.output, c.summary) << c.obj;
        EXPECT_EQ(m.errors, "") << c.obj;
        std::fprintf(stderr, "%s: %.2f s, peak %ld KiB\n", c.obj, m.seconds, m.peakKiB);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(m.peakKiB, c.mostKiB) << c.obj;
#endif
    }
}

// A quit request in each long step of an import: the load is abandoned and
// the program ends within half a second. The window runs on SDL's dummy
// driver; the signal is what Ctrl+C sends.
TEST(HostileProgram, AQuitRequestEndsEveryStepOfAnImport) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path;
    ASSERT_NO_FATAL_FAILURE(writeLongImports(dir, 30000));

    for (const char* model : {"materials.obj", "textures.obj"}) {
        SpawnOptions options;
        options.argv = {SOFTVIEW_OPEN_BINARY, (dir / model).string()};
        options.environment = {{"SDL_VIDEODRIVER", "dummy"}, {"ASAN_OPTIONS", withoutLeakCheck()}};
        ChildProcess program(options);
        ASSERT_TRUE(program.started()) << program.spawnError();
        std::this_thread::sleep_for(milliseconds(1000));
        ASSERT_TRUE(program.running()) << model << ": " << excerpt(program.errors());
        const auto sent = Clock::now();
        program.signal(SIGTERM);
        EXPECT_EQ(describeStatus(program.wait(sent + kPatience)), "exited with 0") << model;
        EXPECT_LT(Clock::now() - sent, kQuitWithin) << model;
        program.pump(Clock::now());
        EXPECT_EQ(program.output(), "") << model << ": nothing was shown";
        EXPECT_NE(program.errors().find(std::string(model) + ": the load was abandoned"), std::string::npos)
            << model << ": " << excerpt(program.errors());
    }

    // The same thirty thousand textures, left to finish: decoding included, in seconds.
    const Measured m = runMeasured(dir, {"--exact", "--snapshot", (dir / "out.png").string(), (dir / "textures.obj").string()});
    EXPECT_EQ(m.exitCode, 0) << excerpt(m.errors);
    EXPECT_EQ(m.output, "Loaded 3 verts, 30000 tris, 30000 materials (30000 textured)\n");
    std::fprintf(stderr, "30,000 textures: %.2f s, peak %ld KiB\n", m.seconds, m.peakKiB);
}

// A snapshot that cannot be written never harms what was at its path.
TEST(HostileProgram, AFailedSnapshotWriteLeavesTheFileThatWasThere) {
    ScratchDirectory scratch;
    const fs::path model = fs::path(SOFTVIEW_SOURCE_DIR) / "tests/fixtures/real-mtl/cube.obj";
    // A folder where the picture would go: the rename over it fails.
    fs::create_directory(scratch.path / "folder.png");
    writeFile(scratch.path / "folder.png" / "kept.txt", "kept");
    // A file larger than the process may write: the write fails part-way.
    writeFile(scratch.path / "kept.png", "the picture that was here");
    struct Case {
        std::vector<std::string> argv;
        fs::path check;
        const char* reasonHas;
    };
    const Case cases[] = {
        {{SOFTVIEW_OPEN_BINARY, "--snapshot", (scratch.path / "folder.png").string(), model.string()},
         scratch.path / "folder.png" / "kept.txt", "directory"},
        {{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"", SOFTVIEW_OPEN_BINARY, "--snapshot",
          (scratch.path / "kept.png").string(), model.string()},
         scratch.path / "kept.png", "too large"},
    };
    for (const Case& c : cases) {
        const std::string before = readWholeFile(c.check.string());
        SpawnOptions options;
        options.argv = c.argv;
        options.environment = {{"DISPLAY", std::nullopt}};
        const ToolResult result = runTool(options, kPatience);
        EXPECT_EQ(result.exitCode(), 1) << c.check << ": " << result.errors;
        EXPECT_EQ(readWholeFile(c.check.string()), before) << c.check;
        EXPECT_NE(result.errors.find(c.reasonHas), std::string::npos) << result.errors;
        expectOnlyOwnLines(result.errors, c.check.string());
        size_t leftBehind = 0;
        for (const auto& entry : fs::directory_iterator(scratch.path)) leftBehind += entry.path().filename().string().find(".partial-") != std::string::npos;
        EXPECT_EQ(leftBehind, 0u) << "no temporary file is left beside the target";
    }
}

// --scale past the display: the window is no larger than the display.
class HostileWindow : public XServerTest {};

TEST_F(HostileWindow, AScalePastTheDisplayGivesAWindowNoLargerThanIt) {
    SpawnOptions options;
    options.argv = {SOFTVIEW_OPEN_BINARY, "--exact", "--scale", "64000",
                    std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/real-mtl/cube.obj"};
    options.environment = {{"DISPLAY", xServer.display()}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", withoutLeakCheck()}};
    ChildProcess program(options);
    ASSERT_TRUE(program.started()) << program.spawnError();
    std::string error;
    const std::optional<std::string> window = xServer.findWindow("cube.obj", error);
    ASSERT_TRUE(window) << error << excerpt(program.errors());
    const ToolResult geometry = xServer.run({"xdotool", "getwindowgeometry", *window});
    ASSERT_TRUE(geometry.succeeded()) << geometry.errors;
    const size_t at = geometry.output.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry.output;
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(geometry.output.c_str() + at, "Geometry: %dx%d", &width, &height), 2) << geometry.output;
    EXPECT_LE(width, XServer::kWidth);
    EXPECT_LE(height, XServer::kHeight);
    EXPECT_EQ(width % 256, 0) << "a whole factor of the frame";
    program.signal(SIGTERM);
    EXPECT_EQ(describeStatus(program.wait(Clock::now() + kPatience)), "exited with 0");
}

// Esc in the window while a long import is in each of its steps: reading a
// material file that never ends, then decoding thousands of textures. The
// load is abandoned and the program ends within half a second.
TEST_F(HostileWindow, EscapeEndsEveryStepOfAnImport) {
    const fs::path dir = scratch.path;
    ASSERT_NO_FATAL_FAILURE(writeLongImports(dir, 20000));

    for (const char* model : {"materials.obj", "textures.obj"}) {
        SpawnOptions options;
        options.argv = {SOFTVIEW_OPEN_BINARY, (dir / model).string()};
        options.environment = {{"DISPLAY", xServer.display()}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", withoutLeakCheck()}};
        ChildProcess program(options);
        ASSERT_TRUE(program.started()) << program.spawnError();
        std::string error;
        const std::optional<std::string> window = xServer.findWindow(std::string(model), error);
        ASSERT_TRUE(window) << error << excerpt(program.errors());
        std::this_thread::sleep_for(milliseconds(700)); // into the step
        ASSERT_TRUE(program.running()) << model << ": " << excerpt(program.errors());
        const auto sent = Clock::now();
        ASSERT_TRUE(xServer.run({"xdotool", "keydown", "--window", *window, "Escape"}).succeeded());
        EXPECT_EQ(describeStatus(program.wait(sent + kPatience)), "exited with 0") << model;
        EXPECT_LT(Clock::now() - sent, kQuitWithin) << model;
        program.pump(Clock::now());
        EXPECT_EQ(program.output(), "") << model << ": nothing was shown";
        EXPECT_NE(program.errors().find(std::string(model) + ": the load was abandoned"), std::string::npos)
            << model << ": " << excerpt(program.errors());
    }
}
