// EXIF orientation: finding the tag in a JPEG's APP1 block, and turning the
// decoded pixels upright. The block is outside data like the rest of the file:
// every offset is checked against the block before it is read, and anything
// unreadable counts as "no orientation" (metadata never refuses a picture).
#include "image_internal.h"

#include <cstring>

namespace tessera::detail {

namespace {

constexpr u16 ORIENTATION_TAG = 0x0112;
constexpr u16 TIFF_SHORT = 3;

// Reads of a TIFF block in its own byte order; false when out of bounds.
struct Tiff_Reader {
    Array_View<u8> bytes;
    bool little_endian = true;

    bool u16_at(s64 at, u16 *v) const {
        if (at < 0 || at > bytes.count - 2) return false;
        const u8 *p = bytes.data + at;
        *v = little_endian ? static_cast<u16>(p[0] | p[1] << 8) : static_cast<u16>(p[0] << 8 | p[1]);
        return true;
    }
    bool u32_at(s64 at, u32 *v) const {
        if (at < 0 || at > bytes.count - 4) return false;
        const u8 *p = bytes.data + at;
        *v = little_endian ? u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24
                           : u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | u32{p[3]};
        return true;
    }
};

} // namespace

u32 tiff_orientation(Array_View<u8> tiff) {
    if (tiff.count < 8) return 1;
    Tiff_Reader t{tiff};
    if (tiff.data[0] == 'I' && tiff.data[1] == 'I') {
        t.little_endian = true;
    } else if (tiff.data[0] == 'M' && tiff.data[1] == 'M') {
        t.little_endian = false;
    } else {
        return 1;
    }
    u16 magic = 0, entries = 0;
    u32 ifd = 0;
    if (!t.u16_at(2, &magic) || magic != 42 || !t.u32_at(4, &ifd) || !t.u16_at(ifd, &entries)) return 1;
    // The first directory's entries, 12 bytes each, as far as the block holds them.
    for (s64 i = 0; i < entries; i++) {
        s64 entry = s64{ifd} + 2 + i * 12;
        u16 tag = 0, type = 0, value = 0;
        u32 count = 0;
        if (!t.u16_at(entry, &tag) || !t.u16_at(entry + 2, &type) || !t.u32_at(entry + 4, &count) ||
            !t.u16_at(entry + 8, &value))
            return 1;
        if (tag != ORIENTATION_TAG) continue;
        if (type != TIFF_SHORT || count < 1 || value < 1 || value > 8) return 1;
        return value;
    }
    return 1;
}

u32 jpeg_exif_orientation(Array_View<u8> jpeg) {
    const u8 *j = jpeg.data;
    s64 at = 2; // after the start-of-image marker
    while (at + 4 <= jpeg.count) {
        if (j[at] != 0xff) return 1;
        u8 marker = j[at + 1];
        if (marker == 0xff) { // fill byte
            at++;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) { // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) return 1; // the first scan, or the end: no EXIF before it
        s64 length = s64{j[at + 2]} << 8 | j[at + 3];
        if (length < 2 || length > jpeg.count - at - 2) return 1;
        const u8 *segment = j + at + 4;
        s64 segment_bytes = length - 2;
        if (marker == 0xe1 && segment_bytes >= 6 && memcmp(segment, "Exif\0\0", 6) == 0)
            return tiff_orientation({segment_bytes - 6, const_cast<u8 *>(segment + 6)});
        at += 2 + length;
    }
    return 1;
}

void apply_orientation(u8 *dst, const u8 *src, s64 width, s64 height, u32 orientation) {
    // Source pixel of destination (x, y) = base + x * step_x + y * step_y, in
    // pixels of the source as stored (width x height).
    s64 last_row = (height - 1) * width, last_column = width - 1;
    s64 base = 0, step_x = 1, step_y = width;
    switch (orientation) {
    case 2: base = last_column, step_x = -1, step_y = width; break;
    case 3: base = last_row + last_column, step_x = -1, step_y = -width; break;
    case 4: base = last_row, step_x = 1, step_y = -width; break;
    case 5: base = 0, step_x = width, step_y = 1; break;
    case 6: base = last_row, step_x = -width, step_y = 1; break;
    case 7: base = last_row + last_column, step_x = -width, step_y = -1; break;
    case 8: base = last_column, step_x = width, step_y = -1; break;
    default: break;
    }
    s64 dst_width = orientation_swaps_sides(orientation) ? height : width;
    s64 dst_height = orientation_swaps_sides(orientation) ? width : height;
    const u32 *s = reinterpret_cast<const u32 *>(src);
    u32 *d = reinterpret_cast<u32 *>(dst);
    // In tiles, so that a quarter turn reads its columns from a few cache lines.
    constexpr s64 TILE = 64;
    for (s64 ty = 0; ty < dst_height; ty += TILE) {
        s64 y_end = min_of(ty + TILE, dst_height);
        for (s64 tx = 0; tx < dst_width; tx += TILE) {
            s64 x_end = min_of(tx + TILE, dst_width);
            for (s64 y = ty; y < y_end; y++) {
                const u32 *from = s + base + y * step_y;
                u32 *to = d + y * dst_width;
                for (s64 x = tx; x < x_end; x++) to[x] = from[x * step_x];
            }
        }
    }
}

} // namespace tessera::detail
