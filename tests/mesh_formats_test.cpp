// The STL and PLY readers: which reader a file's content picks, the mesh
// each variant of each format gives, and a table of damaged files, each of
// which must end in a decided outcome without reading past what it holds.

#include "formats/formats.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Triples = std::vector<std::array<float, 3>>;
using IndexTriples = std::vector<std::array<int32_t, 3>>;

// Bytes of binary files, in either byte order.
struct Bytes {
    // The file built so far. Its size is also the offset of the next byte, which the cut tests
    // below record after each record to know where to cut.
    std::string out;
    // Byte order of the numbers that follow. put reads it on each call, so it has to be set before
    // the first number is written; text is unaffected by it.
    bool big = false;
    // Appends a value's own bytes, as many as the argument's type has. The literal's type
    // therefore decides the field width: put(0.5) writes eight bytes for a double property,
    // put(0.5f) four for a float one. A wrong literal type shifts every field after it.
    template <typename T>
    Bytes& put(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        // The bytes are swapped end for end when the wanted order differs from the host's. On a
        // little-endian host with big set, uint32_t 4 goes from 04 00 00 00 to 00 00 00 04.
        // One-byte types have sizeof(T) / 2 equal to 0 and pass through unchanged.
        if (big != (std::endian::native == std::endian::big))
            for (size_t k = 0; k < sizeof(T) / 2; ++k) std::swap(raw[k], raw[sizeof(T) - 1 - k]);
        out.append(raw, sizeof(T));
        return *this;
    }
    // Appends the characters as they are, with no length and no terminating zero, which is what a
    // PLY header in front of binary data needs.
    Bytes& text(std::string_view t) {
        out += t;
        return *this;
    }
};

// A binary STL of the triangles given, its header's count `count` (their
// number when negative).
std::string binaryStl(const std::vector<std::array<float, 9>>& triangles, int64_t count = -1,
                      std::string_view header = "solid but binary") {
    // Bytes starts out little-endian, the order binary STL uses.
    Bytes b;
    b.out = std::string(header);
    // The STL header is exactly 80 bytes, so a short one is padded with spaces and a long one
    // would be cut. The count has to land at offset 80 and the first triangle at 84.
    b.out.resize(80, ' ');
    // A caller may state a count that disagrees with the triangles that follow; the damaged-file
    // rows use this to count both more and fewer than are there.
    b.put(uint32_t(count < 0 ? triangles.size() : uint64_t(count)));
    for (const auto& t : triangles) {
        for (int k = 0; k < 3; ++k) b.put(0.0f); // facet normal, ignored
        for (float f : t) b.put(f);
        // The attribute field closes the record: 12 bytes of normal, 36 of corners and 2 here make
        // 50. A file of n triangles is 84 + 50n bytes, so kTwoTriangles gives 184.
        b.put(uint16_t(0));
    }
    return b.out;
}

// Two triangles sharing an edge; the second names the shared corner (1, 0, 0) with −0.
const std::vector<std::array<float, 9>> kTwoTriangles = {{0, 0, 0, 1, 0, 0, 0, 1, 0},
                                                          {1, -0.0f, 0, 1, 1, 0, 0, 1, 0}};

// What one load left behind: the reader's report, a copy of the global scene, and the normals,
// colours and polygon numbers it wrote through the surface pointer.
struct Read {
    MeshRead result;
    Scene mesh;
    ObjSurface surface;
};

// The readers fill the global scene, so it is reset before the load and copied after it. The copy
// lets a test hold several results at once, since the next read resets the scene again. The empty
// second option leaves out the callback that can cancel a load.
Read readStl(std::string_view bytes) {
    Read r;
    resetScene();
    r.result = loadStlFromMemory(bytes, MeshReadOptions{&r.surface, {}});
    r.mesh = scene;
    return r;
}

// Keeps the same order as readStl: reset, load, copy. Loading without the reset could let one
// case's vertices show up in the next.
Read readPly(std::string_view bytes) {
    Read r;
    resetScene();
    r.result = loadPlyFromMemory(bytes, MeshReadOptions{&r.surface, {}});
    r.mesh = scene;
    return r;
}

// Gives plain arrays that EXPECT_EQ can compare. They compare as floats, so −0 equals 0 and a NaN
// equals nothing, itself included; tests with NaNs in their data compare bits instead.
Triples positionsOf(const Scene& s) {
    Triples out;
    for (const Vertex& v : s.vertices) out.push_back({v.x, v.y, v.z});
    return out;
}

// Takes the indices as stored, without looking them up, so faces whose indices lie outside the
// vertices can be compared too.
IndexTriples cornersOf(const Scene& s) {
    IndexTriples out;
    for (const Face& f : s.faces) out.push_back({f.vertexIndex[0], f.vertexIndex[1], f.vertexIndex[2]});
    return out;
}

// A corner without a texture coordinate shows up as kNoTexCoord.
IndexTriples coordsOf(const Scene& s) {
    IndexTriples out;
    for (const Face& f : s.faces) out.push_back({f.texIndex[0], f.texIndex[1], f.texIndex[2]});
    return out;
}

} // namespace

TEST(ModelFormat, ContentDecidesAndTheExtensionOnlyWhenItSaysNothing) {
    // These are 184 bytes, which is 84 + 2 * 50. The rows that state 185 bytes no longer fit the
    // count in the header, so the name decides: .bin falls back to Obj and .STL gives Stl.
    const std::string binary = binaryStl(kTwoTriangles);
    const std::string asciiStl = "solid cube\n  facet normal 0 0 1\n    outer loop\n";
    const struct {
        const char* name;
        // The start of the file's content. Rows with zero bytes inside pass an explicit length to
        // std::string, because a plain literal would end at the first zero.
        std::string first;
        // The whole file's size, stated apart from the bytes above, so a few bytes can stand for a
        // long file; nullopt is a pipe, whose size is not known. In the 3DS rows the bytes 00 02
        // 00 00 after MM are the little-endian length 512: size 512 matches and gives ThreeDs, 511
        // does not.
        std::optional<uint64_t> size;
        const char* path;
        ModelFormat expected;
    } cases[] = {
        {"ply header under any name", "ply\nformat ascii 1.0\n", 100, "model.obj", ModelFormat::Ply},
        {"ply header with CR LF", "ply\r\nformat ascii 1.0\r\n", 100, "m", ModelFormat::Ply},
        {"binary STL starting with solid", binary, binary.size(), "model.obj", ModelFormat::Stl},
        {"binary STL one byte long", binary, binary.size() + 1, "model.bin", ModelFormat::Obj},
        {"binary STL one byte long, .stl", binary, binary.size() + 1, "model.STL", ModelFormat::Stl},
        {"ASCII STL under another name", asciiStl, 4000, "model.txt", ModelFormat::Stl},
        {"OBJ text named .ply", "v 0 0 0\nv 1 0 0\n", 16, "odd.ply", ModelFormat::Ply},
        {"OBJ text", "# solid\nv 0 0 0\n", 16, "cube.obj", ModelFormat::Obj},
        {"a word starting with ply", "plywood 1\n", 10, "wood.obj", ModelFormat::Obj},
        {"a pipe named .stl", "", std::nullopt, "/dev/fd/3.stl", ModelFormat::Stl},
        {"a pipe", "", std::nullopt, "/dev/stdin", ModelFormat::Obj},
        {"an empty file", "", 0, "empty.obj", ModelFormat::Obj},
        {"binary FBX under another name", std::string("Kaydara FBX Binary  \0\x1a\0", 23), 5000, "m.obj", ModelFormat::Fbx},
        {"ASCII FBX", "; FBX 7.4.0 project file\n\nFBXHeaderExtension:  {\n", 5000, "m.txt", ModelFormat::Fbx},
        {"OBJ naming a material after FBX's first key", "mtllib m.mtl\nusemtl grFBXHeaderExtension:een\nf 1 2 3\n", 60,
         "m.obj", ModelFormat::Obj},
        {"COLLADA after an XML declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<COLLADA version=\"1.4.1\">", 900,
         "m.xml", ModelFormat::Collada},
        {"XML that is not COLLADA, .dae", "<?xml version=\"1.0\"?>\n<scene/>", 30, "m.dae", ModelFormat::Collada},
        {"3DS main chunk as long as the file", std::string("MM\x00\x02\x00\x00\x02\x00", 8), 512, "m", ModelFormat::ThreeDs},
        {"3DS main chunk of another length", std::string("MM\x00\x02\x00\x00\x02\x00", 8), 511, "m", ModelFormat::Obj},
        {"3DS main chunk of another length, .3ds", std::string("MM\x00\x02\x00\x00", 6), 511, "m.3DS", ModelFormat::ThreeDs},
        {"OFF", "OFF\n8 6 0\n", 200, "box.obj", ModelFormat::Off},
        {"OFF with its counts on the line", "  OFF 8 6 0\n", 200, "box", ModelFormat::Off},
        {"OFF with every prefix", "STCN4OFF\n", 200, "box.txt", ModelFormat::Off},
        {"n-dimensional OFF", "nOFF\n4\n", 200, "box", ModelFormat::Off},
        {"a word starting with OFF", "OFFSET 3\n", 10, "m.obj", ModelFormat::Obj},
        {"glTF content named .fbx", "{\"asset\": {\"version\": \"2.0\"}}", 40, "m.fbx", ModelFormat::Gltf},
        {"no telling content, .fbx", "garbage", 7, "m.FBX", ModelFormat::Fbx},
        {"no telling content, .off", "garbage", 7, "m.off", ModelFormat::Off},
        {"the long tail by extension", "garbage", 7, "dir.v2/ship.LWO", ModelFormat::LibraryOther},
        {"a two-part extension", "garbage", 7, "ship.mesh.xml", ModelFormat::LibraryOther},
        {"a name that is only the extension", "v 0 0 0\n", 8, "dir/.x", ModelFormat::Obj},
        {"an extension no reader has", "v 0 0 0\n", 8, "m.xyz", ModelFormat::Obj},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's name in the message tells
    // which one it was.
    for (const auto& c : cases) EXPECT_EQ(modelFormatOf(c.first, c.size, c.path), c.expected) << c.name;
}

TEST(ModelFormat, MessagesNameTheLongTailByItsExtension) {
    // The format has a name of its own, so the .xml in the path plays no part.
    EXPECT_EQ(modelFormatName(ModelFormat::Collada, "m.xml"), "COLLADA");
    EXPECT_EQ(modelFormatName(ModelFormat::ThreeDs), "3DS");
    // The dot in the folder name dir.v2 must not be taken for the start of the extension, and the
    // result is upper case whatever the path's case.
    EXPECT_EQ(modelFormatName(ModelFormat::LibraryOther, "dir.v2/ship.Lwo"), "LWO");
    // Here the extension is both parts; taking the text after the last dot would give XML.
    EXPECT_EQ(modelFormatName(ModelFormat::LibraryOther, "ship.mesh.xml"), "MESH.XML");
    for (const char* name : {"a.OBJ", "a.glb", "a.dae", "a.x", "a.mesh.xml", "a.Ms3d"}) EXPECT_TRUE(hasModelExtension(name)) << name;
    // The name .x has nothing before its extension, and in dir.fbx/a the dot belongs to the
    // folder, so neither counts as having one.
    for (const char* name : {"a.png", "a", "a.xyz", ".x", "dir.fbx/a"}) EXPECT_FALSE(hasModelExtension(name)) << name;
}

TEST(StlReader, BinaryAndAsciiGiveTheSameMeshWithSharedCornersMerged) {
    // The second facet says the same things in other ways: lines ending in CR LF, a signed zero, a
    // leading plus and an exponent. The mesh must not depend on any of them.
    const std::string ascii =
        "solid two\n"
        "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\n"
        "facet normal 0 0 1\r\n outer loop\r\n  vertex 1 -0 0\r\n  vertex +1 1e0 0\r\n  vertex 0 1 0\r\n endloop\r\n"
        "endfacet\nendsolid two\n";
    // Six corners give four positions. The second triangle reuses (1, 0, 0) as 1 and (0, 1, 0) as
    // 2, and its one new corner (1, 1, 0) becomes 3, hence {1, 3, 2}.
    const Triples positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const IndexTriples corners = {{0, 1, 2}, {1, 3, 2}};
    for (const std::string& bytes : {binaryStl(kTwoTriangles), ascii}) {
        const Read r = readStl(bytes);
        EXPECT_EQ(r.result.load.status, LoadStatus::Complete);
        EXPECT_EQ(r.result.unreadable, "");
        EXPECT_EQ(r.result.shortfall, "");
        // This holds whichever sign the reader keeps for the zero of the shared corner. What
        // proves the merge is the number of positions and the indices below.
        EXPECT_EQ(positionsOf(r.mesh), positions);
        EXPECT_EQ(cornersOf(r.mesh), corners);
        EXPECT_EQ(coordsOf(r.mesh), (IndexTriples{{kNoTexCoord, kNoTexCoord, kNoTexCoord},
                                                  {kNoTexCoord, kNoTexCoord, kNoTexCoord}}));
        EXPECT_TRUE(r.surface.normals.empty() && r.surface.faceNormals.empty()); // lit from the positions
    }
}

TEST(StlReader, ManyCornersMergeIntoPositionsNumberedAsFirstSeen) {
    // Corners drawn from a small pool, −0 beside 0 and NaNs among them, so
    // that most repeat: enough for the table to grow many times when it
    // is not told the size (ASCII), and for a closed mesh's room to be
    // passed when it is (binary, more positions than half the triangles).
    uint32_t random = 99;
    // A small linear congruential generator. Unsigned arithmetic wraps modulo 2^32, and the fixed
    // seed gives the same triangles on every run. The low eight bits are shifted out because in
    // such a generator they repeat after short cycles.
    auto next = [&](uint32_t below) {
        random = random * 1664525u + 1013904223u;
        return (random >> 8) % below;
    };
    // The two NaNs differ in their sign bit, so the key below counts them as two values, while it
    // counts the two zeros as one.
    std::vector<float> pool = {0.0f, -0.0f, std::nanf(""), -std::nanf("")};
    // Values from −125 to 125 in steps of 1/8, which a float holds exactly. A value drawn twice
    // does no harm, as positions are told apart by their bits and not by their place in the pool.
    for (int k = 0; k < 60; ++k) pool.push_back(float(int(next(2001)) - 1000) / 8.0f);
    std::vector<std::array<float, 9>> triangles(30000);
    for (auto& t : triangles)
        for (float& f : t) f = pool[next(uint32_t(pool.size()))];
    // The reference: first seen, first numbered, coordinates equal by bits with −0 as 0.
    auto key = [](float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); };
    // The map is keyed by bits and not by floats: NaN has no place in the ordering of floats, and
    // a map with NaN keys would break the ordering std::map relies on.
    std::map<std::array<uint32_t, 3>, int32_t> seen;
    std::vector<std::array<uint32_t, 3>> expectedPositions;
    IndexTriples expectedCorners;
    for (const auto& t : triangles) {
        std::array<int32_t, 3> face{};
        for (int c = 0; c < 3; ++c) {
            const std::array<uint32_t, 3> k = {key(t[3 * c]), key(t[3 * c + 1]), key(t[3 * c + 2])};
            // The number offered is the count of positions so far, that is, the next free index.
            // If the key is already there, emplace changes nothing and at->second is the number it
            // got when first seen.
            const auto [at, added] = seen.emplace(k, int32_t(expectedPositions.size()));
            // Adding the position exactly when the map took the key keeps the map's numbers equal
            // to the indices in this vector.
            if (added) expectedPositions.push_back(k);
            face[size_t(c)] = at->second;
        }
        expectedCorners.push_back(face);
    }
    // Checks the test's own premise: with 30000 triangles there must be more than 15000 positions,
    // or the case of passing the room for a closed mesh would not be reached.
    ASSERT_GT(expectedPositions.size(), triangles.size() / 2);
    std::string ascii = "solid pool\n";
    char number[64];
    for (const auto& t : triangles) {
        ascii += "facet normal 0 0 1\nouter loop\n";
        for (int c = 0; c < 3; ++c) {
            ascii += "vertex";
            for (int k = 0; k < 3; ++k) {
                // Nine significant digits are enough for any finite float to come back from text
                // with the same bits, so the ASCII file can be held to the same reference as the
                // binary one.
                std::snprintf(number, sizeof number, " %.9g", double(t[3 * c + k]));
                ascii += number;
            }
            ascii += "\n";
        }
        ascii += "endloop\nendfacet\n";
    }
    const std::string binary = binaryStl(triangles);
    // The 16-byte window is shorter than one 50-byte triangle record, so records have to be read
    // across window ends. All three runs must give the one reference mesh.
    for (const auto& [name, bytes, block] : {std::tuple{"binary", binary, kObjReadBlockBytes},
                                             std::tuple{"binary, small window", binary, size_t{16}},
                                             std::tuple{"ASCII", ascii, kObjReadBlockBytes}}) {
        // The steps of readStl are written out here because the window size has to be passed as
        // the third option.
        Read r;
        resetScene();
        r.result = loadStlFromMemory(bytes, MeshReadOptions{&r.surface, {}, block});
        r.mesh = scene;
        ASSERT_EQ(r.result.shortfall, "") << name;
        EXPECT_EQ(cornersOf(r.mesh), expectedCorners) << name;
        // Stops on a difference in size, since the loop below indexes both lists with the same k.
        ASSERT_EQ(r.mesh.vertices.size(), expectedPositions.size());
        for (size_t k = 0; k < expectedPositions.size(); ++k) {
            const Vertex& v = r.mesh.vertices[k];
            // Both sides go through the same key, so a NaN matches a NaN of the same bits and −0
            // matches 0, which a float comparison would refuse in the first case.
            ASSERT_EQ((std::array<uint32_t, 3>{key(v.x), key(v.y), key(v.z)}), expectedPositions[k]) << k;
        }
    }
}

TEST(StlReader, AFacetWithANumberThatCannotBeReadIsDropped) {
    // The word zero stands where a number belongs, in the first of two facets. That facet goes and
    // the second stays, giving one face. The file itself is whole, so no shortfall is reported.
    // PLY differs: in the damaged-file table a vertex with the same word is kept.
    const Read r = readStl("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 zero 0\nvertex 0 1 0\n"
                           "endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                           "endloop\nendfacet\nendsolid x\n");
    EXPECT_EQ(r.mesh.faces.size(), 1u);
    EXPECT_EQ(r.result.shortfall, "");
}

namespace {

// The same quad, with a normal, a colour and a texture coordinate per
// vertex, in each encoding and with assorted integer types.
std::string plyQuad(const char* encoding, const char* countType, const char* indexType, const char* colourType) {
    // The header holds things the reader has to step over by their declared size: a flags byte
    // before the corner list and an edge element after the faces. It also mixes float x and y with
    // a double z, and the texture name has a space in it, so the name has to be taken to the end
    // of the line.
    std::string head = std::string("ply\nformat ") + encoding + " 1.0\ncomment TextureFile my texture.png\n"
                       "element vertex 4\nproperty float x\nproperty float y\nproperty double z\n"
                       "property float nx\nproperty float ny\nproperty float nz\n"
                       "property " + colourType + " red\nproperty " + colourType + " green\nproperty " + colourType +
                       " blue\nproperty float s\nproperty float t\n"
                       "element face 1\nproperty uchar flags\nproperty list " + countType + " " + indexType +
                       " vertex_indices\nelement edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n";
    // Float colours are written as 1, 0.5, 0 and integer ones as 255, 0, 0, so the expected green
    // differs between the two.
    const bool floatColour = std::string(colourType) == "float";
    const float xy[4][2] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
    if (std::string(encoding) == "ascii") {
        std::string body;
        for (int k = 0; k < 4; ++k)
            body += std::to_string(int(xy[k][0])) + " " + std::to_string(int(xy[k][1])) + " 0.5 0 0 1 " +
                    (floatColour ? "1 0.5 0 " : "255 0 0 ") + std::to_string(k) + " 0.25\n";
        // The face row is flags 7, count 4, then four indices; the last row is the edge. A reader
        // that took the 7 for the count would run past the row.
        return head + body + "7 4 0 1 2 3\n0 1\n";
    }
    Bytes b;
    // Set before any number is put. The header text goes in first but has no byte order.
    b.big = std::string(encoding) == "binary_big_endian";
    b.text(head);
    // Writes a value in the width the header declares for it, so the record and the header agree.
    // A type name not in the list is written as an eight-byte double.
    auto putTyped = [&](const std::string& type, double v) {
        if (type == "uchar") b.put(uint8_t(v));
        else if (type == "ushort") b.put(uint16_t(v));
        else if (type == "short") b.put(int16_t(v));
        else if (type == "int") b.put(int32_t(v));
        else if (type == "uint") b.put(uint32_t(v));
        else if (type == "float") b.put(float(v));
        else b.put(v);
    };
    for (int k = 0; k < 4; ++k) {
        // These follow the header's property order: x and y as floats, z as a double, then the
        // normal, 28 bytes in all. With uchar colours and the two texture floats a vertex is 28 +
        // 3 + 8 = 39 bytes, with float colours 48.
        b.put(xy[k][0]).put(xy[k][1]).put(0.5).put(0.0f).put(0.0f).put(1.0f);
        if (floatColour) b.put(1.0f).put(0.5f).put(0.0f);
        else {
            putTyped(colourType, 255); // the cases' integer colours are all uchar
            putTyped(colourType, 0);
            putTyped(colourType, 0);
        }
        b.put(float(k)).put(0.25f);
    }
    b.put(uint8_t(7));
    putTyped(countType, 4);
    for (int k = 0; k < 4; ++k) putTyped(indexType, k);
    // The edge record after the face; it adds nothing to the mesh.
    b.put(int32_t(0)).put(int32_t(1));
    return b.out;
}

} // namespace

TEST(PlyReader, EveryEncodingAndIntegerTypeGivesTheSameQuad) {
    const struct {
        const char* encoding;
        const char* countType;
        const char* indexType;
        const char* colourType;
    } cases[] = {
        {"ascii", "uchar", "int", "uchar"},
        {"ascii", "int", "uint", "float"},
        {"binary_little_endian", "uchar", "int", "uchar"},
        {"binary_little_endian", "ushort", "uint", "float"},
        {"binary_big_endian", "uchar", "int", "uchar"},
        {"binary_big_endian", "int", "short", "float"},
        {"binary_big_endian", "uint", "ushort", "uchar"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.encoding) + " " + c.countType + " " + c.indexType + " " + c.colourType;
        const Read r = readPly(plyQuad(c.encoding, c.countType, c.indexType, c.colourType));
        EXPECT_EQ(r.result.load.status, LoadStatus::Complete) << name;
        EXPECT_EQ(r.result.unreadable, "") << name;
        EXPECT_EQ(r.result.shortfall, "") << name;
        EXPECT_EQ(r.result.textureName, "my texture.png") << name;
        EXPECT_EQ(positionsOf(r.mesh), (Triples{{0, 0, 0.5f}, {2, 0, 0.5f}, {2, 1, 0.5f}, {0, 1, 0.5f}})) << name;
        EXPECT_EQ(cornersOf(r.mesh), (IndexTriples{{0, 1, 2}, {0, 2, 3}})) << name; // fanned as OBJ faces are
        EXPECT_EQ(coordsOf(r.mesh), (IndexTriples{{0, 1, 2}, {0, 2, 3}})) << name;
        // One texture coordinate for each vertex, so the corners' texture indices above equal
        // their position indices.
        ASSERT_EQ(r.mesh.texCoords.size(), 4u) << name;
        // The file gives vertex k the coordinate (k, 0.25), so a shift by one vertex or a swap of
        // u and v would show here.
        EXPECT_EQ(r.mesh.texCoords[3].u, 3.0f) << name;
        EXPECT_EQ(r.mesh.texCoords[3].v, 0.25f) << name;
        ASSERT_EQ(r.surface.normals.size(), 4u) << name;
        EXPECT_EQ(r.surface.normals[2].z, 1.0f) << name;
        ASSERT_EQ(r.surface.faceNormals.size(), 2u) << name;
        // The second triangle of the fan is 0, 2, 3 and normals are numbered like the vertices, so
        // its last corner has normal 3.
        EXPECT_EQ(r.surface.faceNormals[1].normalIndex[2], 3) << name;
        EXPECT_EQ(r.surface.facePolygon.size(), 2u) << name;
        EXPECT_EQ(r.surface.facePolygon[1], 0u) << name; // both triangles are one polygon
        ASSERT_EQ(r.surface.colours.size(), 4u) << name;
        const bool floatColour = std::string(c.colourType) == "float";
        // An integer 255 and a float 1 both come out as 1.0: integer colours are scaled to 0 to 1,
        // float ones are taken as they are.
        EXPECT_FLOAT_EQ(r.surface.colours[0].r, 1.0f) << name;
        EXPECT_FLOAT_EQ(r.surface.colours[0].g, floatColour ? 0.5f : 0.0f) << name;
    }
}

// Binary records of one size, and faces that hold only their corners' list,
// are read where the source holds them; records with a list among their
// properties, or faces with more than the list, value by value. An extra
// property that holds nothing sends the same records down the second way,
// which must give the same mesh to the bit and the same shortfall, whole or
// cut inside a record, at any window size.
TEST(PlyReader, RecordsReadInPlaceGiveWhatTheValueByValueReadingGives) {
    uint32_t random = 12345;
    auto next = [&](uint32_t below) {
        random = random * 1664525u + 1013904223u;
        return (random >> 8) % below;
    };
    for (const bool big : {false, true}) {
        constexpr int kVertices = 300, kFaces = 400;
        std::vector<std::array<float, 3>> positions;
        std::vector<std::array<uint8_t, 3>> colours;
        for (int k = 0; k < kVertices; ++k) {
            // Inside braces the calls to next run from left to right, so the random sequence, and
            // with it the file, does not depend on the compiler. About one z in fifty is NaN.
            positions.push_back({float(next(1000)) / 7.0f, -float(next(1000)), next(50) == 0 ? NAN : 0.25f * float(k)});
            colours.push_back({uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256))});
        }
        std::vector<std::vector<int32_t>> faces;
        for (int j = 0; j < kFaces; ++j) {
            std::vector<int32_t> face(next(7)); // 0 to 6 corners: the short ones draw nothing
            // About one index in twenty is negative, from −1 to −5; the others run from 0 to 309,
            // where 300 and up lie past the last vertex. Both ways of reading have to treat these
            // alike.
            for (int32_t& i : face) i = next(20) == 0 ? -int32_t(next(5)) - 1 : int32_t(next(kVertices + 10));
            faces.push_back(face);
        }
        // The same records, with or without properties that send them the second way.
        auto file = [&](bool valueByValue, std::vector<size_t>& vertexEnds, std::vector<size_t>& faceEnds) {
            // Builds the file and notes the offset at which each record ends, counted from the
            // start of the file with its header. The two forms have different headers and record
            // lengths, so each needs its own offsets to be cut at the matching place.
            Bytes b;
            b.big = big;
            b.text(std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                   " 1.0\nelement vertex " + std::to_string(kVertices) +
                   "\nproperty float x\nproperty float y\nproperty float z\n"
                   "property uchar red\nproperty uchar green\nproperty uchar blue\n" +
                   (valueByValue ? "property list uchar uchar nothing\n" : "") + "element face " +
                   std::to_string(kFaces) + "\nproperty list uchar int vertex_indices\n" +
                   (valueByValue ? "property uchar flags\n" : "") + "end_header\n");
            for (int k = 0; k < kVertices; ++k) {
                for (float f : positions[size_t(k)]) b.put(f);
                for (uint8_t c : colours[size_t(k)]) b.put(c);
                // A list with count 0: one byte that holds no values but makes the record one with
                // a list in it. The vertex grows from 15 to 16 bytes.
                if (valueByValue) b.put(uint8_t(0));
                vertexEnds.push_back(b.out.size());
            }
            for (const auto& face : faces) {
                b.put(uint8_t(face.size()));
                for (int32_t i : face) b.put(i);
                if (valueByValue) b.put(uint8_t(7));
                faceEnds.push_back(b.out.size());
            }
            return b.out;
        };
        // Since records follow each other without gaps, the end of one is the start of the next:
        // entry 149 of the vertex ends is where vertex 150 begins.
        std::vector<size_t> directVertexEnds, directFaceEnds, slowVertexEnds, slowFaceEnds;
        const std::string direct = file(false, directVertexEnds, directFaceEnds);
        const std::string slow = file(true, slowVertexEnds, slowFaceEnds);
        // Whole, then cut a byte after the start of a record (vertex 150, faces 0, 1, 200 and the last).
        std::vector<std::pair<size_t, size_t>> cuts = {{direct.size(), slow.size()},
                                                       {directVertexEnds[149] + 1, slowVertexEnds[149] + 1}};
        for (size_t j : {size_t(0), size_t(1), size_t(200), size_t(kFaces - 1)}) {
            // Face 0 has no face before it, so it starts where the last vertex ends.
            const size_t d = j == 0 ? directVertexEnds.back() : directFaceEnds[j - 1];
            const size_t v = j == 0 ? slowVertexEnds.back() : slowFaceEnds[j - 1];
            // For a face with corners, two bytes keep its count and the first byte of its first
            // four-byte index, so the cut falls inside a value. The same step is used in both
            // files, as the flags byte comes after the list.
            cuts.push_back({d + 2, v + 2});
        }
        for (const auto& [directCut, slowCut] : cuts)
            for (const size_t block : {kObjReadBlockBytes, size_t{16}}) {
                const std::string name = std::string(big ? "big" : "little") + " endian, cut at " +
                                         std::to_string(directCut) + ", block " + std::to_string(block);
                Read a, b;
                resetScene();
                // If a cut lies past the end, as it can when the last face has no corners, substr
                // gives the whole file.
                a.result = loadPlyFromMemory(std::string_view(direct).substr(0, directCut), {&a.surface, {}, block});
                a.mesh = scene;
                resetScene();
                b.result = loadPlyFromMemory(std::string_view(slow).substr(0, slowCut), {&b.surface, {}, block});
                b.mesh = scene;
                // The text has to be equal, not just present in both, so the two ways must agree
                // on how many records were whole.
                EXPECT_EQ(a.result.shortfall, b.result.shortfall) << name;
                // Compares the raw bytes, so equal NaNs match and −0 differs from 0, which float
                // comparison would get the other way round. It suits element types without
                // padding, whose bytes are all values. The check for empty comes first because
                // data() of an empty vector may be null, which memcmp must not be given.
                auto sameBits = [](const auto& x, const auto& y) {
                    return x.size() == y.size() &&
                           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
                };
                EXPECT_TRUE(sameBits(a.mesh.vertices, b.mesh.vertices)) << name;
                EXPECT_TRUE(sameBits(a.mesh.faces, b.mesh.faces)) << name;
                EXPECT_TRUE(sameBits(a.surface.colours, b.surface.colours)) << name;
                EXPECT_TRUE(sameBits(a.surface.faceNormals, b.surface.faceNormals)) << name;
                EXPECT_TRUE(sameBits(a.surface.facePolygon, b.surface.facePolygon)) << name;
                // Two empty meshes would pass every comparison above; this makes sure there was
                // something to compare.
                EXPECT_GT(a.mesh.faces.size() + a.mesh.vertices.size(), 0u) << name;
            }
    }
}

TEST(PlyReader, PerCornerTextureCoordinatesComeBeforeOrAfterTheCorners) {
    for (const bool coordsFirst : {false, true}) {
        const std::string corners = coordsFirst ? "property list uchar float texcoord\nproperty list uchar int vertex_indices\n"
                                                : "property list uchar int vertex_indices\nproperty list uchar float texcoord\n";
        // The list's count is of floats, not of corners: 6 values are three pairs, (0, 0), (1, 0)
        // and (1, 1), for the corners in order. When they come first, the reader has to hold them
        // until it has the corners.
        const std::string row = coordsFirst ? "6 0 0 1 0 1 1 3 0 1 2\n" : "3 0 1 2 6 0 0 1 0 1 1\n";
        const Read r = readPly("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                               "property float z\nelement face 1\n" + corners + "end_header\n0 0 0\n1 0 0\n1 1 0\n" + row);
        EXPECT_EQ(cornersOf(r.mesh), (IndexTriples{{0, 1, 2}}));
        EXPECT_EQ(coordsOf(r.mesh), (IndexTriples{{0, 1, 2}}));
        ASSERT_EQ(r.mesh.texCoords.size(), 3u);
        // The third pair goes with the third corner, in either order of the lists.
        EXPECT_EQ(r.mesh.texCoords[2].u, 1.0f);
        EXPECT_EQ(r.mesh.texCoords[2].v, 1.0f);
    }
}

// Triangles without normals need no per-face normals or polygon numbers;
// the first face that does fills them in for every face before it.
TEST(PlyReader, PerFaceArraysAreLeftOutUntilAFaceNeedsThem) {
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                               "property float z\n";
    const std::string vertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 2 0\n";
    const struct {
        const char* name;
        std::string file;
        // One polygon number per triangle drawn. In the second case the two plain triangles are 0
        // and 1, the quad gives two triangles both numbered 2, and the last triangle is 3. In the
        // first case the face of two corners draws nothing and does not bring the arrays in.
        std::vector<uint32_t> polygons; // empty: both arrays left out
    } cases[] = {
        {"triangles", header + "element face 3\nproperty list uchar int vertex_indices\nend_header\n" + vertices +
                          "3 0 1 2\n2 0 1\n3 0 2 3\n", {}},
        {"a quad after triangles", header + "element face 4\nproperty list uchar int vertex_indices\nend_header\n" +
                                       vertices + "3 0 1 2\n3 0 2 3\n4 0 1 2 4\n3 1 2 4\n", {0, 1, 2, 2, 3}},
        {"normals", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                    "property float nx\nproperty float ny\nproperty float nz\nelement face 2\n"
                    "property list uchar int vertex_indices\nend_header\n0 0 0 0 0 1\n1 0 0 0 0 1\n1 1 0 0 0 1\n"
                    "3 0 1 2\n3 2 1 0\n", {0, 1}},
    };
    for (const auto& c : cases) {
        const Read r = readPly(c.file);
        EXPECT_EQ(r.result.load.status, LoadStatus::Complete) << c.name;
        // An empty expected list requires the polygon array to be empty as well, so this also
        // checks that the array was left out.
        EXPECT_EQ(std::vector<uint32_t>(r.surface.facePolygon.begin(), r.surface.facePolygon.end()), c.polygons) << c.name;
        ASSERT_EQ(r.surface.faceNormals.size(), c.polygons.size()) << c.name;
        // Compares two conditions: a face has no normal exactly when the file gave none. The quad
        // case has the arrays because of its polygon, so its entries must be kNoNormal; the
        // normals case must have real indices.
        for (const FaceNormals& n : r.surface.faceNormals)
            EXPECT_EQ(n.normalIndex[0] == kNoNormal, r.surface.normals.empty()) << c.name;
    }
}

// Files written by other tools: one spider as binary and as ASCII STL, an
// ASCII STL whose "solid" line goes on with a tab, a PLY with float colours.
TEST(MeshReaders, PublicFilesFromOtherToolsReadAsTheyShould) {
    const std::string folder = std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/formats/";
    // Goes through loadPly and loadStl, which take a path, where the other tests hand over bytes
    // in memory.
    auto read = [&](const std::string& name, bool ply) {
        Read r;
        resetScene();
        const std::string path = folder + name;
        r.result = ply ? loadPly(path, MeshReadOptions{&r.surface, {}}) : loadStl(path, MeshReadOptions{&r.surface, {}});
        r.mesh = scene;
        return r;
    };
    const Read binary = read("Spider_binary.stl", false), ascii = read("Spider_ascii.stl", false);
    for (const Read* r : {&binary, &ascii}) {
        EXPECT_EQ(r->result.load.status, LoadStatus::Complete);
        // Joining the two messages checks that both are empty, and prints whichever is not.
        EXPECT_EQ(r->result.unreadable + r->result.shortfall, "");
        EXPECT_EQ(r->mesh.vertices.size(), 722u);
        EXPECT_EQ(r->mesh.faces.size(), 1368u);
    }
    // The loop below reads both lists with the same k, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(binary.mesh.vertices.size(), ascii.mesh.vertices.size());
    // The same positions in the same order, to the text's six decimals.
    double farthest = 0.0;
    for (size_t k = 0; k < binary.mesh.vertices.size(); ++k) {
        const Vertex& a = binary.mesh.vertices[k];
        const Vertex& b = ascii.mesh.vertices[k];
        // One of each pair is turned into a double before the subtraction, so the small difference
        // is not rounded to float again.
        farthest = std::max({farthest, std::fabs(double(a.x) - b.x), std::fabs(double(a.y) - b.y), std::fabs(double(a.z) - b.z)});
    }
    EXPECT_LT(farthest, 1e-5);
    // The indices must agree exactly although the positions agree just to a tolerance: rounding to
    // text must neither merge two corners nor part two that were shared.
    EXPECT_EQ(cornersOf(binary.mesh), cornersOf(ascii.mesh));

    const Read sphere = read("sphereWithHole.stl", false);
    EXPECT_EQ(sphere.result.unreadable, "");
    EXPECT_EQ(sphere.mesh.vertices.size(), 146u);
    EXPECT_EQ(sphere.mesh.faces.size(), 285u);

    const Read coloured = read("float-color.ply", true);
    EXPECT_EQ(coloured.result.unreadable, "");
    ASSERT_EQ(coloured.mesh.faces.size(), 1u);
    ASSERT_EQ(coloured.surface.colours.size(), 3u);
    // The colours are floats in the file, so blue has to come out as 1 without being divided by
    // 255.
    for (const VertexColour& c : coloured.surface.colours) {
        EXPECT_EQ(c.r, 0.0f);
        EXPECT_EQ(c.g, 0.0f);
        EXPECT_EQ(c.b, 1.0f);
    }
}

// Each damaged file is read without crashing or reading past its bytes (the
// sanitizer build checks that) to the outcome in its row.
TEST(MeshReaders, DamagedFilesEndInADecidedOutcome) {
    const std::string nan = "nan";
    const std::string twoTriangles = binaryStl(kTwoTriangles);
    // The first two lines are 4 and 17 characters, so substr(21) in the Blender row starts at the
    // first element line, and that row can put its stray line in between.
    const std::string plyHead = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // The list's count is a uint here, wide enough for the count of 2^32 − 1 that a uchar could
    // not hold.
    std::string binaryPly = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 1\nproperty list uint int vertex_indices\nend_header\n";
    Bytes faceBytes;
    // Nine floats, 36 bytes, are three vertices, each (1, 0, 0). The row that keeps the first 10
    // bytes has two floats and half of a third, so not even one vertex is whole.
    for (int k = 0; k < 9; ++k) faceBytes.put(float(k % 3 == 0 ? 1 : 0));
    // Three indices follow a count of 4294967295. The reader has to stop at the end of the data,
    // and the count must not decide how much memory it takes. The vertices before it are kept and
    // the unfinished face is dropped.
    faceBytes.put(uint32_t(0xFFFFFFFFu)).put(int32_t(0)).put(int32_t(1)).put(int32_t(2)); // a list that never ends
    const struct {
        const char* name;
        bool ply;
        std::string bytes;
        // Set when the file is refused outright; each such row ends with an empty mesh and no
        // shortfall. The 60 bytes of an STL header show the line between the two: starting with
        // solid they are read as text holding no facets, with another start they are unreadable.
        bool unreadable;
        // Set when the file ends early or its count disagrees with its size; whatever was whole is
        // kept. The STL cut at 84 + 50 + 20 bytes holds one full triangle and 20 bytes of the
        // next, so it gives 3 vertices and 1 face.
        bool shortfall;
        // Sizes of the mesh that is left. Faces whose indices lie outside the vertices are counted
        // here, since the PLY reader keeps them, while polygons of fewer than three corners give
        // none.
        size_t vertices, faces;
    } cases[] = {
        {"STL empty", false, "", true, false, 0, 0},
        {"STL header only, counting none", false, binaryStl({}), false, false, 0, 0},
        {"STL shorter than its header", false, binaryStl(kTwoTriangles, -1, "made by a CAD tool").substr(0, 60), true, false, 0, 0},
        {"STL of 60 bytes of text after solid", false, twoTriangles.substr(0, 60), false, false, 0, 0},
        {"STL cut in its second triangle", false, twoTriangles.substr(0, 84 + 50 + 20), false, true, 3, 1},
        {"STL counting more than it holds", false, binaryStl(kTwoTriangles, 1000000000), false, true, 4, 2},
        {"STL counting fewer than it holds", false, binaryStl(kTwoTriangles, 1), false, true, 3, 1},
        {"STL with NaN corners", false, binaryStl({{std::nanf(""), 0, 0, 1, 0, 0, 0, 1, 0}}), false, false, 3, 1},
        {"ASCII STL ending inside a facet", false, "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0",
         false, true, 0, 0},
        {"ASCII STL with two corners", false, "solid x\nfacet\nvertex 0 0 0\nvertex 1 0 0\nendfacet\nendsolid\n",
         false, false, 0, 0},
        {"PLY empty", true, "", true, false, 0, 0},
        {"PLY without end_header", true, "ply\nformat ascii 1.0\nelement vertex 3\n", true, false, 0, 0},
        {"PLY unknown format", true, "ply\nformat binary_middle_endian 1.0\nend_header\n", true, false, 0, 0},
        {"PLY unknown type", true, "ply\nformat ascii 1.0\nelement vertex 1\nproperty quad x\nend_header\n", true,
         false, 0, 0},
        {"PLY property before any element", true, "ply\nformat ascii 1.0\nproperty float x\nend_header\n", true,
         false, 0, 0},
        {"PLY negative count", true, "ply\nformat ascii 1.0\nelement vertex -3\nend_header\n", true, false, 0, 0},
        {"PLY good", true, plyHead + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", false, false, 3, 1},
        {"PLY with a comment line that lacks its keyword, as Blender 2.4x wrote", true,
         "ply\nformat ascii 1.0\nCreated by Blender3D 247 - www.blender.org, source file: \n" + plyHead.substr(21) +
             "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         false, false, 3, 1},
        {"PLY cut in the vertices", true, plyHead + "0 0 0\n1 0", false, true, 1, 0},
        {"PLY cut in the faces", true, plyHead + "0 0 0\n1 0 0\n0 1 0\n3 0 1", false, true, 3, 0},
        {"PLY counting far more than it holds", true,
         "ply\nformat ascii 1.0\nelement vertex 18446744073709551615\nproperty float x\nend_header\n1\n2\n", false,
         true, 2, 0},
        {"PLY element without properties counting 2^64-1", true,
         "ply\nformat ascii 1.0\nelement nothing 18446744073709551615\nend_header\n", false, false, 0, 0},
        {"PLY index past the end, kept", true, plyHead + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", false, false, 3, 1},
        {"PLY negative and huge indices", true, plyHead + "0 0 0\n1 0 0\n0 1 0\n3 -1 1 9e99\n", false, false, 3, 1},
        {"PLY NaN positions and words", true, plyHead + nan + " 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n", false, false, 3, 1},
        {"PLY polygons of 0, 1 and 2 corners", true,
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 3\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n0\n1 0\n2 0 1\n",
         false, false, 3, 0},
        {"PLY binary list counting 2^32-1", true, binaryPly + faceBytes.out, false, true, 3, 0},
        {"PLY binary cut in a value", true, binaryPly + faceBytes.out.substr(0, 10), false, true, 0, 0},
    };
    for (const auto& c : cases) {
        const Read r = c.ply ? readPly(c.bytes) : readStl(c.bytes);
        // Complete here means that the load ran to its end without being cancelled, so it is
        // expected of unreadable files too. Success has to be judged from the two messages.
        EXPECT_EQ(r.result.load.status, LoadStatus::Complete) << c.name;
        // The table fixes just whether there is a message; the wording of some of them is checked
        // in ShortfallsSayWhatWasMissing.
        EXPECT_EQ(!r.result.unreadable.empty(), c.unreadable) << c.name << ": " << r.result.unreadable;
        EXPECT_EQ(!r.result.shortfall.empty(), c.shortfall) << c.name << ": " << r.result.shortfall;
        EXPECT_EQ(r.mesh.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(r.mesh.faces.size(), c.faces) << c.name;
    }
}

TEST(MeshReaders, AnIndexPastTheEndIsKeptAndNeverResolved) {
    const Read r = readPly("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                           "0 0 0\n1 0 0\n0 1 0\n3 0 -1 7\n");
    // With three vertices, −1 and 7 name nothing, yet they come through unchanged: −1 is not
    // counted back from the end as in OBJ. Code that uses the faces has to check the range before
    // it looks up a vertex.
    EXPECT_EQ(cornersOf(r.mesh), (IndexTriples{{0, -1, 7}}));
}

TEST(MeshReaders, ShortfallsSayWhatWasMissing) {
    // The file is 184 bytes and (184 − 84) / 50 = 2, so the message can set the two triangles the
    // size allows against the five in the header.
    EXPECT_EQ(readStl(binaryStl(kTwoTriangles, 5)).result.shortfall,
              "the header counts 5 triangles, the file's size holds 2 triangles");
    // The message names the element as the header does, and counts the whole records that were
    // read.
    EXPECT_EQ(readPly("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nend_header\n1\n2\n").result.shortfall,
              "ends after 2 of 4 \"vertex\" records");
    EXPECT_EQ(readPly("ply\nformat ascii 2.0\nend_header\n").result.unreadable, "unknown version \"2.0\"");
}

TEST(MeshReaders, ACancelledLoadLeavesNothing) {
    std::string big = "solid big\n";
    // About 90 bytes a facet, so the text is well over a million bytes, many times the 4096-byte
    // window used below.
    for (int k = 0; k < 20000; ++k)
        big += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(k) + " 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
               "endloop\nendfacet\n";
    for (const bool ply : {false, true}) {
        std::string bytes = big;
        if (ply) {
            bytes = "ply\nformat ascii 1.0\nelement vertex 1000000\nproperty float x\nend_header\n";
            // One two-byte line per vertex, as many as the header counts, so the file is whole and
            // cancelling is the one thing that can stop the load.
            for (int k = 0; k < 1000000; ++k) bytes += "1\n";
        }
        resetScene();
        // Counts how often the reader asks whether to stop. The callback says no twice and yes
        // from the third time on, so the load is already under way when it is cancelled.
        uint64_t asked = 0;
        // The two loaders have the same signature, so one can be picked as a function pointer and
        // called with the same options. The null surface asks for no normals, colours or polygon
        // numbers.
        const MeshRead read = (ply ? loadPlyFromMemory : loadStlFromMemory)(
            bytes, MeshReadOptions{nullptr, [&](uint64_t) { return ++asked > 2; }, size_t{1} << 12});
        EXPECT_EQ(read.load.status, LoadStatus::Cancelled) << ply;
        // Looks at the global scene itself rather than at a copy: vertices read before the cancel
        // must not remain in it.
        EXPECT_EQ(scene.vertices.size(), 0u) << ply;
        EXPECT_EQ(scene.faces.size(), 0u) << ply;
    }
}
