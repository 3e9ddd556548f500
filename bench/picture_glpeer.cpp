// picture_glpeer: the picture renderer's frames drawn by OpenGL, so that their
// cost can be timed beside Mesa's llvmpipe doing the same work. A developer
// tool, not part of the viewer: it is built by bench/compare_picture_llvmpipe.sh
// into a temporary directory.
//
// usage: picture_glpeer MESH.obj [TEXTURE.ppm|none] FRAMES [--size WxH] [--dump out.ppm] [--no-readback]
//
// EGL on Mesa's surfaceless platform and a GL 3.3 core context; no window.
// Each frame: clear, one draw into a 4-sample framebuffer, a blit that
// resolves it into a single-sample one, glFinish and (unless --no-readback)
// glReadPixels of the whole RGB frame. Ten warm-up frames go first, untimed.
// Prints GL_RENDERER on standard error and the mean and median microseconds
// per frame on standard output.
//
// View space, as the picture renderer has it: +x right, +y down the screen,
// the eye at the origin looking along +z; units are the fitted model's, in
// which the model reaches 1.5 from its centre. Image rows run from the top,
// and so does the read-back (row 0 is the top row).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kWarmup = 10;
constexpr float kYawStep = 0.01f;     // radians a frame
constexpr float kDistance = 3.0f;     // eye to model centre
constexpr float kFitRadius = 1.5f;
constexpr float kNear = kFitRadius / 1000.0f;
constexpr float kFar = 1000.0f;

using Vec3 = std::array<float, 3>;

// One corner of a face: indices into the file's v, vt and vn lists,
// zero-based, −1 where the corner has none.
struct Corner {
    int32_t v = -1, vt = -1, vn = -1;
};

struct ObjFile {
    std::vector<Vec3> positions;
    std::vector<std::array<float, 2>> texCoords;
    std::vector<Vec3> normals;
    std::vector<std::array<Corner, 3>> triangles; // polygons already split into fans
    size_t droppedLines = 0;
};

// ---- the OBJ reader: a cursor over one line at a time ----

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return p;
}

bool parseFloat(const char*& p, float& out) {
    char* end = nullptr;
    out = std::strtof(p, &end);
    if (end == p) return false;
    p = end;
    return true;
}

// OBJ indices are 1-based, or negative for "counted back from the latest".
// Zero and out-of-range indices give −1.
int32_t resolveIndex(long index, size_t count) {
    long resolved = index > 0 ? index - 1 : static_cast<long>(count) + index;
    return index != 0 && resolved >= 0 && resolved < static_cast<long>(count) ? static_cast<int32_t>(resolved) : -1;
}

// One "v", "v/t", "v//n" or "v/t/n" token. False when it is not one.
bool parseCorner(const char*& p, const ObjFile& obj, Corner& out) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
    out = Corner{resolveIndex(v, obj.positions.size()), -1, -1};
    if (out.v < 0) return false;
    if (*p != '/') return true;
    ++p;
    if (*p != '/') {
        long t = std::strtol(p, &end, 10);
        if (end != p) out.vt = resolveIndex(t, obj.texCoords.size());
        p = end;
    }
    if (*p != '/') return true;
    ++p;
    long n = std::strtol(p, &end, 10);
    if (end != p) out.vn = resolveIndex(n, obj.normals.size());
    p = end;
    return true;
}

// A face with a bad corner is dropped whole, so a fan is never built over a hole.
bool parseFace(const char* p, ObjFile& obj) {
    std::vector<Corner> polygon;
    for (p = skipBlanks(p); *p && *p != '\n' && *p != '#'; p = skipBlanks(p)) {
        Corner corner;
        if (!parseCorner(p, obj, corner)) return false;
        polygon.push_back(corner);
    }
    if (polygon.size() < 3) return false;
    for (size_t k = 1; k + 1 < polygon.size(); ++k) obj.triangles.push_back({polygon[0], polygon[k], polygon[k + 1]});
    return true;
}

template <size_t N>
bool parseFloats(const char* p, std::array<float, N>& out) {
    for (float& value : out)
        if (!parseFloat(p, value)) return false;
    return true;
}

// Lines other than v, vt, vn and f (materials, groups, smoothing) are skipped
// on purpose; a malformed v, vt, vn or f line is counted and dropped, and a
// dropped v still takes its place in the numbering as (0, 0, 0) so that later
// indices keep their meaning.
bool readObj(const char* path, ObjFile& obj) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::string line;
    std::vector<char> buffer(1 << 16);
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), file)) {
        line.assign(buffer.data());
        while (!line.empty() && line.back() != '\n' && std::fgets(buffer.data(), static_cast<int>(buffer.size()), file))
            line += buffer.data();
        const char* p = skipBlanks(line.c_str());
        if (p[0] == 'v' && (p[1] == ' ' || p[1] == '\t')) {
            Vec3 v{};
            if (!parseFloats(p + 1, v)) {
                ++obj.droppedLines;
                v = Vec3{};
            }
            obj.positions.push_back(v);
        } else if (p[0] == 'v' && p[1] == 't' && (p[2] == ' ' || p[2] == '\t')) {
            std::array<float, 2> t{};
            if (!parseFloats(p + 2, t)) {
                ++obj.droppedLines;
                t = {};
            }
            obj.texCoords.push_back(t);
        } else if (p[0] == 'v' && p[1] == 'n' && (p[2] == ' ' || p[2] == '\t')) {
            Vec3 n{};
            if (!parseFloats(p + 2, n)) {
                ++obj.droppedLines;
                n = Vec3{};
            }
            obj.normals.push_back(n);
        } else if (p[0] == 'f' && (p[1] == ' ' || p[1] == '\t')) {
            if (!parseFace(p + 1, obj)) ++obj.droppedLines;
        }
    }
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// ---- the PPM reader ----

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows from the top, as in the file
};

// Header tokens, skipping whitespace and comments.
bool readHeaderNumber(std::FILE* file, long& out) {
    int c = std::fgetc(file);
    for (;;) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(file);
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            c = std::fgetc(file);
        else
            break;
    }
    if (c < '0' || c > '9') return false;
    out = 0;
    for (; c >= '0' && c <= '9' && out < 1000000; c = std::fgetc(file)) out = out * 10 + (c - '0');
    return true; // the single whitespace after the last number is consumed here
}

bool readPpm(const char* path, Image& image) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    long width = 0, height = 0, maxValue = 0;
    bool ok = std::fgetc(file) == 'P' && std::fgetc(file) == '6' && readHeaderNumber(file, width) &&
              readHeaderNumber(file, height) && readHeaderNumber(file, maxValue) && width > 0 && height > 0 &&
              width <= 65536 && height <= 65536 && maxValue == 255;
    if (ok) {
        image.width = static_cast<int>(width), image.height = static_cast<int>(height);
        image.rgb.resize(size_t(width) * size_t(height) * 3);
        ok = std::fread(image.rgb.data(), 1, image.rgb.size(), file) == image.rgb.size();
    }
    std::fclose(file);
    return ok;
}

bool writePpm(const char* path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    bool ok = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    return std::fclose(file) == 0 && ok;
}

// ---- the model as GL draws it ----

struct GlMesh {
    std::vector<float> vertices; // x y z, u v, nx ny nz: fitted positions and normals
    std::vector<uint32_t> indices;
};
constexpr int kFloatsPerVertex = 8;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Centre and scale from the positions that faces use, in double precision.
struct Fit {
    double cx = 0, cy = 0, cz = 0, scale = 1;
};

Fit fitModel(const ObjFile& obj) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double low[3] = {kInf, kInf, kInf}, high[3] = {-kInf, -kInf, -kInf};
    for (const auto& triangle : obj.triangles)
        for (const Corner& corner : triangle)
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], double(obj.positions[corner.v][k]));
                high[k] = std::max(high[k], double(obj.positions[corner.v][k]));
            }
    Fit fit{(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2, 1};
    double radius = 0;
    for (const auto& triangle : obj.triangles)
        for (const Corner& corner : triangle) {
            const Vec3& p = obj.positions[corner.v];
            radius = std::max(radius, std::hypot(p[0] - fit.cx, p[1] - fit.cy, p[2] - fit.cz));
        }
    if (radius > 0 && std::isfinite(radius)) fit.scale = kFitRadius / radius;
    return fit;
}

// The half turn about x (y and z negated) takes OBJ's +y up and front at +z
// to the view's −y up and front towards the eye; it is a rotation, so it
// turns normals the same way and keeps the winding's meaning.
Vec3 halfTurn(const Vec3& v) { return {v[0], -v[1], -v[2]}; }

struct CornerKey {
    int32_t v, vt, vn;
    bool operator==(const CornerKey&) const = default;
};
struct CornerKeyHash {
    size_t operator()(const CornerKey& k) const {
        return std::hash<uint64_t>()((uint64_t(uint32_t(k.v)) << 32 | uint32_t(k.vt)) * 0x9E3779B97F4A7C15ull ^
                                     uint32_t(k.vn));
    }
};

// One GL vertex per distinct (v, vt, vn) triple. Faces whose corners all
// carry a vn use the file's normals; the rest use a smooth normal per
// position (the sum of the area vectors of the faces around it), marked vn −1.
GlMesh buildGlMesh(const ObjFile& obj) {
    const Fit fit = fitModel(obj);
    std::vector<Vec3> smooth(obj.positions.size(), Vec3{});
    for (const auto& t : obj.triangles) {
        const Vec3 area = cross(sub(obj.positions[t[1].v], obj.positions[t[0].v]),
                                sub(obj.positions[t[2].v], obj.positions[t[0].v]));
        for (const Corner& corner : t)
            for (int k = 0; k < 3; ++k) smooth[corner.v][k] += area[k];
    }

    GlMesh mesh;
    std::unordered_map<CornerKey, uint32_t, CornerKeyHash> ids;
    for (const auto& t : obj.triangles) {
        const bool fileNormals = t[0].vn >= 0 && t[1].vn >= 0 && t[2].vn >= 0;
        for (Corner corner : t) {
            if (!fileNormals) corner.vn = -1;
            const auto [at, fresh] = ids.try_emplace(CornerKey{corner.v, corner.vt, corner.vn}, uint32_t(mesh.vertices.size() / kFloatsPerVertex));
            if (fresh) {
                const Vec3& p = obj.positions[corner.v];
                const Vec3 fitted = halfTurn({float((p[0] - fit.cx) * fit.scale), float((p[1] - fit.cy) * fit.scale),
                                              float((p[2] - fit.cz) * fit.scale)});
                const std::array<float, 2> uv = corner.vt >= 0 ? obj.texCoords[corner.vt] : std::array<float, 2>{};
                const Vec3 normal = halfTurn(corner.vn >= 0 ? obj.normals[corner.vn] : smooth[corner.v]);
                mesh.vertices.insert(mesh.vertices.end(), {fitted[0], fitted[1], fitted[2], uv[0], uv[1], normal[0],
                                                           normal[1], normal[2]});
            }
            mesh.indices.push_back(at->second);
        }
    }
    return mesh;
}

// ---- the camera as matrices, column-major for GL ----

using Mat4 = std::array<float, 16>;

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) out[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return out;
}

// Yaw about the vertical axis, then pitch about the horizontal one, then the
// model pushed `distance` along +z: X = xr, Y = yp, Z = zp + distance with
// xr = ca·x + sa·z, zr = ca·z − sa·x, yp = cb·y − sb·zr, zp = cb·zr + sb·y.
Mat4 viewMatrix(float yaw, float pitch, float distance) {
    const float ca = std::cos(yaw), sa = std::sin(yaw), cb = std::cos(pitch), sb = std::sin(pitch);
    return {ca,      sb * sa, -cb * sa, 0,  // column x
            0,       cb,      sb,       0,  // column y
            sa,      -sb * ca, cb * ca, 0,  // column z
            0,       0,       distance, 1};
}

// sx = W/2 + f·X/Z and sy = H/2 + f·Y/Z with f = 200·H/256, rows from the
// top: GL's window y is taken as the row, so Y goes to clip y unflipped and
// the read-back's first row is the image's top row.
Mat4 projectionMatrix(int width, int height) {
    const float focal = 200.0f * float(height) / 256.0f;
    const float a = (kFar + kNear) / (kFar - kNear), b = -2.0f * kFar * kNear / (kFar - kNear);
    return {2 * focal / float(width), 0, 0, 0,
            0, 2 * focal / float(height), 0, 0,
            0, 0, a, 1,
            0, 0, b, 0};
}

// ---- GL set-up ----

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "picture_glpeer: %s\n", message.c_str());
    std::exit(1);
}

void initEgl() {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) fail("eglInitialize failed");
    if (!eglBindAPI(EGL_OPENGL_API)) fail("eglBindAPI(EGL_OPENGL_API) failed");
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) fail("no EGL config");
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) fail("eglCreateContext failed");
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) fail("eglMakeCurrent (surfaceless) failed");
}

GLuint compileShader(GLenum type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        fail(std::string("shader: ") + log);
    }
    return shader;
}

const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec3 normal;
uniform mat4 clipFromModel;
uniform mat3 viewFromModel; // a rotation, so it turns normals too
out vec2 uv;
out vec3 viewNormal;
void main() {
  gl_Position = clipFromModel * vec4(position, 1.0);
  uv = texCoord;
  viewNormal = viewFromModel * normal;
}
)";

// TEXTURED is defined or not in front of this, so that an untextured model
// pays for no texture fetch.
const char* kFragmentShader = R"(
in vec2 uv;
in vec3 viewNormal;
uniform sampler2D diffuseMap;
out vec4 colour;
const vec3 Kd = vec3(0.8), Ks = vec3(0.5);
const float Ns = 32.0;
const vec3 towardsLight = vec3(0.0, 0.0, -1.0); // a light at the eye
void main() {
  vec3 base = Kd;
#ifdef TEXTURED
  base *= texture(diffuseMap, uv).rgb;
#endif
  vec3 n = normalize(viewNormal);
  if (!gl_FrontFacing) n = -n; // both sides are drawn; the side seen is the side lit
  float d = max(0.0, dot(n, towardsLight));
  colour = vec4(base * (0.3 + 0.7 * d) + Ks * pow(d, Ns), 1.0);
}
)";

GLuint renderbuffer(GLenum format, int samples, int width, int height) {
    GLuint id;
    glGenRenderbuffers(1, &id);
    glBindRenderbuffer(GL_RENDERBUFFER, id);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
    return id;
}

GLuint framebuffer(GLuint colour, GLuint depth) {
    GLuint id;
    glGenFramebuffers(1, &id);
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    if (depth) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) fail("framebuffer incomplete");
    return id;
}

void uploadTexture(const Image& image) {
    // GL's first row is v = 0, which is the image's bottom row.
    std::vector<uint8_t> bottomUp(image.rgb.size());
    const size_t stride = size_t(image.width) * 3;
    for (int row = 0; row < image.height; ++row)
        std::memcpy(&bottomUp[size_t(row) * stride], &image.rgb[size_t(image.height - 1 - row) * stride], stride);
    GLuint id;
    glGenTextures(1, &id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, image.width, image.height, 0, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

constexpr const char* kUsage =
    "usage: picture_glpeer MESH.obj [TEXTURE.ppm|none] FRAMES [--size WxH] [--dump out.ppm] [--no-readback]";

} // namespace

int main(int argc, char** argv) {
    // The texture argument may be left out: a number in second place is FRAMES.
    std::vector<const char*> positional;
    int width = 1920, height = 1080;
    bool readback = true;
    const char* dump = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-readback")) {
            readback = false;
        } else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) {
            dump = argv[++i];
        } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
                width > 16384 || height > 16384)
                fail(std::string("bad size ") + argv[i]);
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            fail(std::string("unknown option ") + argv[i] + "\n" + kUsage);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() == 2) positional.insert(positional.begin() + 1, "none");
    if (positional.size() != 3) fail(kUsage);
    const long frames = std::atol(positional[2]);
    if (frames <= 0) fail("FRAMES must be a positive number");
    const bool textured = std::strcmp(positional[1], "none") != 0;

    ObjFile obj;
    if (!readObj(positional[0], obj)) fail(std::string("cannot read ") + positional[0]);
    if (obj.triangles.empty()) fail(std::string("no faces in ") + positional[0]);
    Image texture;
    if (textured && !readPpm(positional[1], texture))
        fail(std::string("cannot read ") + positional[1] + " as a binary PPM (P6, 255)");
    const GlMesh mesh = buildGlMesh(obj);
    std::fprintf(stderr, "mesh: %zu v, %zu vt, %zu vn, %zu triangles, %zu GL vertices, %zu lines dropped\n",
                 obj.positions.size(), obj.texCoords.size(), obj.normals.size(), obj.triangles.size(),
                 mesh.vertices.size() / kFloatsPerVertex, obj.droppedLines);

    initEgl();
    std::fprintf(stderr, "GL_RENDERER: %s\nGL_VERSION: %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));

    constexpr int kSamples = 4;
    const GLuint multisampled = framebuffer(renderbuffer(GL_RGBA8, kSamples, width, height),
                                            renderbuffer(GL_DEPTH_COMPONENT32F, kSamples, width, height));
    const GLuint resolved = framebuffer(renderbuffer(GL_RGBA8, 0, width, height), 0);
    glViewport(0, 0, width, height);

    const std::string fragmentSource =
        std::string("#version 330 core\n") + (textured ? "#define TEXTURED\n" : "") + kFragmentShader;
    GLuint program = glCreateProgram();
    glAttachShader(program, compileShader(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(program, compileShader(GL_FRAGMENT_SHADER, fragmentSource));
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) fail("program link failed");
    glUseProgram(program);
    const GLint clipFromModel = glGetUniformLocation(program, "clipFromModel");
    const GLint viewFromModel = glGetUniformLocation(program, "viewFromModel");
    glUniform1i(glGetUniformLocation(program, "diffuseMap"), 0);

    GLuint vao, buffers[2];
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(float)), mesh.vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * sizeof(uint32_t)), mesh.indices.data(),
                 GL_STATIC_DRAW);
    const GLsizei stride = kFloatsPerVertex * sizeof(float);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(5 * sizeof(float)));
    for (GLuint k = 0; k < 3; ++k) glEnableVertexAttribArray(k);
    if (textured) uploadTexture(texture);

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    // Window y is the image row here, so a face that turns counter-clockwise
    // in the image (its area vector towards the eye) is clockwise to GL.
    glFrontFace(GL_CW);
    // A solid clear stands in for the viewer's vertical gradient: what a peer
    // must pay is the filling of every pixel, not the shades.
    glClearColor(0.2f, 0.22f, 0.25f, 1.0f);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    const Mat4 projection = projectionMatrix(width, height);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    std::vector<double> times;
    times.reserve(size_t(frames));
    using Clock = std::chrono::steady_clock;
    for (long frame = 0; frame < kWarmup + frames; ++frame) {
        const auto start = Clock::now();
        const Mat4 view = viewMatrix(kYawStep * float(frame), 0.0f, kDistance);
        const Mat4 clip = multiply(projection, view);
        const float rotation[9] = {view[0], view[1], view[2], view[4], view[5], view[6], view[8], view[9], view[10]};
        glUniformMatrix4fv(clipFromModel, 1, GL_FALSE, clip.data());
        glUniformMatrix3fv(viewFromModel, 1, GL_FALSE, rotation);

        glBindFramebuffer(GL_FRAMEBUFFER, multisampled);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, GLsizei(mesh.indices.size()), GL_UNSIGNED_INT, nullptr);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampled);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFinish();
        if (readback) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);
            glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        }
        if (frame >= kWarmup) times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (!readback) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    }
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) fail("GL error " + std::to_string(error));

    double total = 0;
    for (double t : times) total += t;
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("size %dx%d, 4x multisampled, %s, frames %ld (+%d warm-up), triangles %zu, readback %s, "
                "LP_NUM_THREADS %s\n",
                width, height, textured ? "textured" : "untextured", frames, kWarmup, obj.triangles.size(),
                readback ? "yes" : "no", threads ? threads : "(default)");
    std::printf("mean_us_per_frame %.1f\nmedian_us_per_frame %.1f\n", total / double(frames), median(times));
    if (dump && !writePpm(dump, width, height, pixels)) fail(std::string("cannot write ") + dump);
    return 0;
}
