// glTF and the formats Assimp reads, through the libraries in their child
// process: what real files give, and damaged files, each ending in a
// decided outcome in this process whatever the library does with them in its own.

#include "formats/formats.h"
#include "library_readers/library_readers.h"
#include "tests/test_files.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace {

std::string fixture(const std::string& name) { return std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/gltf/" + name; }

struct Loaded {
    LibraryModelRead read;
    Scene mesh;
    ObjSurface surface;
};

Loaded load(const std::string& path, const LibraryLimits& limits = {}) {
    Loaded out;
    resetScene();
    out.read = loadGltfIsolated(path, &out.surface, {}, limits);
    out.mesh = scene;
    return out;
}

bool near(const Vertex& v, double x, double y, double z) {
    return std::fabs(v.x - x) < 1e-4 && std::fabs(v.y - y) < 1e-4 && std::fabs(v.z - z) < 1e-4;
}

// A .gltf of one triangle whose buffer is the file `bin` of `binBytes`
// bytes; `indexCount` 16-bit indices follow the three positions.
std::string triangleGltf(const std::string& bin, size_t binBytes, const std::string& indices = "[0, 1, 2]") {
    return R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                     "min": [0, 0, 0], "max": [1, 1, 0]},
                    {"bufferView": 1, "componentType": 5123, "count": )" +
           std::to_string(std::count(indices.begin(), indices.end(), ',') + 1) + R"(, "type": "SCALAR"}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
      "buffers": [{"uri": ")" + bin + R"(", "byteLength": )" + std::to_string(binBytes) + "}]}";
}

std::string triangleBin(uint16_t last) {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[3] = {0, 1, last};
    std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
    return bytes;
}

} // namespace

TEST(GltfReader, TheHouseIsPlacedByItsNodesWithEveryPartMerged) {
    const Loaded h = load(fixture("house.glb"));
    ASSERT_EQ(h.read.load.status, LoadStatus::Complete);
    EXPECT_EQ(h.read.failed, "");
    EXPECT_EQ(h.read.unreadable, "");
    // Walls 10, floor and ceiling 8, door 6, roof 5 positions; strip 8, slabs 4, door 2, fan 4 triangles.
    EXPECT_EQ(h.mesh.vertices.size(), 29u);
    EXPECT_EQ(h.mesh.faces.size(), 18u);
    EXPECT_EQ(h.read.ignored, (std::vector<std::string>{"skins", "animations", "cameras"}));
    // The roof's apex (0, 0.8, 0) lifted by its node to y 1.8, then scaled by 3 about the root and moved to x 10.
    bool apex = false;
    for (const Vertex& v : h.mesh.vertices) apex = apex || near(v, 10.0, 5.4, 0.0);
    EXPECT_TRUE(apex);
    // A wall corner (1, 0, 1) turned 30° about +y, scaled by 3 and moved.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    bool corner = false;
    for (const Vertex& v : h.mesh.vertices) corner = corner || near(v, 10.0 + 3 * (c + s), 0.0, 3 * (c - s));
    EXPECT_TRUE(corner);
    // Materials: the roof's red, the door's texture, and the one for primitives without a material.
    ASSERT_EQ(h.read.materials.size(), 3u);
    EXPECT_FLOAT_EQ(h.read.materials[0].colour[0], 0.85f);
    EXPECT_EQ(h.read.materials[1].image, 0);
    ASSERT_EQ(h.read.images.size(), 1u);
    EXPECT_EQ(h.read.images[0].bytes.substr(1, 3), "PNG");
    ASSERT_EQ(h.read.faceMaterial.size(), 18u);
    EXPECT_EQ(h.read.faceMaterial.front(), 2); // the walls
    EXPECT_EQ(h.read.faceMaterial.back(), 0);  // the roof, last in the node order
    // Colours for every position, white where a primitive has none; the door's coordinates are set 1's.
    ASSERT_EQ(h.surface.colours.size(), 29u);
    EXPECT_FLOAT_EQ(h.surface.colours[0].b, 1.0f);
    EXPECT_NEAR(h.surface.colours[10].g, 160.0 / 255.0, 1e-6); // the floor's normalised bytes
    size_t textured = 0;
    for (const Face& f : h.mesh.faces)
        if (f.texIndex[0] != kNoTexCoord) {
            ++textured;
            for (int32_t t : f.texIndex) EXPECT_TRUE(h.mesh.texCoords[size_t(t)].u == 0.0f || h.mesh.texCoords[size_t(t)].u == 1.0f);
        }
    EXPECT_EQ(textured, 2u);
    EXPECT_TRUE(h.surface.faceNormals.empty()); // no primitive has normals
    EXPECT_TRUE(h.surface.facePolygon.empty());
}

// The Khronos sample whose colour at each corner is that corner's position.
TEST(GltfReader, VertexColoursComeWithTheirCorners) {
    const Loaded box = load(fixture("BoxVertexColors.gltf"));
    ASSERT_EQ(box.read.failed + box.read.unreadable, "");
    ASSERT_EQ(box.mesh.vertices.size(), 24u);
    EXPECT_EQ(box.mesh.faces.size(), 12u);
    ASSERT_EQ(box.surface.colours.size(), 24u);
    for (size_t k = 0; k < 24; ++k) {
        const Vertex& p = box.mesh.vertices[k];
        const VertexColour& c = box.surface.colours[k];
        EXPECT_TRUE(c.r == p.x && c.g == p.y && c.b == p.z) << k;
    }
}

// A primitive's normals reach each corner that has one.
TEST(GltfReader, NormalsAreKeptPerCorner) {
    const Loaded box = load(fixture("BoxTextured.gltf"));
    ASSERT_EQ(box.read.failed + box.read.unreadable, "");
    ASSERT_EQ(box.surface.normals.size(), box.mesh.vertices.size());
    ASSERT_EQ(box.surface.faceNormals.size(), box.mesh.faces.size());
    for (size_t j = 0; j < box.mesh.faces.size(); ++j)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(box.surface.faceNormals[j].normalIndex[c], box.mesh.faces[j].vertexIndex[c]);
    EXPECT_TRUE(box.surface.facePolygon.empty());
}

TEST(GltfReader, DamagedFilesEndInADecidedOutcome) {
    TempFiles files;
    const std::string bin = triangleBin(2);
    files.write("good.bin", bin);
    files.write("short.bin", bin.substr(0, 20));
    files.write("past.bin", triangleBin(9));
    const struct {
        const char* name;
        std::string path;
        bool unreadable;
        size_t faces;
    } cases[] = {
        {"good", files.write("good.gltf", triangleGltf("good.bin", bin.size())), false, 1},
        {"its .bin missing", files.write("lost.gltf", triangleGltf("nothing.bin", bin.size())), true, 0},
        {"its .bin short", files.write("short.gltf", triangleGltf("short.bin", bin.size())), true, 0},
        {"an index past the end, kept", files.write("past.gltf", triangleGltf("past.bin", bin.size())), false, 1},
        {"random bytes", files.write("noise.glb", std::string("glTF\x02\0\0\0\xff\xff\xff\x0f", 12) + "garbage"), true, 0},
        {"not JSON", files.write("text.gltf", "{\"asset\": [1, 2"), true, 0},
        {"empty", files.write("empty.gltf", ""), true, 0},
    };
    for (const auto& c : cases) {
        const Loaded l = load(c.path);
        EXPECT_EQ(l.read.failed, "") << c.name;
        EXPECT_EQ(!l.read.unreadable.empty(), c.unreadable) << c.name << ": " << l.read.unreadable;
        EXPECT_EQ(l.mesh.faces.size(), c.faces) << c.name;
    }
    const Loaded past = load(files.path("past.gltf"));
    ASSERT_EQ(past.mesh.faces.size(), 1u);
    EXPECT_EQ(past.mesh.faces[0].vertexIndex[2], -1); // never drawn
}

TEST(GltfReader, AReaderPastItsTimeIsOneReasonAndNothingIsKept) {
    LibraryLimits limits;
    limits.time = std::chrono::milliseconds(1);
    const Loaded l = load(fixture("house.glb"), limits);
    EXPECT_NE(l.read.failed, "");
    EXPECT_EQ(l.mesh.faces.size(), 0u);
}

TEST(GltfReader, ACancelledLoadLeavesNothing) {
    resetScene();
    const LibraryModelRead read = loadGltfIsolated(fixture("house.glb"), nullptr, [](uint64_t) { return true; });
    EXPECT_EQ(read.load.status, LoadStatus::Cancelled);
    EXPECT_EQ(scene.faces.size(), 0u);
}

namespace {

std::string formatsFixture(const std::string& name) {
    return std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/formats/" + name;
}

Loaded loadAssimp(const std::string& path, const std::string& hint = {}) {
    Loaded out;
    resetScene();
    out.read = loadAssimpIsolated(path, hint, &out.surface, {});
    out.mesh = scene;
    return out;
}

} // namespace

// The signpost in each format: a post and, lifted by its node onto the post,
// a board whose texture reads correctly only with the right coordinates.
TEST(AssimpReader, TheSignpostIsPlacedTurnedUpAndTexturedInEveryFormat) {
    const struct {
        const char* file;
        bool embedded; // the image inside the file, not sign.png beside it
    } cases[] = {{"signpost.dae", false}, {"signpost.3ds", false}, {"signpost.fbx", false}, {"signpost.assbin", true}};
    for (const auto& c : cases) {
        const Loaded l = loadAssimp(formatsFixture(c.file));
        ASSERT_EQ(l.read.load.status, LoadStatus::Complete) << c.file;
        ASSERT_EQ(l.read.failed + l.read.unreadable, "") << c.file;
        EXPECT_EQ(l.mesh.faces.size(), 14u) << c.file; // six quads of the post, two triangles of the board
        EXPECT_TRUE(l.read.ignored.empty()) << c.file;
        // +y up: the post's top at y 2, the board's top corners at 1.6 + 0.6 in front of it.
        float top = -1e9f;
        for (const Vertex& v : l.mesh.vertices) top = std::max(top, v.y);
        EXPECT_NEAR(top, 2.2, 1e-4) << c.file;
        size_t textured = 0;
        for (size_t j = 0; j < l.mesh.faces.size(); ++j) {
            const Face& f = l.mesh.faces[j];
            if (f.texIndex[0] == kNoTexCoord) continue;
            ++textured;
            const LibraryMaterial& m = l.read.materials[size_t(l.read.faceMaterial[j])];
            ASSERT_GE(m.image, 0) << c.file;
            const LibraryImage& image = l.read.images[size_t(m.image)];
            if (c.embedded) {
                EXPECT_EQ(image.bytes.substr(1, 3), "PNG") << c.file;
            } else {
                EXPECT_EQ(image.name, formatsFixture("sign.png")) << c.file;
                EXPECT_EQ(image.bytes, "") << c.file; // read by the caller, as an OBJ's texture is
            }
            // The board's top left corner shows the image's top left.
            for (int k = 0; k < 3; ++k)
                if (near(l.mesh.vertices[size_t(f.vertexIndex[k])], -1.0, 2.2, 0.12)) {
                    const TexCoord t = l.mesh.texCoords[size_t(f.texIndex[k])];
                    EXPECT_NEAR(t.u, 0.0, 1e-5) << c.file;
                    EXPECT_NEAR(t.v, 1.0, 1e-5) << c.file;
                }
        }
        EXPECT_EQ(textured, 2u) << c.file;
        // The post's brown, from the diffuse colour.
        const LibraryMaterial& post = l.read.materials[size_t(l.read.faceMaterial[0])];
        EXPECT_NEAR(post.colour[0], 0.6, 0.01) << c.file;
        EXPECT_NEAR(post.colour[2], 0.2, 0.01) << c.file;
    }
}

TEST(AssimpReader, OffPolygonsAreFannedAndNoNormalsAreMadeUp) {
    const Loaded l = loadAssimp(formatsFixture("house.off"));
    ASSERT_EQ(l.read.failed + l.read.unreadable, "");
    EXPECT_EQ(l.mesh.vertices.size(), 10u);
    EXPECT_EQ(l.mesh.faces.size(), 16u); // two pentagons of three triangles, five quads of two
    EXPECT_TRUE(l.surface.normals.empty()); // left to the smooth-normal rule
    EXPECT_TRUE(l.surface.faceNormals.empty()); // nothing per face to say so
    EXPECT_TRUE(l.surface.facePolygon.empty()); // each triangle a polygon of its own, as the library fanned them
    bool apex = false;
    for (const Vertex& v : l.mesh.vertices) apex = apex || near(v, 0.0, 2.0, 0.6);
    EXPECT_TRUE(apex);
}

TEST(AssimpReader, PartsTheViewerDoesNotShowAreNamed) {
    TempFiles files;
    const std::string dae = files.write("camera.dae", R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_cameras><camera id="eye"><optics><technique_common>
    <perspective><yfov>40</yfov><znear>0.1</znear><zfar>100</zfar></perspective>
  </technique_common></optics></camera></library_cameras>
  <library_geometries><geometry id="tri"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s">
    <node id="mesh"><instance_geometry url="#tri"/></node>
    <node id="camera"><instance_camera url="#eye"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    const Loaded l = loadAssimp(dae);
    ASSERT_EQ(l.read.failed + l.read.unreadable, "");
    EXPECT_EQ(l.mesh.faces.size(), 1u);
    EXPECT_EQ(l.read.ignored, std::vector<std::string>{"cameras"});
}

// The child's memory limit is a failure of the reader, not a refusal of the file.
TEST(AssimpReader, TheMemoryLimitIsTheReaderFailing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the limit is not applied under AddressSanitizer";
#endif
    // 100,000 triangles: megabytes of arrays, far past the limit given.
    std::string off = "OFF\n300000 100000 0\n";
    for (int k = 0; k < 300000; ++k) off += std::to_string(k % 7) + " " + std::to_string(k % 5) + " 0\n";
    for (int k = 0; k < 100000; ++k) off += "3 " + std::to_string(3 * k) + " " + std::to_string(3 * k + 1) + " " + std::to_string(3 * k + 2) + "\n";
    TempFiles files;
    LibraryLimits limits;
    limits.memoryBytes = 1 << 20;
    resetScene();
    const LibraryModelRead read = loadAssimpIsolated(files.write("big.off", off), {}, nullptr, {}, limits);
    EXPECT_EQ(read.unreadable, "");
    EXPECT_NE(read.failed, "");
    EXPECT_EQ(scene.faces.size(), 0u);
}

// The arrays come back copied out of the child's memory or, where the
// system refuses that, packed by the child: the same mesh either way, for
// small fixtures and for arrays big enough for mappings of their own.
TEST(LibraryReaders, TheMeshIsTheSameCopiedFromTheChildOrPackedByIt) {
    // 200,000 triangles of a grid: megabytes per array.
    std::string off = "OFF\n40401 80000 0\n";
    for (int y = 0; y <= 200; ++y)
        for (int x = 0; x <= 200; ++x) off += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 7) + "\n";
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const int a = y * 201 + x, b = a + 1, c = a + 201, d = c + 1;
            off += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + "\n";
            off += "3 " + std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(c) + "\n";
        }
    TempFiles files;
    const std::string grid = files.write("grid.off", off);
    const struct {
        const char* name;
        std::function<LibraryModelRead(ObjSurface&, const LibraryLimits&)> read;
    } cases[] = {
        {"house.glb", [](ObjSurface& s, const LibraryLimits& l) { return loadGltfIsolated(fixture("house.glb"), &s, {}, l); }},
        {"BoxTextured.gltf",
         [](ObjSurface& s, const LibraryLimits& l) { return loadGltfIsolated(fixture("BoxTextured.gltf"), &s, {}, l); }},
        {"signpost.fbx",
         [](ObjSurface& s, const LibraryLimits& l) { return loadAssimpIsolated(formatsFixture("signpost.fbx"), {}, &s, {}, l); }},
        {"grid.off", [&](ObjSurface& s, const LibraryLimits& l) { return loadAssimpIsolated(grid, {}, &s, {}, l); }},
    };
    auto bytesOf = [](const auto& array) {
        return std::string(reinterpret_cast<const char*>(array.data()), array.size() * sizeof(array[0]));
    };
    for (const auto& c : cases) {
        std::string ways[2];
        for (const bool copied : {true, false}) {
            LibraryLimits limits;
            limits.readChildMemory = copied;
            ObjSurface surface;
            resetScene();
            const LibraryModelRead read = c.read(surface, limits);
            ASSERT_EQ(read.load.status, LoadStatus::Complete) << c.name;
            ASSERT_EQ(read.failed + read.unreadable, "") << c.name;
            ASSERT_GT(scene.faces.size(), 0u) << c.name;
            std::string& all = ways[copied];
            all = bytesOf(scene.vertices) + bytesOf(scene.texCoords) + bytesOf(scene.faces) + bytesOf(surface.normals) +
                  bytesOf(surface.colours) + bytesOf(surface.faceNormals) + bytesOf(read.faceMaterial) +
                  bytesOf(read.materials);
            for (const LibraryImage& image : read.images) all += image.name + image.bytes;
        }
        EXPECT_TRUE(ways[0] == ways[1]) << c.name;
    }
}

// An uncompressed image inside the model (Assimp's BGRA texels) comes back
// as a binary PPM of its red, green and blue, for the texture reader.
TEST(AssimpReader, AnUncompressedImageInsideTheModelComesBackAsAPpm) {
    aiScene source; // written with Assimp's own exporter, in its own format
    source.mRootNode = new aiNode();
    source.mRootNode->mNumMeshes = 1;
    source.mRootNode->mMeshes = new unsigned[1]{0};
    aiMesh* triangle = new aiMesh();
    triangle->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    triangle->mNumVertices = 3;
    triangle->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle->mTextureCoords[0] = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle->mNumUVComponents[0] = 2;
    triangle->mNumFaces = 1;
    triangle->mFaces = new aiFace[1];
    triangle->mFaces[0].mNumIndices = 3;
    triangle->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
    source.mNumMeshes = 1;
    source.mMeshes = new aiMesh*[1]{triangle};
    aiMaterial* material = new aiMaterial();
    const aiString embedded("*0");
    material->AddProperty(&embedded, AI_MATKEY_TEXTURE_DIFFUSE(0));
    source.mNumMaterials = 1;
    source.mMaterials = new aiMaterial*[1]{material};
    aiTexture* texture = new aiTexture();
    texture->mWidth = 2;
    texture->mHeight = 1;
    texture->pcData = new aiTexel[2];
    texture->pcData[0] = aiTexel{10, 20, 30, 255}; // b g r a
    texture->pcData[1] = aiTexel{40, 50, 60, 0};
    source.mNumTextures = 1;
    source.mTextures = new aiTexture*[1]{texture};
    TempFiles files;
    Assimp::Exporter exporter;
    ASSERT_EQ(exporter.Export(&source, "assbin", files.path("texel.assbin")), AI_SUCCESS) << exporter.GetErrorString();

    const Loaded l = loadAssimp(files.path("texel.assbin"));
    ASSERT_EQ(l.read.failed + l.read.unreadable, "");
    ASSERT_EQ(l.read.images.size(), 1u);
    EXPECT_EQ(l.read.images[0].name, files.path("texel.assbin") + " (image 0)");
    EXPECT_EQ(l.read.images[0].bytes, std::string("P6\n2 1\n255\n\x1e\x14\x0a\x3c\x32\x28", 17));
    ASSERT_EQ(l.read.faceMaterial.size(), 1u);
    EXPECT_EQ(l.read.materials[size_t(l.read.faceMaterial[0])].image, 0);
}

TEST(AssimpReader, AMisnamedFileIsReadAsItsContentSays) {
    TempFiles files;
    const std::string fbx = files.write("signpost.obj", readWholeFile(formatsFixture("signpost.fbx")));
    const Loaded l = loadAssimp(fbx, "fbx");
    EXPECT_EQ(l.read.failed + l.read.unreadable, "");
    EXPECT_EQ(l.mesh.faces.size(), 14u);
}

TEST(AssimpReader, DamagedFilesEndInADecidedOutcome) {
    TempFiles files;
    std::string noise(3000, '\0');
    uint32_t state = 12345;
    for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 24);
    const struct {
        const char* name;
        std::string path;
        std::string hint;
    } cases[] = {
        {"empty FBX", files.write("empty.fbx", ""), "fbx"},
        {"noise as FBX", files.write("noise.fbx", noise), "fbx"},
        {"binary FBX header, then noise", files.write("cut.fbx", "Kaydara FBX Binary  " + noise), "fbx"},
        {"half the ASCII FBX", files.write("half.fbx", readWholeFile(formatsFixture("signpost.fbx")).substr(0, 7000)), "fbx"},
        {"noise as COLLADA", files.write("noise.dae", noise), "dae"},
        {"half the COLLADA", files.write("half.dae", readWholeFile(formatsFixture("signpost.dae")).substr(0, 2000)), "dae"},
        {"noise as 3DS", files.write("noise.3ds", noise), "3ds"},
        {"half the 3DS", files.write("half.3ds", readWholeFile(formatsFixture("signpost.3ds")).substr(0, 272)), "3ds"},
        {"noise as OFF", files.write("noise.off", noise), "off"},
        {"OFF counting more than it holds", files.write("short.off", "OFF\n10 16 0\n0 0 0\n1 0 0\n"), "off"},
        {"n-dimensional OFF", files.write("n.off", "nOFF\n4\n1 0\n"), "off"},
        {"noise as LWO", files.write("noise.lwo", noise), ""},
        {"noise as X", files.write("noise.x", noise), ""},
    };
    for (const auto& c : cases) {
        const Loaded l = loadAssimp(c.path, c.hint);
        EXPECT_EQ(l.read.failed, "") << c.name;
        // Refused with a reason, or read as far as it holds: never a face past the positions.
        if (l.read.unreadable.empty()) {
            for (const Face& f : l.mesh.faces)
                for (int32_t v : f.vertexIndex) EXPECT_LT(v, int32_t(l.mesh.vertices.size())) << c.name;
        } else {
            EXPECT_EQ(l.mesh.faces.size(), 0u) << c.name;
        }
    }
}

// The list softview keeps (for the drop check, the desktop entry and the
// completion) is what the installed Assimp reads, less our own readers' and tinygltf's.
TEST(AssimpReader, TheExtensionListIsWhatAssimpReads) {
    Assimp::Importer importer;
    std::string listed;
    importer.GetExtensionList(listed);
    std::set<std::string> fromAssimp;
    for (size_t start = 0; start < listed.size();) {
        size_t end = listed.find(';', start);
        if (end == std::string::npos) end = listed.size();
        std::string item = listed.substr(start, end - start);
        item.erase(0, item.find_first_not_of(" *"));
        fromAssimp.insert(item);
        start = end + 1;
    }
    for (const char* ours : {".obj", ".stl", ".ply", ".gltf", ".glb"}) EXPECT_EQ(fromAssimp.erase(ours), 1u) << ours;
    const std::set<std::string> kept(assimpExtensions().begin(), assimpExtensions().end());
    EXPECT_EQ(kept, fromAssimp);
    // The bash completion offers each of them.
    const std::string completion = readWholeFile(std::string(SOFTVIEW_SOURCE_DIR) + "/desktop/softview-open.bash-completion");
    const size_t start = completion.find("_softview_models='");
    ASSERT_NE(start, std::string::npos);
    const std::string offered = "|" + completion.substr(start + 18, completion.find('\'', start + 18) - start - 18) + "|";
    for (const std::string& extension : kept) EXPECT_NE(offered.find("|" + extension.substr(1) + "|"), std::string::npos) << extension;
}
