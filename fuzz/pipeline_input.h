// How the whole-pipeline fuzz target splits one input into a camera, an OBJ
// file and a PPM file. Shared by the target and by the tool that turns the
// data files into seed inputs, so both agree on the layout:
//
//   yaw, pitch, distance   three floats, raw little-endian bits (12 bytes)
//   OBJ bytes              up to the first kPpmMarker, or to the end
//   kPpmMarker, PPM bytes  the rest
//
// Raw bits give the fuzzer every float, NaNs and infinities included.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

struct PipelineInput {
    float yaw = 0.0f, pitch = 0.0f, distance = 0.0f;
    std::string_view obj;
    std::string_view ppm;
};

inline constexpr std::string_view kPpmMarker = "\n@ppm@\n";
inline constexpr size_t kCameraBytes = 3 * sizeof(float);

inline std::optional<PipelineInput> decodePipelineInput(std::string_view bytes) {
    if (bytes.size() < kCameraBytes) return std::nullopt;
    PipelineInput input;
    std::memcpy(&input.yaw, bytes.data(), sizeof(float));
    std::memcpy(&input.pitch, bytes.data() + 4, sizeof(float));
    std::memcpy(&input.distance, bytes.data() + 8, sizeof(float));
    bytes.remove_prefix(kCameraBytes);
    size_t marker = bytes.find(kPpmMarker);
    input.obj = bytes.substr(0, marker);
    if (marker != std::string_view::npos) input.ppm = bytes.substr(marker + kPpmMarker.size());
    return input;
}

inline std::string encodePipelineInput(float yaw, float pitch, float distance, std::string_view obj,
                                       std::string_view ppm) {
    std::string bytes(kCameraBytes, '\0');
    std::memcpy(bytes.data(), &yaw, sizeof(float));
    std::memcpy(bytes.data() + 4, &pitch, sizeof(float));
    std::memcpy(bytes.data() + 8, &distance, sizeof(float));
    bytes.append(obj);
    bytes.append(kPpmMarker);
    bytes.append(ppm);
    return bytes;
}
