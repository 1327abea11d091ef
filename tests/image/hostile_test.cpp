// decode_image on files made to hurt: sizes far beyond the budget declared in a
// few bytes, files cut short anywhere, broken checksums and structure, bytes of
// no known format. Each is refused with exactly one logged error naming the
// file and the reason, the output record untouched, and (for the declared
// sizes) the process's peak memory no more than 100 MB above where it was.
#include "image_test_support.h"

#include <tessera/base/format.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace tessera {
namespace {

using namespace test;

// ---- Peak memory ---------------------------------------------------------------------

// A field of /proc/self/status in kB, or -1.
s64 status_kb(const char *field) {
    // Reads the file line by line and returns the number after the first line naming `field`;
    // atoll skips the spaces after the colon and stops at the unit, so "VmHWM:   5120 kB" gives
    // 5120. If the file cannot be opened, the first getline fails and the result is -1.
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(f, line)) {
        // The colon must follow the name directly, so a field whose name merely begins with
        // `field` is not taken for it.
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return atoll(line.c_str() + n + 1);
    }
    return -1;
}

// Resets the peak resident size (VmHWM) to the current one.
bool reset_peak_memory() {
    // Fails where /proc is missing or not writable; the tests assert on the result, so a peak they
    // could not reset is never measured.
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    // Writing "5" to clear_refs is the kernel's request to reset VmHWM. The write is buffered and
    // may only fail at fclose, so both results must be good.
    bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

// 100 MB in kB, the unit status_kb returns: 100 * 1024 = 102400.
constexpr s64 PEAK_ALLOWANCE_KB = 100 * 1024;

// ---- Refusals ----------------------------------------------------------------------------

Image canary() {
    // Every field gets a value a refusal must leave as it was. The pixel address is only ever
    // compared, never read through.
    Image image;
    image.width = 123;
    image.height = 456;
    image.pixels = reinterpret_cast<u8 *>(uintptr_t{0x5eed});
    image.format = Image_Format::TGA;
    return image;
}

// The canary leaves the allocator as default-constructed, so a non-null proc means the decoder
// installed one.
bool untouched(const Image &image) {
    Image c = canary();
    return image.width == c.width && image.height == c.height && image.pixels == c.pixels &&
           image.format == c.format && image.allocator.proc == nullptr;
}

// Decodes `file` expecting a refusal; returns the one message (or a
// description of what went wrong instead, which then fails the comparison).
std::string refusal(const Bytes &file, s32 max_dimension = IMAGE_ANY_DIMENSION) {
    // The logger is scoped to the decode alone, and its messages are copied out before it is
    // destroyed. The sentinel strings in parentheses can never equal an expected message, so
    // EXPECT_EQ fails and prints them.
    Image image = canary();
    std::vector<Logged_Message> log;
    bool ok;
    {
        Recording_Logger logger;
        // Every expected message below names the file "fixture", matching this name.
        ok = decode_image(view(file), "fixture"_s, &image, max_dimension);
        log = logger.messages;
    }
    // A decode that should have been refused still owns pixels, so they are freed before reporting
    // it.
    if (ok) {
        deinit(&image);
        return "(decoded)";
    }
    // The checks run in order of severity: a changed record first, then a message count other than
    // one, then a message that is not an error.
    if (!untouched(image)) return "(the output record was changed)";
    if (log.size() != 1) return "(" + std::to_string(log.size()) + " messages)";
    if (log[0].flags != Log_Flags::ERROR) return "(not an error: " + log[0].text + ")";
    return log[0].text;
}

// compare() is 0 only when `s` begins with all of `prefix`; a shorter `s` compares unequal.
bool starts_with(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// ---- Fixtures ------------------------------------------------------------------------------

Bytes small_png(u8 colour_type, u8 depth, bool interlace, u32 width = 5, u32 height = 4) {
    // Seed 7 makes each fixture the same on every run. Each sample is drawn below 2^depth, so
    // depth 4 gives values 0 to 15.
    Png_Image img;
    img.width = width, img.height = height;
    img.colour_type = colour_type, img.depth = depth, img.interlace = interlace;
    Random r(7);
    // The product is taken in size_t so that width times height times channels cannot wrap in u32.
    img.samples.resize(static_cast<size_t>(width) * height * png_channels(colour_type));
    for (u16 &s : img.samples) s = static_cast<u16>(r.next() % (1u << depth));
    if (colour_type == 3) {
        // 3 << depth bytes is three bytes for each of the 2^depth entries: depth 4 gives 48 bytes,
        // that is, 16 entries.
        for (int i = 0; i < 3 << depth; i++) img.palette.push_back(static_cast<u8>(r.next()));
        img.transparency = {10, 20, 30};
    }
    return encode_png(img, 2);
}

// A PNG of the given header and a little image data: enough for any size check.
Bytes png_declaring(u32 width, u32 height, u8 colour_type = 6, u8 depth = 8) {
    // The image data is only 64 zero bytes whatever the header says, so the file stays tiny and
    // any large allocation must come from trusting the header.
    Bytes file = png_signature();
    append(&file, png_chunk("IHDR", png_header_data(width, height, depth, colour_type, false)));
    append(&file, png_chunk("IDAT", zlib_compress(Bytes(64, 0))));
    append(&file, png_chunk("IEND", {}));
    return file;
}

Bytes small_jpeg(int flags = 0) {
    // TJSAMP_420 is libjpeg-turbo's 4:2:0 chroma subsampling, at quality 90.
    return encode_jpeg(smooth_pixels(19, 11, 3, true), TJSAMP_420, 90, flags);
}

// The JPEG with the size fields of its frame header set.
Bytes jpeg_declaring(u16 width, u16 height) {
    // Finds the first FF C0 (baseline frame) marker after SOI. Its segment is marker (2), length
    // (2), precision (1), then height and width, each two bytes big-endian, hence offsets 5 to 8.
    // The bound i + 9 < size keeps i + 8 in range; with no such marker the file is returned
    // unchanged.
    Bytes file = small_jpeg();
    for (size_t i = 2; i + 9 < file.size(); i++) {
        if (file[i] == 0xff && file[i + 1] == 0xc0) {
            file[i + 5] = static_cast<u8>(height >> 8), file[i + 6] = static_cast<u8>(height);
            file[i + 7] = static_cast<u8>(width >> 8), file[i + 8] = static_cast<u8>(width);
            break;
        }
    }
    return file;
}

std::vector<u32> grey_palette() {
    std::vector<u32> p;
    // i * 0x111111 repeats the same value in all three colour bytes, so i = 10 gives 0x0a0a0a...
    // more exactly 0xaaaaaa for i = 10 and 0x000000 for i = 0, a grey ramp of 16 levels.
    for (u32 i = 0; i < 16; i++) p.push_back(i * 0x111111u);
    return p;
}

Bytes small_gif(u32 width = 6, u32 height = 5, int frames = 1) {
    Gif_Frame f;
    // Indices cycle through 0 to 15, so each stays within the 16-entry palette.
    for (u32 i = 0; i < width * height; i++) f.indices.push_back(static_cast<u8>(i % 16));
    // The one frame is copied `frames` times.
    return encode_gif(width, height, grey_palette(), std::vector<Gif_Frame>(static_cast<size_t>(frames), f));
}

// A GIF whose logical screen is `width` x `height` around a 1x1 frame.
Bytes gif_screen(u32 width, u32 height) {
    // After the 6-byte signature, the GIF logical screen width and height sit at bytes 6 to 9 as
    // 16-bit little-endian values. Only the screen is changed; the frame stays 1x1.
    Bytes small = small_gif(1, 1);
    small[6] = static_cast<u8>(width), small[7] = static_cast<u8>(width >> 8);
    small[8] = static_cast<u8>(height), small[9] = static_cast<u8>(height >> 8);
    return small;
}

Bytes bmp_declaring(u32 width, u32 height, u16 bits) {
    // The pixel data stays that of a 2x2 picture. Only the 32-bit little-endian width (offset 18)
    // and height (offset 22) and the low byte of the bit count (offset 28) of the information
    // header are rewritten.
    Bytes b = encode_bmp(smooth_pixels(2, 2, 1, true), 24);
    for (int i = 0; i < 4; i++) b[18 + i] = static_cast<u8>(width >> (8 * i)), b[22 + i] = static_cast<u8>(height >> (8 * i));
    b[28] = static_cast<u8>(bits);
    return b;
}

Bytes tga_declaring(u16 width, u16 height) {
    // The TGA header holds width at 12-13 and height at 14-15, little-endian; the pixel data stays
    // 2x2.
    Bytes t = encode_tga(smooth_pixels(2, 2, 1, true), Tga_Kind::TRUE_COLOUR, 24, false);
    t[12] = static_cast<u8>(width), t[13] = static_cast<u8>(width >> 8);
    t[14] = static_cast<u8>(height), t[15] = static_cast<u8>(height >> 8);
    return t;
}

// A lossless WebP whose header says width x height (each at most 16384).
Bytes webp_declaring(u32 width, u32 height) {
    Bytes w = encode_webp(smooth_pixels(4, 4, 2, true), true);
    // "RIFF" size "WEBP" "VP8L" size, then the signature byte 0x2f and 28 bits
    // of width - 1 and height - 1.
    u32 bits = w[21] | w[22] << 8 | w[23] << 16 | static_cast<u32>(w[24]) << 24;
    bits = (bits & 0xf0000000u) | (width - 1) | (height - 1) << 14;
    for (int i = 0; i < 4; i++) w[21 + i] = static_cast<u8>(bits >> (8 * i));
    return w;
}

// ---- Sizes declared in a few bytes ------------------------------------------------------------

TEST(Hostile_Image, DeclaredSizesBeyondTheLimitsAreRefusedBeforeAllocating) {
    const s64 budget = IMAGE_PIXEL_BUDGET;
    // Expected byte counts are width * height * 4: 100000 * 100000 * 4 = 40000000000, and 8192 *
    // 8193 * 4 = 268468224. Both 0x7fffffff cases use s128 because their product, about 1.8e19,
    // exceeds the s64 maximum of about 9.2e18. For the BMP, 0x40000000 * 4 = 2^32 does not fit in
    // 32 bits; the WebP gives 16384^2 * 4 = 2^30.
    struct Case {
        const char *name;
        Bytes file;
        s32 max_dimension;
        std::string expected;
    } cases[] = {
        {"PNG of 100000 x 100000", png_declaring(100000, 100000), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::PNG, 100000, 100000, s64{40000000000}, budget)},
        {"PNG one row past the budget", png_declaring(8192, 8193), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::PNG, 8192, 8193, s64{8192} * 8193 * 4, budget)},
        {"PNG of 2^31 - 1 on both sides", png_declaring(0x7fffffff, 0x7fffffff), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::PNG, 0x7fffffff, 0x7fffffff,
                 s128{0x7fffffff} * 0x7fffffff * 4, budget)},
        {"PNG wider than the caller allows", png_declaring(300, 10), 256,
         message(IMAGE_TOO_LARGE_SIDE, "fixture"_s, Image_Format::PNG, 300, 10, 256)},
        {"PNG of no width", png_declaring(0, 5), 0, message(IMAGE_EMPTY, "fixture"_s, Image_Format::PNG, 0, 5)},
        {"JPEG of 65500 x 65500", jpeg_declaring(65500, 65500), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::JPEG, 65500, 65500, s64{65500} * 65500 * 4, budget)},
        {"JPEG taller than the caller allows", jpeg_declaring(20, 5000), 4096,
         message(IMAGE_TOO_LARGE_SIDE, "fixture"_s, Image_Format::JPEG, 20, 5000, 4096)},
        {"GIF with a screen of 65535 x 65535", gif_screen(65535, 65535), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::GIF, 65535, 65535, s64{65535} * 65535 * 4, budget)},
        {"BMP whose 32-bit row size overflows 32 bits", bmp_declaring(0x40000000, 1, 32), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::BMP, 0x40000000, 1, s64{1} << 32, budget)},
        {"BMP of 2^31 - 1 on both sides", bmp_declaring(0x7fffffff, 0x7fffffff, 24), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::BMP, 0x7fffffff, 0x7fffffff,
                 s128{0x7fffffff} * 0x7fffffff * 4, budget)},
        {"TGA of 65535 x 65535", tga_declaring(65535, 65535), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::TGA, 65535, 65535, s64{65535} * 65535 * 4, budget)},
        {"WebP of 16384 x 16384", webp_declaring(16384, 16384), 0,
         message(IMAGE_TOO_MANY_BYTES, "fixture"_s, Image_Format::WEBP, 16384, 16384, s64{1} << 30, budget)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each file is under 1000 bytes, so memory growth near the allowance can only come from
        // trusting the declared size.
        EXPECT_LT(c.file.size(), 1000u);
        // The peak is reset for each case so that one case's allocation cannot hide another's.
        ASSERT_TRUE(reset_peak_memory());
        // The baseline is the current resident size; after the decode VmHWM is the peak since the
        // reset, so the difference is the most the decode added.
        s64 before = status_kb("VmRSS");
        EXPECT_EQ(refusal(c.file, c.max_dimension), c.expected);
        EXPECT_LT(status_kb("VmHWM") - before, PEAK_ALLOWANCE_KB);
    }
}

TEST(Hostile_Image, ShortDataCannotClaimALargePicture) {
    // Within the budget, but 64 bytes of image data cannot inflate to 8192
    // rows: refused before the rows are allocated.
    ASSERT_TRUE(reset_peak_memory());
    s64 before = status_kb("VmRSS");
    Bytes file = png_declaring(8192, 8192);
    // Compressed the same way png_declaring does, so this byte count is the one the message
    // reports.
    s64 idat = static_cast<s64>(zlib_compress(Bytes(64, 0)).size());
    EXPECT_EQ(refusal(file), message(IMAGE_TRUNCATED, "fixture"_s, Image_Format::PNG,
                                     as_string(message("% bytes of image data cannot hold % x % pixels", idat, 8192, 8192))));
    // The BMP message counts the whole file, so its own size is passed.
    EXPECT_EQ(refusal(bmp_declaring(4000, 4000, 24)),
              message(IMAGE_TRUNCATED, "fixture"_s, Image_Format::BMP,
                      as_string(message("% bytes cannot hold % x % pixels", s64(bmp_declaring(4000, 4000, 24).size()),
                                        4000, 4000))));
    // Only the prefix is fixed for TGA; the reason after it is not compared.
    EXPECT_TRUE(starts_with(refusal(tga_declaring(4000, 4000)), "Image \"fixture\": truncated TGA: "));
    EXPECT_LT(status_kb("VmHWM") - before, PEAK_ALLOWANCE_KB);
}

// ---- Cut short ------------------------------------------------------------------------------------

// Every prefix of `file` shorter than `whole_from` is refused with one error;
// prefixes ending at a `boundaries` offset must say "truncated" once they are
// long enough to show their format (`signature` bytes).
void expect_every_cut_refused(const std::string &name, const Bytes &file, size_t whole_from,
                              const std::vector<size_t> &boundaries, size_t signature) {
    // Every length from 0 (the empty file) up to whole_from - 1 is tried. A sentinel from refusal
    // lacks the prefix, so a decode or a wrong message count fails here, and ASSERT stops at the
    // first bad length.
    for (size_t length = 0; length < whole_from; length++) {
        Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        std::string m = refusal(cut);
        ASSERT_TRUE(starts_with(m, "Image \"fixture\": ")) << name << " cut to " << length << " bytes: " << m;
    }
    for (size_t at : boundaries) {
        // Cuts at whole_from or beyond may decode. Cuts shorter than the signature cannot show
        // their format, so they get the unknown-format message instead of "truncated".
        if (at >= whole_from || at < signature) continue;
        Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
        std::string m = refusal(cut);
        EXPECT_NE(m.find("truncated"), std::string::npos) << name << " cut at boundary " << at << ": " << m;
    }
}

std::vector<size_t> png_boundaries(const Bytes &file) {
    std::vector<size_t> at;
    // Starts after the 8-byte signature. Each chunk is 4 bytes of big-endian length, 4 of type,
    // its data and a 4-byte CRC, so the next one starts 12 + length bytes on. The walk stops when
    // fewer than 12 bytes remain.
    for (size_t i = 8; i + 12 <= file.size();) {
        at.push_back(i);
        at.push_back(i + 8); // after the length and type
        u32 length = static_cast<u32>(file[i] << 24 | file[i + 1] << 16 | file[i + 2] << 8 | file[i + 3]);
        i += 12 + length;
    }
    return at;
}

// Offsets where a marker starts, up to the first scan's data.
std::vector<size_t> jpeg_boundaries(const Bytes &file) {
    std::vector<size_t> at;
    // A segment's big-endian length covers itself but not the two marker bytes, hence the 2 +. The
    // walk stops at SOS (FF DA) because entropy-coded data follows without a length.
    for (size_t i = 2; i + 4 <= file.size();) {
        at.push_back(i);
        if (file[i + 1] == 0xda) break;
        i += 2 + (file[i + 2] << 8 | file[i + 3]);
    }
    at.push_back(file.size() - 2); // before the end marker
    return at;
}

std::vector<size_t> riff_boundaries(const Bytes &file) {
    // The fixed points are after "RIFF", after the size, and after "WEBP". Each chunk has an
    // 8-byte header (type, little-endian size) and data padded to an even length: a size of 13
    // advances 8 + 13 + 1 = 22 bytes.
    std::vector<size_t> at = {4, 8, 12};
    for (size_t i = 12; i + 8 <= file.size();) {
        at.push_back(i);
        u32 size = file[i + 4] | file[i + 5] << 8 | file[i + 6] << 16 | static_cast<u32>(file[i + 7]) << 24;
        i += 8 + size + (size & 1);
    }
    return at;
}

TEST(Hostile_Image, EveryCutIsRefused) {
    {
        SCOPED_TRACE("PNG");
        // PNG colour types 6, 3 and 0 at depths 8, 4 and 16: RGBA, palette and grey, the last two
        // interlaced.
        for (Bytes file : {small_png(6, 8, false), small_png(3, 4, true), small_png(0, 16, true)})
            expect_every_cut_refused("PNG", file, file.size(), png_boundaries(file), 8);
    }
    {
        SCOPED_TRACE("JPEG");
        for (Bytes file : {small_jpeg(), small_jpeg(TJFLAG_PROGRESSIVE)})
            expect_every_cut_refused("JPEG", file, file.size(), jpeg_boundaries(file), 3);
    }
    {
        SCOPED_TRACE("WebP");
        Pixels p = smooth_pixels(9, 6, 4, false);
        // The same pixels, lossless (true) and lossy.
        for (Bytes file : {encode_webp(p, true), encode_webp(p, false)})
            expect_every_cut_refused("WebP", file, file.size(), riff_boundaries(file), 12);
    }
    {
        SCOPED_TRACE("GIF");
        // Only the first frame is read: what follows it (here the trailer, or a
        // second frame) may be missing.
        Bytes one = small_gif();
        // 6 is after the signature and 13 after the 7-byte screen descriptor; 48 is a 16-entry
        // palette of three bytes each. Cuts up to size - 1 are checked, so only the final trailer
        // byte may be missing.
        expect_every_cut_refused("GIF", one, one.size() - 1, {6, 13, 13 + 48, 13 + 48 + 8, 13 + 48 + 8 + 10}, 6);
        Bytes two = small_gif(6, 5, 2);
        // Only prefixes shorter than one.size() - 1 are tried, so the whole second frame may be
        // missing.
        expect_every_cut_refused("GIF", two, one.size() - 1, {}, 6);
    }
    {
        SCOPED_TRACE("BMP");
        // Rows of 3 x 3 bytes padded to 12: the last row's padding may be missing.
        Pixels p = smooth_pixels(3, 4, 5, true);
        // Each row is 3 pixels of 3 bytes, 9 bytes padded to 12, so the 3 padding bytes of the
        // last row may be missing. The boundaries are after "BM" (2), after the 14-byte file
        // header, and after the 40-byte information header (54).
        Bytes file = encode_bmp(p, 24);
        expect_every_cut_refused("BMP", file, file.size() - 3, {2, 14, 54}, 2);
    }
    {
        SCOPED_TRACE("TGA");
        Pixels p = smooth_pixels(7, 3, 6, false);
        for (Tga_Kind kind : {Tga_Kind::TRUE_COLOUR, Tga_Kind::TRUE_COLOUR_RLE}) {
            // Each kind is cut everywhere; 18 is the end of the fixed TGA header.
            Bytes file = encode_tga(p, kind, 32, false);
            expect_every_cut_refused("TGA", file, file.size(), {18, 21}, 18);
        }
    }
}

// ---- Broken checksums and structure ----------------------------------------------------------

// A PNG of the given chunks (each type and data), CRCs computed.
Bytes png_of(const std::vector<std::pair<const char *, Bytes>> &chunks) {
    Bytes file = png_signature();
    for (const auto &[type, data] : chunks) append(&file, png_chunk(type, data));
    return file;
}

std::string corrupt_png(const char *reason) {
    return message(IMAGE_CORRUPT, "fixture"_s, Image_Format::PNG, from_c_string(reason));
}

TEST(Hostile_Image, PngChecksumsAreChecked) {
    // The chunk walk is the one in png_boundaries; seven starts confirm the layout in the comment.
    Bytes file = small_png(3, 4, false); // IHDR tEXt PLTE tRNS IDAT IDAT IEND
    std::vector<size_t> starts;
    for (size_t i = 8; i + 12 <= file.size();) {
        starts.push_back(i);
        i += 12 + static_cast<u32>(file[i] << 24 | file[i + 1] << 16 | file[i + 2] << 8 | file[i + 3]);
    }
    ASSERT_EQ(starts.size(), 7u);
    for (size_t start : starts) {
        u32 length = static_cast<u32>(file[start] << 24 | file[start + 1] << 16 | file[start + 2] << 8 | file[start + 3]);
        std::string type(file.begin() + static_cast<std::ptrdiff_t>(start + 4), file.begin() + static_cast<std::ptrdiff_t>(start + 8));
        std::string expected = message(IMAGE_CORRUPT, "fixture"_s, Image_Format::PNG,
                                       as_string(message("the % chunk fails its CRC check", as_string(type))));
        Bytes bad_crc = file;
        // Flips the low bit of the first CRC byte, right after the data. A flipped data bit in
        // mid-chunk must give the same message, naming the chunk; a chunk with no data, such as
        // IEND, has only its CRC to damage.
        bad_crc[start + 8 + length] ^= 0x01;
        EXPECT_EQ(refusal(bad_crc), expected) << type;
        if (length > 0) {
            Bytes bad_data = file;
            bad_data[start + 8 + length / 2] ^= 0x40;
            EXPECT_EQ(refusal(bad_data), expected) << type;
        }
    }
}

TEST(Hostile_Image, PngStructureIsChecked) {
    // Colour type 2 at depth 8 and 4 pixels wide gives rows of 1 filter byte plus 12 colour bytes.
    // The 26 bytes are two such rows, each with filter 0.
    Bytes header = png_header_data(4, 2, 8, 2, false);
    Bytes palette_header = png_header_data(4, 2, 8, 3, false);
    Bytes rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes data = zlib_compress(rows);
    Bytes bad_filter = rows;
    // Byte 13 is the second row's filter byte.
    bad_filter[13] = 5;
    Bytes damaged = data;
    damaged[damaged.size() - 1] ^= 0xff; // the Adler-32 checksum
    // 20 bytes hold less than the 26 the header needs; too_long has 27.
    Bytes too_short = zlib_compress(Bytes(rows.begin(), rows.begin() + 20));
    Bytes too_long = rows;
    too_long.push_back(0);
    struct Case {
        const char *name;
        Bytes file;
        std::string expected;
    } cases[] = {
        {"data before the header", png_of({{"IDAT", data}, {"IHDR", header}, {"IEND", {}}}),
         corrupt_png("the first chunk is not the header")},
        {"a header of 12 bytes", png_of({{"IHDR", Bytes(header.begin(), header.end() - 1)}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("the header chunk is not 13 bytes")},
        {"RGB of 4 bits", png_of({{"IHDR", png_header_data(4, 2, 4, 2, false)}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("no such colour type and bit depth")},
        {"interlace method 2", png_of({{"IHDR", [&] { Bytes h = header; h[12] = 2; return h; }()}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("unknown compression, filter or interlace method")},
        {"a second header", png_of({{"IHDR", header}, {"IHDR", header}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("a second header chunk")},
        {"no image data", png_of({{"IHDR", header}, {"IEND", {}}}), corrupt_png("no image data")},
        {"image data apart", png_of({{"IHDR", header}, {"IDAT", Bytes(data.begin(), data.begin() + 5)}, {"tEXt", {'a', 0, 'b'}},
                                      {"IDAT", Bytes(data.begin() + 5, data.end())}, {"IEND", {}}}),
         corrupt_png("image data chunks apart")},
        {"a palette picture without palette", png_of({{"IHDR", palette_header}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("a palette picture without a palette")},
        {"a palette after the data", png_of({{"IHDR", palette_header}, {"PLTE", Bytes(6, 1)}, {"IDAT", data}, {"PLTE", Bytes(6, 1)}, {"IEND", {}}}),
         corrupt_png("the PLTE chunk after the image data")},
        {"transparency longer than the palette", png_of({{"IHDR", palette_header}, {"PLTE", Bytes(6, 1)}, {"tRNS", Bytes(3, 1)}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("transparency without a palette or longer than it")},
        {"a palette of 257 entries", png_of({{"IHDR", palette_header}, {"PLTE", Bytes(771, 1)}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("bad palette chunk")},
        {"a chunk type that is not letters", png_of({{"IHDR", header}, {"a1b2", {}}, {"IDAT", data}, {"IEND", {}}}),
         corrupt_png("a chunk type that is not four letters")},
        {"an unknown critical chunk", png_of({{"IHDR", header}, {"CgBI", {}}, {"IDAT", data}, {"IEND", {}}}),
         message(IMAGE_UNSUPPORTED, "fixture"_s, Image_Format::PNG, "critical chunk CgBI"_s)},
        {"row filter 5", png_of({{"IHDR", header}, {"IDAT", zlib_compress(bad_filter)}, {"IEND", {}}}),
         corrupt_png("unknown row filter 5")},
        {"a damaged checksum of the data", png_of({{"IHDR", header}, {"IDAT", damaged}, {"IEND", {}}}),
         corrupt_png("the compressed image data is damaged or cut short")},
        {"fewer rows than the header says", png_of({{"IHDR", header}, {"IDAT", too_short}, {"IEND", {}}}),
         corrupt_png("the image data holds fewer rows than the header says")},
        {"more data than the header says", png_of({{"IHDR", header}, {"IDAT", zlib_compress(too_long)}, {"IEND", {}}}),
         corrupt_png("the image data holds more than the header says")},
    };
    // Only the logged text is compared. The palette cases use RGB rows, which is harmless because
    // each of them is refused before the data is read. 771 bytes is 257 three-byte entries; a
    // 6-byte PLTE has two entries, fewer than the three of the 3-byte tRNS.
    for (const Case &c : cases) EXPECT_EQ(refusal(c.file), c.expected) << c.name;

    // The same chunks in good order decode, and ancillary chunks anywhere are skipped.
    Decoded good = decode(png_of({{"IHDR", header}, {"gAMA", Bytes(4, 1)}, {"IDAT", data}, {"zTXt", Bytes(9, 0)}, {"IEND", {}}}));
    // decode() records every line, so an empty log means not even a warning.
    EXPECT_TRUE(good.ok);
    EXPECT_TRUE(good.log.empty());
}

TEST(Hostile_Image, DamagedJpegDataIsRefused) {
    Bytes file = small_jpeg();
    // Starts at the position before the end marker and then takes the last FF DA found, which is
    // where the scan begins.
    size_t scan = jpeg_boundaries(file).back();
    for (size_t i = 2; i + 4 <= file.size(); i++) {
        if (file[i] == 0xff && file[i + 1] == 0xda) scan = i;
    }
    // Markers dropped into the entropy-coded data: libjpeg-turbo warns, and a
    // warning refuses the file.
    Bytes damaged = file;
    // From 20 bytes into the scan, writes FF D3, a restart marker, every 7 bytes.
    for (size_t i = scan + 20; i + 4 < file.size(); i += 7) damaged[i] = 0xff, damaged[i + 1] = 0xd3;
    std::string m = refusal(damaged);
    EXPECT_TRUE(starts_with(m, "Image \"fixture\": corrupt JPEG: ")) << m;
}

TEST(Hostile_Image, AnimatedWebpIsRefused) {
    // A still header (VP8X) that says "animation": refused from the features.
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                  0x02, 0, 0, 0, 9, 0, 0, 9, 0, 0};
    // The RIFF size counts everything after its own 8 bytes: 30 - 8 = 22, written little-endian.
    u32 riff = static_cast<u32>(file.size() - 8);
    for (int i = 0; i < 4; i++) file[4 + i] = static_cast<u8>(riff >> (8 * i));
    EXPECT_EQ(refusal(file), message(IMAGE_UNSUPPORTED, "fixture"_s, Image_Format::WEBP, "animation"_s));
}

TEST(Hostile_Image, BmpHeadersAreReadWithinTheFile) {
    // The core (12-byte) header ends at byte 26; this file ends at 23.
    Bytes core = {'B', 'M', 'N', '0', 0, 0, 0, 0, 0, 0, 0x8a, 0, 0, 0, 12, 0, 0, 0, 0, 0x8a, 0, 0, 0};
    EXPECT_EQ(refusal(core),
              message(IMAGE_TRUNCATED, "fixture"_s, Image_Format::BMP, "the information header is cut off"_s));
    Bytes odd_header = bmp_declaring(4, 4, 24);
    // Byte 14 is the low byte of the information header's size, now 20.
    odd_header[14] = 20;
    EXPECT_EQ(refusal(odd_header),
              message(IMAGE_UNSUPPORTED, "fixture"_s, Image_Format::BMP, "an information header of 20 bytes"_s));
    // Read as a signed 32-bit height, 0x80000000 is -2147483648, whose magnitude does not fit in
    // s32, as the message shows.
    Bytes lowest_height = bmp_declaring(4, 0x80000000u, 24);
    EXPECT_EQ(refusal(lowest_height), message(IMAGE_CORRUPT, "fixture"_s, Image_Format::BMP,
                                              "a width of 4 and a height of -2147483648"_s));
}

TEST(Hostile_Image, UnknownFormatsAreRefused) {
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"no bytes", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"the start of a PNG signature", {0x89, 'P', 'N'}},
        {"a RIFF that is not WebP", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"an 18-byte header no TGA has (colour map type 2)", Bytes{0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0}},
    };
    for (const Case &c : cases) {
        // The unknown-format message reports only the byte count, 0 for the empty file; three
        // bytes of the PNG signature are too few to recognise it.
        EXPECT_EQ(refusal(c.file), message(IMAGE_UNKNOWN_FORMAT, "fixture"_s, static_cast<s64>(c.file.size()))) << c.name;
    }
}

} // namespace
} // namespace tessera
