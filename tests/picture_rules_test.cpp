// The picture renderer's rules, each shown on a small frame where breaking
// the rule changes what is seen: depth per sample, clipping, perspective,
// repeating textures, the up axis, coverage samples, two-sided light, the
// file's normals and creases.

#include "tests/support/picture_scenes.h"

#include "picture/exact_math.h"
#include "picture/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace {

PictureOptions unlit() {
    PictureOptions options;
    options.light = false;
    return options;
}

PictureFrame draw(const PictureModel& model, const PictureCamera& camera, const PictureOptions& options,
                  int32_t width = 64, int32_t height = 48) {
    PictureFrame frame;
    EXPECT_TRUE(drawPicture(model, camera, options, width, height, frame));
    return frame;
}

PictureCamera eyeAtOrigin() {
    PictureCamera camera;
    camera.distance = 0.0f;
    return camera;
}

bool isBackground(const PictureFrame& frame, const PictureOptions& options, int32_t x, int32_t y) {
    return pixelAt(frame, x, y) == backgroundRow(options, y, frame.height);
}

TEST(PictureRules, IntersectingQuadsShowTheirCrossingLine) {
    // Red leans away to the right, green to the left: they cross at x = 0,
    // which lands between pixel columns 31 and 32.
    const PictureModel model = pictureModelFromObj(
        "v -1 -1 2.5 1 0 0\nv 1 -1 3.5 1 0 0\nv 1 1 3.5 1 0 0\nv -1 1 2.5 1 0 0\n"
        "v -1 -1 3.5 0 1 0\nv 1 -1 2.5 0 1 0\nv 1 1 2.5 0 1 0\nv -1 1 3.5 0 1 0\n"
        "f 1 2 3 4\nf 5 6 7 8\n");
    const PictureFrame frame = draw(model, eyeAtOrigin(), unlit());
    const Rgb red{204, 0, 0}, green{0, 204, 0};
    for (int32_t y : {16, 24, 31}) {
        EXPECT_EQ(pixelAt(frame, 24, y), red) << y;
        EXPECT_EQ(pixelAt(frame, 31, y), red) << y;
        EXPECT_EQ(pixelAt(frame, 32, y), green) << y; // on the crossing itself the first drawn keeps the tie
        EXPECT_EQ(pixelAt(frame, 40, y), green) << y;
    }
}

TEST(PictureRules, CoincidentFacesShowTheFirstInTheFileWhicheverWayEachFaces) {
    // A face drawn on both sides the way many exports do: twice, wound
    // both ways, at the same positions. One reads the red texel, the
    // other the green one. The back face may be drawn after the front one;
    // a tie still goes to the first in the file.
    TextureImage redGreen;
    redGreen.width = 2;
    redGreen.height = 1;
    redGreen.pixels = {Rgb{255, 0, 0}, Rgb{0, 255, 0}};
    const std::string corners = "v -1 -1 3\nv 1 -1 3\nv 1 1 3\nv -1 1 3\nvt 0.25 0.5\nvt 0.75 0.5\n";
    const std::string red = "f 1/1 4/1 3/1 2/1\n", green = "f 1/2 2/2 3/2 4/2\n";
    const struct {
        std::string faces;
        Rgb first;
    } orders[] = {{red + green, Rgb{204, 0, 0}}, {green + red, Rgb{0, 204, 0}}};
    for (const auto& order : orders) {
        const PictureFrame frame = draw(texturedPictureModelFromObj(corners + order.faces, redGreen), eyeAtOrigin(), unlit());
        for (int32_t x : {24, 32, 40})
            for (int32_t y : {16, 24, 31}) EXPECT_EQ(pixelAt(frame, x, y), order.first) << x << ", " << y;
    }
}

// A cube of side 2 around the origin, each face its own colour.
std::string colouredBox() {
    struct FaceSpec {
        int axis, sign;
        const char* colour;
    };
    const FaceSpec faces[] = {{0, 1, "1 0 0"}, {0, -1, "0 1 0"}, {1, 1, "0 0 1"},
                              {1, -1, "1 1 0"}, {2, 1, "0 1 1"}, {2, -1, "1 0 1"}};
    std::ostringstream obj;
    int base = 1;
    for (const FaceSpec& f : faces) {
        const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
        const int corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            int p[3];
            p[f.axis] = f.sign;
            p[u] = c[0];
            p[v] = c[1];
            obj << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << f.colour << '\n';
        }
        obj << "f " << base << ' ' << base + 1 << ' ' << base + 2 << ' ' << base + 3 << '\n';
        base += 4;
    }
    return obj.str();
}

TEST(PictureRules, AnEyeInsideAClosedBoxSeesEveryPixelCoveredAndNothingMirrored) {
    const PictureModel model = pictureModelFromObj(colouredBox());
    const PictureOptions options = unlit();
    PictureCamera camera = eyeAtOrigin();
    camera.yaw = 0.6f;
    camera.pitch = 0.4f;
    const PictureFrame frame = draw(model, camera, options);
    std::set<uint32_t> seen;
    for (int32_t y = 0; y < frame.height; ++y)
        for (int32_t x = 0; x < frame.width; ++x) {
            ASSERT_FALSE(isBackground(frame, options, x, y)) << x << ", " << y;
            const Rgb c = pixelAt(frame, x, y);
            seen.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
    // Turned towards −x, +z and down (+y is down), the eye sees those three
    // faces; the other three lie behind it, and a mirrored corner would
    // bring their colours into the frame.
    EXPECT_TRUE(seen.count(0x00CC00u)); // −x
    EXPECT_TRUE(seen.count(0x0000CCu)); // +y
    EXPECT_TRUE(seen.count(0x00CCCCu)); // +z
    for (uint32_t behind : {0xCC0000u, 0xCCCC00u, 0xCC00CCu}) EXPECT_FALSE(seen.count(behind)) << std::hex << behind;
}

// 64 × 64, two by two squares of 32 texels, bright where the square's
// column and row (from the bottom, v = 0) add to an even number.
TextureImage checker() {
    TextureImage image;
    image.width = image.height = 64;
    for (int32_t row = 0; row < 64; ++row)
        for (int32_t i = 0; i < 64; ++i) {
            const int32_t j = 63 - row; // rows are stored from the top
            image.pixels.push_back(((i / 32 + j / 32) % 2 == 0) ? Rgb{250, 250, 250} : Rgb{5, 5, 5});
        }
    return image;
}

TEST(PictureRules, ACheckerboardFloorAtAGrazingAngleFollowsThePerspectiveMapping) {
    // The floor is the plane y = 1 below the eye, x in [-20, 20], z in
    // [1, 41]; u = (x + 20)/4 and v = (z - 1)/4, so a square is 2 units.
    const PictureModel model = texturedPictureModelFromObj(
        "v -20 1 1\nv 20 1 1\nv 20 1 41\nv -20 1 41\nvt 0 0\nvt 10 0\nvt 10 10\nvt 0 10\nf 1/1 2/2 3/3 4/4\n", checker());
    PictureOptions options = unlit();
    const int32_t width = 128, height = 96;
    const PictureFrame frame = draw(model, eyeAtOrigin(), options, width, height);
    const double focal = focalLength(height);
    int checked = 0, affineWouldMiss = 0;
    // From z = 4.7 nearer, where a square still spans several texels of
    // the mipmap level drawn; farther, the levels fade it to grey, as they should.
    for (int32_t y = height / 2 + 16; y < height; y += 2) {
        for (int32_t x = 0; x < width; x += 3) {
            // Where the ray through the pixel's centre meets the floor.
            const double z = focal / (y + 0.5 - height / 2.0);
            const double wx = z * (x + 0.5 - width / 2.0) / focal;
            if (z > 41 || std::abs(wx) > 20) continue;
            const double u = (wx + 20) / 4, v = (z - 1) / 4;
            const double su = u * 2 - std::floor(u * 2), sv = v * 2 - std::floor(v * 2);
            if (su < 0.25 || su > 0.75 || sv < 0.25 || sv > 0.75) continue; // near an edge of a square
            const bool bright = (int64_t(std::floor(u * 2)) + int64_t(std::floor(v * 2))) % 2 == 0;
            const Rgb c = pixelAt(frame, x, y);
            // Unlit, Kd 0.8: 200 and 4; blurring by the mipmaps stays within 30.
            if (bright)
                EXPECT_GT(c.r, 170) << x << ", " << y;
            else
                EXPECT_LT(c.r, 34) << x << ", " << y;
            ++checked;
            // Interpolating v linearly along the screen between the floor's
            // nearest and farthest visible rows would say another square.
            const double zNear = focal / (height - 0.5 - height / 2.0), zFar = 41;
            const double rowNear = height - 0.5, rowFar = height / 2.0 + focal / zFar;
            const double t = (y + 0.5 - rowNear) / (rowFar - rowNear);
            const double affineV = ((zNear - 1) + t * (zFar - zNear)) / 4;
            if (int64_t(std::floor(affineV * 2)) != int64_t(std::floor(v * 2))) ++affineWouldMiss;
        }
    }
    EXPECT_GT(checked, 60);
    EXPECT_GT(affineWouldMiss, 10);
}

TEST(PictureRules, TextureCoordinatesBeyondOneRepeat) {
    // u runs from 0 to 2.25 across the quad over a texture of a red and a
    // blue texel: red, blue, red, blue, red. Clamped, it would be red, blue.
    TextureImage redBlue;
    redBlue.width = 2;
    redBlue.height = 1;
    redBlue.pixels = {Rgb{255, 0, 0}, Rgb{0, 0, 255}};
    const PictureModel model = texturedPictureModelFromObj(
        "v -1 -0.5 2\nv 1 -0.5 2\nv 1 0.5 2\nv -1 0.5 2\nvt 0 0\nvt 2.25 0\nvt 2.25 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n",
        redBlue);
    const PictureFrame frame = draw(model, eyeAtOrigin(), unlit(), 128, 96);
    std::string runs;
    for (int32_t x = 0; x < frame.width; ++x) {
        const Rgb c = pixelAt(frame, x, 48);
        if (c.r == c.b || c.g != 0) continue; // background, or an even mix
        const char kind = c.r > c.b ? 'R' : 'B';
        if (runs.empty() || runs.back() != kind) runs += kind;
    }
    EXPECT_EQ(runs, "RBRBR");
}

TEST(PictureRules, AZUpFileStandsUprightWithUpZ) {
    // A post along +z: its upper half red, its lower half green.
    std::ostringstream obj;
    const char* colour[2] = {"0 1 0", "1 0 0"};
    int base = 1;
    for (int half = 0; half < 2; ++half) {
        const double z0 = half, z1 = half + 1;
        const double ring[4][2] = {{-0.2, -0.2}, {0.2, -0.2}, {0.2, 0.2}, {-0.2, 0.2}};
        for (int side = 0; side < 4; ++side) {
            const auto& a = ring[side];
            const auto& b = ring[(side + 1) % 4];
            obj << "v " << a[0] << ' ' << a[1] << ' ' << z0 << ' ' << colour[half] << '\n'
                << "v " << b[0] << ' ' << b[1] << ' ' << z0 << ' ' << colour[half] << '\n'
                << "v " << b[0] << ' ' << b[1] << ' ' << z1 << ' ' << colour[half] << '\n'
                << "v " << a[0] << ' ' << a[1] << ' ' << z1 << ' ' << colour[half] << '\n'
                << "f " << base << ' ' << base + 1 << ' ' << base + 2 << ' ' << base + 3 << '\n';
            base += 4;
        }
    }
    struct Seen {
        int32_t top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
        double redRows = 0, greenRows = 0;
        int red = 0, green = 0;
    };
    auto look = [&](UpAxis up) {
        const PictureModel model = pictureModelFromObj(obj.str(), false, up);
        const PictureOptions options = unlit();
        PictureCamera camera;
        camera.yaw = 0.3f;
        const PictureFrame frame = draw(model, camera, options, 64, 64);
        Seen s;
        for (int32_t y = 0; y < frame.height; ++y)
            for (int32_t x = 0; x < frame.width; ++x) {
                if (isBackground(frame, options, x, y)) continue;
                s.top = std::min(s.top, y), s.bottom = std::max(s.bottom, y);
                s.left = std::min(s.left, x), s.right = std::max(s.right, x);
                const Rgb c = pixelAt(frame, x, y);
                if (c.r > 150 && c.g == 0) s.redRows += y, ++s.red;
                if (c.g > 150 && c.r == 0) s.greenRows += y, ++s.green;
            }
        return s;
    };
    const Seen upright = look(UpAxis::PlusZ);
    EXPECT_GT(upright.bottom - upright.top, 3 * (upright.right - upright.left)); // tall and thin
    ASSERT_GT(upright.red, 0);
    ASSERT_GT(upright.green, 0);
    EXPECT_LT(upright.redRows / upright.red, upright.greenRows / upright.green); // red above green
    const Seen endOn = look(UpAxis::PlusY); // seen down its axis, as the default reads it
    EXPECT_LT(endOn.bottom - endOn.top, 2 * (endOn.right - endOn.left));
}

TEST(PictureRules, AnEdgeOnBlackHasFiveLevels) {
    const PictureModel model = pictureModelFromObj("v -1 -0.8 2 1 1 1\nv 1 -0.7 2 1 1 1\nv 0 1 2 1 1 1\nf 1 2 3\n");
    PictureOptions options = unlit();
    options.backgroundTop = options.backgroundBottom = Rgb{0, 0, 0};
    const PictureFrame frame = draw(model, eyeAtOrigin(), options);
    std::set<int> levels;
    for (const Rgb& p : frame.pixels) levels.insert(p.r);
    // Kd 0.8 of white is 204; 0 to 4 samples of it, averaged, rounded half up.
    EXPECT_EQ(levels, (std::set<int>{0, 51, 102, 153, 204}));
}

// A quad at Z = 2.5 from screen column `left` to `right` (f = 37.5 at 64 × 48
// puts X at 32 + 15·X), over the whole height, in one colour.
std::string quadBetweenColumns(double left, double right, const char* colour) {
    std::ostringstream obj;
    obj.precision(9);
    const double l = (left - 32.0) / 15.0, r = (right - 32.0) / 15.0;
    for (const char* y : {"-2", "2"})
        for (double x : {l, r}) obj << "v " << x << ' ' << y << " 2.5 " << colour << '\n';
    return obj.str();
}

TEST(PictureRules, AlphaCountsTheDrawnSamplesAndAveragesOnlyThem) {
    struct Case {
        const char* name;
        double edge;   // screen column of the red quad's right edge
        uint8_t alpha; // of pixel column 31, whose samples lie at 31.125, 31.375, 31.625, 31.875
    };
    const Case cases[] = {
        {"one sample", 31.25, 64}, {"two", 31.5, 128}, {"three", 31.75, 191}, {"four", 32.0, 255}};
    PictureOptions options = unlit();
    options.alpha = true;
    for (const Case& c : cases) {
        const PictureModel model = pictureModelFromObj(quadBetweenColumns(-20, c.edge, "1 0 0") + "f 1 2 4 3\n");
        const PictureFrame frame = draw(model, eyeAtOrigin(), options);
        ASSERT_EQ(frame.alpha.size(), frame.pixels.size()) << c.name;
        EXPECT_EQ(frame.alpha[24 * 64 + 31], c.alpha) << c.name;
        EXPECT_EQ(pixelAt(frame, 31, 24), (Rgb{204, 0, 0})) << c.name; // the background takes no share
        EXPECT_EQ(frame.alpha[24 * 64 + 10], 255) << c.name;
        EXPECT_EQ(frame.alpha[24 * 64 + 40], 0) << c.name;
        EXPECT_EQ(pixelAt(frame, 40, 24), (Rgb{0, 0, 0})) << c.name;
    }

    // Two red samples and one green: the mean of three, rounded half up.
    const PictureModel mixed = pictureModelFromObj(quadBetweenColumns(-20, 31.5, "1 0 0") +
                                                   quadBetweenColumns(31.5, 31.75, "0 1 0") + "f 1 2 4 3\nf 5 6 8 7\n");
    const PictureFrame frame = draw(mixed, eyeAtOrigin(), options);
    EXPECT_EQ(frame.alpha[24 * 64 + 31], 191);
    EXPECT_EQ(pixelAt(frame, 31, 24), (Rgb{136, 68, 0})); // 408/3 and 204/3

    // A frame drawn again: tiles the new model leaves empty are transparent
    // too, whatever the frame held before.
    PictureFrame reused;
    const PictureModel wall = pictureModelFromObj(quadBetweenColumns(-100, 200, "0 0 1") + "f 1 2 4 3\n");
    ASSERT_TRUE(drawPicture(wall, eyeAtOrigin(), options, 192, 48, reused));
    ASSERT_EQ(reused.alpha[24 * 192 + 150], 255);
    ASSERT_TRUE(drawPicture(mixed, eyeAtOrigin(), options, 192, 48, reused));
    EXPECT_EQ(reused.alpha[24 * 192 + 150], 0); // a tile no triangle reaches
    EXPECT_EQ(reused.pixels[24 * 192 + 150], (Rgb{0, 0, 0}));

    // Without alpha: no alpha plane, and every fully covered pixel as it was.
    const PictureFrame plain = draw(mixed, eyeAtOrigin(), unlit());
    EXPECT_TRUE(plain.alpha.empty());
    for (size_t k = 0; k < plain.pixels.size(); ++k) {
        if (frame.alpha[k] != 255) continue;
        ASSERT_EQ(plain.pixels[k], frame.pixels[k]) << k;
    }
    EXPECT_EQ(pixelAt(plain, 40, 24), backgroundRow(unlit(), 24, 48));
}

TEST(PictureRules, AMeshOfTrianglesSmallerThanAPixelLeavesNoSampleUncovered) {
    // A plane at Z = 1 cut into a grid of cells an eighth of a pixel wide,
    // their lines on the samples' own columns and rows or jittered off
    // them. Most triangles then hold no sample; every sample still falls to
    // exactly one of them, so every pixel of the plane is whole.
    constexpr int kColumns = 300, kRows = 240;
    const double step = 1.0 / kColumns; // 37.5 pixels per unit at Z = 1 on a 48-pixel-high frame: 1/8 pixel
    for (const double jitter : {0.0, 0.4}) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> offset(-jitter, jitter);
        std::ostringstream obj;
        obj.precision(9);
        for (int j = 0; j <= kRows; ++j)
            for (int i = 0; i <= kColumns; ++i) {
                const bool inside = i > 0 && i < kColumns && j > 0 && j < kRows;
                const double x = -0.5 + (i + (inside ? offset(random) : 0.0)) * step;
                const double y = -0.4 + (j + (inside ? offset(random) : 0.0)) * step;
                obj << "v " << x << " " << y << " 1 0 1 0\n";
            }
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kColumns; ++i) {
                const int a = j * (kColumns + 1) + i + 1, b = a + 1, c = a + kColumns + 1, d = c + 1;
                obj << "f " << a << " " << b << " " << d << "\nf " << a << " " << d << " " << c << "\n";
            }
        PictureOptions options = unlit();
        options.alpha = true;
        const PictureFrame frame = draw(pictureModelFromObj(obj.str()), eyeAtOrigin(), options);
        // The plane spans columns 13.25 to 50.75 and rows 9 to 39.
        int holes = 0;
        for (int32_t y = 10; y < 39; ++y)
            for (int32_t x = 14; x < 50; ++x)
                holes += frame.alpha[size_t(y) * 64 + size_t(x)] != 255 || pixelAt(frame, x, y) != Rgb{0, 204, 0};
        EXPECT_EQ(holes, 0) << "jitter " << jitter;
    }
}

TEST(PictureRules, ATriangleIsLeftOutOfATileOnlyWhereItCoversNoSample) {
    // Large triangles in every direction, thin and wide, many running off
    // a frame of 10 × 8 tiles: each is binned to a tile of its box unless
    // the plain coverage finds no sample of that tile inside it.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> across(-1.5, 1.5), depth(1.0, 4.0);
    std::ostringstream obj;
    obj.precision(9);
    for (int k = 0; k < 80; ++k) {
        for (int c = 0; c < 3; ++c) obj << "v " << across(random) << " " << across(random) << " " << depth(random) << "\n";
        obj << "f -3 -2 -1\n";
    }
    const PictureModel model = pictureModelFromObj(obj.str());
    PictureOptions options = unlit();
    options.threads = 1; // one range: its bins are the tiles' whole lists
    constexpr int32_t kWidth = 640, kHeight = 480;
    const PictureFrame frame = draw(model, eyeAtOrigin(), options, kWidth, kHeight);
    const PictureScratch& scratch = *frame.scratch;
    std::vector<float> planes(4 * kPlaneStride + kPlanePadding);
    std::vector<uint32_t> owners(planes.size());
    int leftOut = 0;
    for (size_t j = 0; j < model.triangles.size(); ++j) {
        ScreenCorner corner[3];
        float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
        for (int c = 0; c < 3; ++c) {
            corner[c] = scratch.screen[size_t(model.triangles[j].position[c])];
            minX = std::min(minX, corner[c].x), maxX = std::max(maxX, corner[c].x);
            minY = std::min(minY, corner[c].y), maxY = std::max(maxY, corner[c].y);
        }
        for (int32_t ty = 0; ty < scratch.tilesY; ++ty)
            for (int32_t tx = 0; tx < scratch.tilesX; ++tx) {
                const int32_t x0 = tx * kTileSize, y0 = ty * kTileSize;
                TileTriangle t;
                bool back = false;
                ASSERT_TRUE(setUpTileTriangle(corner, x0, y0, std::min(kTileSize, kWidth - x0),
                                              std::min(kTileSize, kHeight - y0), t, back));
                std::fill(planes.begin(), planes.end(), 0.0f);
                const bool covers = coverPlain(t, x0, y0, planes.data(), owners.data(), 1, false);
                const std::vector<uint32_t>& bin = scratch.ranges[0].bins[size_t(ty * scratch.tilesX + tx)];
                const bool binned = std::find(bin.begin(), bin.end(), uint32_t(j)) != bin.end();
                EXPECT_TRUE(binned || !covers) << "triangle " << j << ", tile " << tx << ", " << ty;
                const bool inBox = maxX >= float(x0) && minX < float(x0 + kTileSize) && maxY >= float(y0) &&
                                   minY < float(y0 + kTileSize);
                leftOut += inBox && !binned;
            }
    }
    EXPECT_GT(leftOut, 100); // the test is not empty: many tiles of the boxes were left out
}

TEST(PictureRules, BackFacesAreLitLikeFrontFaces) {
    const PictureModel front = pictureModelFromObj("v -1 -1 3\nv 1 -1 3\nv 0 1 3\nf 1 3 2\n");
    const PictureModel back = pictureModelFromObj("v -1 -1 3\nv 1 -1 3\nv 0 1 3\nf 1 2 3\n");
    const PictureFrame a = draw(front, eyeAtOrigin(), PictureOptions{});
    const PictureFrame b = draw(back, eyeAtOrigin(), PictureOptions{});
    EXPECT_EQ(pixelAt(a, 32, 24), (Rgb{204, 204, 204})); // facing the eye: fully lit Kd 0.8
    EXPECT_TRUE(a.pixels == b.pixels);
    PictureOptions culling;
    culling.cullBack = true;
    const PictureFrame culled = draw(back, eyeAtOrigin(), culling);
    EXPECT_EQ(pixelAt(culled, 32, 24), backgroundRow(culling, 24, 48)); // B hides it
}

TEST(PictureRules, NormalsComeFromTheFileOrFromTheFacesAround) {
    struct Case {
        const char* name;
        const char* obj;
        int centre; // red channel at the centre pixel
    };
    const Case cases[] = {
        // Facing the eye, lit fully: 0.8 of 255.
        {"computed", "v -1 -1 3\nv 1 -1 3\nv 1 1 3\nv -1 1 3\nf 1 4 3 2\n", 204},
        // The file says 60° away: 0.3 + 0.7 · 0.5 of 204.
        {"vn", "v -1 -1 3\nv 1 -1 3\nv 1 1 3\nv -1 1 3\nvn 0.8660254 0 -0.5\nf 1//1 4//1 3//1 2//1\n", 133},
        // A zero "vn" counts as none.
        {"zero vn", "v -1 -1 3\nv 1 -1 3\nv 1 1 3\nv -1 1 3\nvn 0 0 0\nf 1//1 4//1 3//1 2//1\n", 204},
        // Only some corners have one: the face's own normal.
        {"partial vn", "v -1 -1 3\nv 1 -1 3\nv 1 1 3\nv -1 1 3\nvn 0.8660254 0 -0.5\nf 1//1 4 3 2\n", 204},
        // Unnormalised in the file, normalised on reading.
        {"long vn", "v -1 -1 3\nv 1 -1 3\nv 1 1 3\nv -1 1 3\nvn 8.660254 0 -5\nf 1//1 4//1 3//1 2//1\n", 133},
    };
    for (const Case& c : cases) {
        const PictureFrame frame = draw(pictureModelFromObj(c.obj), eyeAtOrigin(), PictureOptions{});
        EXPECT_EQ(pixelAt(frame, 32, 24).r, c.centre) << c.name;
    }
}

TEST(PictureRules, ACreaseStaysSharpAndAGentleFoldIsSmoothed) {
    // Two faces meeting at a ridge along y, tilted back from it by `slope`
    // each way: at 45° (90° between them) a crease, at 19° a smooth fold.
    auto ridge = [](double slope) {
        std::ostringstream obj;
        obj << "v -1 -1 " << 2 + slope << "\nv 0 -1 2\nv 0 1 2\nv -1 1 " << 2 + slope << '\n'
            << "v 0 -1 2\nv 1 -1 " << 2 + slope << "\nv 1 1 " << 2 + slope << "\nv 0 1 2\n"
            << "f 1 4 3 2\nf 5 8 7 6\n";
        return pictureModelFromObj(obj.str());
    };
    const int32_t y = 24;
    auto spread = [&](const PictureFrame& frame) { // of the left face's shades along a row
        int lo = 255, hi = 0;
        for (int32_t x = 20; x < 30; ++x) lo = std::min<int>(lo, pixelAt(frame, x, y).r), hi = std::max<int>(hi, pixelAt(frame, x, y).r);
        return hi - lo;
    };
    const PictureFrame crease = draw(ridge(1.0), eyeAtOrigin(), PictureOptions{});
    const PictureFrame fold = draw(ridge(0.35), eyeAtOrigin(), PictureOptions{});
    EXPECT_EQ(spread(crease), 0);
    EXPECT_GT(spread(fold), 3);
}

TEST(PictureRules, TheBackgroundIsAGradientOrOneColour) {
    PictureOptions options;
    EXPECT_EQ(backgroundRow(options, 0, 2), (Rgb{0x3e, 0x44, 0x51}));   // a quarter of the way down
    EXPECT_EQ(backgroundRow(options, 1, 2), (Rgb{0x27, 0x2b, 0x33}));   // three quarters
    EXPECT_EQ(backgroundRow(options, 0, 1000), (Rgb{0x4a, 0x51, 0x60})); // 0.0005 of the way: the top, rounded
    options.backgroundTop = Rgb{0, 1, 0};
    options.backgroundBottom = Rgb{1, 0, 0};
    EXPECT_EQ(backgroundRow(options, 0, 1), (Rgb{1, 1, 0})); // halfway: half up, both ways
    options.backgroundTop = options.backgroundBottom = Rgb{1, 2, 3};
    for (int32_t row : {0, 17, 99}) EXPECT_EQ(backgroundRow(options, row, 100), (Rgb{1, 2, 3}));
}

TEST(PictureMipmaps, HalveFromTheBottomLeftTexelRoundingHalfUp) {
    // 3 × 3, stored top row first: level 1 is the 2 × 2 at the bottom left.
    TextureImage image;
    image.width = image.height = 3;
    const uint8_t values[9] = {90, 90, 90, 10, 11, 90, 20, 22, 90};
    for (uint8_t v : values) image.pixels.push_back(Rgb{v, uint8_t(255 - v), 0});
    const PictureTexture texture = makeMipmaps(image);
    ASSERT_EQ(texture.levels.size(), 2u);
    EXPECT_EQ(texture.texels[texture.levels[0].offset], 20); // v = 0 is the image's bottom row
    ASSERT_EQ(texture.levels[1].width, 1);
    EXPECT_EQ(texture.texels[texture.levels[1].offset], (10 + 11 + 20 + 22 + 2) / 4);
    EXPECT_EQ(texture.texels[texture.levels[1].offset + 1], (245 + 244 + 235 + 233 + 2) / 4);

    // A column halves down its length, two texels at a time.
    TextureImage column;
    column.width = 1;
    column.height = 4;
    column.pixels = {Rgb{1, 0, 0}, Rgb{2, 0, 0}, Rgb{4, 0, 0}, Rgb{7, 0, 0}};
    const PictureTexture tall = makeMipmaps(column);
    ASSERT_EQ(tall.levels.size(), 3u);
    EXPECT_EQ(tall.texels[tall.levels[1].offset], 6); // (7 + 4 + 1) / 2
    EXPECT_EQ(tall.texels[tall.levels[1].offset + 3], 2); // (2 + 1 + 1) / 2, half up
}

TEST(PictureExactMath, Log2AndExp2FollowTheLibraryClosely) {
    for (float x = 1e-30f; x < 1e30f; x *= 1.37f)
        EXPECT_NEAR(exact_math::log2Positive(x), std::log2(double(x)), 2e-6 * std::max(1.0, std::abs(std::log2(double(x))))) << x;
    for (float x = -125.0f; x <= 0.0f; x += 0.173f)
        EXPECT_NEAR(exact_math::exp2NonPositive(x) / std::exp2(double(x)), 1.0, 4e-6) << x;
    EXPECT_EQ(exact_math::powUnit(0.0f, 8.0f), 0.0f);
    EXPECT_EQ(exact_math::powUnit(1.0f, 8.0f), 1.0f);
    EXPECT_NEAR(exact_math::powUnit(0.5f, 3.0f), 0.125, 1e-6);
}

} // namespace
