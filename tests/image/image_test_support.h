// What the picture tests share: decoding through the engine with the log
// recorded, and comparing pixels with a readable first difference.
#pragma once

#include <tessera/image/image.h>

#include "capture.h"
#include "encoders.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::test {

inline Array_View<u8> view(const Bytes &b) {
    return {static_cast<s64>(b.size()), const_cast<u8 *>(b.data())};
}

// A decode's outcome: the picture (empty on refusal) and every logged line.
struct Decoded {
    bool ok = false;
    Pixels pixels;
    Image_Format format = Image_Format::UNKNOWN;
    std::vector<Logged_Message> log;
};

inline Decoded decode(const Bytes &file, const char *name = "fixture", s32 max_dimension = IMAGE_ANY_DIMENSION) {
    Decoded d;
    Image image;
    {
        Recording_Logger logger;
        d.ok = decode_image(view(file), from_c_string(name), &image, max_dimension);
        d.log = logger.messages;
    }
    if (d.ok) {
        d.pixels = Pixels(image.width, image.height);
        memcpy(d.pixels.bgra.data(), image.pixels, d.pixels.bgra.size());
        d.format = image.format;
        deinit(&image);
    }
    return d;
}

// Empty when `got` is `want` (channels within `tolerance`); a pixel that is
// transparent in `want` only needs to be transparent. Otherwise the first
// difference.
inline std::string difference(const Pixels &got, const Pixels &want, int tolerance = 0) {
    if (got.width != want.width || got.height != want.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    for (s32 y = 0; y < want.height; y++) {
        for (s32 x = 0; x < want.width; x++) {
            const u8 *g = got.at(x, y), *w = want.at(x, y);
            int channels = w[3] == 0 ? 1 : 4;
            for (int c = 0; c < channels; c++) {
                int k = channels == 1 ? 3 : c;
                if (std::abs(g[k] - w[k]) > tolerance) {
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is BGRA " +
                           std::to_string(g[0]) + "," + std::to_string(g[1]) + "," + std::to_string(g[2]) + "," +
                           std::to_string(g[3]) + ", want " + std::to_string(w[0]) + "," + std::to_string(w[1]) +
                           "," + std::to_string(w[2]) + "," + std::to_string(w[3]);
                }
            }
        }
    }
    return "";
}

// The mean absolute difference over every channel of two pictures of one size.
inline double mean_difference(const Pixels &a, const Pixels &b) {
    double sum = 0;
    for (size_t i = 0; i < a.bgra.size(); i++) sum += std::abs(a.bgra[i] - b.bgra[i]);
    return a.bgra.empty() ? 0 : sum / static_cast<double>(a.bgra.size());
}

// A view of a std::string's bytes, for format arguments.
inline String as_string(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

// The message decode_image logs, formatted as the engine formats it.
template <typename... Args>
std::string message(Format_String text, const Args &...args) {
    Temporary_Scope scope;
    return to_std(format(text, args...));
}

} // namespace tessera::test
