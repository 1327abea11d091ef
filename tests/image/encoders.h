// Picture files the tests write themselves, so every fixture's pixels are
// known exactly: PNG (every colour type, bit depth and row filter, interlaced
// or not), BMP, TGA and GIF field by field; JPEG and WebP through the encoders
// of the libraries the engine decodes with. The expected pixels of the
// hand-written formats come from the formats' own rules, written here apart
// from the engine's readers. At the end, the random fixtures the picture tests
// share: PNG variants, palettes and pictures drawn from them.
#pragma once

#include <tessera/base/types.h>

#include <libdeflate.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tessera::test {

using Bytes = std::vector<u8>;

// BGRA pixels, rows top first: what decode_image gives.
struct Pixels {
    s32 width = 0, height = 0;
    std::vector<u8> bgra;

    Pixels() = default;
    Pixels(s32 w, s32 h) : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4) {}
    u8 *at(s32 x, s32 y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
    const u8 *at(s32 x, s32 y) const { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A fixed sequence of pseudo-random numbers (a linear congruential generator).
struct Random {
    u32 state;
    explicit Random(u32 seed) : state(seed) {}
    u32 next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Smooth colours with a little noise and varied alpha: lossy codecs keep them
// close, and every channel takes many values.
inline Pixels smooth_pixels(s32 width, s32 height, u32 seed, bool opaque) {
    Pixels p(width, height);
    Random r(seed);
    for (s32 y = 0; y < height; y++) {
        for (s32 x = 0; x < width; x++) {
            u8 *q = p.at(x, y);
            q[0] = static_cast<u8>(40 + (x * 160) / (width > 1 ? width - 1 : 1) + r.next() % 8);
            q[1] = static_cast<u8>(30 + (y * 180) / (height > 1 ? height - 1 : 1) + r.next() % 8);
            q[2] = static_cast<u8>(200 - ((x + y) * 150) / (width + height) + r.next() % 8);
            q[3] = opaque ? 255 : static_cast<u8>(r.next() % 256);
        }
    }
    return p;
}

inline void put_be16(Bytes *b, u32 v) {
    b->push_back(static_cast<u8>(v >> 8));
    b->push_back(static_cast<u8>(v));
}
inline void put_be32(Bytes *b, u32 v) {
    put_be16(b, v >> 16);
    put_be16(b, v & 0xffff);
}
inline void put_le16(Bytes *b, u32 v) {
    b->push_back(static_cast<u8>(v));
    b->push_back(static_cast<u8>(v >> 8));
}
inline void put_le32(Bytes *b, u32 v) {
    put_le16(b, v & 0xffff);
    put_le16(b, v >> 16);
}
inline void append(Bytes *b, const Bytes &more) {
    b->insert(b->end(), more.begin(), more.end());
}

// ---- PNG ------------------------------------------------------------------------------

inline Bytes png_signature() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
}

// Length, type, data, CRC over type and data.
inline Bytes png_chunk(const char *type, const Bytes &data) {
    Bytes c;
    put_be32(&c, static_cast<u32>(data.size()));
    c.insert(c.end(), type, type + 4);
    append(&c, data);
    u32 crc = libdeflate_crc32(0, c.data() + 4, data.size() + 4);
    put_be32(&c, crc);
    return c;
}

inline Bytes png_header_data(u32 width, u32 height, u8 depth, u8 colour_type, bool interlace) {
    Bytes h;
    put_be32(&h, width);
    put_be32(&h, height);
    h.push_back(depth);
    h.push_back(colour_type);
    h.push_back(0);
    h.push_back(0);
    h.push_back(interlace ? 1 : 0);
    return h;
}

inline Bytes zlib_compress(const Bytes &raw, int level = 6) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(c, raw.size()));
    size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

struct Png_Image {
    u32 width = 0, height = 0;
    u8 colour_type = 0, depth = 8;
    bool interlace = false;
    std::vector<u16> samples; // width * height * channels values below 2^depth, rows top first
    Bytes palette;            // RGB triples (colour type 3)
    Bytes transparency;       // tRNS data as stored; empty: no chunk
};

inline u32 png_channels(u8 colour_type) {
    static const u32 channels[7] = {1, 0, 3, 1, 2, 0, 4};
    return channels[colour_type];
}

// Samples packed as PNG stores a row: big-endian 16-bit, or several to a byte
// from the most significant bits down.
inline Bytes png_pack(const u16 *samples, size_t count, u8 depth) {
    Bytes row;
    if (depth == 16) {
        for (size_t i = 0; i < count; i++) put_be16(&row, samples[i]);
    } else if (depth == 8) {
        for (size_t i = 0; i < count; i++) row.push_back(static_cast<u8>(samples[i]));
    } else {
        u32 per_byte = 8 / depth;
        row.assign((count + per_byte - 1) / per_byte, 0);
        for (size_t i = 0; i < count; i++)
            row[i / per_byte] |= static_cast<u8>(samples[i] << (8 - depth - (i % per_byte) * depth));
    }
    return row;
}

inline u8 png_paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<u8>(a);
    return static_cast<u8>(pb <= pc ? b : c);
}

// The filtered row (filter byte first) of `row` under filter `f`.
inline Bytes png_filter(u8 f, const Bytes &row, const Bytes &prev, u32 step) {
    Bytes out(row.size() + 1);
    out[0] = f;
    for (size_t i = 0; i < row.size(); i++) {
        int a = i >= step ? row[i - step] : 0, b = prev[i], c = i >= step ? prev[i - step] : 0;
        int predictor = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? png_paeth(a, b, c) : 0;
        out[i + 1] = static_cast<u8>(row[i] - predictor);
    }
    return out;
}

// The inflated image data: every pass (or the whole picture), row by row, each
// row with a filter of its own so all five occur in every pass and depth.
inline Bytes png_filtered_data(const Png_Image &img) {
    struct Pass {
        u32 x0, y0, dx, dy;
    };
    static const Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const Pass whole[1] = {{0, 0, 1, 1}};
    const Pass *passes = img.interlace ? adam7 : whole;
    int pass_count = img.interlace ? 7 : 1;
    u32 channels = png_channels(img.colour_type);
    u32 step = std::max(1u, channels * img.depth / 8);
    Bytes data;
    for (int p = 0; p < pass_count; p++) {
        const Pass &pass = passes[p];
        u32 w = img.width > pass.x0 ? (img.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        u32 h = img.height > pass.y0 ? (img.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (!w || !h) continue;
        Bytes prev;
        for (u32 j = 0; j < h; j++) {
            std::vector<u16> samples;
            u32 y = pass.y0 + j * pass.dy;
            for (u32 i = 0; i < w; i++) {
                u32 x = pass.x0 + i * pass.dx;
                const u16 *s = &img.samples[(static_cast<size_t>(y) * img.width + x) * channels];
                samples.insert(samples.end(), s, s + channels);
            }
            Bytes row = png_pack(samples.data(), samples.size(), img.depth);
            if (prev.empty()) prev.assign(row.size(), 0);
            append(&data, png_filter(static_cast<u8>((j + p) % 5), row, prev, step));
            prev = row;
        }
    }
    return data;
}

// An 8-bit RGBA PNG of the pixels.
inline Png_Image png_of_pixels(const Pixels &p, bool interlace = false) {
    Png_Image img;
    img.width = static_cast<u32>(p.width), img.height = static_cast<u32>(p.height);
    img.colour_type = 6, img.depth = 8, img.interlace = interlace;
    for (size_t i = 0; i < p.bgra.size(); i += 4) {
        img.samples.insert(img.samples.end(), {p.bgra[i + 2], p.bgra[i + 1], p.bgra[i], p.bgra[i + 3]});
    }
    return img;
}

// The whole file; the compressed data split over `idat_chunks` chunks.
inline Bytes encode_png(const Png_Image &img, int idat_chunks = 1) {
    Bytes file = png_signature();
    append(&file, png_chunk("IHDR", png_header_data(img.width, img.height, img.depth, img.colour_type,
                                                    img.interlace)));
    append(&file, png_chunk("tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}));
    if (!img.palette.empty()) append(&file, png_chunk("PLTE", img.palette));
    if (!img.transparency.empty()) append(&file, png_chunk("tRNS", img.transparency));
    Bytes z = zlib_compress(png_filtered_data(img));
    size_t piece = (z.size() + idat_chunks - 1) / idat_chunks;
    for (size_t at = 0; at < z.size(); at += piece) {
        Bytes part(z.begin() + at, z.begin() + std::min(z.size(), at + piece));
        append(&file, png_chunk("IDAT", part));
    }
    append(&file, png_chunk("IEND", {}));
    return file;
}

// What a PNG means, by the format's rules: samples scaled to 8 bits (16-bit
// rounded to nearest), a colour key's pixels transparent, palette entries
// with their tRNS alphas, indices past the palette opaque black.
inline Pixels png_expected(const Png_Image &img) {
    Pixels p(static_cast<s32>(img.width), static_cast<s32>(img.height));
    u32 channels = png_channels(img.colour_type);
    u32 top = (1u << img.depth) - 1;
    auto to8 = [&](u32 v) { return static_cast<u8>(std::lround(v * 255.0 / top)); };
    auto key = [&](int i) { return static_cast<u32>(img.transparency[2 * i] << 8 | img.transparency[2 * i + 1]); };
    for (u32 i = 0; i < img.width * img.height; i++) {
        const u16 *s = &img.samples[static_cast<size_t>(i) * channels];
        u8 *q = &p.bgra[static_cast<size_t>(i) * 4];
        u32 r, g, b, a = 255;
        switch (img.colour_type) {
        case 0:
            r = g = b = to8(s[0]);
            if (!img.transparency.empty() && s[0] == key(0)) a = 0;
            break;
        case 2:
            r = to8(s[0]), g = to8(s[1]), b = to8(s[2]);
            if (!img.transparency.empty() && s[0] == key(0) && s[1] == key(1) && s[2] == key(2)) a = 0;
            break;
        case 3:
            if (s[0] * 3u + 2 < img.palette.size()) {
                r = img.palette[s[0] * 3], g = img.palette[s[0] * 3 + 1], b = img.palette[s[0] * 3 + 2];
            } else {
                r = g = b = 0;
            }
            if (s[0] < img.transparency.size()) a = img.transparency[s[0]];
            break;
        case 4:
            r = g = b = to8(s[0]);
            a = to8(s[1]);
            break;
        default:
            r = to8(s[0]), g = to8(s[1]), b = to8(s[2]), a = to8(s[3]);
            break;
        }
        q[0] = static_cast<u8>(b), q[1] = static_cast<u8>(g), q[2] = static_cast<u8>(r), q[3] = static_cast<u8>(a);
    }
    return p;
}

// ---- BMP --------------------------------------------------------------------------------

// 24-bit (BI_RGB), 32-bit with an alpha mask (V4 header, bit fields), or 8- and
// 1-bit with a palette (then the pixels' colours must be in it: index = the
// pixel's position in `palette`, BGRA). Rows bottom first unless `top_down`.
inline Bytes encode_bmp(const Pixels &p, u16 bits, bool top_down = false, const std::vector<u32> &palette = {}) {
    u32 header = bits == 32 ? 108 : 40;
    u32 colours = bits <= 8 ? static_cast<u32>(palette.size()) : 0;
    u32 row = (static_cast<u32>(p.width) * bits + 7) / 8, stride = (row + 3) / 4 * 4;
    u32 offset = 14 + header + colours * 4;
    Bytes b{'B', 'M'};
    put_le32(&b, offset + stride * p.height);
    put_le32(&b, 0);
    put_le32(&b, offset);
    put_le32(&b, header);
    put_le32(&b, static_cast<u32>(p.width));
    put_le32(&b, static_cast<u32>(top_down ? -p.height : p.height));
    put_le16(&b, 1);
    put_le16(&b, bits);
    put_le32(&b, bits == 32 ? 3 : 0); // BI_BITFIELDS : BI_RGB
    put_le32(&b, stride * p.height);
    put_le32(&b, 2835);
    put_le32(&b, 2835);
    put_le32(&b, colours);
    put_le32(&b, 0);
    if (bits == 32) {
        put_le32(&b, 0x00ff0000u); // red
        put_le32(&b, 0x0000ff00u); // green
        put_le32(&b, 0x000000ffu); // blue
        put_le32(&b, 0xff000000u); // alpha
        put_le32(&b, 0x73524742u); // 'sRGB'
        for (int i = 0; i < 12; i++) put_le32(&b, 0);
    }
    for (u32 c : palette) put_le32(&b, c & 0x00ffffffu);
    auto index_of = [&](const u8 *q) {
        u32 v = q[0] | q[1] << 8 | q[2] << 16;
        for (size_t i = 0; i < palette.size(); i++)
            if ((palette[i] & 0x00ffffffu) == v) return static_cast<u32>(i);
        return 0u;
    };
    for (s32 j = 0; j < p.height; j++) {
        s32 y = top_down ? j : p.height - 1 - j;
        Bytes r(stride, 0);
        for (s32 x = 0; x < p.width; x++) {
            const u8 *q = p.at(x, y);
            if (bits == 32) {
                memcpy(&r[x * 4], q, 4);
            } else if (bits == 24) {
                memcpy(&r[x * 3], q, 3);
            } else if (bits == 8) {
                r[x] = static_cast<u8>(index_of(q));
            } else {
                r[x / 8] |= static_cast<u8>(index_of(q) << (7 - x % 8));
            }
        }
        append(&b, r);
    }
    return b;
}

// ---- TGA --------------------------------------------------------------------------------

enum class Tga_Kind { TRUE_COLOUR, TRUE_COLOUR_RLE, GREY, COLOUR_MAPPED };

// 24- or 32-bit true colour (32 keeps alpha), plain or run-length; 8-bit grey
// (the pixels' green channel); 8-bit indices into `palette` (24-bit entries).
// Rows bottom first unless `top_first`.
inline Bytes encode_tga(const Pixels &p, Tga_Kind kind, u8 bits, bool top_first,
                        const std::vector<u32> &palette = {}) {
    Bytes b;
    bool mapped = kind == Tga_Kind::COLOUR_MAPPED;
    b.push_back(3); // identification field length
    b.push_back(mapped ? 1 : 0);
    b.push_back(kind == Tga_Kind::TRUE_COLOUR ? 2 : kind == Tga_Kind::TRUE_COLOUR_RLE ? 10 : kind == Tga_Kind::GREY ? 3 : 1);
    put_le16(&b, 0);
    put_le16(&b, mapped ? static_cast<u32>(palette.size()) : 0);
    b.push_back(mapped ? 24 : 0);
    put_le16(&b, 0);
    put_le16(&b, 0);
    put_le16(&b, static_cast<u32>(p.width));
    put_le16(&b, static_cast<u32>(p.height));
    b.push_back(bits);
    b.push_back(static_cast<u8>((top_first ? 0x20 : 0) | (bits == 32 ? 8 : 0)));
    b.push_back('i'), b.push_back('d'), b.push_back('!');
    for (u32 c : palette) b.push_back(static_cast<u8>(c)), b.push_back(static_cast<u8>(c >> 8)), b.push_back(static_cast<u8>(c >> 16));
    u32 pixel_bytes = bits / 8;
    std::vector<Bytes> pixels;
    for (s32 j = 0; j < p.height; j++) {
        s32 y = top_first ? j : p.height - 1 - j;
        for (s32 x = 0; x < p.width; x++) {
            const u8 *q = p.at(x, y);
            Bytes px;
            if (kind == Tga_Kind::GREY) {
                px.push_back(q[1]);
            } else if (mapped) {
                u32 v = q[0] | q[1] << 8 | q[2] << 16, index = 0;
                for (size_t i = 0; i < palette.size(); i++)
                    if ((palette[i] & 0xffffffu) == v) index = static_cast<u32>(i);
                px.push_back(static_cast<u8>(index));
            } else {
                px.assign(q, q + pixel_bytes);
            }
            pixels.push_back(px);
        }
    }
    if (kind != Tga_Kind::TRUE_COLOUR_RLE) {
        for (const Bytes &px : pixels) append(&b, px);
        return b;
    }
    // Runs of equal pixels as run packets, the rest as raw packets, each at most
    // 128 pixels (packets may span rows).
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) run++;
        if (run >= 2) {
            b.push_back(static_cast<u8>(0x80 | (run - 1)));
            append(&b, pixels[i]);
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < pixels.size() && raw < 128 && !(i + raw + 1 < pixels.size() && pixels[i + raw] == pixels[i + raw + 1])) raw++;
        b.push_back(static_cast<u8>(raw - 1));
        for (size_t k = 0; k < raw; k++) append(&b, pixels[i + k]);
        i += raw;
    }
    (void)pixel_bytes;
    return b;
}

// ---- GIF --------------------------------------------------------------------------------

struct Gif_Frame {
    std::vector<u8> indices; // width * height, rows top first
    int transparent = -1;    // palette index drawn transparent, or -1
    bool interlace = false;
};

// LZW with 8-bit roots where every code is a root: a clear code every 250
// roots keeps the codes 9 bits wide, so the stream is exact without a
// dictionary (readers still build theirs).
inline Bytes gif_lzw(const std::vector<u8> &indices) {
    Bytes out;
    u32 buffer = 0, bits = 0;
    auto put = [&](u32 code) {
        buffer |= code << bits;
        bits += 9;
        while (bits >= 8) {
            out.push_back(static_cast<u8>(buffer));
            buffer >>= 8;
            bits -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); i++) {
        if (i % 250 == 0) put(256);
        put(indices[i]);
    }
    put(257);
    if (bits) out.push_back(static_cast<u8>(buffer));
    return out;
}

// A GIF89a of the given screen size and global palette (RGB, 2..256 entries,
// a power of two); each frame covers the whole screen.
inline Bytes encode_gif(u32 width, u32 height, const std::vector<u32> &palette, const std::vector<Gif_Frame> &frames) {
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    put_le16(&b, width);
    put_le16(&b, height);
    u32 size_bits = 0;
    while ((2u << size_bits) < palette.size()) size_bits++;
    b.push_back(static_cast<u8>(0x80 | 0x70 | size_bits));
    b.push_back(0);
    b.push_back(0);
    for (u32 i = 0; i < (2u << size_bits); i++) {
        u32 c = i < palette.size() ? palette[i] : 0;
        b.push_back(static_cast<u8>(c >> 16)), b.push_back(static_cast<u8>(c >> 8)), b.push_back(static_cast<u8>(c));
    }
    for (const Gif_Frame &f : frames) {
        b.insert(b.end(), {0x21, 0xf9, 4, static_cast<u8>(f.transparent >= 0 ? 1 : 0), 10, 0,
                           static_cast<u8>(f.transparent >= 0 ? f.transparent : 0), 0});
        b.push_back(0x2c);
        put_le16(&b, 0);
        put_le16(&b, 0);
        put_le16(&b, width);
        put_le16(&b, height);
        b.push_back(f.interlace ? 0x40 : 0);
        std::vector<u8> ordered;
        if (f.interlace) {
            static const u32 starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; p++)
                for (u32 y = starts[p]; y < height; y += steps[p])
                    ordered.insert(ordered.end(), f.indices.begin() + y * width, f.indices.begin() + (y + 1) * width);
        } else {
            ordered = f.indices;
        }
        b.push_back(8); // LZW minimum code size
        Bytes data = gif_lzw(ordered);
        for (size_t at = 0; at < data.size(); at += 255) {
            size_t n = std::min<size_t>(255, data.size() - at);
            b.push_back(static_cast<u8>(n));
            b.insert(b.end(), data.begin() + at, data.begin() + at + n);
        }
        b.push_back(0);
    }
    b.push_back(0x3b);
    return b;
}

// ---- JPEG and WebP, through the libraries ------------------------------------------------

// `flags`: TJFLAG_PROGRESSIVE or 0.
inline Bytes encode_jpeg(const Pixels &p, int subsampling, int quality, int flags = 0) {
    tjhandle h = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(h, p.bgra.data(), p.width, p.width * 4, p.height, TJPF_BGRA, &out, &size, subsampling,
                             quality, flags);
    Bytes b;
    if (status == 0) b.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return b;
}

// libjpeg-turbo's own decoding of `jpeg` to BGRA (empty on failure).
inline Pixels turbojpeg_decode(const Bytes &jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, ss = 0, cs = 0;
    Pixels p;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hgt, &ss, &cs) == 0) {
        p = Pixels(w, hgt);
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), p.bgra.data(), w, w * 4, hgt, TJPF_BGRA, 0) != 0) p = Pixels();
    }
    tjDestroy(h);
    return p;
}

// The JPEG with an EXIF block holding `orientation` put after its start marker,
// in either byte order; `tag_first` false puts another tag before it.
inline Bytes with_exif_orientation(const Bytes &jpeg, u16 orientation, bool big_endian, bool tag_first = true) {
    Bytes tiff;
    auto u16_ = [&](u32 v) { big_endian ? put_be16(&tiff, v) : put_le16(&tiff, v); };
    auto u32_ = [&](u32 v) { big_endian ? put_be32(&tiff, v) : put_le32(&tiff, v); };
    tiff.push_back(big_endian ? 'M' : 'I'), tiff.push_back(big_endian ? 'M' : 'I');
    u16_(42);
    u32_(8);
    u16_(tag_first ? 1 : 2);
    if (!tag_first) { // ImageWidth, a LONG
        u16_(0x0100), u16_(4), u32_(1), u32_(640);
    }
    u16_(0x0112), u16_(3), u32_(1), u16_(orientation), u16_(0);
    u32_(0);
    Bytes segment{'E', 'x', 'i', 'f', 0, 0};
    append(&segment, tiff);
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xff), out.push_back(0xe1);
    put_be16(&out, static_cast<u32>(segment.size() + 2));
    append(&out, segment);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline int webp_write(const uint8_t *data, size_t size, const WebPPicture *picture) {
    Bytes *out = static_cast<Bytes *>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}

// Lossless keeps every pixel exactly (the colour under alpha 0 too).
inline Bytes encode_webp(const Pixels &p, bool lossless, float quality = 90) {
    WebPConfig config;
    WebPPicture picture;
    Bytes out;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return out;
    config.lossless = lossless ? 1 : 0;
    config.exact = 1;
    config.quality = quality;
    picture.use_argb = lossless ? 1 : 0;
    picture.width = p.width;
    picture.height = p.height;
    if (!WebPPictureImportBGRA(&picture, p.bgra.data(), p.width * 4)) return out;
    picture.writer = webp_write;
    picture.custom_ptr = &out;
    if (!WebPEncode(&config, &picture)) out.clear();
    WebPPictureFree(&picture);
    return out;
}

// libwebp's own decoding of `webp` to BGRA.
inline Pixels libwebp_decode(const Bytes &webp) {
    int w = 0, h = 0;
    u8 *d = WebPDecodeBGRA(webp.data(), webp.size(), &w, &h);
    Pixels p;
    if (d) {
        p = Pixels(w, h);
        memcpy(p.bgra.data(), d, p.bgra.size());
        WebPFree(d);
    }
    return p;
}

// ---- Fixtures of random content ------------------------------------------------------------

struct Size {
    s32 width, height; // pixels
};

// A PNG of one colour type and depth; tRNS as a colour key (grey, RGB) or
// palette alphas.
struct Png_Variant {
    const char *name;
    u8 colour_type, depth;
    bool key;          // grey or RGB colour key (tRNS)
    int palette_size;  // colour type 3: entries (may be fewer than the indices reach)
    int alphas;        // colour type 3: tRNS entries
};

// Random samples of the variant; with a key, some pixels hold it exactly and
// (RGB) others in two of its channels; a random palette and palette alphas.
inline Png_Image png_fixture(const Png_Variant &v, Size size, bool interlace, u32 seed) {
    Png_Image img;
    img.width = static_cast<u32>(size.width);
    img.height = static_cast<u32>(size.height);
    img.colour_type = v.colour_type;
    img.depth = v.depth;
    img.interlace = interlace;
    Random r(seed);
    u32 channels = png_channels(v.colour_type);
    u32 top = (1u << v.depth) - 1;
    img.samples.resize(static_cast<size_t>(img.width) * img.height * channels);
    for (u16 &s : img.samples) s = static_cast<u16>(r.next() % (top + 1));
    if (v.key) {
        // The key: a value some pixels hold exactly, others in one channel only.
        std::vector<u16> key(channels);
        for (u16 &k : key) k = static_cast<u16>(r.next() % (top + 1));
        for (u32 i = 0; i < img.width * img.height; i++) {
            u32 pick = r.next() % 4;
            if (pick == 0) {
                for (u32 c = 0; c < channels; c++) img.samples[i * channels + c] = key[c];
            } else if (pick == 1 && channels == 3) {
                img.samples[i * channels] = key[0];
                img.samples[i * channels + 1] = key[1];
            }
        }
        for (u16 k : key) put_be16(&img.transparency, k);
    }
    if (v.colour_type == 3) {
        for (int i = 0; i < v.palette_size * 3; i++) img.palette.push_back(static_cast<u8>(r.next()));
        for (int i = 0; i < v.alphas; i++) img.transparency.push_back(static_cast<u8>(r.next()));
    }
    return img;
}

// Colours from a palette of 0xRRGGBB entries (opaque), picked at random.
inline Pixels palette_pixels(Size size, const std::vector<u32> &palette, u32 seed, std::vector<u8> *indices = nullptr) {
    Pixels p(size.width, size.height);
    Random r(seed);
    for (s32 i = 0; i < size.width * size.height; i++) {
        u32 index = r.next() % palette.size();
        if (indices) indices->push_back(static_cast<u8>(index));
        u32 c = palette[index];
        u8 *q = &p.bgra[static_cast<size_t>(i) * 4];
        q[0] = static_cast<u8>(c), q[1] = static_cast<u8>(c >> 8), q[2] = static_cast<u8>(c >> 16), q[3] = 255;
    }
    return p;
}

inline std::vector<u32> random_palette(int count, u32 seed) {
    Random r(seed);
    std::vector<u32> palette;
    for (int i = 0; i < count; i++) palette.push_back(r.next() & 0xffffffu);
    return palette;
}

} // namespace tessera::test
