// The textures of one import decoded several at once, each worker thread
// with a child process of its own, and taken in the order the import names
// them, so that everything that depends on order comes out as when they
// are read one after another:
//   - the memory budget: a texture is halved as it is taken, within what
//     the textures taken before it left, on the calling thread;
//   - the progress, the notes and the materials, which the caller settles
//     as it takes each texture;
//   - the check, asked on the calling thread only (it may draw), every
//     tenth of a second while it waits; a stop ends every child at once.
// A decoded texture stays in its child's shared memory until it is taken,
// and its worker decodes nothing else meanwhile: the import itself holds
// no more texels than when it reads them one by one, and each child keeps
// its own memory and time limits. What the children hold at once grows
// with their number, one decoded texture each at most.

#include "import/import.h"
#include "import/texture_steps.h"
#include "scene/usable_cores.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct TexturesAtOnce {
    struct Slot {
        std::string path;
        TexturePlan plan;
        IsolatedResult decoded;
        size_t worker = 0;  // whose child holds its texels
        bool ready = false; // under mutex: plan and decoded are set
        bool taken = false; // under mutex: its worker may go on
    };

    std::vector<Slot> slots;
    std::vector<TextureDecodingPtr> decodings; // one per worker
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::jthread> workers; // declared last: joined before anything they use goes

    ~TexturesAtOnce() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
    }

    void work(size_t w) {
        for (size_t i = next++; i < slots.size() && !stop; i = next++) {
            Slot& slot = slots[i];
            slot.plan = planTexture(slot.path);
            bool holdsTexels = false;
            if (slot.plan.way == TexturePlan::Way::Decode) {
                slot.decoded = decodeTextureIsolated(slot.path, *decodings[w], [this] { return stop.load(); });
                slot.worker = w;
                holdsTexels = slot.decoded.end == IsolatedEnd::Answered && slot.decoded.ok;
            }
            std::unique_lock lock(mutex);
            slot.ready = true;
            changed.notify_all();
            if (holdsTexels) changed.wait(lock, [&] { return slot.taken || stop; });
        }
    }
};

void EndTexturesAtOnce::operator()(TexturesAtOnce* textures) const { delete textures; }

TexturesAtOncePtr startTexturesAtOnce(std::vector<std::string> paths, const ImageDecoder& decode,
                                      const TextureLimits& limits) {
    unsigned cores = limits.decodeThreads;
    if (cores == 0) {
        cores = usableCores();
        if (limits.mostDecodeThreads > 0) cores = std::min(cores, limits.mostDecodeThreads);
    }
    const size_t count = std::min<size_t>(std::max(cores, 1u), paths.size());
    TexturesAtOncePtr textures(new TexturesAtOnce);
    for (std::string& path : paths) textures->slots.push_back({std::move(path), {}, {}, 0, false, false});
    for (size_t w = 0; w < count; ++w) textures->decodings.push_back(startTextureDecoding(decode, limits));
    try {
        for (size_t w = 0; w < count; ++w) textures->workers.emplace_back(&TexturesAtOnce::work, textures.get(), w);
    } catch (const std::system_error&) {
        if (textures->workers.empty()) return nullptr; // read one by one instead
    }
    return textures;
}

TextureRead takeTexture(TexturesAtOnce& textures, size_t index, uint64_t mostBytes, TextureImage& image,
                        const LoadCheck& check) {
    TexturesAtOnce::Slot& slot = textures.slots[index];
    // Asked once a texture however far ahead the decoding is, as one child
    // is asked while it works, and every tenth of a second while waiting.
    for (bool ready = false; !ready;) {
        if (check && check(0)) {
            {
                std::lock_guard lock(textures.mutex);
                textures.stop = true;
            }
            textures.changed.notify_all();
            TextureRead read;
            read.cancelled = true;
            read.reason = "cancelled";
            return read;
        }
        std::unique_lock lock(textures.mutex);
        ready = textures.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return slot.ready; });
    }
    TextureRead read;
    switch (slot.plan.way) {
    case TexturePlan::Way::Refuse: read.reason = slot.plan.reason; break;
    case TexturePlan::Way::OwnPpm: read = readOwnPpmTexture(slot.path, mostBytes, image, check); break;
    case TexturePlan::Way::Decode:
        read = takeDecodedTexture(slot.decoded, *textures.decodings[slot.worker], mostBytes, image);
        break;
    }
    {
        std::lock_guard lock(textures.mutex);
        slot.taken = true;
    }
    textures.changed.notify_all();
    return read;
}
