// res/picture.jpg, the file the embedded picture is built from, decoded as the
// demo decodes it (the engine's picture reader: libjpeg-turbo): what its
// window must show. TESSERA_RES_DIR names the folder.
#pragma once

#include <tessera/base/array.h>
#include <tessera/base/file.h>
#include <tessera/image/image.h>

#include <cstdint>
#include <vector>

namespace tessera::e2e {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows top to bottom; empty when the file cannot be read
};

inline const Picture &expected_picture() {
    static Picture p = [] {
        Picture r;
        Array<u8> bytes;
        Image image;
        if (read_entire_file(TESSERA_RES_DIR "/picture.jpg"_s, s64(1) << 26, &bytes) &&
            decode_image(view_of(bytes), "picture.jpg"_s, &image)) {
            r.width = image.width;
            r.height = image.height;
            r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
            for (size_t i = 0; i < static_cast<size_t>(r.width) * r.height; i++) {
                r.rgb[i * 3] = image.pixels[i * 4 + 2]; // BGRA to RGB
                r.rgb[i * 3 + 1] = image.pixels[i * 4 + 1];
                r.rgb[i * 3 + 2] = image.pixels[i * 4];
            }
            deinit(&image);
        }
        array_free(&bytes);
        return r;
    }();
    return p;
}

} // namespace tessera::e2e
