// Textures and material files made to hurt: headers that claim billions of
// texels, formats that are no textures, decoders that crash or hang, one
// file under many names, material files named again and again or of any
// size, and more textures than an atlas holds. Each has a decided outcome,
// reached without decoding what is refused and without holding more than
// the import's budgets.

#include "import/import.h"
#include "tests/support/forked_child.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Built from a braced list of chars, so zero bytes stay in the string: 30000 is 0x7530 and gives
// 00 00 75 30.
std::string bigEndian32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Only the low 16 bits are kept, so 30000 gives 30 75 and a size above 65535 would wrap.
std::string littleEndian16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string littleEndian32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The first bytes of a file of each format, claiming `width` × `height`.
std::string pngHead(uint32_t width, uint32_t height) {
    return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + bigEndian32(width) + bigEndian32(height) +
           std::string("\x08\x02\0\0\0", 5);
}
std::string jpegHead(uint32_t width, uint32_t height, const std::string& before = {}) {
    // `before` goes between the start marker and the frame, which makes a reader walk over other
    // segments to find the size. The frame gives the height ahead of the width, the reverse of the
    // parameter order.
    return std::string("\xFF\xD8", 2) + before + std::string("\xFF\xC0\0\x11\x08", 5) +
           std::string{char(height >> 8), char(height), char(width >> 8), char(width)} + std::string(12, '\x01');
}
// The segment's length field, 0x0010, counts itself but not the two marker bytes: 16 + 2 = 18
// bytes, so skipping by it lands exactly on the next marker.
std::string jfifSegment() { return std::string("\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18); }
std::string bmpHead(int32_t width, int32_t height) {
    // The file header takes 14 bytes, so the width lies at offset 18 and the height at 22. A
    // negative height, which means the top row is stored first, goes through the cast as its two's
    // complement bits.
    return "BM" + std::string(12, '\0') + littleEndian32(40) + littleEndian32(uint32_t(width)) +
           littleEndian32(uint32_t(height)) + std::string(28, '\0');
}
std::string gifHead(uint32_t screenWidth, uint32_t screenHeight, uint32_t frameWidth, uint32_t frameHeight) {
    // Screen and frame sizes are separate so that a test can make them disagree. The extension in
    // between has to be stepped over before the frame's size can be read.
    return "GIF89a" + littleEndian16(screenWidth) + littleEndian16(screenHeight) + std::string("\0\0\0", 3) +
           std::string("\x21\xF9\x04\0\0\0\0\0", 8) + // a graphic control extension before the frame
           "\x2C" + littleEndian16(0) + littleEndian16(0) + littleEndian16(frameWidth) + littleEndian16(frameHeight) +
           std::string("\0\x02\x02\x4C\x01\0\x3B", 7);
}
std::string tgaHead(uint32_t width, uint32_t height) {
    // TGA has no signature at its start; the image type 2 in the third byte is the main clue. The
    // sizes follow at offsets 12 and 14, and the whole head is 18 bytes.
    return std::string("\0\0\x02", 3) + std::string(9, '\0') + littleEndian16(width) + littleEndian16(height) +
           std::string("\x18\0", 2);
}
std::string qoiHead(uint32_t width, uint32_t height) { return "qoif" + bigEndian32(width) + bigEndian32(height) + "\x03\x00"; }
std::string webpLossless(uint32_t width, uint32_t height) {
    // Each side is stored less one in 14 bits, the width lowest. For 16384 × 2 that is 0x3FFF | 1
    // << 14 = 0x7FFF, with the width at the largest value its field can hold. A side of 0 would
    // wrap around.
    const uint32_t bits = (width - 1) | (height - 1) << 14;
    return "RIFF" + littleEndian32(30) + "WEBPVP8L" + littleEndian32(10) + "\x2F" + littleEndian32(bits) + std::string(5, '\0');
}

// One row of the header table: the bytes to read and what must be found in them.
struct HeaderCase {
    const char* name;
    std::string bytes;
    ImageFormat format;
    // When false, the width and height below are placeholders that the test doesn't compare.
    bool sizeKnown;
    // 64 bits wide because a PNG may claim 0xFFFFFFFF, past int32_t, and an oversized PNM number
    // is expected as 2^40.
    int64_t width, height;
};

// Besides a plain header for most formats, the rows fix the edge cases: a BMP height of -7 counts
// as 7, a GIF takes its frame's size when that exceeds the screen's, a JPEG height of 0 leaves the
// size unknown, and a PNM number too long to hold makes both sides 2^40 even though the other
// number is 1. Markup never yields a size, whatever its width attribute says.
std::vector<HeaderCase> headerCases() {
    using F = ImageFormat;
    return {
        {"PNG", pngHead(640, 480), F::Png, true, 640, 480},
        {"PNG bomb", pngHead(60000, 60000), F::Png, true, 60000, 60000},
        {"PNG past int32", pngHead(0xFFFFFFFF, 1), F::Png, true, 0xFFFFFFFF, 1},
        {"PNG cut before its size", pngHead(1, 1).substr(0, 14), F::Png, false, 0, 0},
        {"JPEG", jpegHead(30000, 30000), F::Jpeg, true, 30000, 30000},
        {"JPEG after an APP0 segment and fill bytes", jpegHead(17, 9, jfifSegment() + "\xFF"), F::Jpeg, true, 17, 9},
        {"JPEG whose frame gives its height later", jpegHead(8, 0), F::Jpeg, false, 0, 0},
        {"JPEG with data before any frame", std::string("\xFF\xD8\xFF\xDA\0\x02", 6), F::Jpeg, false, 0, 0},
        {"JPEG segment running past the bytes", std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6), F::Jpeg, false, 0, 0},
        {"BMP", bmpHead(30000, 30000), F::Bmp, true, 30000, 30000},
        {"BMP stored top row first", bmpHead(5, -7), F::Bmp, true, 5, 7},
        {"BMP of the oldest kind", "BM" + std::string(12, '\0') + littleEndian32(12) + littleEndian16(300) + littleEndian16(200),
         F::Bmp, true, 300, 200},
        {"GIF", gifHead(4, 4, 4, 4), F::Gif, true, 4, 4},
        {"GIF whose frame is larger than its screen", gifHead(1, 1, 30000, 30000), F::Gif, true, 30000, 30000},
        {"GIF screen only", "GIF87a" + littleEndian16(30000) + littleEndian16(30000) + std::string("\0\0\0", 3), F::Gif,
         false, 0, 0},
        {"TGA", tgaHead(30000, 30000), F::Tga, true, 30000, 30000},
        {"QOI", qoiHead(30000, 30000), F::Qoi, true, 30000, 30000},
        {"PGM with a comment", "P5\n# made by hand\n30000 30000\n255\n", F::Pnm, true, 30000, 30000},
        {"PBM", "P1 12 7\n", F::Pnm, true, 12, 7},
        {"PNM with a number past any size", "P3 99999999999999999999 1\n", F::Pnm, true, int64_t{1} << 40, int64_t{1} << 40},
        {"TIFF, little-endian", std::string("II*\0\x08\0\0\0", 8), F::Tiff, false, 0, 0},
        {"TIFF, big-endian", std::string("MM\0*\0\0\0\x08", 8), F::Tiff, false, 0, 0},
        {"WebP, lossless", webpLossless(16384, 2), F::Webp, true, 16384, 2},
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"23171\" height=\"23171\"/>", F::Markup, false, 0, 0},
        {"XML with a byte-order mark", "\xEF\xBB\xBF  <?xml version=\"1.0\"?><svg/>", F::Markup, false, 0, 0},
        {"PCX", std::string("\x0A\x05\x01\x08\0\0\0\0\x2F\x75\x2F\x75", 12) + std::string(116, '\0'), F::Other, false, 0, 0},
        {"text", "hello", F::Other, false, 0, 0},
        {"nothing", "", F::Other, false, 0, 0},
    };
}

// Red, green, blue and yellow texels. The length is 11 bytes of header plus 4 × 3 of colour;
// without it the string would end at the first zero byte.
const std::string kTwoByTwoPpm("P6\n2 2\n255\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 23);

// Any image as `width` × `height` texels of one colour, whatever the file holds.
ImageDecoder flatDecoder(int32_t width, int32_t height) {
    // Captures by value, since the returned function outlives this call's parameters.
    return [=](const std::string&, TextureImage& image, std::string&) {
        image = TextureImage{width, height, std::vector<Rgb>(size_t(width) * size_t(height), Rgb{9, 99, 199})};
        return true;
    };
}

// A file each of whose names crash, hang or take memory in the decoder.
bool hostileDecode(const std::string& path, TextureImage& image, std::string& reason) {
    // The match is on the whole path, so the directory the files are in must not contain any of
    // these words either.
    if (path.find("crash") != std::string::npos) raise(SIGSEGV);
    // Sleeps instead of spinning, and the loop goes back to sleep if a handled signal wakes it. It
    // uses next to no processor time, so only a limit on elapsed time, or a kill, ends it.
    if (path.find("hang") != std::string::npos)
        for (;;) pause();
    if (path.find("greedy") != std::string::npos) {
        // Filling with ones writes to the memory instead of merely reserving it.
        std::vector<char> all(size_t{64} << 30, 1); // past any limit a decoder is given
        reason = std::to_string(all.size());
        return false;
    }
    // Unlike the cases above, this decoder survives and reports its own failure, which the import
    // tells apart by the kind of note.
    if (path.find("talks") != std::string::npos) {
        std::fprintf(stderr, "libpng error: IHDR: CRC error\n");
        reason = "Error reading the PNG file.";
        return false;
    }
    return flatDecoder(3, 2)(path, image, reason);
}

// Reduces each note to its kind and bare file name, as the directory differs from run to run.
// Order and duplicates are kept, so a comparison checks those too.
std::vector<std::pair<ImportNoteKind, std::string>> notesOf(const ImportResult& result) {
    std::vector<std::pair<ImportNoteKind, std::string>> notes;
    for (const ImportNote& note : result.notes)
        notes.emplace_back(note.kind, std::filesystem::path(note.subject).filename().string());
    return notes;
}

// Positions and texture coordinates only; the faces are added with face(). It has to come before
// them in the OBJ text, since they refer to entries 1 to 3.
const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
// Each call adds one triangle over the same three corners, so the number of calls is the number of
// faces and of materials used.
std::string face(const std::string& material) { return "usemtl " + material + "\nf 1/1 2/2 3/3\n"; }

} // namespace

TEST(ImageHeaders, FormatAndSizeFromTheFirstBytesAlone) {
    for (const HeaderCase& c : headerCases()) {
        const ImageHeader header = readImageHeader(c.bytes);
        EXPECT_EQ(header.format, c.format) << c.name;
        EXPECT_EQ(header.sizeKnown, c.sizeKnown) << c.name;
        // Sizes are compared only when both sides know one, so a wrong sizeKnown is reported once
        // and not three times.
        if (c.sizeKnown && header.sizeKnown) {
            EXPECT_EQ(header.width, c.width) << c.name;
            EXPECT_EQ(header.height, c.height) << c.name;
        }
        // Every prefix is read without looking past its end (the sanitizer build checks).
        for (size_t k = 0; k < c.bytes.size(); ++k) {
            // Copied into a string of its own: behind a view into c.bytes the remaining bytes
            // would still be readable, and reading too far would go unnoticed.
            const std::string prefix = c.bytes.substr(0, k);
            (void)readImageHeader(std::string_view(prefix.data(), prefix.size()));
        }
    }
}

TEST(ImageHeaders, AFileIsRefusedBeforeDecodingWhenItsHeaderSaysNoOrItIsNoTexture) {
    TempFiles files;
    struct Case {
        const char* name;
        std::string bytes;
        bool decoded;          // reaches the decoder
        const char* reasonHas; // when refused
    };
    // The limit is on the product of the sides: 8193 × 8192 is 2^26 + 8192 texels and refused,
    // 8192 × 8192 is exactly 2^26 and accepted. 30000 × 30000 is 900 million, and a side of 0 is
    // refused for a reason of its own.
    const Case cases[] = {
        {"a.png", pngHead(30000, 30000), false, "more than 2^26 texels"},
        {"b.png", pngHead(60000, 60000), false, "more than 2^26 texels"},
        {"c.jpg", jpegHead(30000, 30000), false, "more than 2^26 texels"},
        {"d.bmp", bmpHead(30000, 30000), false, "more than 2^26 texels"},
        {"e.gif", gifHead(1, 1, 30000, 30000), false, "more than 2^26 texels"},
        {"f.tga", tgaHead(30000, 30000), false, "more than 2^26 texels"},
        {"g.qoi", qoiHead(30000, 30000), false, "more than 2^26 texels"},
        {"h.pgm", "P5 30000 30000 255\n", false, "more than 2^26 texels"},
        {"i.png", pngHead(8193, 8192), false, "more than 2^26 texels"},
        {"j.png", pngHead(0, 5), false, "no texels"},
        {"k.svg", "<svg width=\"23171\" height=\"23171\"/>", false, "vector"},
        {"l.pcx", std::string("\x0A\x05\x01\x08", 4) + std::string(124, '\0'), false, "not a texture format"},
        {"m.png", pngHead(8192, 8192), true, ""}, // exactly 2^26
        {"n.tif", std::string("II*\0\x08\0\0\0", 8), true, ""},
        {"o.png", std::string("\x89PNG\r\n\x1A\n", 8), true, ""}, // size unknown: the decoder decides
    };
    for (const Case& c : cases) {
        const std::string path = files.write(c.name, c.bytes);
        bool reached = false;
        // Records that it was called, then succeeds with one texel, so that read.ok depends on the
        // header check alone. The flag can be seen here only because readTexture calls the decoder
        // in this process; a forked child would set its own copy.
        const ImageDecoder decode = [&](const std::string& p, TextureImage& image, std::string& reason) {
            reached = true;
            return flatDecoder(1, 1)(p, image, reason);
        };
        TextureImage image;
        const TextureRead read = readTexture(path, decode, image, {});
        EXPECT_EQ(reached, c.decoded) << c.name;
        EXPECT_EQ(read.ok, c.decoded) << c.name;
        if (!c.decoded) {
            EXPECT_NE(read.reason.find(c.reasonHas), std::string::npos) << c.name << ": " << read.reason;
        }
    }
}

TEST(IsolatedTextures, ACrashingHangingOrGreedyDecoderEndsOnlyItsTexture) {
    TempFiles files;
    std::string mtl, obj = "mtllib m.mtl\n" + std::string(kTriangle);
    // Good textures stand between the bad ones, so the import must recover and go on after each
    // kind of failure.
    const char* names[] = {"ok1", "crash", "ok2", "hang", "ok3", "greedy", "talks", "ok4"};
    for (const char* name : names) {
        // Every file has an acceptable 3 × 2 header; otherwise it would be refused before
        // hostileDecode saw its name.
        files.write(std::string(name) + ".png", pngHead(3, 2));
        mtl += "newmtl " + std::string(name) + "\nmap_Kd " + name + ".png\n";
        obj += face(name);
    }
    files.write("m.mtl", mtl);
    ModelLooks looks;
    OpenRequest request{files.write("m.obj", obj), {}, false, hostileDecode, &looks};
    // Bounds how long hang.png can hold up the test.
    request.textureLimits.decodeTime = 1500ms;
    request.textureLimits.memoryBytes = 64u << 20;
    const ImportResult result = openModel(request, {});
    ASSERT_EQ(result.load.status, LoadStatus::Complete);
    using K = ImportNoteKind;
    // Notes come in the order the materials are used. A decoder that is ended from outside gives
    // TextureUndecodable; one that returns false itself gives TextureUnreadable. So greedy.png
    // must be stopped before it reaches its own return.
    const std::vector<std::pair<ImportNoteKind, std::string>> expected = {
        {K::TextureUndecodable, "crash.png"},
        {K::TextureUndecodable, "hang.png"},
        {K::TextureUndecodable, "greedy.png"},
        {K::TextureUnreadable, "talks.png"},
    };
    EXPECT_EQ(notesOf(result), expected);
    EXPECT_EQ(result.texturedMaterials, 4u);
    for (size_t k = 0; k < std::size(names); ++k)
        EXPECT_EQ(looks.texture[k] >= 0, std::string(names[k]).substr(0, 2) == "ok") << names[k];
    // Looking up a file without a note yields an empty reason, so the checks below fail with a
    // message instead of stopping the test.
    std::map<std::string, std::string> reasons;
    for (const ImportNote& note : result.notes)
        reasons[std::filesystem::path(note.subject).filename().string()] = note.reason;
#if defined(__SANITIZE_ADDRESS__)
    const char* crashSays = "SEGV"; // the sanitizer catches the signal in the child, reports it and exits
#else
    const char* crashSays = "Segmentation fault";
#endif
    EXPECT_NE(reasons["crash.png"].find(crashSays), std::string::npos) << reasons["crash.png"];
    EXPECT_NE(reasons["hang.png"].find("time"), std::string::npos) << reasons["hang.png"];
    EXPECT_NE(reasons["talks.png"].find("libpng error: IHDR: CRC error"), std::string::npos)
        << "the decoder's own lines become the reason: " << reasons["talks.png"];
}

TEST(IsolatedTextures, AQuitDuringDecodingEndsTheChildAndTheLoad) {
    TempFiles files;
    files.write("hang.png", pngHead(3, 2));
    files.write("m.mtl", "newmtl a\nmap_Kd hang.png\n");
    OpenRequest request{files.write("m.obj", "mtllib m.mtl\n" + std::string(kTriangle) + face("a")), {}, false,
                        hostileDecode};
    // Far longer than the test allows, so the decoding limit can't be what ends the hang; only the
    // quit can.
    request.textureLimits.decodeTime = 60s;
    const auto start = Clock::now();
    // Returning true asks for the quit. The decoder is asleep by then, so the check has to be
    // polled while the import waits for it.
    const ImportResult result = openModel(request, [&](uint64_t) { return Clock::now() - start > 300ms; });
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.load.status, LoadStatus::Cancelled);
    EXPECT_TRUE(scene.faces.empty());
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(took, 300ms + 500ms) << "a quit request is heard within half a second";
#endif
}

TEST(TextureSharing, OneFileUnderManyNamesIsReadOnce) {
    TempFiles files;
    files.write("t.ppm", kTwoByTwoPpm);
    // The folder must exist for sub/../t.ppm to be opened at all.
    std::filesystem::create_directory(files.path("sub"));
    std::filesystem::create_symlink(files.path("t.ppm"), files.path("link.ppm"));
    // A hard link has no target to resolve to, so comparing resolved paths would count it as a
    // second file.
    std::filesystem::create_hard_link(files.path("t.ppm"), files.path("hard.ppm"));
    const std::vector<std::string> spellings = {"t.ppm", "./t.ppm", "././t.ppm", "sub/../t.ppm", "link.ppm", "hard.ppm",
                                                files.path("t.ppm")};
    std::string mtl, obj = "mtllib m.mtl\n" + std::string(kTriangle);
    for (size_t k = 0; k < spellings.size(); ++k) {
        mtl += "newmtl m" + std::to_string(k) + "\nmap_Kd " + spellings[k] + "\n";
        obj += face("m" + std::to_string(k));
    }
    files.write("m.mtl", mtl);
    ModelLooks looks;
    const ImportResult result = openModel(OpenRequest{files.write("m.obj", obj), {}, false, {}, &looks}, {});
    EXPECT_TRUE(result.notes.empty());
    EXPECT_EQ(result.texturedMaterials, spellings.size());
    // One stored texture is shared by all seven materials, each of which holds index 0.
    EXPECT_EQ(looks.textures.size(), 1u);
    for (size_t k = 0; k < spellings.size(); ++k) EXPECT_EQ(looks.texture[k], 0) << spellings[k];
}

TEST(MaterialFiles, AFileNamedAgainAndAgainIsReadOnceAndKeepsOnlyWhatTheFacesUse) {
    TempFiles files;
    std::string mtl;
    for (int k = 0; k < 10000; ++k) mtl += "newmtl unused" + std::to_string(k) + "\nKd 0.5 0.5 0.5\n";
    // Comes last, so the reader has to get past all the unused materials to find it.
    mtl += "newmtl red\nKd 1 0 0\n";
    const std::string library = files.write("m.mtl", mtl);
    std::filesystem::create_symlink(library, files.path("alias.mtl"));
    std::string obj;
    // Odd lines name one file and even lines two, 1,500 names in all, which lead to the same file
    // directly or through the link.
    for (int k = 0; k < 1000; ++k) obj += k % 2 ? "mtllib m.mtl\n" : "mtllib ./alias.mtl m.mtl\n";
    obj += std::string(kTriangle) + face("red");
    uint64_t expected = 0;
    int told = 0;
    OpenRequest request{files.write("m.obj", obj), {}, false, {}};
    request.expectBytes = [&](uint64_t bytes) {
        expected += bytes;
        ++told;
    };
    uint64_t lastSeen = 0;
    ModelLooks looks;
    request.looks = &looks;
    // Keeps the highest byte count reported and never asks for a quit.
    const ImportResult result = openModel(request, [&](uint64_t bytes) {
        lastSeen = std::max(lastSeen, bytes);
        return false;
    });
    EXPECT_TRUE(result.notes.empty());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(expected, mtl.size()) << "the material file counted once";
    EXPECT_GE(lastSeen, obj.size()) << "the check sees the OBJ's bytes and then the material file's on top";
    // Reading the material file a second time would push the count past this sum.
    EXPECT_LE(lastSeen, obj.size() + mtl.size());
    ASSERT_EQ(looks.materials.size(), 2u); // "red" and the faces before any
    // Materials are numbered by their use in faces, not by their place in the library: "red" is
    // the 10,001st there and index 0 here.
    ASSERT_TRUE(looks.materials[0].diffuse);
    EXPECT_EQ((*looks.materials[0].diffuse)[0], 1.0f);
}

TEST(TextureBudget, TexturesPastTheBudgetAreHalvedAsTheyArrive) {
    TempFiles files;
    std::string mtl, obj = "mtllib m.mtl\n" + std::string(kTriangle);
    for (int k = 0; k < 4; ++k) {
        files.write("t" + std::to_string(k) + ".png", pngHead(64, 64));
        mtl += "newmtl m" + std::to_string(k) + "\nmap_Kd t" + std::to_string(k) + ".png\n";
        obj += face("m" + std::to_string(k));
    }
    files.write("m.mtl", mtl);
    ModelLooks looks;
    OpenRequest request{files.write("m.obj", obj), {}, false, flatDecoder(64, 64), &looks};
    // Room for two whole textures and a quarter of one: the third comes in at
    // half its size, and the fourth as small as fits what is left.
    request.textureLimits.memoryBytes = 64 * 64 * 3 * 2 + 32 * 32 * 3 + 16 * 16 * 3 / 2;
    const ImportResult result = openModel(request, {});
    ASSERT_EQ(looks.textures.size(), 4u);
    const std::vector<int32_t> sides = {looks.textures[0].width, looks.textures[1].width, looks.textures[2].width,
                                        looks.textures[3].width};
    // A whole texture takes 64 × 64 × 3 = 12288 bytes and the budget is 28032. Two leave 3456; the
    // third fits at 32 × 32 (3072) and leaves 384; the fourth would need 768 at 16 × 16, so it
    // drops to 8 × 8 (192).
    EXPECT_EQ(sides, (std::vector<int32_t>{64, 64, 32, 8}));
    EXPECT_EQ(looks.textures[3].pixels, std::vector<Rgb>(64, Rgb{9, 99, 199})) << "halving keeps a flat colour";
    uint64_t held = 0;
    for (const TextureImage& t : looks.textures) held += uint64_t(t.width) * uint64_t(t.height) * 3;
    EXPECT_LE(held, request.textureLimits.memoryBytes);
    using K = ImportNoteKind;
    EXPECT_EQ(notesOf(result), (std::vector<std::pair<ImportNoteKind, std::string>>{{K::TextureOverBudget, "t2.png"},
                                                                                    {K::TextureOverBudget, "t3.png"}}));
}

TEST(Atlas, AHundredThousandTexturesAreLaidOutOnceWithinTheLimits) {
    // Sizes varied so that shelves differ; together far past the atlas.
    std::vector<TextureImage> textures;
    for (int k = 0; k < 100000; ++k) {
        // 29 and 23 share no factor, so a pair of sizes recurs only after 667 textures.
        const int32_t w = 12 + k % 29, h = 12 + k % 23;
        // The red value is k modulo 256, which gives neighbouring textures different colours and
        // lets a misplaced one be noticed.
        textures.push_back(TextureImage{w, h, std::vector<Rgb>(size_t(w) * size_t(h), Rgb{uint8_t(k), 1, 2})});
    }
    // The sizes are noted first because buildAtlas takes the textures over by move.
    std::vector<std::pair<int32_t, int32_t>> given;
    for (const TextureImage& t : textures) given.emplace_back(t.width, t.height);
    const Atlas atlas = buildAtlas(std::move(textures), {Rgb{1, 2, 3}});
    ASSERT_FALSE(atlas.cancelled);
    EXPECT_LE(atlas.image.width, kMaxAtlasSide);
    EXPECT_LE(atlas.image.height, kMaxAtlasSide);
    // Widened before multiplying, so that the product can't overflow 32 bits.
    EXPECT_LE(int64_t{atlas.image.width} * atlas.image.height, kMaxTextureTexels);
    ASSERT_EQ(atlas.places.size(), given.size());
    EXPECT_FALSE(atlas.reduced.empty());
    // Every place inside the atlas with its border, the largest halved no
    // less than the smallest, and each texture's first texel its own.
    for (size_t i = 0; i < atlas.places.size(); ++i) {
        // The place is the texture without its border, hence the border is added or left free on
        // every side.
        const TexelRect& p = atlas.places[i];
        ASSERT_GE(p.x, kAtlasBorder);
        ASSERT_GE(p.y, kAtlasBorder);
        ASSERT_LE(p.x + p.width + kAtlasBorder, atlas.image.width);
        // The lower bound is stripTop and not the image's height: no texture may reach into the
        // rows from there on.
        ASSERT_LE(p.y + p.height + kAtlasBorder, atlas.stripTop);
        ASSERT_LE(p.width, given[i].first);
        // Halving a texture of one colour leaves the colour unchanged, so this holds for reduced
        // textures as well.
        ASSERT_EQ(atlas.image.pixels[size_t(p.y) * size_t(atlas.image.width) + size_t(p.x)], (Rgb{uint8_t(i), 1, 2})) << i;
    }
}

TEST(Atlas, AQuitWhileItIsBuiltStopsIt) {
    std::vector<TextureImage> textures(20000, TextureImage{40, 40, std::vector<Rgb>(1600, Rgb{1, 1, 1})});
    int asked = 0;
    // The first three calls answer no and the fourth yes. A count of exactly 4 then shows both
    // that the check is polled during the build and that it isn't asked again after a yes.
    const Atlas atlas = buildAtlas(std::move(textures), {}, [&](uint64_t) { return ++asked > 3; });
    EXPECT_TRUE(atlas.cancelled);
    EXPECT_EQ(asked, 4);
}
