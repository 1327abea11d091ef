// GIF (first frame), BMP and TGA through stb_image, compiled here with only
// those three readers and its functions static (a program's own stb_image
// never meets ours at link time).
//
// What is checked here before stb_image runs: the header's size fields, read
// by the small readers below, against the limits (stb_image's own limit is far
// above the budget), and for BMP the fields stb_image would trip over (a height
// of -2^31, a negative width). stb_image reads through callbacks over the
// caller's bytes rather than from memory, because from memory it reads zeros
// past the end without a word: a read the callbacks cannot serve marks the file
// as cut short, and it is refused even when stb_image carries on.
#include "image_internal.h"

#include "../base/assert.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ASSERT(x) ASSERT(x)
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tessera::detail {

namespace {

u32 le16(const u8 *p) {
    return p[0] | u32{p[1]} << 8;
}

u32 le32(const u8 *p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// ---- Header sizes ------------------------------------------------------------------

struct Declared_Size {
    s64 width = 0, height = 0;
    s64 least_bytes = 0; // the file is refused as cut short below this many bytes
};

s64 round_up_bytes(s64 bits) {
    return (bits + 7) / 8;
}

bool gif_size(const Image_Request &r, Declared_Size *size) {
    if (r.encoded.count < 13) { // signature and logical screen descriptor
        refuse(r, IMAGE_TRUNCATED, Image_Format::GIF, "the screen descriptor is cut off");
        return false;
    }
    size->width = le16(r.encoded.data + 6);
    size->height = le16(r.encoded.data + 8);
    return true;
}

bool bmp_size(const Image_Request &r, Declared_Size *size) {
    const u8 *b = r.encoded.data;
    if (r.encoded.count < 18) {
        refuse(r, IMAGE_TRUNCATED, Image_Format::BMP, "the file header is cut off");
        return false;
    }
    u32 header_size = le32(b + 14);
    if (header_size != 12 && header_size != 40 && header_size != 56 && header_size != 108 && header_size != 124) {
        refuse(r, IMAGE_UNSUPPORTED, Image_Format::BMP, "an information header of % bytes", header_size);
        return false;
    }
    s64 needed = header_size == 12 ? 26 : 30; // up to the bit count
    if (r.encoded.count < needed) {
        refuse(r, IMAGE_TRUNCATED, Image_Format::BMP, "the information header is cut off");
        return false;
    }
    u32 bits = 0;
    if (header_size == 12) {
        size->width = le16(b + 18);
        size->height = le16(b + 20);
        bits = le16(b + 24);
    } else {
        s32 width = static_cast<s32>(le32(b + 18)), height = static_cast<s32>(le32(b + 22));
        if (width < 0 || height == INT32_MIN) {
            refuse(r, IMAGE_CORRUPT, Image_Format::BMP, "a width of % and a height of %", width, height);
            return false;
        }
        size->width = width;
        size->height = height < 0 ? -s64{height} : height; // negative: rows top first
        bits = le16(b + 28);
    }
    // Rows of whole 32-bit words from the data offset on; the last row's
    // padding may be left out. Only when the size is within the budget (the
    // arithmetic is then small); other bit counts stb_image refuses itself.
    bool known_bits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    bool in_budget = size->width > 0 && size->height > 0 && size->width <= IMAGE_PIXEL_BUDGET / 4 &&
                     size->height <= IMAGE_PIXEL_BUDGET / 4 / size->width;
    if (known_bits && in_budget) {
        s64 row = round_up_bytes(size->width * bits);
        s64 stride = (row + 3) / 4 * 4;
        size->least_bytes = s64{le32(b + 10)} + stride * (size->height - 1) + row;
    }
    return true;
}

bool tga_size(const Image_Request &r, Declared_Size *size) {
    // Only called for bytes that passed looks_like_tga: 18 header bytes at least.
    const u8 *b = r.encoded.data;
    size->width = le16(b + 12);
    size->height = le16(b + 14);
    // After the header: the identification field and the colour map, then the
    // pixels, whole or in run-length packets of at most 128 pixels, each at
    // least a byte and one pixel.
    s64 map_bytes = b[1] == 1 ? s64{le16(b + 5)} * round_up_bytes(b[7]) : 0;
    s64 pixel_bytes = round_up_bytes(b[16]);
    s64 pixels = size->width * size->height;
    bool run_length = b[2] >= 9;
    s64 data = run_length ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
    size->least_bytes = 18 + s64{b[0]} + map_bytes + data;
    return true;
}

// ---- Reading through callbacks ---------------------------------------------------------

struct Reader {
    Array_View<u8> bytes;
    s64 at = 0;
    bool cut_short = false; // stb_image asked for a byte past the end
};

int read_bytes(void *user, char *data, int size) {
    Reader *r = static_cast<Reader *>(user);
    if (r->at >= r->bytes.count) {
        if (size > 0) r->cut_short = true;
        return 0;
    }
    s64 n = min_of<s64>(size, r->bytes.count - r->at);
    if (n > 0) memcpy(data, r->bytes.data + r->at, static_cast<size_t>(n));
    r->at += max_of<s64>(n, 0);
    return static_cast<int>(max_of<s64>(n, 0));
}

// `n` bytes on, or back when negative; never outside the bytes.
void skip_bytes(void *user, int n) {
    Reader *r = static_cast<Reader *>(user);
    s64 target = r->at + n;
    r->at = target < 0 ? 0 : min_of(target, r->bytes.count);
}

int at_end(void *user) {
    Reader *r = static_cast<Reader *>(user);
    return r->at >= r->bytes.count;
}

} // namespace

bool decode_with_stb(const Image_Request &r, Image_Format format, Image *out) {
    Declared_Size size;
    bool ok = format == Image_Format::GIF   ? gif_size(r, &size)
              : format == Image_Format::BMP ? bmp_size(r, &size)
                                            : tga_size(r, &size);
    if (!ok || !check_image_size(r, format, size.width, size.height)) return false;
    if (r.encoded.count < size.least_bytes) {
        refuse(r, IMAGE_TRUNCATED, format, "% bytes cannot hold % x % pixels", r.encoded.count, size.width,
               size.height);
        return false;
    }

    Reader reader;
    reader.bytes = r.encoded;
    const stbi_io_callbacks callbacks = {read_bytes, skip_bytes, at_end};
    int width = 0, height = 0, channels = 0;
    u8 *rgba = stbi_load_from_callbacks(&callbacks, &reader, &width, &height, &channels, 4);
    if (reader.cut_short) {
        if (rgba) stbi_image_free(rgba);
        refuse(r, IMAGE_TRUNCATED, format, "the picture data is cut off");
        return false;
    }
    if (!rgba) {
        refuse(r, IMAGE_CORRUPT, format, "%", from_c_string(stbi_failure_reason()));
        return false;
    }
    // stb_image's size is the header's; anything else would be a reader we do
    // not know, and the pixels would not be where we think.
    if (width != size.width || height != size.height) {
        stbi_image_free(rgba);
        refuse(r, IMAGE_CORRUPT, format, "the picture is % x % pixels, the header says % x %", width, height,
               size.width, size.height);
        return false;
    }
    u8 *pixels = allocate_pixels(r, width, height);
    swap_red_blue(pixels, rgba, s64{width} * height);
    stbi_image_free(rgba);
    finish_image(r, out, format, width, height, pixels);
    return true;
}

} // namespace tessera::detail
