// Every draw path of the picture renderer this processor runs, on any
// number of threads, gives the plain path's frame on one thread, bit for
// bit: random scenes (large and tiny triangles,
// some crossing the near plane, shared edges, flat faces, textures that repeat) seen
// from random cameras, at sizes that leave partial tiles and vector tails.

#include "picture/stages.h"
#include "tests/support/picture_scenes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace {

// One thread, the two of a small machine, an odd count, and more threads
// than tiles in some of the frames.
constexpr int32_t kThreadCounts[] = {1, 2, 3, 8};

std::string randomScene(std::mt19937& random, int triangles) {
    std::uniform_real_distribution<float> position(-1.6f, 1.6f), unit(0.0f, 1.0f), coordinate(-3.0f, 3.0f);
    std::ostringstream obj;
    obj.precision(9);
    for (int k = 0; k < triangles; ++k) {
        // Every other triangle shares an edge with the one before it; every
        // fourth has one colour at its corners, as a flat face often has.
        const int corners = k % 2 == 0 ? 3 : 1;
        const float flat[3] = {unit(random), unit(random), unit(random)};
        for (int c = 0; c < corners; ++c) {
            obj << "v " << position(random) << ' ' << position(random) << ' ' << position(random) << ' ';
            if (k % 4 == 0)
                obj << flat[0] << ' ' << flat[1] << ' ' << flat[2] << '\n';
            else
                obj << unit(random) << ' ' << unit(random) << ' ' << unit(random) << '\n';
            obj << "vt " << coordinate(random) << ' ' << coordinate(random) << '\n';
        }
        obj << "f -3/-3 -2/-2 -1/-1\n";
    }
    return obj.str();
}

TextureImage noise(std::mt19937& random, int32_t width, int32_t height) {
    TextureImage image;
    image.width = width;
    image.height = height;
    for (int32_t i = 0; i < width * height; ++i)
        image.pixels.push_back(Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())});
    return image;
}

// Draws the frame on every path and thread count and compares it with the
// plain path's on one thread; returns how many vector-path frames it compared.
int compareWithPlain(const PictureModel& model, const PictureCamera& camera, PictureOptions options, int32_t width,
                     int32_t height, const std::string& label) {
    const DrawPath fastest = currentPicturePath();
    int compared = 0;
    options.threads = 1;
    setPicturePath(DrawPath::Plain);
    PictureFrame expected;
    EXPECT_TRUE(drawPicture(model, camera, options, width, height, expected));
    for (DrawPath path : kDrawPaths) {
        if (!picturePathAvailable(path)) continue;
        setPicturePath(path);
        // Each thread count on a frame of its own, and again on one
        // frame whose pool changes size from draw to draw.
        PictureFrame reused;
        for (int32_t threads : kThreadCounts) {
            if (path == DrawPath::Plain && threads == 1) continue;
            options.threads = threads;
            PictureFrame frame;
            EXPECT_TRUE(drawPicture(model, camera, options, width, height, frame));
            EXPECT_TRUE(frame.pixels == expected.pixels) << drawPathName(path) << ", " << threads << " threads, " << label;
            EXPECT_TRUE(drawPicture(model, camera, options, width, height, reused));
            EXPECT_TRUE(reused.pixels == expected.pixels)
                << drawPathName(path) << ", " << threads << " threads on a reused frame, " << label;
            compared += path != DrawPath::Plain;
        }
    }
    setPicturePath(fastest);
    return compared;
}

TEST(PicturePaths, EveryPathDrawsThePlainPathsFrame) {
    std::mt19937 random(20261216);
    std::uniform_real_distribution<float> angle(-3.2f, 3.2f), distance(0.2f, 6.0f);
    int compared = 0;
    for (int scene = 0; scene < 12; ++scene) {
        const std::string obj = randomScene(random, 40 + scene * 10);
        PictureModel model = scene % 3 == 0 ? pictureModelFromObj(obj, false)
                                            : texturedPictureModelFromObj(obj, noise(random, 37, 21 + scene));
        if (scene % 2 == 0) { // a highlight, sharp or broad
            PictureMaterial& material = model.materials[0];
            material.specular[0] = 0.9f, material.specular[1] = 0.5f, material.specular[2] = 0.2f;
            material.shininess = 1.0f + float(scene * scene);
            material.highlight = true;
        }
        PictureCamera camera;
        camera.yaw = angle(random);
        camera.pitch = angle(random);
        camera.distance = distance(random); // below 1.5 the eye is inside the model
        PictureOptions options;
        options.cullBack = scene % 4 == 1;
        options.light = scene % 5 != 2;
        options.edges = scene % 6 == 3;
        const int32_t width = 61 + 13 * scene, height = 47 + 7 * scene;
        compared += compareWithPlain(model, camera, options, width, height, "scene " + std::to_string(scene));
    }
    if (compared == 0) GTEST_SKIP() << "no vector path runs here";
}

// A bumpy grid of quads, each corner with its own colour and texture
// coordinate: drawn small, most of its triangles hold a few pixels each, and
// the shading takes several of them in one vector.
std::string denseGrid(std::mt19937& random, int cells) {
    std::uniform_real_distribution<float> bump(-0.05f, 0.05f), unit(0.0f, 1.0f), coordinate(-2.0f, 2.0f);
    std::ostringstream obj;
    obj.precision(9);
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            obj << "v " << 3.0f * float(i) / float(cells) - 1.5f << ' ' << 3.0f * float(j) / float(cells) - 1.5f << ' '
                << bump(random) << ' ' << unit(random) << ' ' << unit(random) << ' ' << unit(random) << '\n';
            obj << "vt " << coordinate(random) << ' ' << coordinate(random) << '\n';
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const int a = j * (cells + 1) + i + 1, b = a + 1, c = a + cells + 1, d = c + 1;
            if ((i + j) % 3 == 0) // a quad as the file wrote it, lit with one normal
                obj << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << d << '/' << d << ' ' << c << '/' << c << '\n';
            else
                obj << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << d << '/' << d << "\nf " << a << '/' << a
                    << ' ' << d << '/' << d << ' ' << c << '/' << c << '\n';
        }
    return obj.str();
}

TEST(PicturePaths, EveryPathDrawsThePlainPathsFrameOfManySmallTriangles) {
    std::mt19937 random(20270105);
    int compared = 0;
    for (int scene = 0; scene < 4; ++scene) {
        PictureModel model = texturedPictureModelFromObj(denseGrid(random, 40 + 20 * scene), noise(random, 16, 16));
        if (scene % 2 == 1) {
            PictureMaterial& material = model.materials[0];
            material.specular[0] = material.specular[1] = material.specular[2] = 0.6f;
            material.shininess = 20.0f;
            material.highlight = true;
        }
        PictureCamera camera;
        camera.yaw = 0.3f * float(scene) - 0.4f;
        camera.pitch = 0.5f - 0.2f * float(scene);
        PictureOptions options;
        options.cullBack = scene == 2;
        compared += compareWithPlain(model, camera, options, 150 + 10 * scene, 100 + 7 * scene,
                                     "grid " + std::to_string(scene));
    }
    if (compared == 0) GTEST_SKIP() << "no vector path runs here";
}

// Random triangles each written twice at the same positions, wound both
// ways and in either order, with their own texture coordinates: every
// sample of one is a tie with the other, which the paths that draw back
// faces last must give to the first in the file.
std::string facesOnBothSides(std::mt19937& random, int triangles) {
    std::uniform_real_distribution<float> position(-1.5f, 1.5f), coordinate(-2.0f, 2.0f);
    std::ostringstream obj;
    obj.precision(9);
    for (int k = 0; k < triangles; ++k) {
        for (int c = 0; c < 3; ++c) obj << "v " << position(random) << ' ' << position(random) << ' ' << position(random) << '\n';
        for (int c = 0; c < 6; ++c) obj << "vt " << coordinate(random) << ' ' << coordinate(random) << '\n';
        const std::string one = "f -3/-6 -2/-5 -1/-4\n", other = "f -3/-3 -1/-1 -2/-2\n";
        obj << (random() % 2 ? one + other : other + one);
    }
    return obj.str();
}

TEST(PicturePaths, EveryPathDrawsThePlainPathsFrameOfFacesDrawnOnBothSides) {
    std::mt19937 random(20270106);
    std::uniform_real_distribution<float> angle(-3.2f, 3.2f);
    int compared = 0;
    for (int scene = 0; scene < 4; ++scene) {
        const PictureModel model = texturedPictureModelFromObj(facesOnBothSides(random, 30), noise(random, 19, 23));
        PictureCamera camera;
        camera.yaw = angle(random);
        camera.pitch = angle(random);
        camera.distance = 3.0f;
        compared += compareWithPlain(model, camera, PictureOptions{}, 97 + 11 * scene, 71 + 5 * scene,
                                     "both sides " + std::to_string(scene));
    }
    if (compared == 0) GTEST_SKIP() << "no vector path runs here";
}

// The planes a tile's coverage leaves: runs of pixels one triangle holds
// whole (some longer than any vector, some crossing a vector's end), pixels
// split between two to four triangles, and pixels nothing reached.
std::vector<uint32_t> randomOwners(std::mt19937& random, int32_t width, int32_t height, uint32_t owners) {
    std::vector<uint32_t> planes(4 * kPlaneStride + kPlanePadding, 0u);
    std::uniform_int_distribution<uint32_t> owner(0, owners), length(1, 40), kind(0, 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width;) {
            const uint32_t run = std::min<uint32_t>(length(random), uint32_t(width - x));
            const bool split = kind(random) == 0;
            const uint32_t whole = owner(random);
            for (uint32_t i = 0; i < run; ++i, ++x)
                for (size_t s = 0; s < 4; ++s)
                    planes[s * kPlaneStride + size_t(y) * kTileSize + size_t(x)] = split ? owner(random) : whole;
        }
    return planes;
}

TEST(PicturePaths, EveryPathListsEachPixelUnderTheTrianglesHoldingItsSamples) {
    std::mt19937 random(20270104);
    const DrawPath fastest = currentPicturePath();
    const struct {
        int32_t width, height;
        uint32_t owners;
    } tiles[] = {{kTileSize, kTileSize, 1}, {kTileSize, kTileSize, 3}, {kTileSize, kTileSize, 700}, {37, 9, 5}, {1, 1, 2}};
    for (const auto& tile : tiles) {
        const std::vector<uint32_t> planes = randomOwners(random, tile.width, tile.height, tile.owners);
        // What each owner holds, pixel by pixel in row order.
        std::map<uint32_t, std::vector<uint32_t>> expected;
        for (int32_t y = 0; y < tile.height; ++y)
            for (int32_t x = 0; x < tile.width; ++x) {
                const size_t place = size_t(y) * kTileSize + size_t(x);
                std::map<uint32_t, uint32_t> bits;
                for (size_t s = 0; s < 4; ++s)
                    if (const uint32_t o = planes[s * kPlaneStride + place]) bits[o] |= 1u << s;
                for (const auto& [o, b] : bits) expected[o].push_back(uint32_t(place) << 4 | b);
            }
        for (DrawPath path : kDrawPaths) {
            if (!picturePathAvailable(path)) continue;
            setPicturePath(path);
            std::vector<uint32_t> listEnd(tile.owners + 1), won(kMostHeld);
            std::vector<HeldPixels> held(kMostHeld);
            auto check = [&](const char* way) {
                for (uint32_t o = 1; o <= tile.owners; ++o) {
                    const std::vector<uint32_t> listed(won.begin() + listEnd[o - 1], won.begin() + listEnd[o]);
                    EXPECT_EQ(listed, expected[o]) << drawPathName(path) << " " << way << ", owner " << o << " of "
                                                   << tile.owners << " in " << tile.width << " × " << tile.height;
                }
            };
            activeList()(planes.data(), tile.width, tile.height, tile.owners, listEnd.data(), won.data(), held.data());
            check("over the tile");
            const ListBoxesFunction listBoxes = activeListBoxes();
            if (!listBoxes) continue;
            // Each owner's box just holding its samples (none for an owner
            // without), and then every box the whole tile, as a box may be
            // larger than what it holds.
            std::vector<OwnerBox> tight(tile.owners + 1, kNoPixels);
            for (const auto& [o, entries] : expected)
                for (const uint32_t entry : entries) {
                    const int32_t x = int32_t(entry >> 4) % kTileSize, y = int32_t(entry >> 4) / kTileSize;
                    OwnerBox& b = tight[o];
                    b = b.x0 > b.x1 ? OwnerBox{x, x, y, y}
                                    : OwnerBox{std::min(b.x0, x), std::max(b.x1, x), std::min(b.y0, y), std::max(b.y1, y)};
                }
            std::vector<uint32_t> boxWon(kMostHeld + kListPadding);
            won.swap(boxWon);
            listBoxes(planes.data(), tight.data(), tile.owners, listEnd.data(), won.data());
            check("in tight boxes");
            const std::vector<OwnerBox> whole(tile.owners + 1, OwnerBox{0, tile.width - 1, 0, tile.height - 1});
            listBoxes(planes.data(), whole.data(), tile.owners, listEnd.data(), won.data());
            check("in boxes of the whole tile");
        }
    }
    setPicturePath(fastest);
}


// A frame drawn again keeps the tiles that showed the background alone and
// still do: whatever came between (the model moving off and back, another
// background, alpha, the pixels taken away, another size) must leave it
// the same as a frame drawn afresh.
TEST(PicturePaths, AFrameDrawnAgainIsTheFrameDrawnAfresh) {
    std::mt19937 random(20270105);
    const PictureModel model = pictureModelFromObj(randomScene(random, 30), false);
    PictureCamera left, right;
    left.panX = 1.2f;
    right.panX = -1.2f;
    PictureOptions gradient, solid, withAlpha;
    solid.backgroundTop = solid.backgroundBottom = Rgb{200, 10, 90};
    withAlpha.alpha = true;
    const struct {
        const PictureCamera& camera;
        const PictureOptions& options;
        int32_t width, height;
        bool takePixels;
        const char* label;
    } steps[] = {{left, gradient, 200, 150, false, "first"},
                 {right, gradient, 200, 150, false, "moved off its tiles"},
                 {left, gradient, 200, 150, false, "back"},
                 {right, gradient, 200, 150, false, "off again"},
                 {right, solid, 200, 150, false, "another background"},
                 {left, withAlpha, 200, 150, false, "with alpha"},
                 {right, solid, 200, 150, false, "without"},
                 {right, solid, 200, 150, true, "its pixels taken away"},
                 {left, solid, 130, 170, false, "another size"}};
    for (int32_t threads : kThreadCounts) {
        PictureFrame reused;
        for (const auto& step : steps) {
            PictureOptions options = step.options;
            options.threads = threads;
            if (step.takePixels) std::vector<Rgb>(reused.pixels.size()).swap(reused.pixels);
            PictureFrame fresh;
            ASSERT_TRUE(drawPicture(model, step.camera, options, step.width, step.height, fresh));
            ASSERT_TRUE(drawPicture(model, step.camera, options, step.width, step.height, reused));
            EXPECT_TRUE(reused.pixels == fresh.pixels) << step.label << ", " << threads << " threads";
            EXPECT_TRUE(reused.alpha == fresh.alpha) << step.label << ", " << threads << " threads";
        }
    }
}

} // namespace
