/*
 * Checks that the global scene can be reused from one model to the next. One test fills the arrays
 * by hand and looks at what resetScene keeps, the other runs reset and both loaders twice and
 * looks for remains of the first model.
 */
#include "scene/scene.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

TEST(SceneStore, ResetEmptiesArraysKeepsCapacityAndTextureSize) {
    resetScene();
    scene.vertices.assign(8, Vertex{1, 2, 3});
    scene.texCoords.assign(4, TexCoord{0.5f, 0.5f});
    scene.faces.assign(12, Face{{0, 1, 2}, {0, 1, 2}});
    scene.texture = TextureImage{2, 3, std::vector<Rgb>(6, Rgb{1, 2, 3})};
    // Taken before the reset, because the point is that clearing gives no memory back.
    size_t vertexCapacity = scene.vertices.capacity();
    size_t faceCapacity = scene.faces.capacity();

    resetScene();

    EXPECT_TRUE(scene.vertices.empty());
    EXPECT_TRUE(scene.texCoords.empty());
    EXPECT_TRUE(scene.faces.empty());
    EXPECT_TRUE(scene.texture.pixels.empty());
    EXPECT_EQ(scene.vertices.capacity(), vertexCapacity);
    EXPECT_EQ(scene.faces.capacity(), faceCapacity);
    // Only the texels go: after a reset, width * height may disagree with pixels.size(), so the
    // size alone does not prove that there are texels.
    EXPECT_EQ(scene.texture.width, 2);
    EXPECT_EQ(scene.texture.height, 3);
}

TEST(SceneStore, ReloadingASmallerModelLeavesNothingOfTheLarger) {
    TempFiles files;
    std::string cube = files.write("cube.obj",
                                   "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
                                   "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\n"
                                   "f 1/1 2/2 3/3 4/4\nf 5/1 6/2 7/3 8/4\nf 1/5 5/5 8/5\n");
    std::string tri = files.write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 9 9 9\nvt 0 0\nf 1/1 2/1 3/1\n");
    std::string bigTexture = files.write("big.ppm", std::string("P6\n4 2\n255\n") + std::string(24, '\x40'));
    std::string smallTexture = files.write("small.ppm", std::string("P6\n1 1\n255\n") + "\x01\x02\x03");

    resetScene();
    loadObj(cube);
    loadPpm(bigTexture);
    // The two quads split into two triangles each and the last face is one already: 2 + 2 + 1 = 5.
    ASSERT_EQ(scene.vertices.size(), 8u);
    ASSERT_EQ(scene.faces.size(), 5u);

    resetScene();
    loadObj(tri);
    loadPpm(smallTexture);
    // The face uses three vertices; the fourth is kept all the same.
    ASSERT_EQ(scene.vertices.size(), 4u);
    EXPECT_EQ(scene.vertices[3].x, 9.0f);
    ASSERT_EQ(scene.texCoords.size(), 1u);
    ASSERT_EQ(scene.faces.size(), 1u);
    EXPECT_EQ(scene.texture.width, 1);
    EXPECT_EQ(scene.texture.height, 1);
    ASSERT_EQ(scene.texture.pixels.size(), 1u);
    EXPECT_EQ(scene.texture.pixels[0].b, 3);
}
