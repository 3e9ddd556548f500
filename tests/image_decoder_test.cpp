// The decoder linked against SDL2_image and the one that loads it on first
// use are one body behind two tables of calls: they must agree texel for
// texel, and refuse alike.

#include "app/image_decoder.h"
#include "tests/test_files.h"
#include "tools/image_file.h"

#include <gtest/gtest.h>

namespace {

std::string fixture(const std::string& name) { return std::string(SOFTVIEW_SOURCE_DIR) + "/tests/fixtures/" + name; }

struct Decoded {
    bool ok = false;
    TextureImage image;
    std::string reason;
};

Decoded decodeWith(bool (*decode)(const std::string&, TextureImage&, std::string&), const std::string& path) {
    Decoded d;
    d.ok = decode(path, d.image, d.reason);
    return d;
}

TEST(ImageDecoder, LoadedOnDemandItDecodesWhatTheLinkedOneDecodes) {
    TempFiles files;
    // Three columns of red, green and blue over a transparent row: the alpha is dropped.
    const uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0};
    const std::string png = files.path("three.png");
    ASSERT_EQ(writeRgbaPng(rgba, 3, 2, png), "");
    const std::string paths[] = {
        fixture("open/crate/crate.bmp"),                 // BMP
        fixture("open/house/textures/brick.jpg"),        // JPEG
        png,
        files.write("broken.png", "\x89PNG\r\n\x1a\n and then nothing"),
        files.write("markup.png", "<svg xmlns='http://www.w3.org/2000/svg'/>"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Decoded linked = decodeWith(decodeWithSdlImage, path);
        const Decoded onDemand = decodeWith(decodeWithSdlImageOnDemand, path);
        EXPECT_EQ(onDemand.ok, linked.ok);
        EXPECT_EQ(onDemand.reason, linked.reason);
        EXPECT_EQ(onDemand.image.width, linked.image.width);
        EXPECT_EQ(onDemand.image.height, linked.image.height);
        EXPECT_TRUE(onDemand.image.pixels == linked.image.pixels);
    }
    const Decoded three = decodeWith(decodeWithSdlImageOnDemand, png);
    ASSERT_TRUE(three.ok) << three.reason;
    EXPECT_EQ(three.image.pixels[0], (Rgb{255, 0, 0}));
    EXPECT_EQ(three.image.pixels[5], (Rgb{9, 9, 9}));
    EXPECT_TRUE(decodeWith(decodeWithSdlImageOnDemand, paths[0]).ok);
    EXPECT_TRUE(decodeWith(decodeWithSdlImageOnDemand, paths[1]).ok);
    EXPECT_FALSE(decodeWith(decodeWithSdlImageOnDemand, paths[3]).ok);
}

} // namespace
