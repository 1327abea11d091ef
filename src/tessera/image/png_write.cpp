#include "png_write.h"

#include "../base/assert.h"
#include "../base/file.h"
#include "../base/log.h"

#include <spng.h>

#include <cstdlib>

namespace tessera {

// The encoder and its output buffer, released together on every path.
namespace {
// Owns the encoder context and its output buffer, so every return below releases both; the
// destructor frees the buffer first, and free on a null pointer does nothing.
struct Encoder {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    void *png = nullptr; // malloc'd by the encoder, ours to free
    ~Encoder() {
        free(png);
        spng_ctx_free(ctx);
    }
};
} // namespace

bool save_png(String path, s32 width, s32 height, const u8 *rgba) {
    ASSERT(rgba != nullptr);
    u64 bytes = 0;
    // The byte count is width * 4 * height in 64-bit arithmetic, so 1920 by 1080 gives 8294400
    // bytes, the length the encoder is told the pixels span.
    if (width < 1 || height < 1 ||
        __builtin_mul_overflow(static_cast<u64>(width) * 4, static_cast<u64>(height), &bytes) ||
        bytes > static_cast<u64>(INT64_MAX)) {
        log_error(PNG_SAVE_BAD_SIZE, path, width, height);
        return false;
    }

    Encoder e;
    if (!e.ctx) {
        log_error(PNG_SAVE_ENCODE_FAILED, path, from_c_string(spng_strerror(SPNG_EMEM)));
        return false;
    }
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<u32>(width);
    ihdr.height = static_cast<u32>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // Each step runs only when the one before succeeded, so `error` holds the first failing step's
    // code.
    int error = spng_set_option(e.ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (!error) error = spng_set_ihdr(e.ctx, &ihdr);
    if (!error) error = spng_encode_image(e.ctx, rgba, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    // The encoder gives the caller its finished buffer; keeping it in `e.png` lets the destructor
    // free it after the file is written.
    if (!error) e.png = spng_get_png_buffer(e.ctx, &size, &error);
    if (error || !e.png) {
        // A null buffer with no error code is reported as a memory failure.
        log_error(PNG_SAVE_ENCODE_FAILED, path, from_c_string(spng_strerror(error ? error : SPNG_EMEM)));
        return false;
    }
    return save_file(path, e.png, static_cast<s64>(size));
}

} // namespace tessera
