// The thumbnail's work in a child process: the parent only waits, so the
// time budget holds even while the child blocks on a FIFO that no one
// writes, and a child that runs out of its address space costs nothing but
// the thumbnail.

#include "app/open_messages.h"
#include "isolate/isolate.h"
#include "picture/picture_model.h"
#include "picture/worker_pool.h"
#include "thumbnail/thumbnail.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// The child's note when an allocation failed; every other note is a reason
// the file cannot be shown.
constexpr const char* kOutOfMemoryNote = "\x01out of memory";

constexpr int kMostHeapBlock = 1 << 20;

std::string mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string seconds(std::chrono::milliseconds time) {
    const long long ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool drawInChild(const std::string& modelPath, int32_t side, const ThumbnailLimits& limits,
                 const ImageDecoder& decode, IsolatedAnswer& answer) {
    // Every array of a megabyte or more in a mapping of its own, which goes
    // back to the system when it is freed. Otherwise, once the import's big
    // arrays are freed, malloc raises its threshold to their size and the
    // build's arrays of up to 32 MiB come from the heap, whose freed middle
    // it keeps: a tenth more memory at the peak of a large model.
    mallopt(M_MMAP_THRESHOLD, kMostHeapBlock);
    try {
        ModelLooks looks;
        OpenRequest request{modelPath, "", false, decode};
        request.looks = &looks;
        request.textureLimits.memoryBytes = std::min(kDefaultTextureMemory, limits.memoryBytes / 4);
        request.textureLimits.decodeTime = limits.time;
        request.textureLimits.mostDecodeThreads = unsigned(thumbnailThreads());
        request.readThreads = unsigned(thumbnailThreads());
        const ImportResult result = openModel(request, {});
        if (result.load.status == LoadStatus::OutOfMemory) {
            answer.note = kOutOfMemoryNote;
            return false;
        }
        if (std::optional<std::string> reason = failureReason(result)) {
            answer.note = *reason;
            return false;
        }
        // The import is given up as the model is built.
        const PictureModel model =
            buildPictureModel(std::move(scene), std::move(looks), UpAxis::PlusY, false, thumbnailThreads());
        const ThumbnailImage image = drawThumbnail(model, side);
        void* room = answer.share(image.rgba.size());
        if (!room) {
            answer.note = kOutOfMemoryNote;
            return false;
        }
        std::memcpy(room, image.rgba.data(), image.rgba.size());
        return true;
    } catch (const std::bad_alloc&) {
        answer.note = kOutOfMemoryNote;
        return false;
    } catch (const std::system_error& error) {
        // A drawing thread that cannot start: under the address-space
        // limit, that is the stack it could not have.
        answer.note = error.code() == std::errc::resource_unavailable_try_again ? kOutOfMemoryNote : error.what();
        return false;
    }
}

} // namespace

ThumbnailResult runThumbnail(const std::string& modelPath, int32_t side, const ThumbnailLimits& limits,
                             const ImageDecoder& decode) {
    const IsolatedTask task = [&](std::string_view, IsolatedAnswer& answer) {
        return drawInChild(modelPath, side, limits, decode, answer);
    };
    Isolate isolate(task, IsolateLimits{limits.memoryBytes, limits.time});
    const IsolatedResult run = runIsolated(isolate, {}, {});
    ThumbnailResult result;
    switch (run.end) {
    case IsolatedEnd::Answered:
        if (run.ok) break;
        if (run.note == kOutOfMemoryNote) {
            result.end = ThumbnailEnd::OverMemory;
            result.reason = "over the memory budget of " + mebibytes(limits.memoryBytes);
        } else {
            result.end = ThumbnailEnd::CannotShow;
            result.reason = run.note;
        }
        return result;
    case IsolatedEnd::OverTime:
        result.end = ThumbnailEnd::OverTime;
        result.reason = "over the time budget of " + seconds(limits.time);
        return result;
    case IsolatedEnd::Crashed:
    case IsolatedEnd::Stopped:
    case IsolatedEnd::CannotStart:
        result.end = ThumbnailEnd::Failed;
        result.reason = run.reason;
        return result;
    }

    ThumbnailImage& image = result.image;
    image.width = image.height = side;
    image.rgba.resize(size_t(side) * size_t(side) * 4);
    if (run.sharedBytes != image.rgba.size() || !readShared(isolate, 0, image.rgba.data(), image.rgba.size())) {
        result.end = ThumbnailEnd::Failed;
        result.reason = "the picture did not arrive whole";
        image = {};
        return result;
    }
    result.end = ThumbnailEnd::Drawn;
    return result;
}
