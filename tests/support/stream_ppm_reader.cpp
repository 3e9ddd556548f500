/*
 * Reads the header numbers in order, then all samples with one read straight into the texels; an
 * unacceptable size gives a single white texel instead.
 */
#include "tests/support/stream_ppm_reader.h"

#include <limits>
#include <locale>
#include <string>

namespace {

// Comment lines may come before any header number.
void readHeaderNumber(std::istream& file, int32_t& value) {
    file >> std::ws;
    while (file.peek() == '#') {
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        file >> std::ws;
    }
    file >> value;
}

} // namespace

void loadPpmWithStreams(std::istream& file, TextureImage& texture) {
    file.imbue(std::locale::classic());
    std::string magic;
    file >> magic;
    readHeaderNumber(file, texture.width);
    readHeaderNumber(file, texture.height);
    int32_t maxValue = 0;
    readHeaderNumber(file, maxValue);
    // Takes just one separator byte: skipping all whitespace here could swallow samples whose
    // values look like spaces.
    file.get();
    // The product is taken in 64 bits so it cannot overflow; 8192 × 8192 is exactly the limit and
    // passes.
    if (texture.width <= 0 || texture.height <= 0 || int64_t{texture.width} * texture.height > (int64_t{1} << 26)) {
        texture.width = texture.height = 1;
        texture.pixels.assign(1, Rgb{255, 255, 255});
        return;
    }
    // Texels that a short file does not reach stay white.
    texture.pixels.assign(size_t(texture.width) * size_t(texture.height), Rgb{255, 255, 255});
    file.read(reinterpret_cast<char*>(texture.pixels.data()), std::streamsize(texture.pixels.size() * sizeof(Rgb)));
}
