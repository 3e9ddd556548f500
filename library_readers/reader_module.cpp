// The module's one exported name (it is built with hidden visibility, so
// nothing else of it can stand in for a program's own symbols).

#include "library_readers/reader_module.h"

extern "C" __attribute__((visibility("default"))) const FlatReaders* softview_flat_readers() {
    static const FlatReaders readers{kFlatReadersVersion, readGltfFlat, readAssimpFlat};
    return &readers;
}
