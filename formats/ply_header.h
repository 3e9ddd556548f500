// A PLY file's header: "ply", "format ENCODING 1.0", then "element NAME
// COUNT" lines each followed by its "property TYPE NAME" and "property list
// COUNT_TYPE TYPE NAME" lines, and "end_header". Comments and "obj_info"
// lines are read past, but for "comment TextureFile NAME".
#pragma once

#include "formats/byte_source.h"

#include <cstdint>
#include <string>
#include <vector>

enum class PlyType : uint8_t { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };
enum class PlyEncoding { Ascii, BinaryLittleEndian, BinaryBigEndian };

struct PlyProperty {
    std::string name;
    PlyType type = PlyType::Float32; // of the value, or of each entry of a list
    bool isList = false;
    PlyType countType = PlyType::Uint8; // of a list's count
};

struct PlyElement {
    std::string name;
    uint64_t count = 0; // as the header states it: a promise, not a size to allocate
    std::vector<PlyProperty> properties;
};

struct PlyHeader {
    PlyEncoding encoding = PlyEncoding::Ascii;
    std::vector<PlyElement> elements;
    std::string textureName;
};

// Bytes of one value of the type in a binary file.
size_t plyTypeBytes(PlyType type);

// Reads the header through "end_header" and its line feed, leaving `in` at
// the first byte of the data. Empty when it could be read; otherwise why
// not. Lines past 4 KiB, more than 1024 elements or properties in all, or
// a header past 1 MiB make no sense for a mesh and are refused, so a
// header costs bounded memory.
std::string readPlyHeader(ByteSource& in, PlyHeader& header);
