// Opening a model as softview-open does: the OBJ reader with relative
// indices and materials, the MTL files, the textures, and what is said about
// the parts that are missing.

#include "import/import.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <utility>

namespace {

// SOFTVIEW_SOURCE_DIR is a string macro, so the path does not depend on the folder the tests are
// run from.
std::string fixture(const std::string& name) { return std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/" + name; }

// Red, green / blue, yellow.
const std::string kTwoByTwoPpm("P6\n2 2\n255\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 23);

// The atlas texel a corner samples, by the rasterizer's rule, for a
// coordinate that is not pulled anywhere (all three corners alike).
Rgb texelAt(const TexCoord& t) {
    const TextureImage& atlas = scene.texture;
    // Coordinates 0 and 1 land on the first and the last column, and values between are cut down
    // to a whole column: in an atlas 11 wide, u = 0.5 gives column 5. Both u and v must lie in 0
    // to 1, because the index below is not checked.
    const int32_t column = static_cast<int32_t>(t.u * static_cast<float>(atlas.width - 1));
    // v counts upwards and rows count downwards, so v = 1 is row 0, the top of the atlas.
    const int32_t row = static_cast<int32_t>((1.0f - t.v) * static_cast<float>(atlas.height - 1));
    return atlas.pixels[size_t(row) * size_t(atlas.width) + size_t(column)];
}

// A face of one flat colour has the same texture coordinate index at all three corners, so a
// single texel colours it whole. The indices are compared, not the coordinates they stand for, so
// the textured faces in these tests need corners with different coordinates.
bool isShaded(const Face& face) { return face.texIndex[0] == face.texIndex[1] && face.texIndex[1] == face.texIndex[2]; }

// Samples the first corner only. That is the whole face's colour just when isShaded holds; on a
// textured face it is one corner's texel.
Rgb faceColour(size_t face) { return texelAt(scene.texCoords[size_t(scene.faces[face].texIndex[0])]); }

// Keeps each note's kind and the last part of its path, in the order reported, so that expected
// lists need not spell out the fixture or temporary folder. A subject such as
// ".../pictures/broken.png" becomes "broken.png", and one without a slash stays whole.
std::vector<std::pair<ImportNoteKind, std::string>> notesOf(const ImportResult& result) {
    std::vector<std::pair<ImportNoteKind, std::string>> notes;
    for (const ImportNote& note : result.notes) {
        const size_t slash = note.subject.rfind('/');
        notes.emplace_back(note.kind, slash == std::string::npos ? note.subject : note.subject.substr(slash + 1));
    }
    return notes;
}

// The false asks for the model to be fitted, not left as written. An empty texture leaves the
// choice to the model's own materials, and the default decoder is an empty one, so pictures other
// than binary PPM cannot be read unless a test passes its own.
ImportResult open(const std::string& model, const std::string& texture = {}, ImageDecoder decode = {}) {
    return openModel(OpenRequest{model, texture, false, std::move(decode)}, {});
}

} // namespace

TEST(OpenModel, RealMaterialFilesGiveTheMaterialsAPersonWouldExpect) {
    using K = ImportNoteKind;
    struct Case {
        const char* obj;
        size_t materials;
        std::vector<std::pair<ImportNoteKind, std::string>> notes;
    };
    // The notes are compared in order: unreadable libraries come before unreadable textures. A bad
    // library does not stop the rest, as the row with two of them still counts a material and
    // reports its texture.
    const Case cases[] = {
        {"cube.obj", 3, {}},
        {"texture-options-issue-85.obj", 1, {{K::TextureUnreadable, "diffuse.jpg"}}},
        {"texture-filename-with-whitespace.obj", 3, {{K::TextureUnreadable, "texture 01.png"}}},
        {"mtllib-multiple-files-issue-112.obj",
         1,
         {{K::LibraryUnreadable, "invalid-file-aaa.mtl"},
          {K::LibraryUnreadable, "invalid-file-bbb.mtl"},
          {K::TextureUnreadable, "tmp.png"}}},
        {"mtl filename with whitespace issue46.obj",
         1,
         {{K::LibraryUnreadable, "invalid-file-without-spaces.mtl"},
          {K::LibraryUnreadable, "invalid file with spaces.mtl"}}},
    };
    for (const Case& c : cases) {
        const ImportResult result = open(fixture("real-mtl/") + c.obj);
        // Stops the test on failure, because the loop over scene.faces below reads the global
        // scene that this open has just filled.
        ASSERT_EQ(result.load.status, LoadStatus::Complete) << c.obj;
        EXPECT_TRUE(result.drawable) << c.obj;
        EXPECT_EQ(result.materials, c.materials) << c.obj;
        EXPECT_EQ(result.texturedMaterials, 0u) << c.obj;
        EXPECT_EQ(notesOf(result), c.notes) << c.obj;
        for (const Face& face : scene.faces) EXPECT_TRUE(isShaded(face)) << c.obj;
    }
}

TEST(OpenModel, TheCubesFacesWearTheirKdColours) {
    ASSERT_EQ(open(fixture("real-mtl/cube.obj")).load.status, LoadStatus::Complete);
    ASSERT_EQ(scene.faces.size(), 12u); // six quads, in file order: front, back, right, top, left, bottom
    const char* looks[6] = {"white", "white", "red", "white", "green", "white"};
    for (size_t quad = 0; quad < 6; ++quad) {
        // Each quad is stored as two neighbouring triangles, so quad 2 is faces 4 and 5.
        const Rgb c = faceColour(2 * quad);
        EXPECT_EQ(c, faceColour(2 * quad + 1)) << quad; // flat: both halves of a quad alike
        const std::string look = looks[quad];
        // Shading scales a colour by the light, so the exact value is not fixed but the
        // proportions are. White keeps its three channels equal. Red, or green, has to be more
        // than four times another channel, while the two weak channels are equal.
        const bool matches = look == "white" ? c.r == c.g && c.g == c.b
                             : look == "red" ? c.r > 4 * c.g && c.g == c.b
                                             : c.g > 4 * c.r && c.r == c.b;
        EXPECT_TRUE(matches) << quad << " should be " << look;
    }
}

TEST(OpenModel, RelativeIndicesNameTheLastPositionsAndCoordinatesRead) {
    TempFiles files;
    // The first face counts back from three positions, so -3, -2, -1 are 0, 1, 2. By the second
    // face there are four, so -3 is position 1 and -1 is position 3, while its -2 and -1 for
    // coordinates still count back from three. In the last face -4 is 0, -1 is 3 and the plain 3
    // is position 2.
    const std::string obj = files.write("relative.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                        "vt 0 0\nvt 1 0\nvt 0 1\n"
                                                        "f -3/-3 -2/-2 -1/-1\n"
                                                        "v 0 0 1\n"
                                                        "f 1/1 -3/-2 -1/-1\n"
                                                        "f -4 -1 3\n");
    const std::string texture = files.write("texture.ppm", kTwoByTwoPpm);
    // The given texture is what lets isShaded tell the faces apart: those with coordinates are
    // textured, and the one without is shaded. The true leaves the positions as written.
    const ImportResult result = openModel(OpenRequest{obj, texture, true, {}}, {});
    ASSERT_EQ(result.load.status, LoadStatus::Complete);
    ASSERT_EQ(scene.faces.size(), 3u);
    const int32_t expected[3][3] = {{0, 1, 2}, {0, 1, 3}, {0, 3, 2}};
    for (size_t j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(scene.faces[j].vertexIndex[k], expected[j][k]) << j << " " << k;
    EXPECT_FALSE(isShaded(scene.faces[0]));
    EXPECT_FALSE(isShaded(scene.faces[1]));
    EXPECT_TRUE(isShaded(scene.faces[2])); // no texture coordinates
    // -2 and -1 name the same coordinates in both faces.
    EXPECT_EQ(scene.faces[0].texIndex[1], scene.faces[1].texIndex[1]);
    // Equal indices show that the position read between the two faces did not shift the count for
    // coordinates.
    EXPECT_EQ(scene.faces[0].texIndex[2], scene.faces[1].texIndex[2]);
}

TEST(OpenModel, FacesWithoutATextureAreShadedWithTheirMaterialsColour) {
    TempFiles files;
    files.write("tex.ppm", kTwoByTwoPpm);
    files.write("m.mtl", "newmtl tex\nKd 1 1 1\nmap_Kd tex.ppm\nnewmtl blue\nKd 0 0 1\n");
    // Only the second face has all that a texture needs: a material with a map and three
    // coordinates that exist. Each of the others lacks one of these, and so falls back to a flat
    // colour.
    const std::string obj = files.write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                                 "f 1 2 3\n"                 // before any usemtl: grey
                                                 "usemtl tex\n"
                                                 "f 1/1 2/2 3/3\n"           // textured
                                                 "f 1 2 3\n"                 // no coordinates
                                                 "f 1/1 2/2 3/9\n"           // a coordinate never given
                                                 "usemtl blue\n"
                                                 "f 1/1 2/2 3/3\n");         // no map_Kd
    const ImportResult result = open(obj);
    ASSERT_EQ(result.load.status, LoadStatus::Complete);
    EXPECT_EQ(result.materials, 2u);
    // Only tex has a map_Kd. The grey face before any usemtl adds no material to the count above.
    EXPECT_EQ(result.texturedMaterials, 1u);
    EXPECT_TRUE(result.notes.empty());
    ASSERT_EQ(scene.faces.size(), 5u);
    const bool shaded[5] = {true, false, true, true, true};
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(isShaded(scene.faces[j]), shaded[j]) << j;
    // The expected colours are worked out from the scene's positions after fitting, the same ones
    // the faces refer to. The pointer holds only until the scene is loaded again.
    const Vertex* v = scene.vertices.data();
    EXPECT_EQ(faceColour(0), shadeFace(v[0], v[1], v[2], kDefaultDiffuse));
    // This face uses the textured material but gives no coordinates, so it takes that material's
    // Kd of 1 1 1 rather than the default colour.
    EXPECT_EQ(faceColour(2), shadeFace(v[0], v[1], v[2], Diffuse{1, 1, 1}));
    EXPECT_EQ(faceColour(4), shadeFace(v[0], v[1], v[2], Diffuse{0, 0, 1}));
    // The textured face's corners sample its texture's corners: (0,0) is the
    // bottom-left texel, blue; (1,0) bottom-right, yellow; (0,1) top-left, red.
    const Face& textured = scene.faces[1];
    EXPECT_EQ(texelAt(scene.texCoords[size_t(textured.texIndex[0])]), (Rgb{0, 0, 255}));
    EXPECT_EQ(texelAt(scene.texCoords[size_t(textured.texIndex[1])]), (Rgb{255, 255, 0}));
    EXPECT_EQ(texelAt(scene.texCoords[size_t(textured.texIndex[2])]), (Rgb{255, 0, 0}));
}

TEST(OpenModel, MissingPartsAreNotedAndTheModelStillOpens) {
    using K = ImportNoteKind;
    TempFiles files;
    // The doubled backslash is a single one in the file. The name has to come through both the -s
    // option with its three values and the backslash, and ends up below the material file's
    // folder.
    files.write("good.mtl", "newmtl broken\nmap_Kd -s 2 2 2 pictures\\broken.png\nnewmtl fine\nKd 1 0 0\n");
    const std::string obj = files.write("m.obj", "mtllib missing.mtl good.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                 "vt 0 0\nusemtl nosuch\nf 1/1 2/1 3/1\n"
                                                 "usemtl broken\nf 1/1 2/1 3/1\nusemtl fine\nf 1/1 2/1 3/1\n"
                                                 "usemtl broken\nf 1/1 2/1 3/1\n");
    const ImportResult result = open(obj);
    ASSERT_EQ(result.load.status, LoadStatus::Complete);
    // The material broken is used by two separate groups of faces, yet its texture is reported
    // once.
    const std::vector<std::pair<ImportNoteKind, std::string>> expected = {
        {K::LibraryUnreadable, "missing.mtl"}, {K::MaterialMissing, "nosuch"}, {K::TextureUnreadable, "broken.png"}};
    EXPECT_EQ(notesOf(result), expected);
    EXPECT_EQ(result.notes[2].subject, files.path("pictures/broken.png"));
    // The faces use three names, nosuch, broken and fine, and the one that no library defines is
    // counted with the others.
    EXPECT_EQ(result.materials, 3u);
    EXPECT_EQ(result.texturedMaterials, 0u);
    for (const Face& face : scene.faces) EXPECT_TRUE(isShaded(face));
}

TEST(OpenModel, TheTextureGivenOverridesTheMaterials) {
    TempFiles files;
    // If this file were read, its missing.png would give a note and its Kd would turn the face
    // without coordinates red. The checks below rule out both.
    files.write("m.mtl", "newmtl red\nKd 1 0 0\nmap_Kd missing.png\n");
    const std::string obj =
        files.write("m.obj", "mtllib m.mtl\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                             "f 1/1 2/2 3/3\nf 1 2 3\n");
    const std::string texture = files.write("t.ppm", kTwoByTwoPpm);
    ImportResult result = open(obj, texture);
    EXPECT_TRUE(result.notes.empty()); // the material file is not read at all
    // The given texture counts as the model's one material, in place of what the file names.
    EXPECT_EQ(result.materials, 1u);
    EXPECT_EQ(result.texturedMaterials, 1u);
    EXPECT_FALSE(isShaded(scene.faces[0]));
    const Vertex* v = scene.vertices.data();
    EXPECT_EQ(faceColour(1), shadeFace(v[0], v[1], v[2], kDefaultDiffuse));

    // Opening again refills the global scene, so the pointer v taken above must not be used from
    // here on. With the given texture unreadable, even the face that has coordinates is shaded.
    result = open(obj, files.path("nothing.ppm"));
    EXPECT_EQ(notesOf(result), (std::vector<std::pair<ImportNoteKind, std::string>>{
                                   {ImportNoteKind::TextureUnreadable, "nothing.ppm"}}));
    EXPECT_EQ(result.texturedMaterials, 0u);
    EXPECT_TRUE(isShaded(scene.faces[0]));
}

TEST(OpenModel, TexturesAreToldByTheirFirstBytesNotTheirNames) {
    // Binary PPM goes through the viewer's reader; anything else through
    // the decoder, which sees only the files that are not binary PPM.
    TempFiles files;
    const std::string ppmNamedPng = files.write("a.png", kTwoByTwoPpm);
    // The first three bytes are those of a JPEG, which is enough to keep the file from the PPM
    // reader in spite of its name.
    const std::string jpegNamedPpm = files.write("b.ppm", "\xff\xd8\xff\xe0 not really a JPEG");
    std::vector<std::string> decoded;
    // Stands in for a real decoder: it notes each path it is asked for and gives back one pixel of
    // a colour that neither file holds, so the result shows which reader ran.
    const ImageDecoder decode = [&](const std::string& path, TextureImage& image, std::string&) {
        decoded.push_back(path);
        image = TextureImage{1, 1, {Rgb{1, 2, 3}}};
        return true;
    };
    TextureImage image;
    EXPECT_TRUE(readTexture(ppmNamedPng, decode, image, {}).ok);
    // The test picture is two pixels wide and the decoder's is one, so this width can only have
    // come from the PPM reader.
    EXPECT_EQ(image.width, 2);
    EXPECT_TRUE(readTexture(jpegNamedPpm, decode, image, {}).ok);
    EXPECT_EQ(image.pixels, std::vector<Rgb>{(Rgb{1, 2, 3})});
    EXPECT_EQ(decoded, std::vector<std::string>{jpegNamedPpm});

    const TextureRead withoutDecoder = readTexture(jpegNamedPpm, {}, image, {});
    EXPECT_FALSE(withoutDecoder.ok);
    const ImageDecoder refuses = [](const std::string&, TextureImage&, std::string& reason) {
        reason = "unsupported image format";
        return false;
    };
    // The decoder's own words have to reach the caller unchanged.
    EXPECT_EQ(readTexture(jpegNamedPpm, refuses, image, {}).reason, "unsupported image format");
    const ImageDecoder tooLarge = [](const std::string&, TextureImage& image, std::string&) {
        // Claims 16384 by 8192, which is 134,217,728 pixels, without allocating them. readTexture
        // has to turn this down although the decoder itself reported success.
        image = TextureImage{int32_t{1} << 14, int32_t{1} << 13, {}};
        return true;
    };
    EXPECT_FALSE(readTexture(jpegNamedPpm, tooLarge, image, {}).ok);
}

TEST(OpenModel, ModelsThatCannotBeShownSayWhy) {
    TempFiles files;
    struct Case {
        const char* name;
        std::string path;
        LoadStatus status;
        bool drawable;
    };
    // files.path("") names the temporary folder itself: it can be opened, but reading from it
    // fails, hence ReadError and not CannotOpen. The other rows load completely, and what decides
    // drawable is whether at least one face has all its positions. "f -1 -2 -3" after a single
    // position reaches back before the first.
    const Case cases[] = {
        {"missing file", files.path("nothing.obj"), LoadStatus::CannotOpen, false},
        {"a folder: a read error before anything", files.path(""), LoadStatus::ReadError, false},
        {"positions only", files.write("v.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"), LoadStatus::Complete, false},
        {"faces past the positions", files.write("p.obj", "v 0 0 0\nf 1 2 3\nf -1 -2 -3\n"), LoadStatus::Complete,
         false},
        {"one good face", files.write("g.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n"),
         LoadStatus::Complete, true},
    };
    for (const Case& c : cases) {
        const ImportResult result = open(c.path);
        EXPECT_EQ(result.load.status, c.status) << c.name;
        EXPECT_EQ(result.drawable, c.drawable) << c.name;
        // A model left over from an earlier open must not be taken for this one.
        if (c.status == LoadStatus::CannotOpen) {
            EXPECT_TRUE(scene.faces.empty() && scene.vertices.empty()) << c.name;
        }
    }
}

TEST(OpenModel, FittedUnlessAsIs) {
    const std::string cube = fixture("real-mtl/cube.obj");
    ASSERT_EQ(openModel(OpenRequest{cube, {}, true, {}}, {}).load.status, LoadStatus::Complete);
    EXPECT_EQ(scene.vertices[0].y, 2.0f); // as written: y from 0 to 2
    ASSERT_EQ(openModel(OpenRequest{cube, {}, false, {}}, {}).load.status, LoadStatus::Complete);
    // (0, 2, 2) is the top front left corner: up is −y, the front faces −z.
    const float d = static_cast<float>(1.5 / std::sqrt(3.0));
    EXPECT_EQ(scene.vertices[0].x, -d);
    EXPECT_EQ(scene.vertices[0].y, -d);
    EXPECT_EQ(scene.vertices[0].z, -d);
}

TEST(OpenModel, ACancelledLoadLeavesNothing) {
    // The check answers true whenever it is asked, so the load is stopped the first time.
    const ImportResult result =
        openModel(OpenRequest{fixture("real-obj/tinyobjloader_map-bump.obj"), {}, false, {}}, [](uint64_t) { return true; });
    EXPECT_EQ(result.load.status, LoadStatus::Cancelled);
    EXPECT_TRUE(scene.faces.empty());
}

TEST(OpenModel, OnlyRegularFilesAreReadAsMaterialFilesOrTextures) {
    // A FIFO with no writer would keep an open or a read waiting for ever.
    TempFiles files;
    // An assertion, because without the two FIFOs the test would only show that absent files are
    // reported.
    ASSERT_EQ(::mkfifo(files.path("fifo.mtl").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(files.path("fifo.png").c_str(), 0600), 0);
    files.write("m.mtl", "newmtl a\nmap_Kd fifo.png\n");
    // The FIFO is named first, so m.mtl is read only if the library before it is passed over. The
    // second note proves that it was, since nothing else names fifo.png.
    const std::string obj =
        files.write("m.obj", "mtllib fifo.mtl m.mtl\nusemtl a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n");
    const ImportResult result = open(obj);
    EXPECT_EQ(result.load.status, LoadStatus::Complete);
    EXPECT_EQ(notesOf(result), (std::vector<std::pair<ImportNoteKind, std::string>>{
                                   {ImportNoteKind::LibraryUnreadable, "fifo.mtl"},
                                   {ImportNoteKind::TextureUnreadable, "fifo.png"}}));
    EXPECT_EQ(result.notes[1].reason, "not a regular file");
}

TEST(OpenModel, ALibraryNameWrittenWithPlainSpacesStillFindsItsFile) {
    TempFiles files;
    files.write("my materials.mtl", "newmtl red\nKd 1 0 0\n");
    const std::string obj =
        files.write("m.obj", "mtllib my materials.mtl\nusemtl red\nv 0 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\n");
    const ImportResult result = open(obj);
    EXPECT_TRUE(result.notes.empty()) << result.notes.size();
    const Rgb c = faceColour(0);
    // Being strictly greater, this fails for a black face too, not only for one in the default
    // grey.
    EXPECT_GT(c.r, 4 * c.g);
}
