#include "import/import.h"

#include "scene/usable_cores.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr double kFitRadius = 1.5; // the catalogue models' size

bool isFinite(const Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Calls `visit` once per finite position some face names. Marked first, then
// visited in order: a corner-by-corner walk would visit a position as many
// times as faces meet there, each a random read.
template <typename Visit>
void forEachUsedPosition(const VertexArray& vertices, const std::vector<uint8_t>& used, Visit visit) {
    for (size_t i = 0; i < vertices.size(); ++i)
        if (used[i] && isFinite(vertices[i])) visit(vertices[i]);
}

// Faces below this are marked on the calling thread alone.
constexpr size_t kFacesPerThread = size_t{1} << 20;
constexpr unsigned kMostThreads = 4;

void markUsed(const FaceArray& faces, size_t begin, size_t end, size_t total, uint8_t* mark) {
    // A store of a byte may alias anything: through a plain pointer and a
    // local count, nothing is read again after every mark.
    for (size_t j = begin; j < end; ++j)
        for (int32_t index : faces[j].vertexIndex)
            if (index >= 0 && size_t(index) < total) mark[size_t(index)] = 1;
}

// The faces of a large model are shared among threads, each marking its
// own array, then joined: the first read of a freshly loaded model's faces
// costs a page fault a page on some systems, and this spreads them.
std::vector<uint8_t> usedPositions(const VertexArray& vertices, const FaceArray& faces) {
    const size_t total = vertices.size();
    std::vector<uint8_t> used(total, 0);
    const size_t parts = std::min<size_t>({usableCores(), kMostThreads,
                                           faces.size() / kFacesPerThread + 1});
    auto partStart = [&](size_t k) { return faces.size() * k / parts; };
    std::vector<std::vector<uint8_t>> own(parts - 1);
    std::vector<std::thread> threads;
    size_t started = 0;
    try {
        for (; started + 1 < parts; ++started) {
            own[started].assign(total, 0);
            threads.emplace_back(markUsed, std::cref(faces), partStart(started + 1), partStart(started + 2), total,
                                 own[started].data());
        }
    } catch (const std::exception&) {
        // No more threads or memory to be had: the rest is marked here.
    }
    markUsed(faces, 0, partStart(1), total, used.data());
    markUsed(faces, partStart(started + 1), faces.size(), total, used.data());
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < started; ++k)
        for (size_t i = 0; i < total; ++i) used[i] |= own[k][i];
    return used;
}

} // namespace

Fit computeFit(const VertexArray& vertices, const FaceArray& faces) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double low[3] = {kInf, kInf, kInf}, high[3] = {-kInf, -kInf, -kInf};
    bool any = false;
    const std::vector<uint8_t> used = usedPositions(vertices, faces);
    forEachUsedPosition(vertices, used, [&](const Vertex& v) {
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
    forEachUsedPosition(vertices, used, [&](const Vertex& v) {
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
