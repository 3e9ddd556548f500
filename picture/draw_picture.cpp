#include "picture/stages.h"

#include <algorithm>
#include <memory>

// Sampled at the row's centre: from 0 to 255 over 2 rows, row 0 gives (255 + 2) / 4 = 64 and row 1
// gives (765 + 2) / 4 = 191.
Rgb backgroundRow(const PictureOptions& options, int32_t row, int32_t height) {
    // top + (bottom − top)(2j + 1)/(2H), rounded half up, in integers so
    // that no rounding of the fraction can move a channel.
    auto channel = [&](uint8_t top, uint8_t bottom) {
        const int64_t numerator = int64_t(int32_t(bottom) - int32_t(top)) * (2 * int64_t(row) + 1) + height;
        const int64_t denominator = 2 * int64_t(height);
        // Integer division truncates toward zero, so a negative numerator needs its own floor:
        // from 3 to 0, row 1 of 2 has −7 / 4, floored to −2, giving 1 where truncation would give
        // 2.
        const int64_t floored = numerator >= 0 ? numerator / denominator : -((-numerator + denominator - 1) / denominator);
        return uint8_t(int32_t(top) + floored);
    };
    return {channel(options.backgroundTop.r, options.backgroundBottom.r),
            channel(options.backgroundTop.g, options.backgroundBottom.g),
            channel(options.backgroundTop.b, options.backgroundBottom.b)};
}

namespace {

// Positions a stage-one task turns, and the fewest triangles a range of
// stage two bins: enough that a task outweighs taking it. A model's large
// triangles each reach several tiles, and binned on one thread, a sphere
// of 2,000 took a fifth of its frame on fifteen.
constexpr size_t kPositionsPerTask = 16384;
constexpr size_t kTrianglesPerRange = 512;

} // namespace

bool drawPicture(const PictureModel& model, const PictureCamera& camera, const PictureOptions& options,
                 int32_t width, int32_t height, PictureFrame& frame, const PictureStop& stop) {
    if (width <= 0 || height <= 0) return true;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(size_t(width) * size_t(height));
    frame.alpha.resize(options.alpha ? frame.pixels.size() : 0);
    if (!frame.scratch) frame.scratch = std::make_shared<PictureScratch>();
    PictureScratch& scratch = *frame.scratch;
    const int32_t threads = options.threads > 0 ? options.threads : defaultPictureThreads();
    if (!scratch.pool || scratch.pool->threads() != threads) {
        scratch.pool.reset(); // its threads end before new ones start
        scratch.pool = std::make_unique<WorkerPool>(threads);
    }
    WorkerPool& pool = *scratch.pool;
    // A range per thread, or fewer for a model of few triangles.
    const size_t triangles = model.triangles.size();
    const size_t ranges = std::clamp((triangles + kTrianglesPerRange - 1) / kTrianglesPerRange, size_t(1), size_t(threads));
    scratch.ranges.resize(ranges);
    scratch.samples.resize(size_t(threads));

    // The caller's thread asks `stop`; the others hear of it through the pool.
    const PictureStop callerStop = [&] {
        if (pool.cancelled()) return true;
        if (stop && stop()) {
            pool.cancel();
            return true;
        }
        return false;
    };
    const PictureStop workerStop = [&] { return pool.cancelled(); };
    auto stopFor = [&](int32_t thread) -> const PictureStop& { return thread == 0 ? callerStop : workerStop; };

    const FrameView view = makeFrameView(model, camera, width, height);
    const size_t positions = model.positions.size();
    scratch.view.resize(positions);
    scratch.screen.resize(positions);
    const size_t placeTasks = (positions + kPositionsPerTask - 1) / kPositionsPerTask;
    const WorkerPool::Task place = [&](size_t k, int32_t) {
        placePositions(model, view, k * kPositionsPerTask, std::min(positions, (k + 1) * kPositionsPerTask), scratch);
        return true;
    };
    if (!pool.run(placeTasks, place, stop)) return false;

    // Ranges of triangles in order, each into bins of its own.
    scratch.tilesX = (width + kTileSize - 1) / kTileSize;
    scratch.tilesY = (height + kTileSize - 1) / kTileSize;
    const size_t tiles = size_t(scratch.tilesX) * size_t(scratch.tilesY);

    // For other pixels, another size or another background, the
    // background's rows are worked out again (a thousand rows of divisions
    // on the calling thread alone were 3 % of a frame on fifteen threads),
    // and no tile is known to show them yet.
    const BackgroundKey key{frame.pixels.data(), frame.alpha.data(), width, height, options.alpha,
                            options.backgroundTop, options.backgroundBottom};
    if (!(scratch.shown == key)) {
        scratch.background.resize(size_t(height));
        for (int32_t row = 0; row < height; ++row) scratch.background[size_t(row)] = backgroundRow(options, row, height);
        scratch.bare.assign(tiles, 0);
        scratch.shown = key;
    }
    const WorkerPool::Task binRange = [&](size_t k, int32_t thread) {
        const size_t begin = triangles * k / ranges, end = triangles * (k + 1) / ranges;
        return binTriangles(model, options, view, begin, end, scratch, scratch.ranges[k], stopFor(thread));
    };
    if (!pool.run(ranges, binRange, stop)) return false;

    const WorkerPool::Task tile = [&](size_t k, int32_t thread) {
        const int32_t tx = int32_t(k % size_t(scratch.tilesX)), ty = int32_t(k / size_t(scratch.tilesX));
        return drawTile(model, options, view, tx, ty, scratch, scratch.samples[size_t(thread)], frame, scratch.bare[k],
                        stopFor(thread));
    };
    return pool.run(tiles, tile, stop);
}
