// Stage three: one tile drawn to completion from its bin, a triangle at a
// time: its coverage (each sample's edge values and depth computed afresh
// in double, never stepped from a neighbour, so that any order of pixels and
// any vector width give the same bits), then the colour of each pixel where
// it won a sample, computed once at the pixel's centre.

#include "picture/shading.h"
#include "picture/stages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// A quit request is heard within this much work of a tile: entries of its
// bin, or pixels shaded.
constexpr size_t kEntriesPerStopCheck = 256;
constexpr size_t kShadedPerStopCheck = 16384;
constexpr Rgb kEdgeColour{0, 0, 0};
// How many bin entries ahead a triangle, and then its corners, are fetched.
constexpr size_t kTriangleAhead = 16, kCornersAhead = 8;
// How many places of the drawn list ahead a triangle's attributes are fetched.
constexpr size_t kAttributesAhead = 16;
// Listing by boxes: the pixels of a vector, as counted, and how many rows
// of those the boxes may have for every one of the tile's.
constexpr size_t kBoxVector = 16;
constexpr size_t kBoxRowsPerTileRow = 32;

CornerAttributes cornerOf(const PictureModel& model, const PictureTriangle& t, int k) {
    CornerAttributes a{};
    if (t.texCoord[0] >= 0) {
        const TexCoord& tc = model.texCoords[size_t(t.texCoord[k])];
        a.u = tc.u;
        a.v = tc.v;
    }
    const Vertex& n = model.normals[size_t(t.normal[k])];
    a.nx = n.x;
    a.ny = n.y;
    a.nz = n.z;
    if (model.colours.empty()) {
        a.red = a.green = a.blue = 1.0f;
    } else {
        const VertexColour& c = model.colours[size_t(t.position[k])];
        a.red = c.r;
        a.green = c.g;
        a.blue = c.b;
    }
    return a;
}

// Σ w[m] × a[m], in that order, for a piece's corner.
CornerAttributes blend(const CornerAttributes (&a)[3], const float (&w)[3]) {
    auto mix = [&](float CornerAttributes::*field) { return (w[0] * (a[0].*field) + w[1] * (a[1].*field)) + w[2] * (a[2].*field); };
    return {mix(&CornerAttributes::u),  mix(&CornerAttributes::v),   mix(&CornerAttributes::nx),
            mix(&CornerAttributes::ny), mix(&CornerAttributes::nz),  mix(&CornerAttributes::red),
            mix(&CornerAttributes::green), mix(&CornerAttributes::blue)};
}

const PictureTriangle& sourceOf(const PictureModel& model, const BinnedRange& range, uint32_t entry) {
    return model.triangles[(entry & kPieceBit) ? range.pieces[entry & ~kPieceBit].triangle : entry];
}

// The corners of a bin entry on the screen, as the file wound them.
void cornersOf(const PictureModel& model, const PictureScratch& scratch, const BinnedRange& range, uint32_t entry,
               ScreenCorner (&corner)[3]) {
    if (entry & kPieceBit) {
        const ClipPiece& piece = range.pieces[entry & ~kPieceBit];
        for (int k = 0; k < 3; ++k) corner[k] = piece.corner[k];
        return;
    }
    const PictureTriangle& t = model.triangles[entry];
    for (int k = 0; k < 3; ++k) corner[k] = scratch.screen[size_t(t.position[k])];
}

// Sets every field of r: clearing it first, or building it aside and
// copying it into its job, was a tenth of this stage.
void setUpShading(const PictureModel& model, const BinnedRange& range, uint32_t entry, bool back, ShadedTriangle& r) {
    const PictureTriangle& t = sourceOf(model, range, entry);
    CornerAttributes own[3];
    for (int k = 0; k < 3; ++k) own[k] = cornerOf(model, t, k);
    for (int k = 0; k < 3; ++k)
        r.attribute[k] = (entry & kPieceBit) ? blend(own, range.pieces[entry & ~kPieceBit].weight[k]) : own[k];
    if (back) std::swap(r.attribute[1], r.attribute[2]); // as the tile triangle's corners were
    r.flat = flatAttributes(r.attribute);
    r.material = &model.materials[size_t(t.material)];
    r.texture = t.texCoord[0] >= 0 && r.material->texture >= 0 ? &model.textures[size_t(r.material->texture)] : nullptr;
    r.back = back;
}

// Asks for a triangle's attributes ahead of its shading: a large model's
// lie all over its arrays.
void prefetchAttributes(const PictureModel& model, const BinnedRange& range, uint32_t entry) {
    const PictureTriangle& t = sourceOf(model, range, entry);
    for (int k = 0; k < 3; ++k) {
        __builtin_prefetch(&model.normals[size_t(t.normal[k])]);
        if (t.texCoord[0] >= 0) __builtin_prefetch(&model.texCoords[size_t(t.texCoord[k])]);
    }
}

// One pixel wide: a pixel of each column (or row, for a steep edge) whose
// centre the edge passes, at the row (column) the edge crosses there.
void drawEdge(const ScreenCorner& a, const ScreenCorner& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              PictureFrame& frame) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const bool wide = std::abs(dx) >= std::abs(dy);
    if (dx == 0.0 && dy == 0.0) return;
    const double from = wide ? std::min(a.x, b.x) : std::min(a.y, b.y);
    const double to = wide ? std::max(a.x, b.x) : std::max(a.y, b.y);
    const int32_t lo = wide ? x0 : y0, hi = wide ? x1 : y1; // the tile's columns (rows), inclusive
    const double first = std::max(double(lo), std::ceil(from - 0.5));
    for (double i = first; i <= hi && i + 0.5 <= to; i += 1.0) {
        const double centre = i + 0.5;
        const double across = wide ? a.y + (centre - a.x) * (dy / dx) : a.x + (centre - a.y) * (dx / dy);
        const double cell = std::floor(across);
        const int32_t x = wide ? int32_t(i) : int32_t(std::clamp(cell, -1.0, 1e9));
        const int32_t y = wide ? int32_t(std::clamp(cell, -1.0, 1e9)) : int32_t(i);
        if (x < x0 || x > x1 || y < y0 || y > y1) continue;
        frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] = kEdgeColour;
    }
}

// A sample whose 1/Z is still 0 was never drawn: a triangle wins a sample
// only where it is nearer, and nothing drawn lies at infinity. The colour is
// the mean of the drawn samples, (2·sum + n)/(2n) being that mean rounded
// half up.
void resolveCovered(const TileSamples& samples, size_t place, Rgb& pixel, uint8_t& alpha) {
    uint32_t n = 0, sum[3] = {0, 0, 0};
    for (size_t s = 0; s < 4; ++s) {
        if (samples.sampleDepth[s * kPlaneStride + place] == 0.0f) continue;
        const uint32_t c = samples.sampleColour[s * kPlaneStride + place];
        sum[0] += (c >> 16) & 255;
        sum[1] += (c >> 8) & 255;
        sum[2] += c & 255;
        ++n;
    }
    alpha = uint8_t((n * 255 + 2) / 4);
    if (n == 0) {
        pixel = Rgb{0, 0, 0};
        return;
    }
    auto mean = [&](uint32_t total) { return uint8_t((2 * total + n) / (2 * n)); };
    pixel = Rgb{mean(sum[0]), mean(sum[1]), mean(sum[2])};
}

// `count` pixels of one colour. Sixteen at a time from a pattern, since a
// loop of three-byte stores was a fifth of drawing the tiles of a frame with
// little in it; the pattern is four pixels' three words over again, since
// building it a byte at a time cost as much as the stores.
void fillRgb(Rgb* out, size_t count, Rgb colour) {
    const uint32_t r = colour.r, g = colour.g, b = colour.b;
    const uint32_t four[3] = {r | g << 8 | b << 16 | r << 24, g | b << 8 | r << 16 | g << 24,
                              b | r << 8 | g << 16 | b << 24};
    static_assert(sizeof(Rgb) == 3 && std::endian::native == std::endian::little, "the words hold packed pixels, red first");
    uint32_t pattern[12];
    for (size_t k = 0; k < 12; ++k) pattern[k] = four[k % 3];
    size_t k = 0;
    for (; k + 16 <= count; k += 16) std::memcpy(out + k, pattern, sizeof pattern);
    std::memcpy(out + k, pattern, (count - k) * sizeof(Rgb));
}

// A row of a tile's colour planes, the same word in each of its four: the
// whole row, past a partial tile's width too, so that its size is known
// here and the stores are inline, where a copy of the row's own width was
// a call a row and plane.
void fillPlanesRow(uint32_t* first, uint32_t word) {
    for (size_t s = 0; s < 4; ++s) std::fill_n(first + s * kPlaneStride, size_t(kTileSize), word);
}

} // namespace

void resolveRowPlain(const uint32_t* colourPlanes, size_t rowPlace, int32_t width, Rgb* out) {
    for (int32_t i = 0; i < width; ++i) {
        const size_t place = rowPlace + size_t(i);
        const uint32_t mean = meanOfSamples(colourPlanes[place], colourPlanes[kPlaneStride + place],
                                            colourPlanes[2 * kPlaneStride + place], colourPlanes[3 * kPlaneStride + place]);
        out[i] = Rgb{uint8_t(mean >> 16), uint8_t(mean >> 8), uint8_t(mean)};
    }
}

bool drawTile(const PictureModel& model, const PictureOptions& options, const FrameView& view, int32_t tx,
              int32_t ty, const PictureScratch& scratch, TileSamples& samples, PictureFrame& frame, uint8_t& bare,
              const PictureStop& stop) {
    const int32_t x0 = tx * kTileSize, y0 = ty * kTileSize;
    const int32_t width = std::min(kTileSize, view.width - x0), height = std::min(kTileSize, view.height - y0);
    const size_t tile = size_t(ty) * size_t(scratch.tilesX) + size_t(tx);
    // A tile nothing reaches is its background: four equal samples resolve
    // to their own colour; with alpha, four samples never drawn to black
    // and transparent.
    if (std::all_of(scratch.ranges.begin(), scratch.ranges.end(),
                    [&](const BinnedRange& range) { return range.bins[tile].empty(); })) {
        if (bare) return true;
        for (int32_t j = 0; j < height; ++j) {
            const size_t row = size_t(y0 + j) * size_t(frame.width) + size_t(x0);
            fillRgb(&frame.pixels[row], size_t(width), options.alpha ? Rgb{0, 0, 0} : scratch.background[size_t(y0 + j)]);
            if (options.alpha) std::fill_n(&frame.alpha[row], size_t(width), uint8_t{0});
        }
        bare = 1;
        return true;
    }
    bare = 0;
    // 1/Z of a point at infinity: anything drawn is nearer. Vectors may
    // read and write back a few values past the last plane.
    samples.sampleDepth.assign(4 * kPlaneStride + kPlanePadding, 0.0f);
    samples.sampleOwner.assign(4 * kPlaneStride + kPlanePadding, 0u);
    samples.sampleColour.resize(4 * kPlaneStride);
    samples.won.resize(kMostHeld + kListPadding);
    samples.held.resize(kMostHeld);
    for (int32_t j = 0; j < height; ++j) {
        const Rgb bg = scratch.background[size_t(y0 + j)];
        const uint32_t packed = uint32_t(bg.r) << 16 | uint32_t(bg.g) << 8 | bg.b;
        fillPlanesRow(&samples.sampleColour[size_t(j) * kTileSize], packed);
    }

    // Every triangle's coverage (in bin order, or the back faces last),
    // then the shading of what each holds at the end: the same colours as shading each triangle
    // straight after its coverage, since a pixel's colour for a triangle
    // depends on nothing drawn before it.
    const CoverFunction cover = activeCover();
    // Each triangle is set up in the first free place of `drawn`, which
    // grows only when that place is missing, and kept by moving on to the
    // next: half a dense model's triangles take no sample, and neither a
    // copy into the list nor clearing its room for each was free. Places,
    // and so owners, follow the file's order. Back faces may keep their
    // places and be covered after the rest, ties then going to the lesser
    // owner: the samples end the same in either order.
    std::vector<DrawnTriangle>& drawn = samples.drawn;
    std::vector<uint32_t>& deferred = samples.deferred;
    const HiddenFunction hidden = activeHiddenTest(); // and back faces deferred
    size_t drawnCount = 0;
    deferred.clear();
    size_t entries = 0; // since the last check
    auto heard = [&] {
        if (++entries < kEntriesPerStopCheck || !stop) return false;
        entries = 0;
        return stop();
    };
    for (size_t r = 0; r < scratch.ranges.size(); ++r) {
        const std::vector<uint32_t>& bin = scratch.ranges[r].bins[tile];
        for (size_t k = 0; k < bin.size(); ++k) {
            if (heard()) return false;
            // A tile's triangles lie all over a large model's arrays, and
            // each waited for its triangle and then its corners: both are
            // asked for ahead.
            if (k + kTriangleAhead < bin.size() && !(bin[k + kTriangleAhead] & kPieceBit))
                __builtin_prefetch(&model.triangles[bin[k + kTriangleAhead]]);
            if (k + kCornersAhead < bin.size() && !(bin[k + kCornersAhead] & kPieceBit))
                for (const int32_t p : model.triangles[bin[k + kCornersAhead]].position)
                    __builtin_prefetch(&scratch.screen[size_t(p)]);
            ScreenCorner corner[3];
            cornersOf(model, scratch, scratch.ranges[r], bin[k], corner);
            if (drawnCount == drawn.size()) drawn.resize(2 * drawn.size() + 64);
            DrawnTriangle& d = drawn[drawnCount];
            if (!placeTileTriangle(corner, x0, y0, width, height, d.triangle, d.back)) continue;
            d.range = uint32_t(r);
            d.entry = bin[k];
            if (hidden && d.back) { // set up in its turn, unless hidden by then
                d.took = false;
                deferred.push_back(uint32_t(drawnCount++));
                continue;
            }
            if (hidden && d.triangle.nearest > 0.0 && hidden(d.triangle, samples.sampleDepth.data())) continue;
            setUpEdges(d.triangle);
            d.took = cover(d.triangle, x0, y0, samples.sampleDepth.data(), samples.sampleOwner.data(),
                           uint32_t(drawnCount + 1), false);
            if (d.took) ++drawnCount;
        }
    }
    // A back face that takes no sample keeps its place, with no pixels.
    for (const uint32_t place : deferred) {
        if (heard()) return false;
        TileTriangle& t = drawn[place].triangle;
        if (t.nearest > 0.0 && hidden(t, samples.sampleDepth.data())) continue;
        setUpEdges(t);
        drawn[place].took = cover(t, x0, y0, samples.sampleDepth.data(), samples.sampleOwner.data(), place + 1, true);
    }
    samples.listEnd.resize(drawnCount + 1);
    // Over the boxes of the triangles that took samples, where those are
    // few enough rows of vectors against the tile's (a dense model's
    // small triangles, whose pixels are mostly split between owners,
    // which is where going over the tile costs most); else over the tile.
    const ListBoxesFunction listBoxes = activeListBoxes();
    size_t boxRows = 0;
    if (listBoxes) {
        std::vector<OwnerBox>& boxes = samples.boxes;
        boxes.resize(drawnCount + 1);
        for (size_t k = 0; k < drawnCount; ++k) {
            const TileTriangle& t = drawn[k].triangle;
            boxes[k + 1] = drawn[k].took ? OwnerBox{t.x0, t.x1, t.y0, t.y1} : kNoPixels;
            if (drawn[k].took) boxRows += size_t(t.y1 - t.y0 + 1) * size_t((t.x1 - t.x0 + kBoxVector) / kBoxVector);
        }
    }
    if (listBoxes && boxRows <= kBoxRowsPerTileRow * size_t(height) * size_t((width + kBoxVector - 1) / kBoxVector))
        listBoxes(samples.sampleOwner.data(), samples.boxes.data(), drawnCount, samples.listEnd.data(), samples.won.data());
    else
        activeList()(samples.sampleOwner.data(), width, height, drawnCount, samples.listEnd.data(), samples.won.data(),
                     samples.held.data());
    // The triangles with pixels, shaded a share at a time between checks.
    const ShadeFunction shade = activeShade();
    std::vector<ShadeJob>& jobs = samples.jobs; // set up in place, as `drawn` is
    size_t jobCount = 0, shaded = 0;
    auto shadeJobs = [&] {
        shade(jobs.data(), jobCount, view, options.light, x0, y0, samples.sampleColour.data());
        jobCount = 0;
        shaded = 0;
    };
    for (size_t k = 0; k < drawnCount; ++k) {
        if (k + kAttributesAhead < drawnCount && samples.listEnd[k + kAttributesAhead] != samples.listEnd[k + kAttributesAhead + 1])
            prefetchAttributes(model, scratch.ranges[drawn[k + kAttributesAhead].range], drawn[k + kAttributesAhead].entry);
        const uint32_t begin = samples.listEnd[k], end = samples.listEnd[k + 1];
        if (begin == end) continue; // every sample it took was taken again
        const DrawnTriangle& d = drawn[k];
        if (jobCount == jobs.size()) jobs.resize(2 * jobs.size() + 64);
        ShadeJob& job = jobs[jobCount++];
        job.triangle = &d.triangle;
        setUpShading(model, scratch.ranges[d.range], d.entry, d.back, job.shaded);
        job.won = samples.won.data() + begin;
        job.count = size_t(end - begin);
        shaded += end - begin;
        if (shaded < kShadedPerStopCheck) continue;
        shadeJobs();
        if (stop && stop()) return false;
    }
    shadeJobs();

    const ResolveFunction resolve = activeResolve();
    for (int32_t j = 0; j < height; ++j) {
        const size_t rowPlace = size_t(j) * kTileSize, rowPixel = size_t(y0 + j) * size_t(frame.width) + size_t(x0);
        Rgb* const row = &frame.pixels[rowPixel];
        if (options.alpha) {
            for (int32_t i = 0; i < width; ++i)
                resolveCovered(samples, rowPlace + size_t(i), row[i], frame.alpha[rowPixel + size_t(i)]);
            continue;
        }
        resolve(samples.sampleColour.data(), rowPlace, width, row);
    }

    if (options.edges) {
        for (const BinnedRange& range : scratch.ranges)
            for (uint32_t entry : range.bins[tile]) {
                ScreenCorner corner[3];
                cornersOf(model, scratch, range, entry, corner);
                for (int k = 0; k < 3; ++k)
                    drawEdge(corner[k], corner[(k + 1) % 3], x0, y0, x0 + width - 1, y0 + height - 1, frame);
            }
    }
    return true;
}
