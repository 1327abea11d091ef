// Internal to the image layer: what decode_image shares with its per-format
// readers. Not part of the interface; programs include image.h.
#pragma once

#include "image.h"

#include "../base/log.h"

namespace tessera::detail {

// One decode_image call: the bytes, the name for messages, the caller's side
// limit, where the pixels go (never null here).
struct Image_Request {
    Array_View<u8> encoded;
    String name;
    s32 max_dimension = IMAGE_ANY_DIMENSION;
    Allocator allocator = {};
};

// Whether a picture of the declared size may be decoded: logs IMAGE_EMPTY,
// IMAGE_TOO_LARGE_SIDE or IMAGE_TOO_MANY_BYTES and returns false otherwise.
// Takes the sizes as read (unsigned fields widened), so no product overflows.
bool check_image_size(const Image_Request &request, Image_Format format, s64 width, s64 height);

// Logs one refusal: `message` (IMAGE_TRUNCATED, IMAGE_CORRUPT or
// IMAGE_UNSUPPORTED) with the name, the format and the reason formatted from
// `reason` and `args`. Leaves scratch storage as it was.
template <typename... Args>
void refuse(const Image_Request &request, Format_String message, Image_Format format_of_file, Format_String reason,
            const Args &...args) {
    Temporary_Scope scope;
    log_error(message, request.name, format_of_file, format(reason, args...));
}

// width * height * 4 bytes (and `spare` more, for a reader's own use) from the
// request's allocator, for an output image. Only after check_image_size, so
// the size is within the budget.
u8 *allocate_pixels(const Image_Request &request, s64 width, s64 height, s64 spare = 0);
void free_pixels(const Image_Request &request, u8 *pixels);

// Fills `out` with a finished picture (pixels from allocate_pixels).
void finish_image(const Image_Request &request, Image *out, Image_Format format, s64 width, s64 height,
                  u8 *pixels);

// Scratch blocks, released before the decoder returns: the general heap, so a
// 100 MB scratch block never sits in a caller's arena.
u8 *allocate_scratch(s64 bytes);
void free_scratch(u8 *p);

// Red and blue of `count` pixels swapped, from `src` to `dst` (may be equal).
void swap_red_blue(u8 *dst, const u8 *src, s64 count);

// The per-format readers. Each one logs its own refusal once and leaves `out`
// untouched on failure.
bool decode_png(const Image_Request &request, Image *out);
bool decode_jpeg(const Image_Request &request, Image *out);
bool decode_webp(const Image_Request &request, Image *out);
// GIF, BMP and TGA, through stb_image.
bool decode_with_stb(const Image_Request &request, Image_Format format, Image *out);

// ---- EXIF orientation (exif.cpp) ---------------------------------------------------
// 1: upright; 2..8 as EXIF numbers them (2 mirrored, 3 turned half, 6 needs a
// clockwise quarter turn to stand upright, 8 a counter-clockwise one, 5 and 7
// the mirrored quarter turns).

// The orientation tag of a JPEG's EXIF block (APP1 "Exif"), or 1 when there is
// none or it cannot be read. Walks the markers before the first scan; reads
// nothing outside `jpeg`.
u32 jpeg_exif_orientation(Array_View<u8> jpeg);

// The orientation tag of a TIFF block (what follows "Exif\0\0"); 1 when absent
// or unreadable.
u32 tiff_orientation(Array_View<u8> tiff);

// Whether the orientation swaps width and height (5..8).
constexpr bool orientation_swaps_sides(u32 orientation) {
    return orientation >= 5 && orientation <= 8;
}

// `src`, width x height BGRA pixels as stored, turned upright into `dst`
// (sides swapped for 5..8). dst and src do not overlap.
void apply_orientation(u8 *dst, const u8 *src, s64 width, s64 height, u32 orientation);

} // namespace tessera::detail
