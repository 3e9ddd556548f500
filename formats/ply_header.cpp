/*
 * Turns the text at the front of a PLY file into a PlyHeader, pulling it line by line from the
 * ByteSource. readPlyHeader checks the first two lines itself, then hands each later one to
 * readDeclaration, which splits it into words and either adds to the header or raises the flag
 * that ends the loop. Order matters: a property joins the element declared last, so both lists
 * keep the file's order. A failure travels up as its reason and may leave the header partly
 * filled.
 */
#include "formats/ply_header.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace {

constexpr size_t kLongestLine = 4096;
constexpr size_t kMostHeaderBytes = size_t{1} << 20;
constexpr size_t kMostDeclarations = 1024;

// The words are views into the caller's text, good only while that text stays unchanged.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && ByteSource::isSpace(line[k])) ++k;
        const size_t start = k;
        while (k < line.size() && !ByteSource::isSpace(line[k])) ++k;
        // White space at the end of the line leaves an empty run, which is no word.
        if (k > start) words.push_back(line.substr(start, k - start));
    }
    return words;
}

// Both the C names and the sized names that later writers use.
std::optional<PlyType> typeNamed(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        PlyType type;
    } kNames[] = {{"char", PlyType::Int8},     {"int8", PlyType::Int8},       {"uchar", PlyType::Uint8},
                  {"uint8", PlyType::Uint8},   {"short", PlyType::Int16},     {"int16", PlyType::Int16},
                  {"ushort", PlyType::Uint16}, {"uint16", PlyType::Uint16},   {"int", PlyType::Int32},
                  {"int32", PlyType::Int32},   {"uint", PlyType::Uint32},     {"uint32", PlyType::Uint32},
                  {"float", PlyType::Float32}, {"float32", PlyType::Float32}, {"double", PlyType::Float64},
                  {"float64", PlyType::Float64}};
    for (const auto& entry : kNames)
        if (entry.name == name) return entry.type;
    return std::nullopt;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One line after the first two; empty when it is well formed.
std::string readDeclaration(std::string_view line, PlyHeader& header, size_t& declarations, bool& ended) {
    const std::vector<std::string_view> words = wordsOf(line);
    // A blank line is accepted, and words[0] is safe to read from here on.
    if (words.empty()) return {};
    if (words[0] == "comment") {
        // The texture's name may hold spaces: everything after the keyword.
        if (words.size() >= 3 && words[1] == "TextureFile") {
            // 11 is the length of "TextureFile". In "comment TextureFile my skin.png" the keyword
            // is found at 8, so the name is cut from 19 on and then trimmed to "my skin.png".
            const size_t at = line.find("TextureFile") + 11;
            std::string_view name = line.substr(at);
            while (!name.empty() && ByteSource::isSpace(name.front())) name.remove_prefix(1);
            while (!name.empty() && ByteSource::isSpace(name.back())) name.remove_suffix(1);
            header.textureName = std::string(name);
        }
        return {};
    }
    if (words[0] == "obj_info") return {};
    if (words[0] == "end_header") {
        ended = true;
        return {};
    }
    // Comments, obj_info and end_header have returned by now and cost nothing; a line with an
    // unknown keyword still counts.
    if (++declarations > kMostDeclarations) return "more than " + std::to_string(kMostDeclarations) + " declarations";
    if (words[0] == "element") {
        if (words.size() != 3) return "an element line needs a name and a count";
        uint64_t count = 0;
        const auto [stop, error] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), count);
        // A sign or a number past 64 bits gives an error; "12x" parses as 12 but stops short of
        // the word's end, so it is refused too.
        if (error != std::errc() || stop != words[2].data() + words[2].size())
            return "element " + quoted(words[1]) + " has the count " + quoted(words[2]);
        header.elements.push_back(PlyElement{std::string(words[1]), count, {}});
        return {};
    }
    if (words[0] == "property") {
        // Without this, back() below would be called on an empty vector.
        if (header.elements.empty()) return "a property before any element";
        PlyProperty property;
        if (words.size() == 5 && words[1] == "list") {
            const std::optional<PlyType> countType = typeNamed(words[2]), type = typeNamed(words[3]);
            if (!countType || !type) return "unknown type in " + quoted(line);
            property = PlyProperty{std::string(words[4]), *type, true, *countType};
        } else if (words.size() == 3) {
            const std::optional<PlyType> type = typeNamed(words[1]);
            if (!type) return "unknown type " + quoted(words[1]);
            // A single value has no count, so the count type here is only a filler.
            property = PlyProperty{std::string(words[2]), *type, false, PlyType::Uint8};
        } else {
            return "cannot read " + quoted(line);
        }
        header.elements.back().properties.push_back(std::move(property));
        return {};
    }
    // Blender 2.4x wrote its "Created by Blender3D …" line without the
    // comment keyword; a line that declares nothing changes nothing.
    return {};
}

} // namespace

size_t plyTypeBytes(PlyType type) {
    switch (type) {
    case PlyType::Int8:
    case PlyType::Uint8:
        return 1;
    case PlyType::Int16:
    case PlyType::Uint16:
        return 2;
    case PlyType::Int32:
    case PlyType::Uint32:
    case PlyType::Float32:
        return 4;
    case PlyType::Float64:
        return 8;
    }
    return 1;
}

std::string readPlyHeader(ByteSource& in, PlyHeader& header) {
    std::string line;
    size_t bytes = 0;
    // line() drops a carriage return, so "ply" matches with either line ending.
    if (!in.line(line, kLongestLine) || line != "ply") return "does not start with \"ply\"";
    if (!in.line(line, kLongestLine)) return "ends in its header";
    // These words point into `line`, so they must be used before the loop reads the next one into
    // it.
    const std::vector<std::string_view> format = wordsOf(line);
    if (format.size() != 3 || format[0] != "format") return "the second line is not a format line";
    if (format[1] == "ascii") header.encoding = PlyEncoding::Ascii;
    else if (format[1] == "binary_little_endian") header.encoding = PlyEncoding::BinaryLittleEndian;
    else if (format[1] == "binary_big_endian") header.encoding = PlyEncoding::BinaryBigEndian;
    else return "unknown format " + quoted(format[1]);
    if (format[2] != "1.0") return "unknown version " + quoted(format[2]);
    size_t declarations = 0;
    for (bool ended = false; !ended;) {
        // One byte over the limit is kept so that a cut line shows: 4096 bytes pass, while
        // anything longer arrives as 4097 and is refused.
        if (!in.line(line, kLongestLine + 1)) return "ends in its header";
        if (line.size() > kLongestLine) return "a header line longer than 4 KiB";
        // The added 1 stands for the line feed, so even endless blank lines reach the limit.
        bytes += line.size() + 1;
        if (bytes > kMostHeaderBytes) return "a header longer than 1 MiB";
        if (std::string why = readDeclaration(line, header, declarations, ended); !why.empty()) return why;
    }
    return {};
}
