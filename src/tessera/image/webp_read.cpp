// WebP reading through libwebp: the features first (size, animation), checked
// before anything is allocated, then the picture straight into BGRA with
// straight alpha. Animated files are refused: the plain decoder reads still
// pictures only.
#include "image_internal.h"

#include <webp/decode.h>

namespace tessera::detail {

// libwebp's status codes in words.
static const char *status_text(VP8StatusCode status) {
    // VP8_STATUS_OK and any code not listed fall to "unknown error"; decode_webp only passes
    // failures here.
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "bad bit stream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
        return "suspended";
    case VP8_STATUS_USER_ABORT:
        return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the data ends early";
    default:
        return "unknown error";
    }
}

// Header first, pixels second: WebPGetFeatures parses only the bitstream header, so size and
// animation are judged before any picture memory is allocated or decoded. Every failure calls
// refuse() and returns false without touching out; only success reaches finish_image, which
// receives the pixels.
bool decode_webp(const Image_Request &r, Image *out) {
    const size_t size = static_cast<size_t>(r.encoded.count);
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(r.encoded.data, size, &features);
    // A cut-off header is reported as truncation, apart from every other parse failure, which
    // counts as corruption.
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
        refuse(r, IMAGE_TRUNCATED, Image_Format::WEBP, "the header is cut off");
        return false;
    }
    if (status != VP8_STATUS_OK) {
        refuse(r, IMAGE_CORRUPT, Image_Format::WEBP, "%", from_c_string(status_text(status)));
        return false;
    }
    // Runs before allocate_pixels, so an oversized declaration is refused without allocating
    // anything.
    if (!check_image_size(r, Image_Format::WEBP, features.width, features.height)) return false;
    if (features.has_animation) {
        refuse(r, IMAGE_UNSUPPORTED, Image_Format::WEBP, "animation");
        return false;
    }

    WebPDecoderConfig config;
    // libwebp returns false here when the ABI version of the linked library differs from the one
    // in the header.
    if (!WebPInitDecoderConfig(&config)) {
        refuse(r, IMAGE_UNSUPPORTED, Image_Format::WEBP, "the decoder library does not match its header");
        return false;
    }
    // Widened to s64 before multiplying: 30000 × 30000 × 4 = 3.6e9 would overflow a 32-bit int.
    s64 bytes = s64{features.width} * features.height * 4;
    u8 *pixels = allocate_pixels(r, features.width, features.height);
    config.output.colorspace = MODE_BGRA; // straight alpha; MODE_bgrA would premultiply
    // The decoder writes into pixels instead of allocating its own buffer. size tells it the
    // buffer's capacity, and a stride of width × 4 packs the rows with no padding.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = features.width * 4;
    config.output.u.RGBA.size = static_cast<size_t>(bytes);
    status = WebPDecode(r.encoded.data, size, &config);
    WebPFreeDecBuffer(&config.output); // external memory: frees nothing of ours
    if (status != VP8_STATUS_OK) {
        free_pixels(r, pixels);
        // Data that ends mid-picture counts as truncation, like a cut-off header; every other code
        // counts as corruption.
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
            refuse(r, IMAGE_TRUNCATED, Image_Format::WEBP, "%", from_c_string(status_text(status)));
        } else {
            refuse(r, IMAGE_CORRUPT, Image_Format::WEBP, "%", from_c_string(status_text(status)));
        }
        return false;
    }
    finish_image(r, out, Image_Format::WEBP, features.width, features.height, pixels);
    return true;
}

} // namespace tessera::detail
