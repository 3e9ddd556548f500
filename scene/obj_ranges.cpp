// A big regular file read in ranges at once, joined into the scene one pass
// gives.
//
// Sameness. Each range starts right after a line feed, so every line is
// read whole by one parser, whose buffer takes a line for one too long to
// hold exactly where one pass's buffer does, and is read as that pass reads
// it. What a line means beyond itself is carried across
// ranges at the join, in file order:
//   - an index that counts back ("f -1") is stored as counted from its
//     range's start and marked; the join adds the "v", "vt" or "vn" lines
//     of the ranges before it and then decides, as one pass decides, whether
//     it names an entry at all (-1 otherwise);
//   - "usemtl" names are numbered per range in first-use order; the join
//     numbers them for the file and gives the faces before a range's first
//     "usemtl" the material in force where the range starts;
//   - vertex colours, staged per range from its first coloured vertex, are
//     joined as one pass stages them: none unless some range has one, then
//     one per vertex, white where a vertex gives none;
//   - face polygons are counted per range and offset by the ranges before.
// A read error ends the data in its range: the ranges before it and what
// its own range read before it are kept, as one pass keeps what came before.
//
// Memory. Each thread holds a block buffer as one pass does, and stages the
// records of each range in chunks of its own. The first range's chunks are
// huge pages, as one pass's are, and so are those of ranges of 8 MiB or
// more. The other ranges stage in small pages made resident a stretch at a
// time (a quarter of what the chunk holds, 16 KiB to 256 KiB), so that
// whatever the number of ranges, each array of each range ends with at most
// a quarter of its records and 16 KiB unused, where a huge page would leave
// up to 2 MiB. A range read to its end gives its arrays' unused ends back,
// so only the ranges being read hold a partly filled huge page.
// At the join the pages move into the scene's arrays: each range's records
// are shifted within their own pages to their place in the destination's
// pages, and only the part of a page two ranges share is copied. Nothing is
// held twice, and the load stays within its records, a quarter more and the
// fixed allowance for buffers, as one pass does. (An array the load appends
// to that is not empty, or too small to be a mapping of its own, is filled
// by copying, a megabyte at a time, each megabyte's source pages given back
// once copied.) Indices that count back cost two bytes a face, only in
// ranges after the first that have them.
//
// Threads. The check may draw a progress bar, so only the calling thread
// asks it, with the bytes all ranges have read together, which only grows.
// A range's thread hears a stop between blocks, as one pass does.

#include "scene/obj_ranges.h"

#include "scene/obj_line_parser.h"
#include "scene/usable_cores.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace obj_lines;

// Ranges a thread reads on average: more ranges than threads balance lines
// of unequal cost, each costs a buffer and the end of a staging chunk.
constexpr unsigned kRangesPerThread = 4;

// A range of this many bytes or more stages on huge pages, as the first
// range does: its records fill many of them, and on some virtual machines
// faulting in small pages costs several times the parsing. The huge page
// each array is filling is resident whole while its range is read, so a
// smaller range, whose records would fill few, stages on small pages.
constexpr uint64_t kHugeStagingBytes = uint64_t{8} << 20;

// Where each range starts: the first at 0, each next one right after the
// first line feed at or past its share of the file. A range that would be
// empty or start at the file's end is left out.
std::vector<uint64_t> rangeStarts(int fd, uint64_t fileBytes, unsigned count) {
    std::vector<uint64_t> starts{0};
    std::vector<char> piece(size_t{64} << 10);
    for (unsigned k = 1; k < count; ++k) {
        uint64_t at = std::max(fileBytes / count * k, starts.back() + 1) - 1; // the line feed may be the byte before the share
        for (;;) {
            const ssize_t got = ::pread(fd, piece.data(), piece.size(), off_t(at));
            if (got <= 0) return starts; // the end, or an error the range reading will meet
            if (const void* feed = std::memchr(piece.data(), '\n', size_t(got))) {
                at += uint64_t(static_cast<const char*>(feed) - piece.data()) + 1;
                break;
            }
            at += uint64_t(got);
        }
        if (at >= fileBytes) break;
        starts.push_back(at);
    }
    return starts;
}

struct Range {
    uint64_t offset = 0;
    uint64_t length = 0; // the file is read as long as it was when opened
    ObjStaged staged;
    LoadResult status;
    std::atomic<uint64_t> bytesRead{0};
};

// What the calling thread and the reading threads share while they read.
struct Reading {
    std::atomic<bool> stop{false};
    std::atomic<size_t> next{0}; // the next range a thread takes
    std::mutex mutex;
    std::condition_variable changed;
    size_t finished = 0; // threads done, under mutex
};

template <bool kSurface>
void readRange(Range& range, bool first, int fd, const ObjOptions& options, Reading& reading) {
    const LoadCheck heard = [&](uint64_t bytes) {
        range.bytesRead.store(bytes, std::memory_order_relaxed);
        reading.changed.notify_one();
        return reading.stop.load(std::memory_order_relaxed);
    };
    try {
        if (!first && range.length < kHugeStagingBytes) {
            ObjStaged& s = range.staged;
            s.vertices.useSmallPages(), s.texCoords.useSmallPages(), s.faces.useSmallPages();
            s.faceMaterial.useSmallPages(), s.normals.useSmallPages(), s.colours.useSmallPages();
            s.faceNormals.useSmallPages(), s.facePolygon.useSmallPages(), s.countedBack.useSmallPages();
        }
        BlockReader reader(fd, range.offset, range.length, options.blockSize, heard);
        ObjParser<kSurface> parser(options, range.staged, options.materials ? &range.staged.materialNames : nullptr, !first);
        parseAllLines(reader, parser);
        range.status = reader.status();
        // The ranges waiting to be joined hold no more than their records.
        ObjStaged& s = range.staged;
        s.vertices.releaseUnused(), s.texCoords.releaseUnused(), s.faces.releaseUnused();
        s.faceMaterial.releaseUnused(), s.normals.releaseUnused(), s.colours.releaseUnused();
        s.faceNormals.releaseUnused(), s.facePolygon.releaseUnused(), s.countedBack.releaseUnused();
    } catch (const std::bad_alloc&) {
        range.status = LoadResult{LoadStatus::OutOfMemory, 0};
    } catch (const std::length_error&) {
        range.status = LoadResult{LoadStatus::OutOfMemory, 0};
    }
    if (range.status.status == LoadStatus::OutOfMemory) reading.stop = true; // the load is abandoned: no use reading on
}

// One reading thread: ranges in file order, each taken by the first thread
// free, so that a thread whose ranges hold costlier lines (faces, say, where
// another's hold positions) does not leave the others waiting.
template <bool kSurface>
void readRanges(std::vector<Range>& ranges, int fd, const ObjOptions& options, Reading& reading) {
    for (size_t k = reading.next++; k < ranges.size() && !reading.stop; k = reading.next++)
        readRange<kSurface>(ranges[k], k == 0, fd, options, reading);
    {
        std::lock_guard lock(reading.mutex);
        ++reading.finished;
    }
    reading.changed.notify_one();
}

uint64_t bytesReadSoFar(const std::vector<Range>& ranges) {
    uint64_t total = 0;
    for (const Range& range : ranges) total += range.bytesRead.load(std::memory_order_relaxed);
    return total;
}

// Runs work(k) for k in [0, count): 0 on this thread, the others on threads
// of their own where they can be started, here where they cannot.
template <typename Work>
void runEach(size_t count, Work work) {
    std::vector<std::jthread> threads;
    size_t started = 1;
    try {
        for (; started < count; ++started) threads.emplace_back(work, started);
    } catch (const std::system_error&) {
    }
    for (size_t k = started; k < count; ++k) work(k);
    work(0);
}

// Until every thread is done: asks the check as the bytes read grow, and
// every tenth of a second besides, so a stop is heard while lines are long.
bool watch(std::vector<Range>& ranges, size_t threads, const ObjOptions& options, Reading& reading) {
    bool cancelled = false;
    auto ask = [&] {
        if (!cancelled && options.check && options.check(bytesReadSoFar(ranges))) {
            cancelled = true;
            reading.stop = true;
        }
    };
    std::unique_lock lock(reading.mutex);
    while (reading.finished < threads) {
        reading.changed.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        ask();
        lock.lock();
    }
    lock.unlock();
    ask(); // with every byte: one pass asks once more at the end of its data
    return cancelled;
}

// ---------------------------------------------------------------------------
// The join

// Records before a range, of each kind that a later line can count.
struct Before {
    size_t vertices = 0, texCoords = 0, normals = 0, faces = 0;
    uint32_t polygons = 0;
};

// A counted-back index settled once the entries before its range are known.
int32_t settle(int32_t counted, size_t before) {
    const int64_t index = int64_t(before) + counted;
    return index >= 0 && index <= INT32_MAX ? int32_t(index) : -1;
}

// How the ranges' materials become the file's.
struct MaterialJoin {
    std::vector<std::vector<int32_t>> number; // per range: its names' numbers in the file
    std::vector<int32_t> inherited;           // per range: the material in force where it starts
};

// Numbers the names in the file's first-use order, which is each range's
// order in turn with the names met before left out, and appends them and
// the libraries to `use`.
MaterialJoin joinMaterials(std::span<Range> ranges, ObjMaterialUse* use) {
    MaterialJoin join{std::vector<std::vector<int32_t>>(ranges.size()), std::vector<int32_t>(ranges.size(), -1)};
    if (!use) return join;
    std::unordered_map<std::string, int32_t> numbers;
    int32_t inForce = -1;
    for (size_t k = 0; k < ranges.size(); ++k) {
        ObjMaterialUse& own = ranges[k].staged.materialNames;
        join.inherited[k] = inForce;
        for (std::string& library : own.libraries) use->libraries.push_back(std::move(library));
        for (std::string& name : own.names) {
            auto [at, added] = numbers.try_emplace(name, int32_t(numbers.size()));
            if (added) use->names.push_back(std::move(name));
            join.number[k].push_back(at->second);
        }
        const int32_t last = ranges[k].staged.material;
        if (last != kInheritedMaterial) inForce = last >= 0 ? join.number[k][size_t(last)] : -1;
    }
    return join;
}

// Where one kind of record goes: the first free place of the array the load
// appends to. When that array was empty and is a mapping of its own, the
// ranges' pages move into it (ChunkedArray::moveUnalignedTo); otherwise
// their records are copied.
template <typename T>
struct Place {
    T* at = nullptr; // null: the load does not fill this kind
    bool movesPages = false;
};

template <typename T, typename Allocator>
Place<T> makeRoom(std::vector<T, Allocator>& out, size_t count) {
    if constexpr (std::is_same_v<Allocator, MappedAllocator<T>>) {
        const bool movesPages = out.empty() && count * sizeof(T) >= kMappedFromBytes;
        reserveMore(out, count);
        return {out.data() + out.size(), movesPages};
    } else {
        const size_t size = out.size();
        reserveMore(out, count); // on huge pages, where the system allows
        out.resize(size + count);
        return {out.data() + size, false};
    }
}

template <typename T, typename Allocator>
void settleSize(std::vector<T, Allocator>& out, size_t count) {
    if constexpr (std::is_same_v<Allocator, MappedAllocator<T>>) {
        elementsAlreadyInPlace = true; // written in place, by the threads or as moved pages
        out.resize(out.size() + count);
        elementsAlreadyInPlace = false;
    }
}

struct Places {
    Place<Vertex> vertices;
    Place<TexCoord> texCoords;
    Place<Face> faces;
    Place<int32_t> faceMaterial;
    Place<Vertex> normals;
    Place<VertexColour> colours;
    Place<FaceNormals> faceNormals;
    Place<uint32_t> facePolygon;
};

// The records of a range that share a page with the range before, kept
// aside while pages move, one kind after another.
struct Heads {
    struct Head {
        void* to = nullptr;
        size_t bytes = 0;
        alignas(16) char data[kPageBytes];
    };
    std::vector<Head> pending;
};

// Puts range k's records of one kind at `place` + `first`, fixed by `fix`
// where they are first.
template <typename T, typename Fix>
void put(ChunkedArray<T>& staged, const Place<T>& place, size_t first, Heads& heads, Fix fix) {
    if (!place.at || staged.size() == 0) return;
    if (!place.movesPages) return staged.drainTo(place.at + first, fix);
    staged.fixInPlace(fix);
    Heads::Head& head = heads.pending.emplace_back();
    head.to = place.at + first;
    head.bytes = staged.moveUnalignedTo(reinterpret_cast<char*>(place.at + first), head.data);
}

constexpr auto kAsTheyAre = [](auto*, size_t, size_t) {};
constexpr VertexColour kNoColour{1.0f, 1.0f, 1.0f}; // as one pass stages a vertex without a colour

// Puts range k's records in place, settling what depended on the ranges
// before it, all but its heads.
void placeRange(Range& range, const Before& before, const Places& at, const MaterialJoin& materials, size_t k,
                Heads& heads) {
    ObjStaged& s = range.staged;
    put(s.vertices, at.vertices, before.vertices, heads, kAsTheyAre);
    put(s.texCoords, at.texCoords, before.texCoords, heads, kAsTheyAre);
    put(s.normals, at.normals, before.normals, heads, kAsTheyAre);
    if (s.coloured) put(s.colours, at.colours, before.vertices, heads, kAsTheyAre);
    const bool countsBack = s.countedBack.size() > 0;
    if (countsBack) {
        put(s.faces, at.faces, before.faces, heads, [&](Face* faces, size_t n, size_t first) {
            for (size_t j = 0; j < n; ++j) {
                const uint16_t back = s.countedBack[first + j];
                for (int i = 0; back != 0 && i < 3; ++i) {
                    const unsigned bits = (back >> (kCountedBackBits * i)) & 0xF;
                    if (bits & kVertexBack) faces[j].vertexIndex[i] = settle(faces[j].vertexIndex[i], before.vertices);
                    if (bits & kTexBack) faces[j].texIndex[i] = settle(faces[j].texIndex[i], before.texCoords);
                    if (bits & kTexFromVertexBack) faces[j].texIndex[i] = settle(faces[j].texIndex[i], before.vertices);
                }
            }
        });
        put(s.faceNormals, at.faceNormals, before.faces, heads, [&](FaceNormals* normals, size_t n, size_t first) {
            for (size_t j = 0; j < n; ++j) {
                const uint16_t back = s.countedBack[first + j];
                for (int i = 0; back != 0 && i < 3; ++i)
                    if ((back >> (kCountedBackBits * i)) & kNormalBack)
                        normals[j].normalIndex[i] = settle(normals[j].normalIndex[i], before.normals);
            }
        });
        s.countedBack.clear();
    } else {
        put(s.faces, at.faces, before.faces, heads, kAsTheyAre);
        put(s.faceNormals, at.faceNormals, before.faces, heads, kAsTheyAre);
    }
    if (before.polygons != 0) {
        put(s.facePolygon, at.facePolygon, before.faces, heads, [&](uint32_t* polygons, size_t n, size_t) {
            for (size_t j = 0; j < n; ++j) polygons[j] += before.polygons;
        });
    } else {
        put(s.facePolygon, at.facePolygon, before.faces, heads, kAsTheyAre);
    }
    const std::vector<int32_t>& number = materials.number[k];
    const int32_t inherited = materials.inherited[k];
    put(s.faceMaterial, at.faceMaterial, before.faces, heads, [&](int32_t* material, size_t n, size_t) {
        for (size_t j = 0; j < n; ++j)
            material[j] = material[j] == kInheritedMaterial ? inherited
                          : material[j] >= 0                ? number[size_t(material[j])]
                                                            : -1;
    });
}

// What placeRange left: the heads, once every page has moved, and the
// colours of a range without any when another range has some.
void finishRange(Range& range, const Before& before, size_t vertices, const Places& at, const Heads& heads) {
    for (const Heads::Head& head : heads.pending)
        if (head.bytes > 0) std::memcpy(head.to, head.data, head.bytes);
    if (at.colours.at && !range.staged.coloured) std::fill_n(at.colours.at + before.vertices, vertices, kNoColour);
}

void joinRanges(std::span<Range> ranges, const ObjOptions& options) {
    std::vector<Before> before(ranges.size());
    std::vector<size_t> vertices(ranges.size());
    Before total;
    bool coloured = false;
    for (size_t k = 0; k < ranges.size(); ++k) {
        const ObjStaged& s = ranges[k].staged;
        before[k] = total;
        vertices[k] = s.vertices.size();
        total.vertices += s.vertices.size();
        total.texCoords += s.texCoords.size();
        total.normals += s.normals.size();
        total.faces += s.faces.size();
        total.polygons += s.polygons;
        coloured = coloured || s.coloured;
    }
    const MaterialJoin materials = joinMaterials(ranges, options.materials);

    Places at;
    at.vertices = makeRoom(scene.vertices, total.vertices);
    at.texCoords = makeRoom(scene.texCoords, total.texCoords);
    at.faces = makeRoom(scene.faces, total.faces);
    if (options.materials) at.faceMaterial = makeRoom(options.materials->faceMaterial, total.faces);
    if (ObjSurface* surface = options.surface) {
        at.normals = makeRoom(surface->normals, total.normals);
        if (coloured) at.colours = makeRoom(surface->colours, total.vertices);
        at.faceNormals = makeRoom(surface->faceNormals, total.faces);
        at.facePolygon = makeRoom(surface->facePolygon, total.faces);
    }
    // Pages move first, then the heads land in the pages they share.
    std::vector<Heads> heads(ranges.size());
    std::vector<std::exception_ptr> failed(ranges.size());
    runEach(ranges.size(), [&](size_t k) {
        try {
            placeRange(ranges[k], before[k], at, materials, k, heads[k]);
        } catch (...) {
            failed[k] = std::current_exception(); // a page move the system refused
        }
    });
    for (const std::exception_ptr& failure : failed)
        if (failure) std::rethrow_exception(failure);
    runEach(ranges.size(), [&](size_t k) { finishRange(ranges[k], before[k], vertices[k], at, heads[k]); });

    settleSize(scene.vertices, total.vertices);
    settleSize(scene.texCoords, total.texCoords);
    settleSize(scene.faces, total.faces);
    if (ObjSurface* surface = options.surface) {
        settleSize(surface->normals, total.normals);
        if (coloured) settleSize(surface->colours, total.vertices);
        settleSize(surface->faceNormals, total.faces);
        settleSize(surface->facePolygon, total.faces);
    }
}

template <bool kSurface>
std::optional<LoadResult> readInRanges(const BlockReader& source, const ObjOptions& options, unsigned threads) {
    const std::vector<uint64_t> starts = rangeStarts(source.fd(), source.fileBytes(), threads * kRangesPerThread);
    if (starts.size() < 2) return std::nullopt;
    std::vector<Range> ranges(starts.size());
    for (size_t k = 0; k < ranges.size(); ++k) {
        ranges[k].offset = starts[k];
        ranges[k].length = (k + 1 < starts.size() ? starts[k + 1] : source.fileBytes()) - starts[k];
    }
    Reading reading;
    bool cancelled = false;
    {
        std::vector<std::jthread> workers;
        const size_t count = std::min<size_t>(threads, ranges.size());
        try {
            for (size_t k = 0; k < count; ++k)
                workers.emplace_back(readRanges<kSurface>, std::ref(ranges), source.fd(), std::cref(options),
                                     std::ref(reading));
        } catch (const std::system_error&) {
            reading.stop = true; // those started end at their next block and are joined below
            return std::nullopt;
        }
        cancelled = watch(ranges, count, options, reading);
    }

    if (cancelled) {
        emptyObjLoad(options);
        return LoadResult{LoadStatus::Cancelled, 0};
    }
    for (const Range& range : ranges)
        if (range.status.status == LoadStatus::OutOfMemory) {
            emptyObjLoad(options);
            return LoadResult{LoadStatus::OutOfMemory, 0};
        }
    LoadResult result;
    size_t kept = ranges.size();
    for (size_t k = 0; k < ranges.size(); ++k)
        if (ranges[k].status.status == LoadStatus::ReadError) {
            result = ranges[k].status;
            kept = k + 1; // the data ends in this range
            break;
        }
    joinRanges(std::span(ranges).first(kept), options);
    return result;
}

} // namespace

void emptyObjLoad(const ObjOptions& options) {
    resetScene();
    if (options.materials) *options.materials = ObjMaterialUse{};
    if (options.surface) *options.surface = ObjSurface{};
}

unsigned objRangeThreads(const BlockReader& reader, const ObjOptions& options) {
    if (!reader.isRegularFile() || reader.fileBytes() == 0 || reader.fileBytes() < options.rangesFromBytes) return 1;
    const unsigned threads = options.threads > 0 ? options.threads : usableCores();
    return std::max(threads, 1u);
}

std::optional<LoadResult> readObjInRanges(const BlockReader& reader, const ObjOptions& options, unsigned threads) {
    return options.surface ? readInRanges<true>(reader, options, threads) : readInRanges<false>(reader, options, threads);
}
