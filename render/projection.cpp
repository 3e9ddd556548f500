#include "render/draw_paths.h"
#include "render/frame_constants.h"
#include "render/int32_checks.h"
#include "render/render.h"

#include <cmath>

namespace {

bool toPixel(float value, int32_t& pixel) {
    // Truncation toward zero is defined only for values with an int32 result.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return false;
    pixel = static_cast<int32_t>(value);
    return true;
}

} // namespace

ViewRotation makeViewRotation(const CameraState& cam) {
    return {std::sin(cam.yaw), std::cos(cam.yaw), std::sin(cam.pitch), std::cos(cam.pitch), cam.distance};
}

ProjectedVertex projectVertex(const Vertex& p, const ViewRotation& view) {
    float xr = view.cosYaw * p.x + view.sinYaw * p.z; // turn about the vertical axis
    float zr = view.cosYaw * p.z - view.sinYaw * p.x;
    float yp = view.cosPitch * p.y - view.sinPitch * zr; // then tilt about the horizontal axis
    float zp = view.cosPitch * zr + view.sinPitch * p.y;
    float z = zp + view.distance;
    // Divide, then scale, then offset; no guard on the sign of z, so corners
    // behind the eye land mirrored through the centre.
    float sx = xr / z * kFocalScale + kCentre;
    float sy = yp / z * kFocalScale + kCentre;
    ProjectedVertex out{{0, 0}, z, false};
    out.fitsInt32 = toPixel(sx, out.point.x) && toPixel(sy, out.point.y);
    return out;
}

ProjectedVertex projectVertex(const Vertex& vertex, const CameraState& cam) {
    return projectVertex(vertex, makeViewRotation(cam));
}

bool drawMeshPlain(const DrawStop& stop) {
    const ViewRotation view = makeViewRotation(camera);
    const size_t vertexTotal = scene.vertices.size();
    const size_t texTotal = scene.texCoords.size();
    for (size_t j = 0; j < scene.faces.size(); ++j) {
        if (stopRequestedAt(j, stop)) return false;
        const Face& face = scene.faces[j];
        const int32_t* vi = face.vertexIndex;
        const int32_t* ti = face.texIndex;
        if (!faceIndicesValid(face, vertexTotal, texTotal))
            continue; // names a vertex or texture coordinate the file never gave

        ProjectedVertex c0 = projectVertex(scene.vertices[size_t(vi[0])], view);
        ProjectedVertex c1 = projectVertex(scene.vertices[size_t(vi[1])], view);
        ProjectedVertex c2 = projectVertex(scene.vertices[size_t(vi[2])], view);
        if (!c0.fitsInt32 || !c1.fitsInt32 || !c2.fitsInt32) continue;
        ScreenPoint p0 = c0.point, p1 = c1.point, p2 = c2.point;
        if (!windingFits(p0, p1, p2)) continue;

        int32_t area = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
        if (area >= 0) continue; // culling: only counter-clockwise in the image is front-facing

        float depth = ((c0.z + c1.z) + c2.z) / 3.0f; // one depth for the whole triangle
        drawTriangle(p0, p1, p2, scene.texCoords[size_t(ti[0])], scene.texCoords[size_t(ti[1])],
                     scene.texCoords[size_t(ti[2])], depth);
    }
    return true;
}
