// res/picture.jpg, the file the embedded picture is built from, decoded as the
// demo decodes it (stb_image, forced to RGB): what its window must show. (The
// minimal example loads it with load_texture; its check decodes with
// libjpeg-turbo.) It carries stb_image's implementation, so one source file
// of a test binary includes it; TESSERA_RES_DIR names the folder.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STBI_ONLY_JPEG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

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
        int c = 0;
        uint8_t *data = stbi_load(TESSERA_RES_DIR "/picture.jpg", &r.width, &r.height, &c, 3);
        if (data) {
            r.rgb.assign(data, data + static_cast<size_t>(r.width) * r.height * 3);
            stbi_image_free(data);
        }
        return r;
    }();
    return p;
}

} // namespace tessera::e2e
