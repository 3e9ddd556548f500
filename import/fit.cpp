#include "import/import.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kFitRadius = 1.5; // the catalogue models' size

bool isFinite(const Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Calls `visit` once per corner that names a finite position; a position
// named by several corners is visited several times, which neither the box
// nor the largest distance minds.
template <typename Visit>
void forEachUsedPosition(const VertexArray& vertices, const FaceArray& faces, Visit visit) {
    for (const Face& face : faces)
        for (int32_t index : face.vertexIndex)
            if (index >= 0 && size_t(index) < vertices.size() && isFinite(vertices[size_t(index)]))
                visit(vertices[size_t(index)]);
}

} // namespace

Fit computeFit(const VertexArray& vertices, const FaceArray& faces) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double low[3] = {kInf, kInf, kInf}, high[3] = {-kInf, -kInf, -kInf};
    bool any = false;
    forEachUsedPosition(vertices, faces, [&](const Vertex& v) {
        const double p[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
        any = true;
    });
    Fit fit;
    if (!any) return fit;
    fit.cx = (low[0] + high[0]) / 2;
    fit.cy = (low[1] + high[1]) / 2;
    fit.cz = (low[2] + high[2]) / 2;

    double radius = 0;
    forEachUsedPosition(vertices, faces, [&](const Vertex& v) {
        const double dx = v.x - fit.cx, dy = v.y - fit.cy, dz = v.z - fit.cz;
        radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
    });
    fit.scale = (radius > 0 && std::isfinite(radius)) ? kFitRadius / radius : 1.0;
    return fit;
}

void applyFit(const Fit& fit, VertexArray& vertices) {
    for (Vertex& v : vertices) {
        // Negating y and z is the half turn about x: OBJ's +y up becomes the
        // renderer's −y up, and the front (+z) turns towards the eye (−z).
        v = Vertex{static_cast<float>((v.x - fit.cx) * fit.scale), static_cast<float>(-((v.y - fit.cy) * fit.scale)),
                   static_cast<float>(-((v.z - fit.cz) * fit.scale))};
    }
}
