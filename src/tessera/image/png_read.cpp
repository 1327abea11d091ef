// PNG reading: the chunk walk and its checks, inflation by libdeflate, and the
// rows unfiltered and turned into BGRA.
//
// The steps, in the order the data flows:
//   walk_chunks    every chunk's length, bounds and CRC; IHDR first and valid,
//                  the size checked against the limits before anything is
//                  allocated; PLTE and tRNS before the data; the IDAT chunks
//                  one run; IEND present. Ancillary chunks (text, profiles,
//                  gamma) are skipped unread, so none is ever inflated.
//   inflate        the IDAT run as one zlib stream into a block of exactly the
//                  filtered size the header implies (libdeflate's one-shot
//                  decompressor: it never writes past the block, refuses a
//                  stream that gives more or less, and checks the Adler-32).
//   unfilter       each row in place, over the row above it.
//   convert        each row into BGRA at once, while it is in the cache: 8-bit
//                  RGB and RGBA by shuffling, the rest through small tables.
// Interlaced pictures run the last two steps per pass and scatter each pass's
// pixels to their places.
//
// Why not libspng or libpng: both inflate with zlib, which took two thirds of
// their time on a 1920x1080 photo (35 of 51 ms); libdeflate inflates the same
// stream in 13 ms, and neither library can take another inflater.
// docs/design.md has the figures.
#include "image_internal.h"

#include <libdeflate.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace tessera::detail {

namespace {

enum : u8 { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

constexpr u8 SIGNATURE_SIZE = 8;
// No deflate stream inflates to more than 1032 times its size (a 258-byte
// match in two bits), so data shorter than this share of the rows is refused
// before they are allocated: a small file cannot claim a large block.
constexpr s64 DEFLATE_MOST_EXPANSION = 1032;
constexpr u32 MAX_CHUNK_LENGTH = 0x7fffffffu; // 2^31 - 1

struct Png {
    u32 width = 0, height = 0;
    u8 depth = 0, colour_type = 0, interlace = 0;
    u32 channels = 0;       // samples per pixel
    u32 bits_per_pixel = 0; // channels * depth
    u32 filter_step = 0;    // bytes between a byte and the one its filters refer to
    // Palette pictures, and grey ones of at most 8 bits: sample value -> BGRA.
    u32 table[256] = {};
    s32 palette_count = 0;
    bool has_palette = false;
    bool has_transparency = false; // a tRNS chunk was read
    u16 key[3] = {};               // grey or RGB colour key, raw samples (tRNS)
    // The IDAT run: its first chunk's offset, the data bytes of all of them.
    s64 first_idat = -1;
    s64 idat_bytes = 0;
    s32 idat_chunks = 0;
};

u32 be32(const u8 *p) {
    return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3];
}

u16 be16(const u8 *p) {
    return static_cast<u16>(p[0] << 8 | p[1]);
}

bool chunk_is(const u8 *type, const char *name) {
    return memcmp(type, name, 4) == 0;
}

bool is_letter(u8 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk type's four bytes as text for messages (letters only, else '?').
struct Chunk_Name {
    u8 text[4];
    String view() { return make_string(text, 4); }
};

Chunk_Name chunk_name(const u8 *type) {
    Chunk_Name n;
    for (int i = 0; i < 4; i++) n.text[i] = is_letter(type[i]) ? type[i] : '?';
    return n;
}

// 16-bit samples to 8 bits, rounded: v * 255 / 65535 to the nearest integer.
inline u8 scale16(u32 v) {
    return static_cast<u8>((v * 255 + 32895) >> 16);
}

// A BGRA pixel as the u32 it is in memory (little-endian).
inline u32 bgra(u32 r, u32 g, u32 b, u32 a) {
    return b | g << 8 | r << 16 | a << 24;
}

// ---- Header ------------------------------------------------------------------------

bool depth_allowed(u8 colour_type, u8 depth) {
    switch (colour_type) {
    case GREY:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PALETTE:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case RGB:
    case GREY_ALPHA:
    case RGBA:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

bool read_header(const Image_Request &r, const u8 *data, u32 length, Png *png) {
    if (length != 13) {
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "the header chunk is not 13 bytes");
        return false;
    }
    png->width = be32(data);
    png->height = be32(data + 4);
    png->depth = data[8];
    png->colour_type = data[9];
    png->interlace = data[12];
    if (!depth_allowed(png->colour_type, png->depth)) {
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "no such colour type and bit depth");
        return false;
    }
    if (data[10] != 0 || data[11] != 0 || png->interlace > 1) {
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "unknown compression, filter or interlace method");
        return false;
    }
    if (png->width > MAX_CHUNK_LENGTH || png->height > MAX_CHUNK_LENGTH) {
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "a side above 2^31 - 1");
        return false;
    }
    if (!check_image_size(r, Image_Format::PNG, png->width, png->height)) return false;

    static constexpr u8 CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};
    png->channels = CHANNELS[png->colour_type];
    png->bits_per_pixel = png->channels * png->depth;
    png->filter_step = max_of(1u, png->bits_per_pixel / 8);
    return true;
}

// ---- Chunks --------------------------------------------------------------------------

bool read_palette(const Image_Request &r, const u8 *data, u32 length, Png *png) {
    if (png->colour_type == GREY || png->colour_type == GREY_ALPHA) {
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "a palette in a grey picture");
        return false;
    }
    if (png->has_palette || length == 0 || length % 3 != 0 || length / 3 > 256) {
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "bad palette chunk");
        return false;
    }
    png->has_palette = true;
    png->palette_count = static_cast<s32>(length / 3);
    // Indices past the palette read as opaque black (the table's other entries).
    for (u32 i = 0; i < 256; i++) png->table[i] = bgra(0, 0, 0, 255);
    for (s32 i = 0; i < png->palette_count; i++) {
        const u8 *p = data + i * 3;
        png->table[i] = bgra(p[0], p[1], p[2], 255);
    }
    return true;
}

bool read_transparency(const Image_Request &r, const u8 *data, u32 length, Png *png) {
    if (png->has_transparency) {
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "two transparency chunks");
        return false;
    }
    switch (png->colour_type) {
    case PALETTE:
        if (!png->has_palette || length > static_cast<u32>(png->palette_count)) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "transparency without a palette or longer than it");
            return false;
        }
        for (u32 i = 0; i < length; i++) png->table[i] = (png->table[i] & 0x00ffffffu) | u32{data[i]} << 24;
        break;
    case GREY:
        if (length != 2) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "bad transparency chunk");
            return false;
        }
        png->key[0] = be16(data);
        break;
    case RGB:
        if (length != 6) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "bad transparency chunk");
            return false;
        }
        for (int i = 0; i < 3; i++) png->key[i] = be16(data + 2 * i);
        break;
    default:
        return true; // pictures with an alpha channel take none; ignored
    }
    png->has_transparency = true;
    return true;
}

// Walks every chunk up to IEND, checking each, and records what decoding needs.
bool walk_chunks(const Image_Request &r, Png *png) {
    const u8 *file = r.encoded.data;
    s64 size = r.encoded.count;
    s64 at = SIGNATURE_SIZE;
    bool seen_header = false, idat_run_over = false;
    for (;;) {
        if (size - at < 12) {
            if (at == size) {
                refuse(r, IMAGE_TRUNCATED, Image_Format::PNG, "no end chunk");
            } else {
                refuse(r, IMAGE_TRUNCATED, Image_Format::PNG, "a chunk header is cut off");
            }
            return false;
        }
        u32 length = be32(file + at);
        const u8 *type = file + at + 4;
        const u8 *data = file + at + 8;
        if (length > MAX_CHUNK_LENGTH) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "a chunk length above 2^31 - 1");
            return false;
        }
        if (size - at - 12 < s64{length}) {
            refuse(r, IMAGE_TRUNCATED, Image_Format::PNG, "the % chunk is cut off", chunk_name(type).view());
            return false;
        }
        if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3])) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "a chunk type that is not four letters");
            return false;
        }
        u32 stored_crc = be32(data + length);
        if (static_cast<u32>(libdeflate_crc32(0, type, size_t{length} + 4)) != stored_crc) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "the % chunk fails its CRC check", chunk_name(type).view());
            return false;
        }

        bool is_idat = chunk_is(type, "IDAT");
        if (!seen_header) {
            if (!chunk_is(type, "IHDR")) {
                refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "the first chunk is not the header");
                return false;
            }
            if (!read_header(r, data, length, png)) return false;
            seen_header = true;
        } else if (is_idat) {
            if (idat_run_over) {
                refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "image data chunks apart");
                return false;
            }
            if (png->first_idat < 0) {
                if (png->colour_type == PALETTE && !png->has_palette) {
                    refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "a palette picture without a palette");
                    return false;
                }
                png->first_idat = at;
            }
            png->idat_bytes += length;
            png->idat_chunks++;
        } else if (chunk_is(type, "IEND")) {
            if (png->first_idat < 0) {
                refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "no image data");
                return false;
            }
            return true;
        } else if (chunk_is(type, "IHDR")) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "a second header chunk");
            return false;
        } else if (chunk_is(type, "PLTE") || chunk_is(type, "tRNS")) {
            if (png->first_idat >= 0) {
                refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "the % chunk after the image data", chunk_name(type).view());
                return false;
            }
            bool ok = chunk_is(type, "PLTE") ? read_palette(r, data, length, png)
                                             : read_transparency(r, data, length, png);
            if (!ok) return false;
        } else if ((type[0] & 0x20) == 0) {
            // A critical chunk we do not know changes how the picture reads.
            refuse(r, IMAGE_UNSUPPORTED, Image_Format::PNG, "critical chunk %", chunk_name(type).view());
            return false;
        }
        if (!is_idat && png->first_idat >= 0) idat_run_over = true;
        at += 12 + s64{length};
    }
}

// ---- Inflating ---------------------------------------------------------------------------

// The seven passes of Adam7, and the one of a picture that is not interlaced.
struct Pass {
    u32 x0, y0, dx, dy;
};
constexpr Pass ADAM7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass WHOLE = {0, 0, 1, 1};

u32 pass_width(const Png &png, const Pass &p) {
    return png.width > p.x0 ? (png.width - p.x0 + p.dx - 1) / p.dx : 0;
}
u32 pass_height(const Png &png, const Pass &p) {
    return png.height > p.y0 ? (png.height - p.y0 + p.dy - 1) / p.dy : 0;
}
s64 row_bytes(const Png &png, u32 width) {
    return (s64{width} * png.bits_per_pixel + 7) / 8;
}

// Bytes of filtered rows (each with its filter byte) the picture's data holds.
// An empty pass has no rows at all. Within the budget this is below 2^31.
s64 filtered_size(const Png &png) {
    if (!png.interlace) return s64{png.height} * (row_bytes(png, png.width) + 1);
    s64 total = 0;
    for (const Pass &p : ADAM7) {
        u32 w = pass_width(png, p), h = pass_height(png, p);
        if (w && h) total += s64{h} * (row_bytes(png, w) + 1);
    }
    return total;
}

// The IDAT run inflated into `filtered` (exactly `filtered_bytes`). The chunks'
// data is one zlib stream; a run of several chunks is copied together first.
bool inflate_data(const Image_Request &r, const Png &png, u8 *filtered, s64 filtered_bytes) {
    const u8 *file = r.encoded.data;
    const u8 *stream = file + png.first_idat + 8;
    u8 *joined = nullptr;
    if (png.idat_chunks > 1) {
        joined = allocate_scratch(max_of<s64>(png.idat_bytes, 1));
        s64 at = png.first_idat, filled = 0;
        for (s32 i = 0; i < png.idat_chunks; i++) {
            u32 length = be32(file + at);
            if (length) memcpy(joined + filled, file + at + 8, length);
            filled += length;
            at += 12 + s64{length};
        }
        stream = joined;
    }

    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    libdeflate_result result = LIBDEFLATE_BAD_DATA;
    if (d) {
        result = libdeflate_zlib_decompress(d, stream, static_cast<size_t>(png.idat_bytes), filtered,
                                            static_cast<size_t>(filtered_bytes), nullptr);
        libdeflate_free_decompressor(d);
    }
    free_scratch(joined);
    switch (result) {
    case LIBDEFLATE_SUCCESS:
        return true;
    case LIBDEFLATE_SHORT_OUTPUT:
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "the image data holds fewer rows than the header says");
        return false;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "the image data holds more than the header says");
        return false;
    default:
        refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "the compressed image data is damaged or cut short");
        return false;
    }
}

// ---- Unfiltering ------------------------------------------------------------------------------

inline u8 paeth(u8 a, u8 b, u8 c) {
    s32 p = s32{a} + b - c;
    s32 pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

#if defined(__SSE2__)
// The SSE2 filters take one pixel of N = 3 or 4 bytes at a time, as 16-bit
// lanes, and read it as 4 bytes: every row has at least one byte after it (the
// next row's filter byte, or the 16 bytes kept after the data); for N = 3 the
// fourth lane is masked out. They write exactly N bytes: a 4-byte store over
// the next pixel would make its load wait for the store to retire.
template <u32 N>
inline __m128i load_pixel(const u8 *p) {
    u32 v;
    memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <u32 N>
inline void store_pixel(u8 *p, __m128i v) {
    u32 w = static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    if (N == 4) {
        memcpy(p, &w, 4);
    } else {
        u16 low = static_cast<u16>(w);
        memcpy(p, &low, 2);
        p[2] = static_cast<u8>(w >> 16);
    }
}

template <u32 N>
inline __m128i pixel_lanes() {
    return N == 4 ? _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1) : _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
}

// A byte's sum, kept to 8 bits in its 16-bit lane.
inline __m128i add_bytes(__m128i a, __m128i b) {
    return _mm_and_si128(_mm_add_epi16(a, b), _mm_set1_epi16(0xff));
}

inline __m128i abs16(__m128i x) {
    __m128i negative = _mm_cmplt_epi16(x, _mm_setzero_si128());
    return _mm_sub_epi16(_mm_xor_si128(x, negative), negative);
}

inline __m128i select(__m128i condition, __m128i then, __m128i otherwise) {
    return _mm_or_si128(_mm_and_si128(condition, then), _mm_andnot_si128(condition, otherwise));
}

template <u32 N>
void unfilter_sub_pixels(u8 *row, s64 bytes) {
    const __m128i lanes = pixel_lanes<N>();
    __m128i a = _mm_setzero_si128();
    for (s64 i = 0; i + N <= bytes; i += N) {
        a = add_bytes(load_pixel<N>(row + i), _mm_and_si128(a, lanes));
        store_pixel<N>(row + i, a);
    }
}

template <u32 N>
void unfilter_average_pixels(u8 *row, const u8 *prev, s64 bytes) {
    const __m128i lanes = pixel_lanes<N>();
    __m128i a = _mm_setzero_si128();
    for (s64 i = 0; i + N <= bytes; i += N) {
        __m128i b = _mm_and_si128(load_pixel<N>(prev + i), lanes);
        __m128i x = load_pixel<N>(row + i);
        a = add_bytes(x, _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(a, lanes), b), 1));
        store_pixel<N>(row + i, a);
    }
}

template <u32 N>
void unfilter_paeth_pixels(u8 *row, const u8 *prev, s64 bytes) {
    const __m128i lanes = pixel_lanes<N>();
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (s64 i = 0; i + N <= bytes; i += N) {
        __m128i b = _mm_and_si128(load_pixel<N>(prev + i), lanes);
        __m128i x = load_pixel<N>(row + i);
        __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
        __m128i pc = abs16(_mm_add_epi16(pa, pb));
        pa = abs16(pa);
        pb = abs16(pb);
        __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i nearest = select(_mm_cmpeq_epi16(pa, smallest), a, select(_mm_cmpeq_epi16(pb, smallest), b, c));
        a = _mm_and_si128(add_bytes(x, nearest), lanes);
        store_pixel<N>(row + i, a);
        c = b;
    }
}
#endif

// Undoes one row's filter in place. `prev` is the row above, unfiltered (zeros
// for a pass's first row); `step` bytes separate a byte from its left neighbour.
bool unfilter_row(u8 filter, u8 *row, const u8 *prev, s64 bytes, u32 step) {
    switch (filter) {
    case 0:
        return true;
    case 1:
#if defined(__SSE2__)
        if (step == 4) return unfilter_sub_pixels<4>(row, bytes), true;
        if (step == 3) return unfilter_sub_pixels<3>(row, bytes), true;
#endif
        for (s64 i = step; i < bytes; i++) row[i] = static_cast<u8>(row[i] + row[i - step]);
        return true;
    case 2:
        for (s64 i = 0; i < bytes; i++) row[i] = static_cast<u8>(row[i] + prev[i]);
        return true;
    case 3:
#if defined(__SSE2__)
        if (step == 4) return unfilter_average_pixels<4>(row, prev, bytes), true;
        if (step == 3) return unfilter_average_pixels<3>(row, prev, bytes), true;
#endif
        for (s64 i = 0; i < step && i < bytes; i++) row[i] = static_cast<u8>(row[i] + (prev[i] >> 1));
        for (s64 i = step; i < bytes; i++) row[i] = static_cast<u8>(row[i] + ((row[i - step] + prev[i]) >> 1));
        return true;
    case 4:
#if defined(__SSE2__)
        if (step == 4) return unfilter_paeth_pixels<4>(row, prev, bytes), true;
        if (step == 3) return unfilter_paeth_pixels<3>(row, prev, bytes), true;
#endif
        for (s64 i = 0; i < step && i < bytes; i++) row[i] = static_cast<u8>(row[i] + prev[i]);
        for (s64 i = step; i < bytes; i++)
            row[i] = static_cast<u8>(row[i] + paeth(row[i - step], prev[i], prev[i - step]));
        return true;
    default:
        return false;
    }
}

// ---- Converting rows to BGRA ----------------------------------------------------------------

// Grey pictures of at most 8 bits read through the table like palettes: every
// sample value to its grey, the colour key's value transparent.
void build_grey_table(Png *png) {
    u32 levels = 1u << png->depth;
    u32 scale = 255 / (levels - 1); // 255, 85, 17, 1
    for (u32 v = 0; v < levels; v++) {
        u32 g = v * scale;
        png->table[v] = bgra(g, g, g, 255);
    }
    if (png->has_transparency && png->key[0] < levels) png->table[png->key[0]] &= 0x00ffffffu;
}

#if defined(__SSE2__)
// 8-bit RGB to BGRA four pixels at a time with SSSE3's byte shuffle, for
// processors that have it (all x86-64 ones of the last fifteen years): reads
// 16 bytes for 12, which the 16 bytes kept after the rows allow.
__attribute__((target("ssse3"))) u32 rgb_to_bgra_ssse3(const u8 *row, u32 width, u8 *out) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    u32 x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 3 * x));
        __m128i bgra = _mm_or_si128(_mm_shuffle_epi8(rgb, order), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), bgra);
    }
    return x;
}

bool has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// One unfiltered row of `width` pixels to BGRA at `out` (4 bytes a pixel).
void convert_row(const Png &png, const u8 *row, u32 width, u8 *out) {
    u32 *o = reinterpret_cast<u32 *>(out);
    const bool key = png.has_transparency;
    switch (png.colour_type) {
    case PALETTE:
    case GREY:
        if (png.depth == 16) { // grey only
            for (u32 x = 0; x < width; x++) {
                u32 v = be16(row + 2 * x);
                u32 g = scale16(v);
                o[x] = bgra(g, g, g, key && v == png.key[0] ? 0 : 255);
            }
        } else if (png.depth == 8) {
            for (u32 x = 0; x < width; x++) o[x] = png.table[row[x]];
        } else {
            u32 depth = png.depth, per_byte = 8 / depth, mask = (1u << depth) - 1;
            for (u32 x = 0; x < width; x++) {
                u32 shift = 8 - depth - (x % per_byte) * depth;
                o[x] = png.table[(row[x / per_byte] >> shift) & mask];
            }
        }
        return;
    case GREY_ALPHA:
        if (png.depth == 8) {
            for (u32 x = 0; x < width; x++) {
                u32 g = row[2 * x];
                o[x] = bgra(g, g, g, row[2 * x + 1]);
            }
        } else {
            for (u32 x = 0; x < width; x++) {
                u32 g = scale16(be16(row + 4 * x));
                o[x] = bgra(g, g, g, scale16(be16(row + 4 * x + 2)));
            }
        }
        return;
    case RGB:
        if (png.depth == 8) {
            if (!key) {
                u32 x = 0;
#if defined(__SSE2__)
                if (has_ssse3()) x = rgb_to_bgra_ssse3(row, width, out);
#endif
                for (; x < width; x++) o[x] = bgra(row[3 * x], row[3 * x + 1], row[3 * x + 2], 255);
            } else {
                for (u32 x = 0; x < width; x++) {
                    u32 r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
                    bool clear = r == png.key[0] && g == png.key[1] && b == png.key[2];
                    o[x] = bgra(r, g, b, clear ? 0 : 255);
                }
            }
        } else {
            for (u32 x = 0; x < width; x++) {
                u32 r = be16(row + 6 * x), g = be16(row + 6 * x + 2), b = be16(row + 6 * x + 4);
                bool clear = key && r == png.key[0] && g == png.key[1] && b == png.key[2];
                o[x] = bgra(scale16(r), scale16(g), scale16(b), clear ? 0 : 255);
            }
        }
        return;
    case RGBA:
        if (png.depth == 8) {
            for (u32 x = 0; x < width; x++) {
                u32 v;
                memcpy(&v, row + 4 * x, 4); // R G B A in memory
                o[x] = (v & 0xff00ff00u) | (v >> 16 & 0xffu) | (v & 0xffu) << 16;
            }
        } else {
            for (u32 x = 0; x < width; x++) {
                const u8 *p = row + 8 * x;
                o[x] = bgra(scale16(be16(p)), scale16(be16(p + 2)), scale16(be16(p + 4)), scale16(be16(p + 6)));
            }
        }
        return;
    default:
        return;
    }
}

// Unfilters and converts one pass (or the whole picture) from `filtered`,
// placing its pixels at (x0 + i * dx, y0 + j * dy). `zero_row` holds at least a
// row of zeros, `row_pixels` room for a pass row in BGRA.
bool decode_pass(const Image_Request &r, const Png &png, const Pass &pass, u32 w, u32 h, u8 *filtered,
                 const u8 *zero_row, u8 *row_pixels, u8 *out) {
    s64 bytes = row_bytes(png, w);
    const u8 *prev = zero_row;
    s64 out_row_bytes = s64{png.width} * 4;
    for (u32 j = 0; j < h; j++) {
        u8 *row = filtered + s64{j} * (bytes + 1);
        if (!unfilter_row(row[0], row + 1, prev, bytes, png.filter_step)) {
            refuse(r, IMAGE_CORRUPT, Image_Format::PNG, "unknown row filter %", row[0]);
            return false;
        }
        u8 *dst_row = out + (s64{pass.y0} + s64{j} * pass.dy) * out_row_bytes;
        if (pass.dx == 1) {
            convert_row(png, row + 1, w, dst_row);
        } else {
            convert_row(png, row + 1, w, row_pixels);
            u8 *dst = dst_row + s64{pass.x0} * 4;
            for (u32 i = 0; i < w; i++) memcpy(dst + s64{i} * pass.dx * 4, row_pixels + s64{i} * 4, 4);
        }
        prev = row + 1;
    }
    return true;
}

} // namespace

bool decode_png(const Image_Request &r, Image *out) {
    Png png;
    if (!walk_chunks(r, &png)) return false;
    if (png.colour_type == GREY && png.depth <= 8) build_grey_table(&png);

    s64 filtered_bytes = filtered_size(png);
    if (filtered_bytes / DEFLATE_MOST_EXPANSION > png.idat_bytes) {
        refuse(r, IMAGE_TRUNCATED, Image_Format::PNG, "% bytes of image data cannot hold % x % pixels", png.idat_bytes,
               png.width, png.height);
        return false;
    }
    // Pictures of at most 4 bytes a pixel that are not interlaced inflate into
    // the tail of the pixel block itself and are converted forward into its
    // head, saving a block (and its page faults) as large as the picture. With
    // 8 * width + height bytes to spare, row y's BGRA ends before filtered row
    // y - 1 (still needed as the row above) begins: the filtered rows take at
    // most 4 * width + 1 bytes each, the BGRA rows exactly 4 * width.
    bool in_place = !png.interlace && png.bits_per_pixel <= 32;
    s64 spare = in_place ? 8 * s64{png.width} + png.height + 32 : 0;
    s64 pixel_bytes = s64{png.width} * png.height * 4;
    u8 *pixels = allocate_pixels(r, png.width, png.height, spare);
    // 16 bytes after the rows, for the filters' 4-byte reads of a 3-byte pixel.
    u8 *filtered =
        in_place ? pixels + pixel_bytes + spare - 16 - filtered_bytes : allocate_scratch(filtered_bytes + 16);
    if (!inflate_data(r, png, filtered, filtered_bytes)) {
        if (!in_place) free_scratch(filtered);
        free_pixels(r, pixels);
        return false;
    }

    // A row of zeros above each pass's first row, then room for one pass row in
    // BGRA, written as 32-bit words: it starts on a 16-byte boundary.
    s64 widest_row = (row_bytes(png, png.width) + 15) / 16 * 16;
    u8 *rows = allocate_scratch(widest_row + s64{png.width} * 4);
    memset(rows, 0, static_cast<size_t>(widest_row));

    bool ok = true;
    if (!png.interlace) {
        ok = decode_pass(r, png, WHOLE, png.width, png.height, filtered, rows, rows + widest_row, pixels);
    } else {
        u8 *pass_data = filtered;
        for (const Pass &p : ADAM7) {
            u32 w = pass_width(png, p), h = pass_height(png, p);
            if (!w || !h) continue;
            ok = decode_pass(r, png, p, w, h, pass_data, rows, rows + widest_row, pixels);
            if (!ok) break;
            pass_data += s64{h} * (row_bytes(png, w) + 1);
        }
    }
    free_scratch(rows);
    if (!in_place) free_scratch(filtered);
    if (!ok) {
        free_pixels(r, pixels);
        return false;
    }
    finish_image(r, out, Image_Format::PNG, png.width, png.height, pixels);
    return true;
}

} // namespace tessera::detail
