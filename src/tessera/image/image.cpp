/*
 * Tells a picture's format from its first bytes and hands the request to that format's reader, and
 * holds the helpers every reader shares. decode_image packs its arguments into an Image_Request,
 * with the context's allocator when none is given, and the readers use that request for everything
 * they do. A reader calls check_image_size before allocate_pixels, so nothing is allocated for a
 * refused size. It finishes with finish_image, and deinit later frees the pixels through the
 * allocator that record keeps.
 */
#include "image_internal.h"

#include <cstdlib>
#include <cstring>

namespace tessera {

// ---- Telling formats apart -------------------------------------------------------

static bool starts_with(Array_View<u8> bytes, const char *signature, s64 count) {
    // The count is checked first, so memcmp never reads past a view shorter than the signature.
    return bytes.count >= count && memcmp(bytes.data, signature, static_cast<size_t>(count)) == 0;
}

// TGA has no signature: its 18-byte header is judged field by field, as
// stb_image's own test does (the reader that decodes it must agree).
static bool looks_like_tga(Array_View<u8> b) {
    if (b.count < 18) return false;
    const u8 *h = b.data;
    u8 colour_map_type = h[1], image_type = h[2];
    if (colour_map_type > 1) return false;
    // A colour map is allowed only with image types 1 and 9, and its entries must be a known
    // width.
    if (colour_map_type == 1) {
        if (image_type != 1 && image_type != 9) return false;
        u8 entry_bits = h[7];
        if (entry_bits != 8 && entry_bits != 15 && entry_bits != 16 && entry_bits != 24 && entry_bits != 32)
            return false;
    } else if (image_type != 2 && image_type != 3 && image_type != 10 && image_type != 11) {
        return false;
    }
    // The sides are little-endian 16-bit fields; a zero side is not taken for TGA.
    u32 width = h[12] | u32{h[13]} << 8, height = h[14] | u32{h[15]} << 8;
    if (width < 1 || height < 1) return false;
    u8 bits = h[16];
    // In a colour-mapped file these bits are the index width, so only 8 or 16 pass.
    if (colour_map_type == 1 && bits != 8 && bits != 16) return false;
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

Image_Format detect_image_format(Array_View<u8> b) {
    if (starts_with(b, "\x89PNG\r\n\x1a\n", 8)) return Image_Format::PNG;
    if (starts_with(b, "\xff\xd8\xff", 3)) return Image_Format::JPEG;
    // "RIFF" alone is not enough: bytes 8..11 must read "WEBP", and the count check keeps that
    // read in bounds.
    if (starts_with(b, "RIFF", 4) && b.count >= 12 && memcmp(b.data + 8, "WEBP", 4) == 0) return Image_Format::WEBP;
    if (starts_with(b, "GIF87a", 6) || starts_with(b, "GIF89a", 6)) return Image_Format::GIF;
    if (starts_with(b, "BM", 2)) return Image_Format::BMP;
    // TGA comes last because it has no signature, so any file that matches a signature wins first.
    if (looks_like_tga(b)) return Image_Format::TGA;
    return Image_Format::UNKNOWN;
}

// ---- Shared by the readers ----------------------------------------------------------

namespace detail {

bool check_image_size(const Image_Request &r, Image_Format format, s64 width, s64 height) {
    if (width <= 0 || height <= 0) {
        log_error(IMAGE_EMPTY, r.name, format, width, height);
        return false;
    }
    // A max_dimension of 0 (IMAGE_ANY_DIMENSION) skips this limit.
    if (r.max_dimension > 0 && (width > r.max_dimension || height > r.max_dimension)) {
        log_error(IMAGE_TOO_LARGE_SIDE, r.name, format, width, height, r.max_dimension);
        return false;
    }
    // Both sides are below 2^32 here (the readers pass unsigned 32-bit fields at
    // most), so the product fits in 66 bits: compute it in 128.
    s128 bytes = s128{width} * height * 4;
    // For example, 8192 x 8192 needs exactly 2^28 bytes and passes, while 8193 x 8192 is refused.
    if (bytes > IMAGE_PIXEL_BUDGET) {
        log_error(IMAGE_TOO_MANY_BYTES, r.name, format, width, height, bytes, IMAGE_PIXEL_BUDGET);
        return false;
    }
    return true;
}

u8 *allocate_pixels(const Image_Request &r, s64 width, s64 height, s64 spare) {
    // `spare` bytes are added past the pixels; the Image record only ever describes the width *
    // height * 4 part.
    return static_cast<u8 *>(allocate(width * height * 4 + spare, r.allocator));
}

void free_pixels(const Image_Request &r, u8 *pixels) {
    if (pixels) deallocate(pixels, r.allocator);
}

void finish_image(const Image_Request &r, Image *out, Image_Format format, s64 width, s64 height, u8 *pixels) {
    // The narrowing holds: within the budget each side is at most 2^26.
    out->width = static_cast<s32>(width);
    out->height = static_cast<s32>(height);
    out->pixels = pixels;
    out->format = format;
    out->allocator = r.allocator;
}

u8 *allocate_scratch(s64 bytes) {
    // Scratch always comes from the heap, whatever allocator the request carries.
    return static_cast<u8 *>(allocate(bytes, heap_allocator));
}

void free_scratch(u8 *p) {
    if (p) deallocate(p, heap_allocator);
}

void swap_red_blue(u8 *dst, const u8 *src, s64 count) {
    // Byte moves the compiler turns into shuffles.
    for (s64 i = 0; i < count; i++) {
        // All four bytes are read before any is written, which is why dst may equal src.
        u8 r = src[i * 4 + 0], g = src[i * 4 + 1], b = src[i * 4 + 2], a = src[i * 4 + 3];
        dst[i * 4 + 0] = b;
        dst[i * 4 + 1] = g;
        dst[i * 4 + 2] = r;
        dst[i * 4 + 3] = a;
    }
}

} // namespace detail

// ---- The entry point -----------------------------------------------------------------

bool decode_image(Array_View<u8> encoded, String name_for_messages, Image *out, s32 max_dimension,
                  Allocator allocator) {
    detail::Image_Request r;
    r.encoded = encoded;
    r.name = name_for_messages;
    r.max_dimension = max_dimension;
    r.allocator = allocator.proc ? allocator : current_allocator();
    // A negative count, or bytes without data, becomes an empty view, so detection finds no format
    // and the call ends as UNKNOWN.
    if (encoded.count < 0 || (encoded.count > 0 && encoded.data == nullptr)) r.encoded = {};

    Image_Format format = detect_image_format(r.encoded);
    switch (format) {
    case Image_Format::PNG:
        return detail::decode_png(r, out);
    case Image_Format::JPEG:
        return detail::decode_jpeg(r, out);
    case Image_Format::WEBP:
        return detail::decode_webp(r, out);
    case Image_Format::GIF:
    case Image_Format::BMP:
    case Image_Format::TGA:
        return detail::decode_with_stb(r, format, out);
    case Image_Format::UNKNOWN:
        break;
    }
    log_error(IMAGE_UNKNOWN_FORMAT, r.name, r.encoded.count);
    return false;
}

void deinit(Image *image) {
    // The record's own allocator frees the pixels, and zeroing it makes a second deinit do
    // nothing.
    if (image->pixels) deallocate(image->pixels, image->allocator);
    *image = Image{};
}

} // namespace tessera
