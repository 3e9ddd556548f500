// Turning an OBJ file as people write it into the one scene the renderer
// draws: the materials it names and their textures packed into one atlas,
// flat shades for the faces without a texture, and a fit that stands the
// model upright at the size of the catalogue models. Nothing here prints or
// opens a window; image formats other than binary PPM are decoded by a
// function the program hands in.
//
// Conventions: as in scene/scene.h and render/render.h. After the fit, up is
// −y, right is +x and the side facing the eye is −z; the model lies within
// 1.5 of the origin.
#pragma once

#include "formats/formats.h"
#include "library_readers/library_readers.h"
#include "scene/scene.h"

#include <array>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Material files (MTL)

struct Material {
    std::string name;
    std::optional<std::array<float, 3>> diffuse; // "Kd" red, green, blue, each clamped to [0, 1]
    std::string texturePath;                     // "map_Kd", joined onto the MTL file's folder; empty without one
    std::optional<std::array<float, 3>> specular; // "Ks", read like "Kd" (clamped to [0, 1], missing ones equal red)
    std::optional<float> shininess;               // "Ns", finite, as read (may be below 1 or 0)
    std::optional<int32_t> illum;                 // "illum", a whole number
};

// The "newmtl", "Kd", "map_Kd", "Ks", "Ns" and "illum" lines of an MTL
// file's text, in file order; every other line is ignored. A property's
// last line counts, and one whose value cannot be read leaves it unset.
// `folder` is the MTL file's folder ("" for the working directory). A name
// defined twice keeps both entries; lookups take the first.
std::vector<Material> parseMtl(std::string_view text, const std::string& folder);
// One line of it (without its line feed), appended to `materials` as parseMtl would.
void parseMtlLine(std::string_view line, const std::string& folder, std::vector<Material>& materials);

// The file names on one "mtllib" line: separated by white space, where "\ "
// is a space inside a name and any other backslash a folder separator.
std::vector<std::string> splitLibraryNames(std::string_view text);

// The file a "map_Kd" line names: the options before it skipped with their
// arguments, the name running to the end of the line (spaces included) or to
// an option written after it, backslashes turned into '/'.
std::string textureNameOfMapKd(std::string_view arguments);

// `name` relative to `folder`, unless it is absolute.
std::string joinPath(const std::string& folder, const std::string& name);
// The folder part of a path, "" when it has none.
std::string folderOf(const std::string& path);

// ---------------------------------------------------------------------------
// Textures

// What the first bytes of an image file say: its format, decided by content
// alone, and for the formats whose headers are simple its size, so that an
// image too large is refused before anything is decoded.
enum class ImageFormat { Png, Jpeg, Bmp, Tga, Gif, Tiff, Webp, Qoi, Pnm, Markup, Other };

struct ImageHeader {
    ImageFormat format = ImageFormat::Other;
    bool sizeKnown = false;       // TIFF's never is; JPEG's when a frame header comes within the bytes given
    int64_t width = 0, height = 0; // as the header gives them, when sizeKnown
};

// Enough of a file for every header readImageHeader knows, JPEG's segments
// before its frame header included, in all but odd files.
constexpr size_t kImageHeaderBytes = size_t{64} << 10;

// Never reads past `firstBytes`. PNM is "P1" to "P6"; TGA, which has no
// signature, is a header whose fields all hold values the format defines;
// Markup is text starting with '<' (SVG, XML).
ImageHeader readImageHeader(std::string_view firstBytes);
const char* imageFormatName(ImageFormat format);

// Reads an image that is not binary PPM into RGB24. False, with a short
// reason, when it cannot.
using ImageDecoder = std::function<bool(const std::string& path, TextureImage& image, std::string& reason)>;

struct TextureRead {
    bool ok = false;
    bool cancelled = false;   // the check asked to stop
    bool undecodable = false; // the decoder crashed, ran out of memory or time
    std::string reason;       // why not, when !ok
    int halvings = 0;         // times the image was halved to stay within the bytes allowed
};

// Binary PPM (a file starting "P6") through the viewer's own reader; PNG,
// JPEG, BMP, TGA, GIF, TIFF, WebP, QOI and PNM, told by their first bytes,
// through `decode`; anything else refused. An image over kMaxTextureTexels
// counts as unreadable, refused from its header where that gives the size.
TextureRead readTexture(const std::string& path, const ImageDecoder& decode, TextureImage& image,
                        const LoadCheck& check);

constexpr uint64_t kDefaultTextureMemory = uint64_t{512} << 20;

struct TextureLimits {
    uint64_t memoryBytes = kDefaultTextureMemory;    // RGB24 texels held at once by an import
    std::chrono::milliseconds decodeTime{10000};     // one texture's decoding
    unsigned decodeThreads = 0;                      // textures decoded at once; 0: as many as the processor runs; 1: one after another in one child
    unsigned mostDecodeThreads = 0;                  // when decodeThreads is 0, at most this many (0: no cap)
};

// Decodes the textures of one import in one child process (isolate/isolate.h)
// with `decode`, under a memory limit sized from `limits` and its time
// limit per texture. A crash, a limit or a time-out ends that texture only.
struct TextureDecoding;
struct EndTextureDecoding {
    void operator()(TextureDecoding* decoding) const; // ends the child
};
using TextureDecodingPtr = std::unique_ptr<TextureDecoding, EndTextureDecoding>;
TextureDecodingPtr startTextureDecoding(const ImageDecoder& decode, const TextureLimits& limits);

// readTexture with the decoding done by `decoding` (which may be null: then
// only PPM is read), the check asked while the child works and, on true,
// the child ended at once. The image is halved as it arrives until it
// holds at most `mostBytes` (as RGB24), or one texel.
TextureRead readTextureIsolated(const std::string& path, TextureDecoding* decoding, uint64_t mostBytes,
                                TextureImage& image, const LoadCheck& check);

// The textures of one import decoded several at once (up to
// limits.decodeThreads), each in a child process of its own as above, and
// taken one by one in the order of `paths`, each exactly as
// readTextureIsolated would read it at that point. Null when no thread can
// be started.
struct TexturesAtOnce;
struct EndTexturesAtOnce {
    void operator()(TexturesAtOnce* textures) const; // ends the children
};
using TexturesAtOncePtr = std::unique_ptr<TexturesAtOnce, EndTexturesAtOnce>;
TexturesAtOncePtr startTexturesAtOnce(std::vector<std::string> paths, const ImageDecoder& decode,
                                      const TextureLimits& limits);
// paths[index], waited for while the check is asked on this thread; each
// index once, in order. On true from the check every child is ended.
TextureRead takeTexture(TexturesAtOnce& textures, size_t index, uint64_t mostBytes, TextureImage& image,
                        const LoadCheck& check);

// Half the size, rounded up; each texel the mean of the (up to) 2 × 2 below it.
TextureImage halvedTexture(const TextureImage& texture);

// ---------------------------------------------------------------------------
// Fit

struct Fit {
    double cx = 0, cy = 0, cz = 0; // centre of the bounding box
    double scale = 1;              // 1.5 / the largest distance from the centre
};

// From the finite positions that at least one face names, in double: the
// midpoint of their bounding box and the scale that brings the farthest of
// them to 1.5. Scale 1 when that distance is 0 or not finite.
Fit computeFit(const VertexArray& vertices, const FaceArray& faces);

// Centres and scales every position and turns it half about the x axis, so a
// model written with +y up and its front towards +z stands upright facing
// the eye. Each product in double, rounded once to float.
void applyFit(const Fit& fit, VertexArray& vertices);

// ---------------------------------------------------------------------------
// Shading of faces without a texture

struct Diffuse {
    float r, g, b; // each in [0, 1]
};

constexpr Diffuse kDefaultDiffuse{0.8f, 0.8f, 0.8f}; // light grey, for faces without a "Kd"

// The flat shade of a face whose corners are a, b, c (counter-clockwise seen
// from outside): the colour lit by a fixed light from the upper left front,
// never black, whatever the colour or the normal.
Rgb shadeFace(const Vertex& a, const Vertex& b, const Vertex& c, const Diffuse& colour);

// ---------------------------------------------------------------------------
// The atlas

// A texture's texels in the atlas, without its border.
struct TexelRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

constexpr int32_t kAtlasBorder = 2;          // texels of repeated edge around each texture
constexpr int32_t kMaxAtlasSide = 16384;     // keeps texel positions far inside float precision

struct Atlas {
    TextureImage image;
    std::vector<TexelRect> places; // one per texture given, in that order
    int32_t stripTop = 0;          // first row of the shade strip
    size_t shades = 0;             // shade k is at (k mod width, stripTop + k / width)
    std::vector<size_t> reduced;   // textures that were halved to fit, by index
    bool cancelled = false;        // the check asked to stop; nothing else is set
};

// Packs the textures, each with its border, and a strip of single-texel
// shades into one image of at most kMaxTextureTexels texels. When they do not
// fit, the largest texture is halved (2 × 2 texels averaged) until they do,
// the halvings counted first and the texels moved once. `check` is asked
// between steps.
Atlas buildAtlas(std::vector<TextureImage> textures, const std::vector<Rgb>& shades, const LoadCheck& check = {});

// Where a texture coordinate of the texture at `place` lands in the atlas, so
// that the rasterizer's sampling picks the texel it would have picked in the
// texture alone. The coordinate is clamped to [0, 1] first.
TexCoord atlasCoord(TexCoord coord, const TexelRect& place, const Atlas& atlas);
// The centre of shade k's texel.
TexCoord shadeCoord(size_t shade, const Atlas& atlas);

// ---------------------------------------------------------------------------
// Opening a model

// What a model is drawn with by a renderer that takes each material and
// each texture as it is, instead of one atlas.
struct ModelLooks {
    // One per "usemtl" name, in first-use order, then one for the faces
    // before any; a name no material file defines has its name only. With
    // a TEXTURE given, one material holding it.
    std::vector<Material> materials;
    std::vector<int32_t> texture;        // per material: into textures, or -1 without one that was read
    std::vector<TextureImage> textures;  // each as read, rows from the top
    std::vector<int32_t> faceMaterial;   // per face: into materials
    ObjSurface surface;                  // normals, vertex colours and polygons
};

struct OpenRequest {
    std::string modelPath;
    std::string texturePath; // used for every face instead of the materials; empty: the materials
    bool asIs = false;       // no fit: positions as the file gives them
    ImageDecoder decode;     // may be empty: then only PPM textures are read
    // When set, filled instead of the atlas being built; the scene keeps
    // the file's positions and texture coordinates (no fit), and `asIs` is
    // left to whoever draws them.
    ModelLooks* looks = nullptr;
    TextureLimits textureLimits = {};
    // Threads a large OBJ file is read on (ObjOptions::threads); 0: one per
    // core. A caller under an address-space limit keeps it small, since
    // every range being read stages its records in mappings of its own.
    unsigned readThreads = 0;
    // When set, told the size of each material file and texture before it
    // is read, so that a progress bar can count their bytes too.
    std::function<void(uint64_t bytes)> expectBytes = {};
};

enum class ImportNoteKind {
    LibraryUnreadable, // an "mtllib" file cannot be read
    MaterialMissing,   // a "usemtl" name that no material file defines
    TextureUnreadable, // its faces are shaded instead
    TextureReduced,    // halved to fit the atlas
    TextureUndecodable, // the decoder crashed or ran out of memory or time; its faces are shaded
    TextureOverBudget, // halved as it arrived, to keep the textures within their memory
    ModelShort,        // an STL or PLY file held less than it promised (the reason says what); what came is shown
    PartIgnored,       // a part of a file read by a library the viewer does not show (the reason names it: "skins"…)
};

struct ImportNote {
    ImportNoteKind kind;
    std::string subject; // the file or material name
    std::string reason;  // empty when the kind says it all
};

struct ImportResult {
    ModelFormat format = ModelFormat::Obj; // which reader the model's content chose
    std::string formatName = "OBJ";        // as messages name it (modelFormatName)
    LoadResult load;                // how reading the model file ended
    std::string unreadable;         // why the file cannot be read as its format at all; empty when it can
    std::string readerFailed;       // a library's reader crashed, ran out of memory or time: why
    bool drawable = false;          // some face names three finite positions
    size_t materials = 0;           // materials the faces use ("usemtl" names, or the texture given)
    size_t texturedMaterials = 0;   // of those, with a texture that was read
    std::vector<ImportNote> notes;  // in the order met
};

// Empties the scene and fills it from the request: the model's format told
// by its content (formats/formats.h), an STL or PLY file read by its own
// reader with no materials (a PLY file's "TextureFile" taken as a TEXTURE
// given, unless one was), a glTF file, or one Assimp reads, by a library in
// a child process (library_readers/) with its materials and their images
// (or the texture files they name), an OBJ file read with
// relative indices; its material files, each read once however it is
// named, keeping only the materials the faces use; their textures, each
// file read once however it is named, decoded in a child process, and
// halved as they arrive while they would take more than the texture
// memory. Then, unless `looks` is asked for, fitted unless asIs, one atlas
// as the texture and every face's texture coordinates pointing into it.
// `check` is asked in every step, with the bytes of the OBJ, material and
// texture files read so far. After a read error in the OBJ file what came
// before it is kept; a file that cannot be opened, an allocation failure
// or a cancelled load leaves an empty scene.
ImportResult openModel(const OpenRequest& request, const LoadCheck& check);
