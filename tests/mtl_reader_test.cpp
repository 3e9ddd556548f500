// Material files as exporters write them: the lines softview-open takes in,
// and everything around them that it must step over.

#include "import/import.h"

#include <gtest/gtest.h>

namespace {

// The text that names the libraries, and the file names it must split into, in order.
struct NameCase {
    const char* line;
    std::vector<std::string> names;
};

// The text behind map_Kd and the file name it must give, which is empty when no name is left after
// the options.
struct MapCase {
    const char* arguments;
    const char* texture;
};

} // namespace

TEST(MtlReader, LibraryLinesSplitIntoFileNames) {
    const NameCase cases[] = {
        {"cube.mtl", {"cube.mtl"}},
        {"a.mtl b.mtl  c.mtl", {"a.mtl", "b.mtl", "c.mtl"}},
        {"  a.mtl\tb.mtl \r", {"a.mtl", "b.mtl"}},
        {"my\\ model.mtl other.mtl", {"my model.mtl", "other.mtl"}},
        {"invalid\\ file\\ with\\ spaces.mtl  last.mtl", {"invalid file with spaces.mtl", "last.mtl"}},
        {"materials\\house.mtl", {"materials/house.mtl"}},
        {"..\\shared\\a\\ b.mtl", {"../shared/a b.mtl"}},
        {"", {}},
        {"   ", {}},
    };
    for (const NameCase& c : cases) EXPECT_EQ(splitLibraryNames(c.line), c.names) << '"' << c.line << '"';
}

// The number of arguments depends on the option: -mm takes two, -bm one, and -o, -s and -t up to
// three, ending early at the first word that is not a number. What remains is the name, spaces
// included, up to an option that follows it, so "my texture.png -bm 2" loses its tail.
TEST(MtlReader, MapKdSkipsOptionsWithTheirArguments) {
    const MapCase cases[] = {
        {"diffuse.jpg", "diffuse.jpg"},
        {"-o 0.1 diffuse.jpg", "diffuse.jpg"},
        {"-o 0.1 0.2 diffuse.jpg", "diffuse.jpg"},
        {"-s 1 1 1 diffuse.jpg", "diffuse.jpg"},
        {"-s 1 1 1 2.png", "2.png"}, // three numbers at most: the fourth is the name
        {"-t 0.1 0.2 0.3 x.png", "x.png"},
        {"-blendu on -blendv off x.tga", "x.tga"},
        {"-bm 0.5 x.png", "x.png"},
        {"-boost 2 x.png", "x.png"},
        {"-cc on x.png", "x.png"},
        {"-clamp on x.png", "x.png"},
        {"-imfchan r x.png", "x.png"},
        {"-mm 0 1 x.png", "x.png"},
        {"-texres 512 x.png", "x.png"},
        {"-type sphere diffuse.jpg", "diffuse.jpg"},
        {"-s 2 -o 0.5 -clamp on x.png", "x.png"},
        {"texture 01.png", "texture 01.png"},
        {"-o 0.1 my texture.png -bm 2", "my texture.png"},
        {"..\\textures\\roof tiles.jpg", "../textures/roof tiles.jpg"},
        {"  padded.png \r", "padded.png"},
        {"-s 1 1", ""},
        {"", ""},
    };
    for (const MapCase& c : cases)
        EXPECT_EQ(textureNameOfMapKd(c.arguments), c.texture) << '"' << c.arguments << '"';
}

TEST(MtlReader, ReadsMaterialLinesAndIgnoresTheRest) {
    const std::string text = "# a comment\n"
                             "Kd 0 0 0\n"               // before any material: belongs to none
                             "map_Kd orphan.png\n"
                             "newmtl plain\n"
                             "Ka 1 1 1\nKs 0.5 0.5 0.5\nNs 10\nd 1\nillum 2\n"
                             "newmtl grey\r\n"
                             "Kd 0.25\r\n"              // one value: a grey
                             "newmtl clamped\n"
                             "Kd 2 -1 0.5\n"
                             "newmtl two\n"
                             "Kd 0.5 0.2\n"            // blue, missing, equals red
                             "newmtl spectral\n"
                             "Kd spectral curve.rfl\n"
                             "newmtl textured one\n"    // a name with a space
                             "kd 0.1 0.2 0.3\n"         // keywords in any case
                             "map_kd -o 1 tex\\wood.jpg\n"
                             "map_Ks shine.jpg\nbump -bm 2 bump.png\n"
                             "newmtl absolute\n"
                             "map_Kd /srv/textures/a.png\n"
                             "newmtl plain\n"           // defined again: both kept, lookups take the first
                             "Kd 1 0 0\n";
    const std::vector<Material> m = parseMtl(text, "models/house");
    // One material for each newmtl line, the repeated "plain" included. The lines in front of the
    // first newmtl create none.
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[0].name, "plain");
    // An empty diffuse means that no usable Kd was given, which differs from a black one. The
    // black Kd before the first newmtl must not show up here.
    EXPECT_FALSE(m[0].diffuse);
    EXPECT_EQ(m[0].texturePath, "");
    EXPECT_EQ(m[0].specular, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(m[0].shininess, 10.0f);
    EXPECT_EQ(m[0].illum, 2);
    EXPECT_EQ(m[1].name, "grey");
    EXPECT_EQ(m[1].diffuse, (std::array<float, 3>{0.25f, 0.25f, 0.25f}));
    EXPECT_FALSE(m[1].specular); // each material's properties are its own
    EXPECT_FALSE(m[1].shininess);
    EXPECT_FALSE(m[1].illum);
    // Each channel is clamped to the range 0 to 1, so 2 becomes 1 and −1 becomes 0.
    EXPECT_EQ(m[2].diffuse, (std::array<float, 3>{1.0f, 0.0f, 0.5f}));
    EXPECT_EQ(m[3].diffuse, (std::array<float, 3>{0.5f, 0.2f, 0.5f}));
    // The word "spectral" is no number, so the line sets no colour.
    EXPECT_FALSE(m[4].diffuse);
    EXPECT_EQ(m[5].name, "textured one");
    EXPECT_EQ(m[5].diffuse, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    // The option and its argument are skipped, the backslash becomes a slash and the result is
    // joined onto the folder given to parseMtl. The map_Ks and bump lines that follow must not
    // replace it.
    EXPECT_EQ(m[5].texturePath, "models/house/tex/wood.jpg");
    EXPECT_EQ(m[6].texturePath, "/srv/textures/a.png");
    EXPECT_EQ(m[7].name, "plain");
}

// An empty folder adds no slash, which would turn a relative name into an absolute one, and an
// absolute name ignores the folder. folderOf keeps "/" for a file in the root, as an empty result
// stands for a name without a folder.
TEST(MtlReader, PathsJoinOntoTheFolderOfTheFileThatNamesThem) {
    EXPECT_EQ(joinPath("", "a.mtl"), "a.mtl");
    EXPECT_EQ(joinPath("models", "a.mtl"), "models/a.mtl");
    EXPECT_EQ(joinPath("models", "/abs/a.mtl"), "/abs/a.mtl");
    EXPECT_EQ(folderOf("a.obj"), "");
    EXPECT_EQ(folderOf("models/house/a.obj"), "models/house");
    EXPECT_EQ(folderOf("/a.obj"), "/");
}

TEST(MtlReader, SpecularShininessAndIllumLines) {
    using Colour = std::optional<std::array<float, 3>>;
    const auto none = std::nullopt;
    // An empty optional stands both for a line that is absent and for one that cannot be read; the
    // caller cannot tell them apart.
    struct Case {
        const char* lines; // after "newmtl m"
        Colour specular;
        std::optional<float> shininess;
        std::optional<int32_t> illum;
    };
    // A number must fill its whole word, so "5x" and "2.0" for illum are refused, while words
    // after the needed values are ignored. Limits follow the types: 1e39 is beyond a float, and
    // 2147483648 is one more than an int32_t holds. In the rows with repeated lines, a bad last
    // line clears the good value before it.
    const Case cases[] = {
        {"Kd 0.9 0.8 0.7\nKs 0.5 0.25 1\nNs 96.078431\nillum 2\n", Colour{{0.5f, 0.25f, 1}}, 96.078431f, 2},
        {"Kd 0.9 0.8 0.7\n", none, none, none},
        {"ks 0.1 0.2 0.3\nns 5\nILLUM 3\n", Colour{{0.1f, 0.2f, 0.3f}}, 5.0f, 3}, // keywords in any case
        {"Ks2 1 1 1\nNsx 3\nillum2 1\n", none, none, none},                   // and only whole ones
        // Ks as Kd: clamped, one value a grey, a missing blue equal to red
        {"Ks 0.3\n", Colour{{0.3f, 0.3f, 0.3f}}, none, none},
        {"Ks 0.5 0.2\n", Colour{{0.5f, 0.2f, 0.5f}}, none, none},
        {"Ks 2 -1 0.5\n", Colour{{1, 0, 0.5f}}, none, none},
        {"Ks 0.1 0.2 0.3 junk\n", Colour{{0.1f, 0.2f, 0.3f}}, none, none},
        {"Ks spectral shine.rfl\n", none, none, none},
        {"Ks 1 x 1\n", none, none, none},
        {"Ks 1 1 1e39\n", none, none, none},
        {"Ks\n", none, none, none},
        // Ns: any finite number as read
        {"Ns 0\n", none, 0.0f, none},
        {"Ns 0.5\n", none, 0.5f, none},
        {"Ns -3\n", none, -3.0f, none},
        {"Ns 1e3 20\n", none, 1000.0f, none},
        {"Ns 1e39\n", none, none, none},
        {"Ns inf\n", none, none, none},
        {"Ns 5x\n", none, none, none},
        {"Ns\n", none, none, none},
        // illum: a whole number, signed or not
        {"illum 0\n", none, none, 0},
        {"illum +7\r\n", none, none, 7},
        {"illum -1 4\n", none, none, -1},
        {"illum 2147483647\n", none, none, 2147483647},
        {"illum 2147483648\n", none, none, none},
        {"illum 2.0\n", none, none, none},
        {"illum 2x\n", none, none, none},
        {"illum\n", none, none, none},
        // the last line of a property counts, even when it cannot be read
        {"Ks 0.5\nNs 10\nillum 2\nKs bad\nNs -\nillum two\n", none, none, none},
        {"Ks bad\nNs -\nillum two\nKs 0.5\nNs 10\nillum 2\n", Colour{{0.5f, 0.5f, 0.5f}}, 10.0f, 2},
    };
    for (const Case& c : cases) {
        // Every case is parsed as its own file with one material, so no value can carry over from
        // the row before.
        const std::vector<Material> m = parseMtl(std::string("newmtl m\n") + c.lines, "");
        ASSERT_EQ(m.size(), 1u) << c.lines;
        EXPECT_EQ(m[0].specular, c.specular) << c.lines;
        EXPECT_EQ(m[0].shininess, c.shininess) << c.lines;
        EXPECT_EQ(m[0].illum, c.illum) << c.lines;
    }
    // Ks has to leave the diffuse colour alone, although both are read by the same rules.
    EXPECT_EQ(parseMtl("newmtl m\nKd 0.9 0.8 0.7\nKs 0.5 0.25 1\n", "")[0].diffuse,
              (std::array<float, 3>{0.9f, 0.8f, 0.7f}));
}
