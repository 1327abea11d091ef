// Images: pictures decoded from encoded bytes (a file's contents) into one
// layout, with no GL involved.
//
// The layout: 4 bytes per pixel in blue, green, red, alpha order, rows top
// first and unpadded (row y starts at pixels + y * width * 4), straight (not
// premultiplied) alpha, 255 where the file has none. It is the layout of a
// TEXTURE_FORMAT_BGRA texture (renderer/texture.h), so a decoded image uploads
// with a plain copy, pixel (0, 0) at the texture's top-left.
//
// Formats, told apart by their first bytes, never by a name:
//   PNG   every colour type and bit depth (grey, grey + alpha, RGB, RGBA,
//         palette with or without tRNS, grey and RGB with a tRNS colour key,
//         1..16 bits), interlaced or not. 16-bit samples are rounded to 8 bits;
//         gamma and colour-profile chunks are not applied. Our own reader: the
//         chunks are walked and checked here (every CRC), the data inflated by
//         libdeflate, and the rows unfiltered straight into BGRA.
//   JPEG  baseline and progressive, grey, YCbCr and RGB (libjpeg-turbo, decoded
//         straight to BGRA); the EXIF orientation is applied, so width and
//         height are those of the upright picture.
//   WebP  lossy and lossless, with or without alpha (libwebp, straight to BGRA);
//         animated files are refused.
//   GIF   the first frame, on the logical screen (stb_image).
//   BMP   uncompressed and bit-field files of 1..32 bits (stb_image).
//   TGA   colour-mapped, true-colour and grey, plain or run-length (stb_image;
//         told by its header fields, having no signature).
//
// Hostile bytes: decode_image reads nothing outside `encoded`. Before it
// allocates for the pixels it reads the declared size from the header and
// refuses a size of zero, one above `max_dimension` on either side, or one whose
// width * height * 4 bytes exceed IMAGE_PIXEL_BUDGET (computed without
// overflow). Truncated files (the PNG's IEND, the JPEG's end marker, every byte
// of the first GIF frame, all of a BMP's or TGA's pixel data must be there),
// bad checksums and corrupt data are refused too. Each refusal is one logged
// error naming the file and the reason, a false result, and `out` untouched.
// Memory: the pixels, plus what a reader needs beside them: nothing for most
// PNG files (the rows inflate into the pixel block), the inflated rows for
// 16-bit and interlaced ones, a progressive JPEG's coefficients (up to 1.5
// times the pixels), a rotated JPEG's upright copy (once more), stb_image's
// own blocks for GIF, BMP and TGA (a GIF's canvas 2.25 times the pixels), and
// for a PNG of several data chunks their data joined. A small file cannot
// claim a large PNG, BMP or TGA (the data must be able to hold the pixels);
// time grows with the file's size and the budget. Text, profile and metadata
// chunks are skipped, never inflated.
//
// Costs: one allocation of width * height * 4 bytes for the pixels (a PNG's
// with 8 * width + height + 32 bytes more), from the allocator given (the
// context's by default; kept in the record for deinit); scratch from the
// general heap, released before returning. A 1920x1080 photo decodes in about
// 18 ms of CPU as PNG and 13 ms as baseline JPEG on the benchmark machine,
// 2.6 and 1.2 times as fast as stb_image (docs/benchmarks.md, "Pictures").
//
// Threads: decode_image touches no global state; different threads may decode
// at once (each logs through its own context).
#pragma once

#include "../base/array.h"
#include "../base/enum.h"
#include "../base/string.h"

namespace tessera {

#define TESSERA_IMAGE_FORMAT_LIST(X)                                                                         \
    X(UNKNOWN, 0)                                                                                            \
    X(PNG, 1)                                                                                                \
    X(JPEG, 2)                                                                                               \
    X(WEBP, 3)                                                                                               \
    X(GIF, 4)                                                                                                \
    X(BMP, 5)                                                                                                \
    X(TGA, 6)
TESSERA_ENUM(Image_Format, u32, TESSERA_IMAGE_FORMAT_LIST)

struct Image {
    s32 width = 0;  // pixels, 1.. once decoded
    s32 height = 0; // pixels
    u8 *pixels = nullptr; // width * height * 4 bytes, BGRA, rows top first; owned, from `allocator`
    Image_Format format = Image_Format::UNKNOWN; // the format the bytes were in
    Allocator allocator = {}; // where pixels came from
};

// The most bytes of decoded pixels (width * height * 4) decode_image accepts:
// 256 MiB, 8192 x 8192 pixels.
inline constexpr s64 IMAGE_PIXEL_BUDGET = s64(1) << 28;

// max_dimension of decode_image that sets no limit beside the budget.
inline constexpr s32 IMAGE_ANY_DIMENSION = 0;

// The name the in-memory loaders give messages when the caller names nothing.
inline constexpr String IMAGE_NAME_IN_MEMORY = "(in memory)"_s;

// Messages: the first argument is always the name given for messages.
inline constexpr char IMAGE_UNKNOWN_FORMAT[] = "Image \"%\": unknown format (% bytes that start as no supported format)";
inline constexpr char IMAGE_EMPTY[] = "Image \"%\": % declares an empty picture (% x % pixels)";
inline constexpr char IMAGE_TOO_MANY_BYTES[] =
    "Image \"%\": % of % x % pixels needs % bytes, more than the budget of % bytes";
inline constexpr char IMAGE_TOO_LARGE_SIDE[] =
    "Image \"%\": % of % x % pixels is larger than % pixels on a side";
inline constexpr char IMAGE_TRUNCATED[] = "Image \"%\": truncated %: %";
inline constexpr char IMAGE_CORRUPT[] = "Image \"%\": corrupt %: %";
inline constexpr char IMAGE_UNSUPPORTED[] = "Image \"%\": unsupported %: %";

// Decodes `encoded` (the whole file; read in place, not kept) into `out`.
// `name_for_messages` names the picture in the one error a refusal logs (a path,
// or IMAGE_NAME_IN_MEMORY). `max_dimension` is the largest width or height
// accepted (the renderer passes GL's largest texture size), or
// IMAGE_ANY_DIMENSION. The pixels come from `allocator` (null: the context's).
// On success `out` is overwritten without releasing what it held; on failure
// it is untouched.
bool decode_image(Array_View<u8> encoded, String name_for_messages, Image *out,
                  s32 max_dimension = IMAGE_ANY_DIMENSION, Allocator allocator = {});

// The format `encoded` starts as (UNKNOWN when none); reads at most its first
// 18 bytes, checks nothing else.
Image_Format detect_image_format(Array_View<u8> encoded);

// Releases the pixels and zeroes the record; a zeroed record is fine.
void deinit(Image *image);

} // namespace tessera
