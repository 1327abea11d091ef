// Decoding a PNG file in a test with a decoder of its own (stb_image), not the
// engine's encoder library: a round trip through one library could hide a
// mistake both halves share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "files.h"

namespace tessera::test {

struct Decoded_Png {
    bool ok = false;
    int width = 0, height = 0;
    int channels = 0;          // as stored in the file
    std::vector<uint8_t> rgba; // rows top first, four bytes a pixel
};

inline Decoded_Png decode_png_file(const std::string &path) {
    Decoded_Png d;
    std::vector<uint8_t> bytes = file_bytes(path);
    if (bytes.empty()) return d;
    uint8_t *p = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &d.width, &d.height,
                                       &d.channels, 4);
    if (!p) return d;
    d.rgba.assign(p, p + static_cast<size_t>(d.width) * d.height * 4);
    stbi_image_free(p);
    d.ok = true;
    return d;
}

} // namespace tessera::test
