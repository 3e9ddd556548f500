#include "import/import.h"
#include "scene/stream_numbers.h"

#include <algorithm>
#include <cmath>

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && isStreamSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isStreamSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Moves `text` past the next blank-separated token and returns it.
std::string_view takeToken(std::string_view& text) {
    text = trim(text);
    size_t end = 0;
    while (end < text.size() && !isStreamSpace(text[end])) ++end;
    std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string withSlashes(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/'); // files written on Windows
    return path;
}

// The texture options an MTL map line may carry before its file name, with
// how many arguments each takes. Past the first, an argument is only taken
// when it is a number ("-o 0.1 diffuse.jpg" has one, "-s 1 1 1 x.jpg" three).
struct MapOption {
    std::string_view name;
    int required;
    int most;
};

constexpr MapOption kMapOptions[] = {
    {"-blendu", 1, 1}, {"-blendv", 1, 1}, {"-bm", 1, 1},    {"-boost", 1, 1}, {"-cc", 1, 1},
    {"-clamp", 1, 1},  {"-imfchan", 1, 1}, {"-texres", 1, 1}, {"-type", 1, 1}, {"-mm", 2, 2},
    {"-o", 1, 3},      {"-s", 1, 3},       {"-t", 1, 3},
};

const MapOption* findMapOption(std::string_view token) {
    for (const MapOption& option : kMapOptions)
        if (option.name == token) return &option;
    return nullptr;
}

void skipOptionArguments(const MapOption& option, std::string_view& rest) {
    for (int k = 0; k < option.most; ++k) {
        std::string_view ahead = rest;
        std::string_view argument = takeToken(ahead);
        if (argument.empty()) return;
        if (k >= option.required && !parseWholeFloat(argument)) return;
        rest = ahead;
    }
}

// Kd or Ks: r [g [b]]; "Kd spectral ..." and "Kd xyz ..." give nothing.
std::optional<std::array<float, 3>> parseColour(std::string_view rest) {
    std::array<float, 3> colour{};
    int count = 0;
    for (std::string_view token = takeToken(rest); !token.empty() && count < 3; token = takeToken(rest)) {
        std::optional<float> value = parseWholeFloat(token);
        if (!value || !std::isfinite(*value)) return std::nullopt;
        colour[size_t(count++)] = std::clamp(*value, 0.0f, 1.0f);
    }
    if (count == 0) return std::nullopt;
    for (int k = count; k < 3; ++k) colour[size_t(k)] = colour[0]; // missing ones equal red, so "Kd r" is a grey
    return colour;
}

// Ns: one finite number; what follows it is ignored, as after a colour's third.
std::optional<float> parseShininess(std::string_view rest) {
    std::optional<float> value = parseWholeFloat(takeToken(rest));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// illum: an int32 in decimal digits, with or without a sign, and nothing
// else in its token; what follows the token is ignored.
std::optional<int32_t> parseIllum(std::string_view rest) {
    const std::string_view token = takeToken(rest);
    SpanSource in{token.data(), token.data() + token.size()};
    int32_t value = 0;
    if (!readDecimalInt32(in, value) || in.p != in.end) return std::nullopt;
    return value;
}

} // namespace

std::string textureNameOfMapKd(std::string_view arguments) {
    std::string_view rest = trim(arguments);
    for (;;) {
        std::string_view ahead = rest;
        const MapOption* option = findMapOption(takeToken(ahead));
        if (!option) break;
        rest = ahead;
        skipOptionArguments(*option, rest);
    }
    rest = trim(rest);
    // The name may hold spaces, so it ends only where an option starts again.
    size_t end = rest.size();
    for (size_t k = 1; k < rest.size(); ++k) {
        if (rest[k] != '-' || !isStreamSpace(rest[k - 1])) continue;
        std::string_view tail = rest.substr(k);
        if (findMapOption(takeToken(tail))) {
            end = k;
            break;
        }
    }
    return withSlashes(trim(rest.substr(0, end)));
}

std::vector<std::string> splitLibraryNames(std::string_view text) {
    std::vector<std::string> names;
    std::string name;
    for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (c == '\\' && k + 1 < text.size() && text[k + 1] == ' ') {
            name += ' ';
            ++k;
        } else if (isStreamSpace(c)) {
            if (!name.empty()) names.push_back(std::move(name));
            name.clear();
        } else {
            name += c == '\\' ? '/' : c;
        }
    }
    if (!name.empty()) names.push_back(std::move(name));
    return names;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || (!name.empty() && name[0] == '/')) return name;
    return folder + "/" + name;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

void parseMtlLine(std::string_view line, const std::string& folder, std::vector<Material>& materials) {
    line = trim(line);
    std::string_view keyword = takeToken(line);
    if (keyword == "newmtl") {
        materials.emplace_back().name = trim(line);
    } else if (materials.empty()) {
        return; // properties before any "newmtl" belong to no material
    } else if (sameLetters(keyword, "Kd")) {
        materials.back().diffuse = parseColour(line);
    } else if (sameLetters(keyword, "Ks")) {
        materials.back().specular = parseColour(line);
    } else if (sameLetters(keyword, "Ns")) {
        materials.back().shininess = parseShininess(line);
    } else if (sameLetters(keyword, "illum")) {
        materials.back().illum = parseIllum(line);
    } else if (sameLetters(keyword, "map_Kd")) {
        std::string name = textureNameOfMapKd(line);
        materials.back().texturePath = name.empty() ? std::string() : joinPath(folder, name);
    }
}

std::vector<Material> parseMtl(std::string_view text, const std::string& folder) {
    std::vector<Material> materials;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        parseMtlLine(text.substr(0, newline), folder, materials);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return materials;
}
