// Wavefront OBJ subset: "v", "vt" and "f" lines (and, when asked, "mtllib"
// and "usemtl", and "vn" with vertex colours and face normals); everything
// else is skipped. The lines are parsed as scene/obj_line_parser.h says.
//
// Records are staged in chunked arrays while the file is read and moved into
// the scene at the end: the file is read once, nothing is reserved on the
// strength of counts it has not proved, and no array is ever copied whole
// while it grows. A big regular file is read in ranges at once
// (scene/obj_ranges.h), to the same scene.

#include "scene/block_reader.h"
#include "scene/obj_line_parser.h"
#include "scene/obj_ranges.h"
#include "scene/scene.h"

#include <new>
#include <optional>
#include <stdexcept>

namespace {

using obj_lines::ObjParser;
using obj_lines::ObjStaged;

// Moves the records of a pass over the whole source into the scene.
void moveToScene(ObjStaged& staged, const ObjOptions& options) {
    staged.vertices.moveAppendTo(scene.vertices);
    staged.texCoords.moveAppendTo(scene.texCoords);
    staged.faces.moveAppendTo(scene.faces);
    if (options.materials) staged.faceMaterial.moveAppendTo(options.materials->faceMaterial);
    if (ObjSurface* surface = options.surface) {
        staged.normals.moveAppendTo(surface->normals);
        staged.colours.moveAppendTo(surface->colours);
        staged.faceNormals.moveAppendTo(surface->faceNormals);
        staged.facePolygon.moveAppendTo(surface->facePolygon);
    }
}

template <bool kSurface>
LoadResult readAllLines(BlockReader& reader, const ObjOptions& options) {
    ObjStaged staged;
    ObjParser<kSurface> parser(options, staged, options.materials, false);
    obj_lines::parseAllLines(reader, parser);
    if (reader.status().status == LoadStatus::Cancelled) {
        emptyObjLoad(options);
        return reader.status();
    }
    moveToScene(staged, options);
    return reader.status();
}

LoadResult loadObjFrom(BlockReader& reader, const ObjOptions& options) {
    if (!reader.isOpen()) return reader.status();
    try {
        if (const unsigned threads = objRangeThreads(reader, options); threads > 1)
            if (std::optional<LoadResult> result = readObjInRanges(reader, options, threads)) return *result;
        return options.surface ? readAllLines<true>(reader, options) : readAllLines<false>(reader, options);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    emptyObjLoad(options);
    return LoadResult{LoadStatus::OutOfMemory, 0};
}

} // namespace

std::optional<FaceCorner> parseFaceVertex(std::string_view token) {
    SpanSource in{token.data(), token.data() + token.size()};
    CornerNumbers numbers;
    if (!readCornerNumbers(in, numbers)) return std::nullopt;
    const int32_t vertexIndex = numbers.vertex - 1;
    return FaceCorner{vertexIndex, numbers.hasTexture ? numbers.texture - 1 : vertexIndex};
}

LoadResult loadObj(std::string path, const ObjOptions& options) {
    BlockReader reader(path, options.blockSize, options.check);
    return loadObjFrom(reader, options);
}

LoadResult loadObjFromMemory(std::string_view bytes, const ObjOptions& options) {
    BlockReader reader(bytes, options.blockSize, options.check);
    return loadObjFrom(reader, options);
}
