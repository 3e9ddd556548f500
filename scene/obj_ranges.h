// The OBJ reader on several threads: a big regular file split into ranges
// that end at line breaks, each parsed by a thread of its own, then joined
// into exactly the scene one pass over the file gives.
#pragma once

#include "scene/block_reader.h"
#include "scene/scene.h"

#include <optional>

// How many ranges a load from `reader`, just opened, is read in: 1 for
// anything but a regular file of at least options.rangesFromBytes.
unsigned objRangeThreads(const BlockReader& reader, const ObjOptions& options);

// Reads the regular file `reader` has open (without reading through the
// reader itself) in up to `threads` ranges, and appends what it holds as
// one pass would. Nothing when the file cannot be split or no thread can be
// started; the reader is then untouched, for one pass to read. Throws
// std::bad_alloc when the join cannot get its memory.
std::optional<LoadResult> readObjInRanges(const BlockReader& reader, const ObjOptions& options, unsigned threads);

// Empties what a load fills: the scene's mesh, and the materials and the
// surface it was asked for.
void emptyObjLoad(const ObjOptions& options);
