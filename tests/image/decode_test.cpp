// decode_image on files of every format and variant it reads, written by the
// test (encoders.h), at odd sizes: each decodes to the pixels it holds, in
// BGRA with rows top first, and logs nothing. Lossless formats compare
// exactly; JPEG and lossy WebP against their library's own decoding, exactly,
// and against the source within a small mean difference. Then the EXIF
// orientation of JPEG files.
#include "image_test_support.h"

#include <functional>

namespace tessera {
namespace {

using namespace test;

// 1x1 is the smallest picture, 4097x3 has a row one pixel past 4096, and 1x300 is one pixel wide.
// A 3-wide 24-bit BMP row is 9 bytes, padded to 12.
constexpr Size SIZES[] = {{1, 1}, {3, 7}, {4097, 3}, {1, 300}};

// For example, {3, 7} gives "3x7", which ends each case name.
std::string size_name(Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// One fixture: the file, what it must decode to, and how closely.
struct Case {
    // Printed through SCOPED_TRACE, so a failure names the format, variant and size.
    std::string name;
    Bytes file;
    Image_Format format;
    Pixels expected;         // exact (lossless), or the codec library's own decoding
    Pixels source;           // lossy only: what was encoded
    // Zero marks a lossless case. The decode test compares against source only when this is
    // positive.
    double mean_tolerance = 0; // lossy only: mean difference allowed to the source (a
                               // mirrored, turned or channel-swapped picture is 50 off)
};

// ---- PNG ---------------------------------------------------------------------------

constexpr Png_Variant PNG_VARIANTS[] = {
    {"grey1", 0, 1, false, 0, 0},        {"grey2", 0, 2, false, 0, 0},
    {"grey4", 0, 4, false, 0, 0},        {"grey8", 0, 8, false, 0, 0},
    {"grey16", 0, 16, false, 0, 0},      {"grey2_key", 0, 2, true, 0, 0},
    {"grey8_key", 0, 8, true, 0, 0},     {"grey16_key", 0, 16, true, 0, 0},
    {"grey_alpha8", 4, 8, false, 0, 0},  {"grey_alpha16", 4, 16, false, 0, 0},
    {"rgb8", 2, 8, false, 0, 0},         {"rgb16", 2, 16, false, 0, 0},
    {"rgb8_key", 2, 8, true, 0, 0},      {"rgb16_key", 2, 16, true, 0, 0},
    {"rgba8", 6, 8, false, 0, 0},        {"rgba16", 6, 16, false, 0, 0},
    {"palette1", 3, 1, false, 2, 0},     {"palette2", 3, 2, false, 4, 0},
    {"palette4", 3, 4, false, 16, 5},    {"palette8", 3, 8, false, 256, 0},
    {"palette8_alpha", 3, 8, false, 200, 77}, // indices past 200: opaque black
};

// 21 variants, 4 sizes, plain and interlaced make 168 PNG cases. Each case takes the next seed, so
// no two cases share pixels.
void add_png_cases(std::vector<Case> *cases) {
    u32 seed = 1;
    for (const Png_Variant &v : PNG_VARIANTS) {
        for (Size size : SIZES) {
            for (bool interlace : {false, true}) {
                Png_Image img = png_fixture(v, size, interlace, seed++);
                Case c;
                c.name = std::string("png_") + v.name + (interlace ? "_interlaced_" : "_") + size_name(size);
                // Several IDAT chunks for some, one for the rest.
                c.file = encode_png(img, seed % 3 == 0 ? 3 : 1);
                c.format = Image_Format::PNG;
                c.expected = png_expected(img);
                cases->push_back(c);
            }
        }
    }
}

// ---- JPEG and WebP ---------------------------------------------------------------------

void add_jpeg_cases(std::vector<Case> *cases) {
    struct Variant {
        const char *name;
        int subsampling, flags;
    } variants[] = {
        {"baseline420", TJSAMP_420, 0},
        {"baseline444", TJSAMP_444, 0},
        {"grey", TJSAMP_GRAY, 0},
        {"progressive420", TJSAMP_420, TJFLAG_PROGRESSIVE},
        {"progressive444", TJSAMP_444, TJFLAG_PROGRESSIVE},
    };
    u32 seed = 100;
    for (const Variant &v : variants) {
        for (Size size : SIZES) {
            Case c;
            c.name = std::string("jpeg_") + v.name + "_" + size_name(size);
            c.source = smooth_pixels(size.width, size.height, seed++, true);
            // Grey is built by copying green into blue and red. The encoder then drops no colour,
            // and the mean difference stays a measure of coding loss only.
            if (v.subsampling == TJSAMP_GRAY) {
                for (size_t i = 0; i < c.source.bgra.size(); i += 4)
                    c.source.bgra[i] = c.source.bgra[i + 2] = c.source.bgra[i + 1];
            }
            // Quality 95, with the variant's subsampling and progressive flag.
            c.file = encode_jpeg(c.source, v.subsampling, 95, v.flags);
            c.format = Image_Format::JPEG;
            // The decoder must match turbojpeg exactly. The tolerance below then checks that the
            // picture is still the one encoded, not mirrored, turned or channel-swapped.
            c.expected = turbojpeg_decode(c.file);
            c.mean_tolerance = 16;
            cases->push_back(c);
        }
    }
}

// For each size, opaque and with alpha, one lossless file compared exactly with its source, and
// one lossy file compared with libwebp's own decoding and, within 16, with the source. That makes
// 16 cases.
void add_webp_cases(std::vector<Case> *cases) {
    u32 seed = 200;
    for (Size size : SIZES) {
        for (bool opaque : {true, false}) {
            Pixels source = smooth_pixels(size.width, size.height, seed++, opaque);
            Case lossless;
            lossless.name = std::string("webp_lossless") + (opaque ? "_" : "_alpha_") + size_name(size);
            lossless.file = encode_webp(source, true);
            lossless.format = Image_Format::WEBP;
            lossless.expected = source;
            cases->push_back(lossless);

            Case lossy;
            lossy.name = std::string("webp_lossy") + (opaque ? "_" : "_alpha_") + size_name(size);
            lossy.file = encode_webp(source, false);
            lossy.format = Image_Format::WEBP;
            lossy.expected = libwebp_decode(lossy.file);
            lossy.source = source;
            lossy.mean_tolerance = 16;
            cases->push_back(lossy);
        }
    }
}

// ---- GIF, BMP, TGA ------------------------------------------------------------------------

void add_gif_cases(std::vector<Case> *cases) {
    // One 64-colour palette and one picture of indices per size, shared by the four variants.
    u32 seed = 300;
    for (Size size : SIZES) {
        std::vector<u32> palette = random_palette(64, seed++);
        std::vector<u8> indices;
        // palette_pixels also returns the index behind each pixel, which the transparent variant
        // edits.
        Pixels pixels = palette_pixels(size, palette, seed++, &indices);

        for (int variant = 0; variant < 4; variant++) {
            Gif_Frame frame;
            frame.indices = indices;
            Pixels expected = pixels;
            std::vector<Gif_Frame> frames;
            const char *name = "still";
            // Pixel 0 is forced to index 5 so the transparent index is used at least once. Every
            // pixel holding 5 then gets alpha 0 in the expected BGRA, at byte i * 4 + 3.
            if (variant == 1) { // index 5 transparent
                name = "transparent";
                frame.transparent = 5;
                frame.indices[0] = 5;
                for (size_t i = 0; i < frame.indices.size(); i++)
                    if (frame.indices[i] == 5) expected.bgra[i * 4 + 3] = 0;
            } else if (variant == 2) {
                name = "interlaced";
                frame.interlace = true;
            }
            frames.push_back(frame);
            // The second frame is all index 7. The expected pixels stay the first frame's, so
            // decoding that frame would fail.
            if (variant == 3) { // a second frame of another picture: only the first is read
                name = "animated";
                Gif_Frame second;
                second.indices.assign(indices.size(), 7);
                frames.push_back(second);
            }
            Case c;
            c.name = std::string("gif_") + name + "_" + size_name(size);
            c.file = encode_gif(static_cast<u32>(size.width), static_cast<u32>(size.height), palette, frames);
            c.format = Image_Format::GIF;
            c.expected = expected;
            cases->push_back(c);
        }
    }
}

// Five BMP layouts per size: 24-bit bottom-up and top-down, 32-bit with alpha, 8-bit palette, and
// 1-bit black and white.
void add_bmp_cases(std::vector<Case> *cases) {
    u32 seed = 400;
    for (Size size : SIZES) {
        Pixels opaque = smooth_pixels(size.width, size.height, seed++, true);
        Pixels alpha = smooth_pixels(size.width, size.height, seed++, false);
        alpha.at(0, 0)[3] = 200; // not all alpha zero (a reader may then take the picture as opaque)
        std::vector<u32> palette = random_palette(256, seed++);
        Pixels indexed = palette_pixels(size, palette, seed++);
        // The two palette entries that 1-bit pixels index.
        std::vector<u32> two = {0x000000u, 0xffffffu};
        Pixels mono = palette_pixels(size, two, seed++);
        struct {
            const char *name;
            Bytes file;
            Pixels expected;
        } variants[] = {
            {"rgb24", encode_bmp(opaque, 24), opaque},
            {"rgb24_top_down", encode_bmp(opaque, 24, true), opaque},
            {"rgba32", encode_bmp(alpha, 32), alpha},
            {"palette8", encode_bmp(indexed, 8, false, palette), indexed},
            {"mono1", encode_bmp(mono, 1, false, two), mono},
        };
        for (auto &v : variants) {
            Case c;
            c.name = std::string("bmp_") + v.name + "_" + size_name(size);
            c.file = v.file;
            c.format = Image_Format::BMP;
            c.expected = v.expected;
            cases->push_back(c);
        }
    }
}

// Five TGA layouts per size: 24-bit, 32-bit stored top first, 32-bit run-length, 8-bit grey, and
// 8-bit colour-mapped with a 200-entry palette.
void add_tga_cases(std::vector<Case> *cases) {
    u32 seed = 500;
    for (Size size : SIZES) {
        Pixels opaque = smooth_pixels(size.width, size.height, seed++, true);
        Pixels alpha = smooth_pixels(size.width, size.height, seed++, false);
        // Runs for the run-length packets: the first rows repeat one pixel.
        for (s32 x = 0; x < size.width && size.height > 1; x++) memcpy(alpha.at(x, 1), alpha.at(0, 0), 4);
        Pixels grey = opaque;
        // Grey is taken from green so that an 8-bit grey file can hold the picture exactly.
        for (size_t i = 0; i < grey.bgra.size(); i += 4) grey.bgra[i] = grey.bgra[i + 2] = grey.bgra[i + 1];
        std::vector<u32> palette = random_palette(200, seed++);
        Pixels indexed = palette_pixels(size, palette, seed++);
        struct {
            const char *name;
            Bytes file;
            Pixels expected;
        } variants[] = {
            {"rgb24", encode_tga(opaque, Tga_Kind::TRUE_COLOUR, 24, false), opaque},
            {"rgba32_top_first", encode_tga(alpha, Tga_Kind::TRUE_COLOUR, 32, true), alpha},
            {"rgba32_rle", encode_tga(alpha, Tga_Kind::TRUE_COLOUR_RLE, 32, false), alpha},
            {"grey8", encode_tga(grey, Tga_Kind::GREY, 8, false), grey},
            {"colour_mapped8", encode_tga(indexed, Tga_Kind::COLOUR_MAPPED, 8, true, palette), indexed},
        };
        for (auto &v : variants) {
            Case c;
            c.name = std::string("tga_") + v.name + "_" + size_name(size);
            c.file = v.file;
            c.format = Image_Format::TGA;
            c.expected = v.expected;
            cases->push_back(c);
        }
    }
}

// Built once on first use and kept, so the fixtures are encoded only once. The order of the calls
// fixes each case's index: entry 3 is png_grey1_interlaced_3x7 (1x1 plain, 1x1 interlaced, 3x7
// plain, then this one).
const std::vector<Case> &all_cases() {
    static std::vector<Case> cases = [] {
        std::vector<Case> c;
        add_png_cases(&c);
        add_jpeg_cases(&c);
        add_webp_cases(&c);
        add_gif_cases(&c);
        add_bmp_cases(&c);
        add_tga_cases(&c);
        return c;
    }();
    return cases;
}

// For each case: the format is detected from the bytes, the file decodes with an empty log, the
// pixels match expected exactly, and lossy cases stay near their source.
TEST(Decode_Image, EveryFormatAndVariantDecodesToItsPixels) {
    for (const Case &c : all_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty()) << "the fixture was not written";
        ASSERT_FALSE(c.expected.bgra.empty()) << "no expected pixels";
        EXPECT_EQ(detect_image_format(view(c.file)), c.format);
        Decoded d = decode(c.file);
        // Prints the first logged message when decoding fails, if there is one.
        ASSERT_TRUE(d.ok) << (d.log.empty() ? std::string("no message") : d.log[0].text);
        EXPECT_TRUE(d.log.empty()) << d.log[0].text;
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(difference(d.pixels, c.expected), "");
        if (c.mean_tolerance > 0) {
            EXPECT_LT(mean_difference(d.pixels, c.source), c.mean_tolerance);
        }
    }
}

// Decodes a small PNG with an arena allocator. The image must keep that allocator and its pixels
// must lie inside the 1 MiB region. deinit must clear the pointer.
TEST(Decode_Image, PixelsComeFromTheAllocatorGiven) {
    const Case &c = all_cases()[3];
    Arena arena = {};
    arena_init(&arena, 1 << 20);
    Allocator from_arena = {arena_allocator_proc, &arena};
    Image image;
    ASSERT_TRUE(decode_image(view(c.file), "fixture"_s, &image, IMAGE_ANY_DIMENSION, from_arena));
    EXPECT_EQ(image.allocator.proc, from_arena.proc);
    EXPECT_EQ(image.allocator.data, from_arena.data);
    u8 *region = reinterpret_cast<u8 *>(arena.begin);
    EXPECT_TRUE(image.pixels > region && image.pixels < region + (1 << 20));
    deinit(&image);
    EXPECT_EQ(image.pixels, nullptr);
    arena_deinit(&arena);
}

// ---- EXIF orientation ------------------------------------------------------------------------

// A 32x16 picture of four flat quarters, stored red | green over blue | white.
constexpr u32 RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, WHITE = 0xffffff;

// The picture is 32x16, encoded 4:4:4 at quality 100, so that the flat quarters survive and their
// corners classify clearly.
Bytes quarters_jpeg() {
    Pixels p(32, 16);
    for (s32 y = 0; y < 16; y++) {
        for (s32 x = 0; x < 32; x++) {
            // c is 0xRRGGBB, for example RED = 0xff0000. The next line writes it as B, G, R and
            // opaque alpha.
            u32 c = y < 8 ? (x < 16 ? RED : GREEN) : (x < 16 ? BLUE : WHITE);
            u8 *q = p.at(x, y);
            q[0] = static_cast<u8>(c), q[1] = static_cast<u8>(c >> 8), q[2] = static_cast<u8>(c >> 16), q[3] = 255;
        }
    }
    return encode_jpeg(p, TJSAMP_444, 100);
}

// Which of the four colours the pixel is nearest to.
u32 colour_at(const Pixels &p, s32 x, s32 y) {
    const u8 *q = p.at(x, y);
    u32 best = 0, best_distance = ~0u;
    for (u32 c : {RED, GREEN, BLUE, WHITE}) {
        u32 d = 0;
        // Sums the absolute channel differences. For k = 0 the shift picks the blue byte of c,
        // matching q[0], and k = 2 picks red. Strict < keeps the first colour on a tie.
        for (int k = 0; k < 3; k++) d += static_cast<u32>(std::abs(q[k] - static_cast<int>(c >> (8 * k) & 0xff)));
        if (d < best_distance) best = c, best_distance = d;
    }
    return best;
}

// Eight orientations, both byte orders, and the tag first or after another tag make 32 decodes.
// Orientations 5 to 8 swap width and height. For 6, the stored top-left red must end at the
// upright top-right.
TEST(Decode_Image, ExifOrientationTurnsThePictureUpright) {
    // Where the stored quarters show once upright, from the EXIF definitions
    // ("row 0 is the visual right-hand side, column 0 the visual top" for 6):
    // the upright top-left, top-right, bottom-left and bottom-right corners.
    struct Case {
        u16 orientation;
        u32 corners[4];
    } cases[] = {
        {1, {RED, GREEN, BLUE, WHITE}}, {2, {GREEN, RED, WHITE, BLUE}}, {3, {WHITE, BLUE, GREEN, RED}},
        {4, {BLUE, WHITE, RED, GREEN}}, {5, {RED, BLUE, GREEN, WHITE}}, {6, {BLUE, RED, WHITE, GREEN}},
        {7, {WHITE, GREEN, BLUE, RED}}, {8, {GREEN, WHITE, RED, BLUE}},
    };
    Bytes plain = quarters_jpeg();
    for (const Case &c : cases) {
        for (bool big_endian : {false, true}) {
            for (bool tag_first : {true, false}) {
                SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (big_endian ? " MM" : " II") +
                             (tag_first ? "" : ", another tag first"));
                Decoded d = decode(with_exif_orientation(plain, c.orientation, big_endian, tag_first));
                ASSERT_TRUE(d.ok);
                EXPECT_TRUE(d.log.empty());
                // The check treats orientations 5 to 8 as the turned ones and 1 to 4 as keeping
                // the stored size.
                bool swapped = c.orientation >= 5;
                ASSERT_EQ(d.pixels.width, swapped ? 16 : 32);
                ASSERT_EQ(d.pixels.height, swapped ? 32 : 16);
                s32 r = d.pixels.width - 1, b = d.pixels.height - 1;
                EXPECT_EQ(colour_at(d.pixels, 0, 0), c.corners[0]);
                EXPECT_EQ(colour_at(d.pixels, r, 0), c.corners[1]);
                EXPECT_EQ(colour_at(d.pixels, 0, b), c.corners[2]);
                EXPECT_EQ(colour_at(d.pixels, r, b), c.corners[3]);
            }
        }
    }
}

// Each case damages one byte of an orientation-6 file. Decoding must still succeed without a log
// entry and give the picture unturned, exactly as turbojpeg decodes the plain file.
TEST(Decode_Image, UnreadableExifLeavesThePictureAsStored) {
    Bytes plain = quarters_jpeg();
    Pixels stored = turbojpeg_decode(plain);
    Bytes turned = with_exif_orientation(plain, 6, false);
    // Offsets of the TIFF block inside `turned`: the block starts after
    // SOI (2), the marker and length (4) and "Exif\0\0" (6).
    const size_t tiff = 12;
    struct Case {
        const char *name;
        // Offsets used below, inside the little-endian TIFF block: byte order at 0, 42 at 2,
        // directory offset at 4, entry count at 8, first entry tag at 10, its type at 12, its
        // value at 18.
        std::function<void(Bytes *)> damage;
    } cases[] = {
        {"no byte order", [](Bytes *b) { (*b)[tiff] = 'X'; }},
        {"not 42", [](Bytes *b) { (*b)[tiff + 2] = 43; }},
        {"directory past the block", [](Bytes *b) { (*b)[tiff + 4] = 0xf0; }},
        {"more entries than the block holds, none of them the orientation",
         [](Bytes *b) { (*b)[tiff + 8] = 0x40, (*b)[tiff + 10] = 0x13; }},
        {"orientation 9", [](Bytes *b) { (*b)[tiff + 18] = 9; }},
        {"orientation 0", [](Bytes *b) { (*b)[tiff + 18] = 0; }},
        {"a LONG instead of a SHORT", [](Bytes *b) { (*b)[tiff + 12] = 4; }},
        {"not Exif", [](Bytes *b) { (*b)[6] = 'x'; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so the cases do not build on each other.
        Bytes file = turned;
        c.damage(&file);
        Decoded d = decode(file);
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.log.empty());
        EXPECT_EQ(difference(d.pixels, stored), "");
    }
}

} // namespace
} // namespace tessera
