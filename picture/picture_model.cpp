/*
 * Turns an imported Scene and its ModelLooks into the PictureModel the renderer draws: vertices
 * are fitted and turned, textures mipmapped, faces filtered into triangles, and normals smoothed
 * or taken from the import. Both buildPictureModel overloads end in build; the one taking rvalues
 * also passes an ImportRelease, which frees the import's arrays while the model grows. Build reads
 * those same objects through const references, so each release call has to stay behind the last
 * read of the arrays it frees.
 */
#include "picture/picture_model.h"
#include "picture/model_build.h"
#include "picture/worker_pool.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace {

bool finite(const Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// True when all three indices lie in [0, total); a total of 0 rejects every triangle.
bool below(const int32_t (&index)[3], size_t total) {
    for (int32_t i : index)
        if (i < 0 || size_t(i) >= total) return false;
    return true;
}

// What the material leaves unset keeps PictureMaterial's default, so a missing Ns stays 1 and
// still passes the highlight's Ns ≥ 1 test.
PictureMaterial pictureMaterial(const Material& m, int32_t texture) {
    PictureMaterial p;
    if (m.diffuse)
        for (int c = 0; c < 3; ++c) p.diffuse[c] = (*m.diffuse)[size_t(c)];
    if (m.specular)
        for (int c = 0; c < 3; ++c) p.specular[c] = (*m.specular)[size_t(c)];
    if (m.shininess) p.shininess = *m.shininess;
    // A material without illum counts as lit; only an explicit 0 or 1 turns the highlight off.
    const bool lit = !m.illum || (*m.illum != 0 && *m.illum != 1);
    // "Ks 1 1 1" with "Ns 0" is a common export of no highlight at all.
    p.highlight = lit && p.shininess >= 1.0f && (p.specular[0] > 0.0f || p.specular[1] > 0.0f || p.specular[2] > 0.0f);
    p.texture = texture;
    return p;
}

float clampUnit(float c) { return c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : (c < 0.0f ? 0.0f : 1.0f); } // NaN reads as 1

// What a build gives back of an import its caller has no more use for, so
// that the two are never held whole at once: the per-face arrays page by
// page as their faces become triangles, the rest once read for the last time.
class ImportRelease {
public:
    ImportRelease(Scene& scene, ModelLooks& looks) : scene_(scene), looks_(looks) {}

    // Faces before `face` are read.
    void facesReadTo(size_t face) {
        // Releasing waits for a batch of 65,536 faces. The range given back is [released_, face),
        // so the face about to be read stays intact.
        if (face - released_ < kFacesPerRelease) return;
        releaseElements(scene_.faces, released_, face);
        releaseElements(looks_.surface.faceNormals, released_, face);
        releaseElements(looks_.surface.facePolygon, released_, face);
        released_ = face;
    }
    // Called after the face loop: frees the tail that never filled a batch, and faceMaterial,
    // which facesReadTo leaves alone.
    void facesRead() {
        freeArray(scene_.faces);
        freeArray(looks_.surface.faceNormals);
        freeArray(looks_.surface.facePolygon);
        freeArray(looks_.faceMaterial);
    }
    void imagesRead() { freeArray(looks_.textures); }
    void positionsRead() { freeArray(scene_.vertices); }
    void texCoordsRead() { freeArray(scene_.texCoords); }

private:
    static constexpr size_t kFacesPerRelease = size_t{1} << 16;
    Scene& scene_;
    ModelLooks& looks_;
    size_t released_ = 0;
};

PictureModel build(const Scene& source, const ModelLooks& looks, UpAxis up, bool asIs, int32_t threads,
                   ImportRelease* release);

} // namespace

// Case is ignored and a bare letter means the positive axis, so "Z" and "+z" both give PlusZ.
// Other text, the empty string included, gives nullopt.
std::optional<UpAxis> parseUpAxis(std::string_view text) {
    std::string t(text);
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (t == "+y" || t == "y") return UpAxis::PlusY;
    if (t == "-y") return UpAxis::MinusY;
    if (t == "+z" || t == "z") return UpAxis::PlusZ;
    if (t == "-z") return UpAxis::MinusZ;
    if (t == "+x" || t == "x") return UpAxis::PlusX;
    if (t == "-x") return UpAxis::MinusX;
    return std::nullopt;
}

// Takes the chosen axis to −y, which is up in view space: with PlusZ, (0, 0, 1) becomes (0, −1,
// 0). Every case is a pure rotation, with no mirroring, so triangles keep their winding and
// directions such as normals can go through it too.
void turnUp(UpAxis up, double x, double y, double z, double (&out)[3]) {
    switch (up) {
    case UpAxis::PlusZ: out[0] = x, out[1] = -z, out[2] = y; return;
    case UpAxis::MinusZ: out[0] = x, out[1] = z, out[2] = -y; return;
    case UpAxis::PlusX: out[0] = y, out[1] = -x, out[2] = z; return;
    case UpAxis::MinusX: out[0] = -y, out[1] = x, out[2] = z; return;
    case UpAxis::MinusY: out[0] = -x, out[1] = y, out[2] = -z; return;
    case UpAxis::PlusY: break;
    }
    out[0] = x, out[1] = -y, out[2] = -z; // +y, and whatever else an UpAxis holds
}

PictureModel buildPictureModel(const Scene& source, const ModelLooks& looks, UpAxis up, bool asIs, int32_t threads) {
    return build(source, looks, up, asIs, threads, nullptr);
}

PictureModel buildPictureModel(Scene&& source, ModelLooks&& looks, UpAxis up, bool asIs, int32_t threads) {
    ImportRelease release(source, looks);
    PictureModel model = build(source, looks, up, asIs, threads, &release);
    // Resets whatever build had no release call for, such as colours, materials and the file's
    // normals, and leaves the caller two default objects instead of partly freed ones.
    source = Scene{};
    looks = ModelLooks{};
    return model;
}

namespace {

PictureModel build(const Scene& source, const ModelLooks& looks, UpAxis up, bool asIs, int32_t threads,
                   ImportRelease* release) {
    PictureModel model;
    const size_t faceTotal = source.faces.size();
    // Kept in a local because loops near the end still need the count after positionsRead has
    // given source.vertices back.
    const size_t vertexTotal = source.vertices.size();

    // Positions: centred, scaled and turned, each coordinate in double and
    // rounded once to float.
    const Fit fit = asIs ? Fit{} : computeFit(source.vertices, source.faces);
    fillOnHugePages(model.positions, vertexTotal);
    for (size_t i = 0; i < vertexTotal; ++i) {
        const Vertex& v = source.vertices[i];
        // With asIs neither fit nor turn applies; turnDirection below makes the same choice, so
        // that normals stay in step with positions.
        if (asIs) {
            model.positions[i] = v;
            continue;
        }
        double out[3];
        turnUp(up, (v.x - fit.cx) * fit.scale, (v.y - fit.cy) * fit.scale, (v.z - fit.cz) * fit.scale, out);
        model.positions[i] = {float(out[0]), float(out[1]), float(out[2])};
    }
    auto turnDirection = [&](const Vertex& n) {
        if (asIs) return Vec3{n.x, n.y, n.z};
        double out[3];
        turnUp(up, n.x, n.y, n.z, out);
        return Vec3{out[0], out[1], out[2]};
    };

    // Colours are taken only when there is exactly one per vertex; otherwise model.colours stays
    // empty, which means no colours.
    if (!looks.surface.colours.empty() && looks.surface.colours.size() == vertexTotal) {
        model.colours.resize(vertexTotal);
        for (size_t i = 0; i < vertexTotal; ++i) {
            const VertexColour& c = looks.surface.colours[i];
            model.colours[i] = {clampUnit(c.r), clampUnit(c.g), clampUnit(c.b)};
        }
    }

    // An image makeMipmaps rejects still takes its place, as a texture without levels, so the
    // indices in looks.texture keep their meaning. The materials that name it become untextured
    // below.
    for (const TextureImage& image : looks.textures) model.textures.push_back(makeMipmaps(image));
    if (release) release->imagesRead();
    for (size_t k = 0; k < looks.materials.size(); ++k) {
        int32_t texture = k < looks.texture.size() ? looks.texture[k] : -1;
        if (texture >= 0 && (size_t(texture) >= model.textures.size() || model.textures[size_t(texture)].levels.empty()))
            texture = -1;
        model.materials.push_back(pictureMaterial(looks.materials[k], texture));
    }
    // At least one material must exist, because a face without a valid one falls back to index
    // size() − 1.
    if (model.materials.empty()) model.materials.push_back(PictureMaterial{});
    // Only a textured triangle reads a coordinate.
    const bool anyTextured = std::any_of(model.materials.begin(), model.materials.end(),
                                         [](const PictureMaterial& m) { return m.texture >= 0; });

    // The faces that can be drawn, each a triangle at once. A polygon's
    // triangles follow one another in the file; when none shares its
    // polygon, triangle k is polygon k and no numbering is kept.
    const bool withPolygons = looks.surface.facePolygon.size() == faceTotal;
    // A per-face array whose length differs from the face count is ignored as a whole.
    const bool withNormals = looks.surface.faceNormals.size() == faceTotal;
    bool sharedPolygons = false;
    // Stops at the first neighbouring pair with equal numbers: 0, 0, 1 counts as shared, 0, 1, 2
    // does not.
    for (size_t j = 1; withPolygons && j < faceTotal && !sharedPolygons; ++j)
        sharedPolygons = looks.surface.facePolygon[j] == looks.surface.facePolygon[j - 1];
    BuildPolygons polygons;
    std::vector<uint8_t>& ownNormals = polygons.ownNormals;
    reserveMore(model.triangles, faceTotal);
    reserveMore(ownNormals, faceTotal); // no more polygons than faces; grown by doubling, it is copied again and again
    if (sharedPolygons) {
        reserveMore(polygons.polygonOf, faceTotal);
        reserveMore(polygons.firstTriangle, faceTotal + 1);
    }
    auto usableNormal = [&](int32_t index) {
        if (index < 0 || size_t(index) >= looks.surface.normals.size()) return false;
        const Vertex& n = looks.surface.normals[size_t(index)];
        return finite(n) && (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f);
    };
    uint32_t lastPolygon = 0;
    for (size_t j = 0; j < faceTotal; ++j) {
        if (release) release->facesReadTo(j);
        const Face& f = source.faces[j];
        if (!below(f.vertexIndex, vertexTotal)) continue;
        bool usable = true;
        // Tests the converted positions, not the source's, so a coordinate that became non-finite
        // during fitting drops its face as well.
        for (int32_t i : f.vertexIndex) usable = usable && finite(model.positions[size_t(i)]);
        if (!usable) continue;
        const uint32_t polygon = withPolygons ? looks.surface.facePolygon[j] : uint32_t(j);
        // The empty test is needed because lastPolygon starts at 0, which can be a real polygon
        // number. Polygons are numbered afresh by their first kept triangle, so one whose faces
        // were all dropped leaves no gap. Faces of polygons 0, 0, 1 give polygonOf 0, 0, 1 and
        // firstTriangle 0, 2, closed by the total 3 after the loop.
        if (model.triangles.empty() || polygon != lastPolygon) {
            if (sharedPolygons) polygons.firstTriangle.push_back(uint32_t(model.triangles.size()));
            ownNormals.push_back(1);
        }
        lastPolygon = polygon;
        if (sharedPolygons) polygons.polygonOf.push_back(uint32_t(ownNormals.size() - 1));

        PictureTriangle t{};
        const int32_t m = j < looks.faceMaterial.size() ? looks.faceMaterial[j] : -1;
        // A missing or out-of-range material index selects the last material: with three
        // materials, −1 becomes 2.
        t.material = m >= 0 && size_t(m) < model.materials.size() ? m : int32_t(model.materials.size() - 1);
        // One bad texture index makes the whole triangle untextured, so its three coordinates are
        // either all valid or all −1.
        const bool textured = model.materials[size_t(t.material)].texture >= 0 && below(f.texIndex, source.texCoords.size());
        for (int c = 0; c < 3; ++c) {
            t.position[c] = f.vertexIndex[c];
            t.texCoord[c] = textured ? f.texIndex[c] : -1;
            // The file's normal for now; a smoothed corner's entry around its position later.
            t.normal[c] = withNormals ? looks.surface.faceNormals[j].normalIndex[c] : kNoNormal;
            // One unusable corner clears the flag for the entire polygon, including triangles
            // already stored. The file's indices can therefore be exchanged for the model's only
            // once all faces are read.
            if (!usableNormal(t.normal[c])) ownNormals.back() = 0;
        }
        model.triangles.push_back(t);
    }
    // The closing entry lets firstTriangleOf(polygon + 1) serve as the end of the last polygon
    // too.
    if (sharedPolygons) polygons.firstTriangle.push_back(uint32_t(model.triangles.size()));
    if (release) {
        release->facesRead();
        // Not earlier, since the face loop checks indices against texCoords.size(). With a
        // textured material they are kept until copied below.
        if (!anyTextured) release->texCoordsRead();
    }
    const size_t triangleTotal = model.triangles.size();
    // The threads the smooth-normal rule is shared among.
    const size_t workers = std::min<size_t>(size_t(threads > 0 ? threads : defaultPictureThreads()),
                                            std::max<size_t>(1, triangleTotal / kTrianglesPerRange));

    // Fills the slots of polygons without usable normals and leaves the file's indices in the rest
    // for the loop below. Corners are grouped by the source's coordinates, so the vertices may go
    // only when the callback says so.
    smoothNormals(source.vertices, model.positions, polygons, model.triangles, model.normals, workers, [&] {
        if (release) release->positionsRead();
    });

    // The file's own normals, each normalised once.
    std::vector<int32_t> fileNormal(looks.surface.normals.size(), -1);
    // Maps a file normal to its place in model.normals, adding it on first use; −1 marks one not
    // yet added. If file normal 7 is first met when the model holds 120 normals, it gets slot 120
    // and later corners reuse it.
    auto fileNormalIndex = [&](int32_t i) {
        int32_t& slot = fileNormal[size_t(i)];
        if (slot < 0) {
            slot = int32_t(model.normals.size());
            model.normals.push_back(unit(turnDirection(looks.surface.normals[size_t(i)])));
        }
        return slot;
    };
    for (size_t k = 0; k < triangleTotal; ++k) {
        PictureTriangle& t = model.triangles[k];
        // These slots already index model.normals; mapping them again would read them as file
        // indices.
        if (!ownNormals[polygons.of(k)]) continue;
        for (int c = 0; c < 3; ++c) t.normal[c] = fileNormalIndex(t.normal[c]);
    }
    if (anyTextured) {
        // Copied whole and in order, so the indices stored in the triangles stay valid.
        model.texCoords.assign(source.texCoords.begin(), source.texCoords.end());
        if (release) release->texCoordsRead();
    }

    // The radius of the drawn positions about the centre of their bounding
    // box: each position once, however many triangles meet there.
    std::vector<uint8_t> drawn(vertexTotal, 0);
    // Vertices that no kept triangle uses stay in positions but must not stretch the box or the
    // radius.
    for (const PictureTriangle& t : model.triangles)
        for (int32_t i : t.position) drawn[size_t(i)] = 1;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < vertexTotal; ++i) {
        if (!drawn[i]) continue;
        const Vertex& v = model.positions[i];
        const double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
    }
    double radius = 0.0;
    // Without triangles the box is still infinite and has no centre.
    if (!model.triangles.empty()) {
        const Vec3 centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        for (size_t i = 0; i < vertexTotal; ++i)
            if (drawn[i]) radius = std::max(radius, length(Vec3{model.positions[i].x, model.positions[i].y, model.positions[i].z} - centre));
    }
    // No triangles, or drawn positions that all coincide, leave a radius of 0; the default 1.5
    // then stands in, keeping the radius positive for the near plane. Positions (0, 0, 0), (4, 0,
    // 0) and (0, 2, 0) have centre (2, 1, 0) and radius √5.
    model.radius = radius > 0.0 && std::isfinite(radius) ? float(radius) : 1.5f;
    return model;
}

} // namespace
