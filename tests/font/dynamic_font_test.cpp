/*
 * Tests the dynamic font (init, make_atlas, the CPU-only build_atlas, load_glyph, deinit and the
 * atlas sizing helpers) against FreeType itself, rendering every glyph a second time on a separate
 * face to get the expected metrics and pixels. FreeType entry points defined in this binary count
 * per-glyph calls and can make the outline rasteriser fail; glTexSubImage2D and glGenTextures are
 * swapped through their function pointers to record uploads or withhold texture names. Font files
 * are read into memory and patched in place (character maps, glyph outlines, contour flags) to
 * produce missing code points, faces without a Unicode map and glyphs FreeType cannot load.
 * expect_atlas_holds is the shared check of an atlas: padded rectangles inside it and disjoint,
 * images equal to FreeType's bitmaps, every other pixel the fill value. The fixture keeps the
 * font's bytes alive beside the font, since init keeps only a view of them.
 */
#include <tessera/font/dynamic_font.h>

#include "capture.h"
#include "gl_fixture.h"
#include <tessera/base/format.h>

#include <gtest/gtest.h>

#include FT_OUTLINE_H

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// ---- Counting FreeType calls, refusing rasterisation ----------------------------------
//
// The test binary defines FreeType entry points the font calls, so the library's
// calls land here first: the two it calls per glyph count and go on to FreeType's
// own; the outline rasteriser refuses while outline_render_refuses is set.

namespace {
// Counts calls through the two wrappers below, the reference face's own calls included, so tests
// reset it to 0 right before the call they measure and then check only zero or non-zero.
int freetype_glyph_calls = 0;
// Read by the FT_Outline_Render wrapper; set and cleared only through Refusing_Rasteriser, so a
// failed assertion cannot leave it on for later tests.
bool outline_render_refuses = false;

// RTLD_NEXT looks up the next definition of `name` after this object in the search order, which is
// FreeType's own, so each wrapper can forward to it instead of calling itself.
template <typename Proc>
Proc next_definition(const char *name) {
    return reinterpret_cast<Proc>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" FT_UInt FT_Get_Char_Index(FT_Face face, FT_ULong charcode) {
    // The static local resolves the real function once, on the first call, and reuses it
    // afterwards.
    static auto real = next_definition<FT_UInt (*)(FT_Face, FT_ULong)>("FT_Get_Char_Index");
    freetype_glyph_calls++;
    return real(face, charcode);
}

extern "C" FT_Error FT_Load_Glyph(FT_Face face, FT_UInt glyph_index, FT_Int32 load_flags) {
    static auto real = next_definition<FT_Error (*)(FT_Face, FT_UInt, FT_Int32)>("FT_Load_Glyph");
    freetype_glyph_calls++;
    return real(face, glyph_index, load_flags);
}

// Every other call goes on to FreeType; while the flag is set the real rasteriser is never reached
// and the font sees FT_Err_Raster_Overflow instead.
extern "C" FT_Error FT_Outline_Render(FT_Library library, FT_Outline *outline, FT_Raster_Params *params) {
    static auto real =
        next_definition<FT_Error (*)(FT_Library, FT_Outline *, FT_Raster_Params *)>("FT_Outline_Render");
    if (outline_render_refuses) return FT_Err_Raster_Overflow;
    return real(library, outline, params);
}

namespace tessera {
namespace {

const std::string PROJECT_FONT = TESSERA_SOURCE_DIR "/res/fonts/DejaVuSans.ttf";
// An absolute system path: read_file reports a failure if the file is not installed, and the tests
// using it then fail.
const std::string MONO_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A failed open is reported without stopping the test and yields an empty vector, so the caller's
// init is what fails fatally.
std::vector<u8> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// A non-owning view: it stays valid only while the vector is neither resized nor destroyed, which
// is why the fixture keeps `bytes` as a member beside the font.
Array_View<u8> view(std::vector<u8> &bytes) {
    return {static_cast<s64>(bytes.size()), bytes.data()};
}

// Lets logged text be compared with the std::string of an expected message.
std::string formatted(String s) {
    return test::to_std(s);
}

// ---- TrueType patching (big-endian fields) -------------------------------------------

u32 be16(const std::vector<u8> &d, size_t at) {
    // Big-endian: the first byte is the high one; for bytes 0x01, 0x02 the result is 0x0102, 258.
    return static_cast<u32>(d[at] << 8 | d[at + 1]);
}
u32 be32(const std::vector<u8> &d, size_t at) {
    return be16(d, at) << 16 | be16(d, at + 2);
}
// Writes the low 16 bits of `v`, high byte first; higher bits are dropped, so put32 passes its
// upper half shifted down.
void put16(std::vector<u8> &d, size_t at, u32 v) {
    d[at] = static_cast<u8>(v >> 8);
    d[at + 1] = static_cast<u8>(v);
}
void put32(std::vector<u8> &d, size_t at, u32 v) {
    put16(d, at, v >> 16);
    put16(d, at + 2, v);
}

// Where a table lies in the font file, from its directory record; both zero when the tag is not
// found.
struct Table_Record {
    size_t offset = 0;
    size_t length = 0;
};

// The offset table keeps the number of tables at byte 4 and its 16-byte records from byte 12: tag,
// checksum, offset at +8, length at +12. The third record (t = 2), for example, starts at byte 44
// and has its offset at 52.
Table_Record find_table(const std::vector<u8> &d, const char tag[4]) {
    const u32 count = be16(d, 4);
    for (u32 t = 0; t < count; t++) {
        const size_t record = 12 + 16 * static_cast<size_t>(t);
        if (memcmp(&d[record], tag, 4) == 0) return {be32(d, record + 8), be32(d, record + 12)};
    }
    return {};
}

// Ends every Unicode mapping range that ends at `code_point` one earlier, so the
// face no longer maps it (formats 4 and 12). False when a range does not end there.
bool drop_last_code_point_of_range(std::vector<u8> &d, u32 code_point) {
    // The cmap header holds the number of encoding records at +2; each record is 8 bytes from +4:
    // platform, encoding, then the subtable's 32-bit offset from the start of cmap.
    const Table_Record cmap = find_table(d, "cmap");
    const u32 subtables = be16(d, cmap.offset + 2);
    int patched = 0;
    std::vector<size_t> seen;
    for (u32 k = 0; k < subtables; k++) {
        const size_t at = cmap.offset + be32(d, cmap.offset + 4 + 8 * k + 4);
        // Several encoding records can point at one subtable; each subtable is patched at most
        // once.
        if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
        seen.push_back(at);
        if (be16(d, at) == 4) {
            // Format 4 stores twice the segment count at +6, the end codes from +14, a 2-byte pad,
            // then the start codes. With 3 segments the end codes sit at +14, +16, +18 and the
            // start codes begin at +22, which is 16 + 2 × 3.
            const u32 segments = be16(d, at + 6) / 2;
            for (u32 s = 0; s < segments; s++) {
                const size_t end = at + 14 + 2 * s, start = at + 16 + 2 * segments + 2 * s;
                if (be16(d, start) <= code_point && code_point <= be16(d, end)) {
                    // Refused when the code point lies inside a range but not at its end, or is
                    // the range's only code point, since shortening such a range would not leave a
                    // valid range.
                    if (be16(d, end) != code_point || be16(d, start) == code_point) return false;
                    // Only the end moves; the deltas and range offsets stay, so every code point
                    // still in the range keeps its glyph.
                    put16(d, end, code_point - 1);
                    patched++;
                }
            }
        } else if (be16(d, at) == 12) {
            // Format 12 holds its group count at +12 and 12-byte groups from +16: first code
            // point, last code point, first glyph id.
            const u32 groups = be32(d, at + 12);
            for (u32 g = 0; g < groups; g++) {
                const size_t start = at + 16 + 12 * g, end = start + 4;
                if (be32(d, start) <= code_point && code_point <= be32(d, end)) {
                    if (be32(d, end) != code_point || be32(d, start) == code_point) return false;
                    put32(d, end, code_point - 1);
                    patched++;
                }
            }
        }
    }
    // Also false when no format 4 or 12 subtable covers the code point at all.
    return patched > 0;
}

// Every character map becomes a Microsoft symbol map: no Unicode map is left.
void make_cmaps_symbol_only(std::vector<u8> &d) {
    const Table_Record cmap = find_table(d, "cmap");
    const u32 subtables = be16(d, cmap.offset + 2);
    // Only the encoding records change, to platform 3 and encoding 0; the subtables themselves
    // stay as they were.
    for (u32 k = 0; k < subtables; k++) {
        put16(d, cmap.offset + 4 + 8 * k, 3);
        put16(d, cmap.offset + 4 + 8 * k + 2, 0);
    }
}

// Fills the outline data of one glyph with 0xFF: a composite glyph (contour count
// -1) of nonsense components.
void corrupt_outline(std::vector<u8> &d, u32 glyph_id) {
    const Table_Record glyf = find_table(d, "glyf");
    const Table_Record head = find_table(d, "head");
    const Table_Record loca = find_table(d, "loca");
    // head's index-to-location format at +50: 1 means loca holds 32-bit byte offsets, 0 means
    // 16-bit offsets stored halved.
    const bool long_offsets = be16(d, head.offset + 50) == 1;
    const size_t i = glyph_id;
    size_t begin, end;
    if (long_offsets) {
        begin = be32(d, loca.offset + 4 * i);
        end = be32(d, loca.offset + 4 * i + 4);
    } else {
        // A short entry of 0x0010 is the byte offset 32.
        begin = 2 * static_cast<size_t>(be16(d, loca.offset + 2 * i));
        end = 2 * static_cast<size_t>(be16(d, loca.offset + 2 * i + 2));
    }
    // A glyph with no outline data has nothing to corrupt; the assertion returns from this
    // function, so callers need ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_LT(begin, end);
    // The contour count now reads 0xFFFF, which as a signed 16-bit value is -1.
    memset(&d[glyf.offset + begin], 0xFF, end - begin);
}

// Marks every simple glyph's contours as overlapping (the first point's
// OVERLAP_SIMPLE flag), which FreeType renders with oversampling. The number of
// glyphs marked.
s64 mark_contours_overlapping(std::vector<u8> &d) {
    const Table_Record head = find_table(d, "head");
    const Table_Record loca = find_table(d, "loca");
    const Table_Record glyf = find_table(d, "glyf");
    const Table_Record maxp = find_table(d, "maxp");
    const bool long_offsets = be16(d, head.offset + 50) == 1;
    // maxp keeps the number of glyphs at +4.
    const u32 glyphs = be16(d, maxp.offset + 4);
    s64 marked = 0;
    for (u32 i = 0; i < glyphs; i++) {
        const size_t begin =
            long_offsets ? be32(d, loca.offset + 4 * i) : 2 * size_t{be16(d, loca.offset + 2 * i)};
        const size_t end =
            long_offsets ? be32(d, loca.offset + 4 * i + 4) : 2 * size_t{be16(d, loca.offset + 2 * i + 2)};
        if (begin >= end) continue;
        const size_t at = glyf.offset + begin;
        // The contour count is signed: a negative count marks a composite glyph.
        const s16 contours = static_cast<s16>(be16(d, at));
        if (contours <= 0) continue; // empty or composite
        // A simple glyph starts with a 10-byte header (contour count and bounding box), then one
        // end-point index per contour, then the instruction length. With 2 contours that length is
        // at +14, and the first flag byte follows the length field and the instructions it counts.
        const size_t instructions = at + 10 + 2 * static_cast<size_t>(contours);
        d[instructions + 2 + be16(d, instructions)] |= 0x40;
        marked++;
    }
    return marked;
}

// ---- FreeType as the reference -------------------------------------------------------

struct Reference_Glyph {
    u32 glyph_id = 0;
    u32 width = 0, rows = 0;
    s32 left = 0, top = 0, advance = 0;
    // One byte of coverage per pixel, `width` × `rows` bytes in all.
    std::vector<u8> pixels; // rows top down, unpadded
};

// A face of its own on the same bytes, loaded the way the font loads glyphs.
struct Reference_Face {
    // A library of its own, so nothing done here touches the state of the font's face.
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    // FreeType reads `bytes` in place for the face's whole life, so the vector must outlive this
    // object and must not be resized meanwhile.
    Reference_Face(std::vector<u8> &bytes, u32 pixel_size) {
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
        // When the face could not be made the rest is skipped; the destructor still releases the
        // library.
        if (!face) return;
        EXPECT_EQ(FT_Set_Pixel_Sizes(face, 0, pixel_size), 0);
        // Selecting the Unicode map lets index() and glyph() take code points directly.
        EXPECT_EQ(FT_Select_Charmap(face, FT_ENCODING_UNICODE), 0);
    }
    ~Reference_Face() {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }

    // Goes through the counting wrapper; 0 means the face maps no glyph to the code point.
    u32 index(u32 code_point) const { return FT_Get_Char_Index(face, code_point); }

    Reference_Glyph glyph(u32 code_point) const {
        Reference_Glyph g;
        g.glyph_id = index(code_point);
        // Rendering with these flags gives the bitmap and metrics the font's own glyphs are
        // compared with.
        EXPECT_EQ(
            FT_Load_Glyph(face, g.glyph_id, FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT),
            0);
        const FT_GlyphSlot slot = face->glyph;
        g.width = slot->bitmap.width;
        g.rows = slot->bitmap.rows;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        // Advances are 26.6 fixed point: 672 shifted right by 6 is 10 pixels, and the fraction is
        // dropped.
        g.advance = static_cast<s32>(slot->advance.x >> 6);
        // A glyph without an advance takes its bitmap width instead.
        if (g.advance == 0) g.advance = static_cast<s32>(g.width);
        for (u32 y = 0; y < g.rows; y++) {
            // The pitch may exceed the width; only the first `width` bytes of each row are copied,
            // so the rows end up packed.
            const u8 *row = slot->bitmap.buffer + static_cast<s64>(y) * slot->bitmap.pitch;
            g.pixels.insert(g.pixels.end(), row, row + g.width);
        }
        return g;
    }
};

// Metrics only; the pixels are compared in expect_atlas_holds. The scoped trace puts the code
// point into every failure message below.
void expect_glyph_matches(const Glyph &g, const Reference_Glyph &r, u32 code_point) {
    SCOPED_TRACE(code_point);
    EXPECT_EQ(g.glyph_id, r.glyph_id);
    EXPECT_EQ(g.width, r.width);
    EXPECT_EQ(g.height, r.rows);
    EXPECT_EQ(g.bearing_left, r.left);
    EXPECT_EQ(g.bearing_top, r.top);
    EXPECT_EQ(g.advance, r.advance);
}

// ---- Reading the atlas -----------------------------------------------------------------

std::vector<u8> read_texture(const Texture &t) {
    std::vector<u8> pixels(static_cast<size_t>(t.width) * static_cast<size_t>(t.height));
    bind(t, 0);
    // With an alignment of 1 the rows of an odd-width texture come back unpadded, matching the
    // width × height buffer; 4, GL's default, is set again afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixels;
}

GLint texture_parameter(const Texture &t, GLenum name) {
    // Stays -1 when GL writes nothing back.
    GLint v = -1;
    bind(t, 0);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

// An ordered copy of the table, for walking glyphs by code point and comparing the table before
// and after a call.
std::map<u32, Glyph> glyph_map(const Font &font) {
    std::map<u32, Glyph> m;
    table_for_each(&font.glyphs, [&](u32 cp, const Glyph &g) { m[cp] = g; });
    return m;
}

// Every glyph's image is FreeType's bitmap at x0, y0; its border of `padding`
// pixels and every pixel outside all images hold the fill value; the padded
// rectangles lie inside the atlas and do not overlap.
void expect_atlas_holds(const std::vector<u8> &atlas, s32 width, s32 height, const Font &font, u32 padding,
                        const Reference_Face &reference) {
    ASSERT_EQ(atlas.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
    // Which glyph area, if any, has claimed each atlas pixel so far.
    enum : u8 { FREE, BORDER, IMAGE };
    std::vector<u8> owner(atlas.size(), FREE);
    s64 overlaps = 0, outside = 0, wrong_image = 0;
    for (const auto &[cp, g] : glyph_map(font)) {
        // Signed, so a glyph at x0 = 3 with padding 4 gives left = -1 and counts as outside rather
        // than wrapping round.
        const s64 left = static_cast<s64>(g.x0) - padding, top = static_cast<s64>(g.y0) - padding;
        const s64 right = g.x0 + g.width + padding, bottom = g.y0 + g.height + padding;
        if (left < 0 || top < 0 || right > width || bottom > height) {
            ADD_FAILURE() << "glyph " << cp << " lies outside the atlas";
            outside++;
            continue;
        }
        for (s64 y = top; y < bottom; y++) {
            for (s64 x = left; x < right; x++) {
                u8 &o = owner[static_cast<size_t>(y * width + x)];
                // Any second claim counts, border against border included.
                if (o != FREE) overlaps++;
                const bool image = x >= g.x0 && x < g.x0 + g.width && y >= g.y0 && y < g.y0 + g.height;
                o = image ? IMAGE : BORDER;
            }
        }
        const Reference_Glyph r = reference.glyph(cp);
        // Pixels are compared only when the sizes agree; a size mismatch is counted once, below.
        for (u32 y = 0; y < g.height && r.rows == g.height && r.width == g.width; y++) {
            for (u32 x = 0; x < g.width; x++) {
                if (atlas[static_cast<size_t>(g.y0 + y) * width + g.x0 + x] != r.pixels[y * r.width + x])
                    wrong_image++;
            }
        }
        if (r.rows != g.height || r.width != g.width) wrong_image++;
    }
    s64 not_fill = 0;
    for (size_t i = 0; i < atlas.size(); i++) {
        // Border pixels are held to the fill value as well as free ones, so a glyph that is not
        // drawn (space, for instance) leaves only fill behind.
        if (owner[i] != IMAGE && atlas[i] != ATLAS_FILL_VALUE) not_fill++;
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(wrong_image, 0) << "pixels that differ from FreeType's bitmaps";
    EXPECT_EQ(not_fill, 0) << "pixels outside every image that do not hold the fill value";
}

// ---- Recording glTexSubImage2D ---------------------------------------------------------

struct Sub_Image_Call {
    // The arguments that locate an upload; target, level and the pixel pointer are not kept.
    GLint x, y;
    GLsizei width, height;
    GLenum format, type;
    bool operator==(const Sub_Image_Call &) const = default;
};

// Globals, because a GL function pointer carries no user data to reach a recorder through.
std::vector<Sub_Image_Call> sub_image_calls;
PFNGLTEXSUBIMAGE2DPROC real_tex_sub_image = nullptr;
void APIENTRY recording_tex_sub_image(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                                      GLenum format, GLenum type, const void *pixels) {
    sub_image_calls.push_back({x, y, w, h, format, type});
    // Forwards every call, so the texture is still written as the font asked.
    real_tex_sub_image(target, level, x, y, w, h, format, type, pixels);
}

// Swaps the loaded glTexSubImage2D pointer for the recorder while it lives and puts the real one
// back on destruction; the record starts empty each time.
struct Recorded_Sub_Images {
    Recorded_Sub_Images() {
        sub_image_calls.clear();
        real_tex_sub_image = glTexSubImage2D;
        glTexSubImage2D = recording_tex_sub_image;
    }
    ~Recorded_Sub_Images() { glTexSubImage2D = real_tex_sub_image; }
};

// ---- Fixture ---------------------------------------------------------------------------

struct Dynamic_Font_Test : test::GL_Test {
    // Read before init and kept for the font's life, since init keeps a view of these bytes rather
    // than a copy.
    std::vector<u8> bytes;
    Dynamic_Font font = {};

    void TearDown() override {
        // Tests that deinit the font themselves are fine here: a second deinit is allowed (see
        // DeinitReleasesEverything).
        deinit(&font);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // read_texture and texture_parameter leave a texture bound on unit 0; unbinding keeps it
        // from reaching the next test.
        texture_bind(0, 0);
    }

    void open(const std::string &path, s32 base_size, s64 padding) {
        // Replacing `bytes` frees the buffer an earlier face viewed, so loops deinit the font
        // before opening again.
        bytes = read_file(path);
        ASSERT_TRUE(init(&font, view(bytes), base_size, padding));
    }
    void open_and_build(const std::string &path, s32 base_size, s64 padding, bool free_atlas) {
        ASSERT_NO_FATAL_FAILURE(open(path, base_size, padding));
        // With free_atlas true the CPU copy is dropped after upload (font.atlas becomes null);
        // with false it is kept for comparison.
        ASSERT_TRUE(make_atlas(&font, free_atlas));
    }
};

// ---- Sizing ----------------------------------------------------------------------------

TEST(Atlas_Sizing, FirstSizeIsAPowerOfTwoAboveTenCells) {
    // The side is the smallest power of two that is at least ten cells plus one: cell 51 gives 511
    // and 512, cell 52 gives 521 and 1024. Zero and negative cells give 1, and INT32_MAX gives
    // 2^31.
    struct Case {
        s32 cell;
        s64 side;
    } cases[] = {{30, 512},
                 {40, 512},
                 {25, 256},
                 {51, 512},
                 {52, 1024},
                 {120, 2048},
                 {75, 1024},
                 {0, 1},
                 {-7, 1},
                 {1, 16},
                 {INT32_MAX, s64{1} << 31}};
    for (const Case &c : cases) EXPECT_EQ(atlas_first_side(c.cell), c.side) << c.cell;

    // Each side is sized separately from its own cell value: 301 and 401 both round up to 512.
    const Atlas_Size size = first_atlas_size(30, 40); // bounds 301 and 401
    EXPECT_EQ(size.width, 512);
    EXPECT_EQ(size.height, 512);
}

TEST(Atlas_Sizing, DoublesWidthWhileNotWiderThanHigh) {
    // The width doubles while it is not larger than the height; otherwise the height doubles.
    const Atlas_Size expected[] = {{256, 256}, {512, 256}, {512, 512}, {1024, 512}, {1024, 1024}};
    Atlas_Size size = {256, 256};
    for (const Atlas_Size &e : expected) {
        EXPECT_EQ(size.width, e.width);
        EXPECT_EQ(size.height, e.height);
        size = next_atlas_size(size);
    }
    // A tall size doubles its width, not its height.
    const Atlas_Size tall = next_atlas_size({256, 1024});
    EXPECT_EQ(tall.width, 512);
    EXPECT_EQ(tall.height, 1024);
}

// ---- make_atlas --------------------------------------------------------------------------

// Faces, sizes and paddings, including no padding and a small size with a wide border.
TEST_F(Dynamic_Font_Test, AtlasHoldsEveryPrintableGlyphAsFreeTypeRendersIt) {
    struct Case {
        // References to the file-scope path constants, which outlive the loop.
        const std::string &path;
        s32 size;
        s64 padding;
    } cases[] = {{PROJECT_FONT, 64, 4}, {MONO_FONT, 20, 0}, {PROJECT_FONT, 13, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.size));
        ASSERT_NO_FATAL_FAILURE(open_and_build(c.path, c.size, c.padding, false));
        Reference_Face reference(bytes, static_cast<u32>(c.size));

        // Printable ASCII, 32 to 126, is loaded by make_atlas; the table holds those glyphs and
        // nothing more.
        EXPECT_EQ(font.base.glyphs.count, ATLAS_PRELOADED_GLYPHS);
        for (u32 cp = 32; cp <= 126; cp++) {
            const Glyph *g = table_find(&font.base.glyphs, cp);
            ASSERT_NE(g, nullptr) << cp;
            expect_glyph_matches(*g, reference.glyph(cp), cp);
        }
        ASSERT_NE(font.atlas, nullptr);
        const Texture &t = font.base.texture;
        // The CPU copy kept with free_atlas false; both it and the texture read back from GL must
        // hold the same glyphs.
        const std::vector<u8> kept(font.atlas, font.atlas + static_cast<s64>(t.width) * t.height);
        expect_atlas_holds(kept, t.width, t.height, font.base, font.padding, reference);
        expect_atlas_holds(read_texture(t), t.width, t.height, font.base, font.padding, reference);
        // Done before the next case's open replaces `bytes`, which the face still views.
        deinit(&font);
    }
}

// Overlapping contours are rendered with oversampling, which gives other pixels
// than a plain rasterisation of the same outline: those glyphs come to the atlas
// as FreeType renders them too.
TEST_F(Dynamic_Font_Test, OverlappingContoursComeAsFreeTypeRendersThem) {
    bytes = read_file(PROJECT_FONT);
    // The unmarked bytes, rendered by a second reference face to show the mark changes some
    // glyphs' pixels.
    const std::vector<u8> plain_bytes = bytes;
    ASSERT_GT(mark_contours_overlapping(bytes), 0);
    ASSERT_TRUE(init(&font, view(bytes), 24, 1));
    ASSERT_TRUE(make_atlas(&font, false));

    Reference_Face reference(bytes, 24);
    // Reference_Face takes a mutable vector, so the const copy is copied once more.
    std::vector<u8> plain_copy = plain_bytes;
    Reference_Face plain(plain_copy, 24);
    s64 differing = 0; // glyphs whose marked rendering differs from the plain one
    for (u32 cp = 32; cp <= 126; cp++) {
        const Glyph *g = table_find(&font.base.glyphs, cp);
        ASSERT_NE(g, nullptr) << cp;
        const Reference_Glyph r = reference.glyph(cp);
        expect_glyph_matches(*g, r, cp);
        // Counts glyphs whose marked rendering differs from the plain one; if none did, the atlas
        // check below could not tell the two apart.
        if (r.pixels != plain.glyph(cp).pixels) differing++;
    }
    EXPECT_GT(differing, 0) << "the marked font renders like the plain one: the fixture shows nothing";
    const Texture &t = font.base.texture;
    const std::vector<u8> kept(font.atlas, font.atlas + static_cast<s64>(t.width) * t.height);
    expect_atlas_holds(kept, t.width, t.height, font.base, font.padding, reference);
}

TEST_F(Dynamic_Font_Test, AtlasTextureMetricsAndFlags) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 64, 4, false));
    Reference_Face reference(bytes, 64);
    // FreeType's size metrics are 26.6 fixed point; the shifts below turn them into whole pixels.
    const FT_Size_Metrics &m = reference.face->size->metrics;

    // The face's cell: 10 by 10 cells fit all of printable ASCII at the first try.
    const Atlas_Size size =
        first_atlas_size(static_cast<s32>(m.max_advance >> 6), static_cast<s32>(m.height >> 6));
    const Texture &t = font.base.texture;
    EXPECT_EQ(t.width, size.width);
    EXPECT_EQ(t.height, size.height);
    EXPECT_EQ(t.internal_format, GL_R8);
    EXPECT_EQ(t.channels, 1u);
    GLint internal_format = 0;
    bind(t, 0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal_format);
    EXPECT_EQ(internal_format, GL_R8);
    // With R, G and B swizzled to one and A to red, sampling yields white with the glyph's
    // coverage as alpha.
    const std::pair<GLenum, GLint> parameters[] = {
        {GL_TEXTURE_MIN_FILTER, GL_NEAREST},     {GL_TEXTURE_MAG_FILTER, GL_NEAREST},
        {GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT}, {GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT},
        {GL_TEXTURE_SWIZZLE_R, GL_ONE},          {GL_TEXTURE_SWIZZLE_G, GL_ONE},
        {GL_TEXTURE_SWIZZLE_B, GL_ONE},          {GL_TEXTURE_SWIZZLE_A, GL_RED},
    };
    for (const auto &[name, value] : parameters) EXPECT_EQ(texture_parameter(t, name), value) << name;

    EXPECT_EQ(font.base.base_size, 64u);
    // Ascender, descender and height come from the size metrics in pixels; units per em and the
    // line gap come from the face in font units.
    EXPECT_EQ(font.base.metrics.ascender, static_cast<f32>(m.ascender >> 6));
    EXPECT_EQ(font.base.metrics.descender, static_cast<f32>(m.descender >> 6));
    EXPECT_LT(font.base.metrics.descender, 0);
    EXPECT_EQ(font.base.metrics.height, static_cast<f32>(m.height >> 6));
    EXPECT_EQ(font.base.metrics.units_per_em, static_cast<f32>(reference.face->units_per_EM));
    EXPECT_EQ(font.base.metrics.line_gap, static_cast<f32>(reference.face->height));
    EXPECT_EQ(font.base.metrics.y_ppem, 64.0f);

    // 'm' and 'i' differ: not monospaced, the integer mean of the positive advances.
    EXPECT_EQ(font.base.flags, Font_Flags::DYNAMIC);
    // The expected mean is an integer division over the positive advances: 3000 over 95 glyphs,
    // for instance, gives 31.
    s64 sum = 0, count = 0;
    for (u32 cp = 32; cp <= 126; cp++) {
        const s32 advance = reference.glyph(cp).advance;
        if (advance > 0) sum += advance, count++;
    }
    ASSERT_GT(count, 0);
    EXPECT_EQ(font.base.average_glyph_advance, static_cast<u32>(sum / count));
    EXPECT_EQ(font.base.load_glyph_proc, &load_glyph);

    // Space: no image, its own advance; its rectangle is only the border.
    const Glyph *space = table_find(&font.base.glyphs, u32{' '});
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->width, 0u);
    EXPECT_EQ(space->height, 0u);
    EXPECT_EQ(space->advance, static_cast<s32>(reference.glyph(' ').advance));
    EXPECT_GT(space->advance, 0);
}

TEST_F(Dynamic_Font_Test, MonospacedFontTakesTheCommonAdvance) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(MONO_FONT, 64, 4, true));
    Reference_Face reference(bytes, 64);
    EXPECT_EQ(font.base.flags, Font_Flags::DYNAMIC | Font_Flags::MONOSPACED);
    // A monospaced face's average is its common advance, the one 'm' and 'i' share.
    EXPECT_EQ(font.base.average_glyph_advance, static_cast<u32>(reference.glyph('m').advance));
    EXPECT_EQ(reference.glyph('m').advance, reference.glyph('i').advance);
}

TEST_F(Dynamic_Font_Test, FreedAtlasLeavesTheTextureIntact) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 32, 2, true));
    Reference_Face reference(bytes, 32);
    // free_atlas was true: the CPU pixels are gone, yet the texture must still hold every glyph.
    EXPECT_EQ(font.atlas, nullptr);
    const Texture &t = font.base.texture;
    expect_atlas_holds(read_texture(t), t.width, t.height, font.base, font.padding, reference);
}

// '~' ends the face's first ASCII range; cutting the range there removes it.
TEST_F(Dynamic_Font_Test, MissingCodePointHasNoGlyphAndNoSpace) {
    bytes = read_file(PROJECT_FONT);
    ASSERT_TRUE(drop_last_code_point_of_range(bytes, '~'));
    Reference_Face reference(bytes, 64);
    // The patched face maps '~' to no glyph while '}', in the same range, keeps its glyph.
    ASSERT_EQ(reference.index('~'), 0u);
    ASSERT_NE(reference.index('}'), 0u);

    ASSERT_TRUE(init(&font, view(bytes), 64, 4));
    ASSERT_TRUE(make_atlas(&font, false));
    EXPECT_EQ(table_find(&font.base.glyphs, u32{'~'}), nullptr);
    // One glyph fewer than a full preload: a missing printable glyph is skipped, not a failure.
    EXPECT_EQ(font.base.glyphs.count, ATLAS_PRELOADED_GLYPHS - 1);
    // Its empty rectangle sits at 0, 0 in the packer's answer; nothing may have
    // been reserved or written there for it.
    const Texture &t = font.base.texture;
    const std::vector<u8> kept(font.atlas, font.atlas + static_cast<s64>(t.width) * t.height);
    expect_atlas_holds(kept, t.width, t.height, font.base, font.padding, reference);
}

TEST_F(Dynamic_Font_Test, MakeAtlasTwiceReplacesTheTextureAndThePixels) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 24, 3, false));
    const u32 first_texture = font.base.texture.id;
    ASSERT_TRUE(make_atlas(&font, false));
    // GL may hand the freed name out again, so the old one is checked only when the names differ.
    if (font.base.texture.id != first_texture) {
        EXPECT_FALSE(glIsTexture(first_texture));
    }
    EXPECT_EQ(font.base.glyphs.count, ATLAS_PRELOADED_GLYPHS);
    Reference_Face reference(bytes, 24);
    const Texture &t = font.base.texture;
    const std::vector<u8> kept(font.atlas, font.atlas + static_cast<s64>(t.width) * t.height);
    expect_atlas_holds(kept, t.width, t.height, font.base, font.padding, reference);
    // The sanitizer build reports the first atlas's pixels if they leaked.
}

// ---- make_atlas failures -------------------------------------------------------------------

TEST_F(Dynamic_Font_Test, FaceWithoutUnicodeMapFailsAndKeepsTheTable) {
    bytes = read_file(PROJECT_FONT);
    make_cmaps_symbol_only(bytes);
    ASSERT_TRUE(init(&font, view(bytes), 32, 2));
    // Asked on the font's own face, to get the exact error the font should put into its message.
    FT_Error expected = FT_Select_Charmap(font.face, FT_ENCODING_UNICODE);
    ASSERT_NE(expected, 0);

    test::Recording_Logger recorder;
    EXPECT_FALSE(make_atlas(&font, false));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, formatted(format(DYNAMIC_FONT_CHARMAP_FAILED, expected)));
    EXPECT_EQ(recorder.messages[0].flags, Log_Flags::ERROR);
    EXPECT_EQ(font.base.glyphs.count, 0);
    EXPECT_EQ(font.base.texture.id, 0u);
    EXPECT_EQ(font.base.load_glyph_proc, nullptr);
}

// FT_Outline_Render refuses for the record's life when `refuses`.
struct Refusing_Rasteriser {
    // The destructor clears the flag however the scope is left.
    explicit Refusing_Rasteriser(bool refuses) { outline_render_refuses = refuses; }
    ~Refusing_Rasteriser() { outline_render_refuses = false; }
};

// A printable glyph FreeType cannot load (its outline data is corrupt) or cannot
// rasterise fails the build with one error and leaves the font without an
// atlas, an earlier one included; the sanitizer build reports whatever the
// failed build kept.
TEST_F(Dynamic_Font_Test, UnloadablePreloadedGlyphFailsTheBuild) {
    std::vector<u8> corrupt = read_file(PROJECT_FONT);
    u32 a_index = 0;
    {
        Reference_Face reference(corrupt, 32);
        a_index = reference.index('A');
    }
    ASSERT_NO_FATAL_FAILURE(corrupt_outline(corrupt, a_index));
    FT_Error load_error = 0;
    {
        Reference_Face reference(corrupt, 32);
        // Loading alone, without rendering, already fails; the font is expected to report this
        // error.
        load_error = FT_Load_Glyph(reference.face, a_index, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT);
    }
    ASSERT_NE(load_error, 0) << "FreeType loads the corrupted 'A': the fixture shows nothing";

    struct Case {
        const char *name;
        std::vector<u8> ttf;
        bool earlier_atlas;      // built (its pixels kept) before the build that fails
        bool rasteriser_refuses; // FT_Outline_Render fails during that build
        u32 code_point;          // the glyph reported: the first that fails
        FT_Error error;
    } cases[] = {
        {"an outline that cannot load", corrupt, false, false, 'A', load_error},
        {"an outline the rasteriser refuses", read_file(PROJECT_FONT), true, true, '!',
         FT_Err_Raster_Overflow},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with deinit, so no face still views the buffer being replaced.
        bytes = c.ttf;
        ASSERT_TRUE(init(&font, view(bytes), 32, 2));
        if (c.earlier_atlas) {
            ASSERT_TRUE(make_atlas(&font, false));
        }
        // Zero when no atlas was built before this build.
        const u32 earlier_texture = font.base.texture.id;

        test::Recording_Logger recorder;
        bool built = true;
        {
            // Confined to make_atlas, so the rasteriser works again for everything after it.
            Refusing_Rasteriser refusing(c.rasteriser_refuses);
            built = make_atlas(&font, false);
        }
        EXPECT_FALSE(built);
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text,
                  formatted(format(DYNAMIC_FONT_PRELOAD_FAILED, c.code_point, c.error)));
        EXPECT_EQ(recorder.messages[0].flags, Log_Flags::ERROR);

        EXPECT_EQ(font.base.glyphs.count, 0);
        EXPECT_EQ(font.base.texture.id, 0u);
        // The earlier texture must be deleted too, not only detached from the font.
        if (earlier_texture) {
            EXPECT_FALSE(glIsTexture(earlier_texture));
        }
        EXPECT_EQ(font.atlas, nullptr);
        EXPECT_EQ(font.rp_nodes.count, 0);
        EXPECT_EQ(font.base.load_glyph_proc, nullptr);
        EXPECT_EQ(font.base.flags, Font_Flags::NONE);
        deinit(&font);
    }
}

// Beyond the atlas side limit the build fails with nothing left behind: a
// size whose first atlas is already too large is refused before anything is
// allocated; a border so wide that the rectangles never fit fails after the
// atlas has doubled to the limit, and gives its pixels back (the sanitizer
// build would report them).
TEST_F(Dynamic_Font_Test, SizeBeyondTheAtlasLimitFails) {
    struct Case {
        s32 size;
        s64 padding;
    } cases[] = {{2000, 4}, {13, 10000}};
    for (const Case &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", padding " + std::to_string(c.padding));
        ASSERT_NO_FATAL_FAILURE(open(PROJECT_FONT, c.size, c.padding));
        test::Recording_Logger recorder;
        EXPECT_FALSE(make_atlas(&font, false));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, "the printable ASCII glyphs at " + std::to_string(c.size) +
                                                 " pixels do not fit an atlas of 16384 by 16384 pixels.\n");
        EXPECT_EQ(recorder.messages[0].flags, Log_Flags::ERROR);
        EXPECT_EQ(font.base.glyphs.count, 0);
        EXPECT_EQ(font.base.texture.id, 0u);
        EXPECT_EQ(font.atlas, nullptr);
        EXPECT_EQ(font.base.load_glyph_proc, nullptr);
    }
}

// A size refused before anything is dropped leaves the earlier atlas working,
// at its own pixel size.
TEST_F(Dynamic_Font_Test, RefusedSizeKeepsTheEarlierAtlas) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 32, 2, true));
    const u32 texture = font.base.texture.id;
    const std::map<u32, Glyph> glyphs_before = glyph_map(font.base);

    // Set directly, bypassing init, so make_atlas refuses up front; it is set back to 32 to match
    // the atlas that stays.
    font.base.base_size = 2000;
    test::Recording_Logger recorder;
    EXPECT_FALSE(make_atlas(&font, true));
    font.base.base_size = 32;
    EXPECT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(font.base.texture.id, texture);
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_EQ(glyph_map(font.base).size(), glyphs_before.size());
    EXPECT_EQ(font.base.load_glyph_proc, &load_glyph);

    Reference_Face reference(bytes, 32);
    // Ж is not preloaded, so this renders a new glyph; matching FreeType at 32 pixels shows the
    // face's size was left alone by the refused build.
    const Glyph *g = font.base.load_glyph_proc(&font.base, 0x416);
    ASSERT_NE(g, nullptr);
    expect_glyph_matches(*g, reference.glyph(0x416), 0x416);
}

PFNGLGENTEXTURESPROC real_gen_textures = nullptr;
// Reports success but hands out the name 0, so make_atlas sees no texture name.
void APIENTRY gen_no_texture(GLsizei n, GLuint *names) {
    for (GLsizei i = 0; i < n; i++) names[i] = 0;
}

// No texture name: false, and the font keeps nothing of the half-built atlas
// (the sanitizer build reports the pixels if they leaked).
TEST_F(Dynamic_Font_Test, TextureFailureLeavesNoAtlas) {
    ASSERT_NO_FATAL_FAILURE(open(PROJECT_FONT, 32, 2));
    real_gen_textures = glGenTextures;
    glGenTextures = gen_no_texture;
    test::Recording_Logger recorder;
    const bool ok = make_atlas(&font, false);
    // Restored before any assertion can return from the test, so later tests get the real
    // function.
    glGenTextures = real_gen_textures;

    EXPECT_FALSE(ok);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, TEXTURE_NO_NAME_MESSAGE);
    EXPECT_EQ(font.base.texture.id, 0u);
    EXPECT_EQ(font.atlas, nullptr);
    EXPECT_EQ(font.base.glyphs.count, 0);
    EXPECT_EQ(font.rp_nodes.count, 0);
    EXPECT_EQ(font.base.load_glyph_proc, nullptr);
    // A font left without an atlas still answers load_glyph, with nothing.
    EXPECT_EQ(load_glyph(&font.base, 0xE9), nullptr);
}

// ---- load_glyph --------------------------------------------------------------------------

TEST_F(Dynamic_Font_Test, LoadGlyphPacksIntoFreeSpaceWithOneUpload) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 64, 4, false));
    Reference_Face reference(bytes, 64);
    const Texture &t = font.base.texture;
    const std::vector<u8> kept_before(font.atlas, font.atlas + static_cast<s64>(t.width) * t.height);

    // Both lie outside printable ASCII, so neither was preloaded.
    for (u32 cp : {0xE9u, 0x416u}) { // é, Ж
        SCOPED_TRACE(cp);
        const std::vector<u8> before = read_texture(t);
        const s64 count_before = font.base.glyphs.count;
        Glyph *g = nullptr;
        {
            Recorded_Sub_Images recorded;
            g = font.base.load_glyph_proc(&font.base, cp);
            ASSERT_NE(g, nullptr);
            // Exactly one upload, covering only the glyph's image, one byte per pixel; the border
            // is not uploaded.
            EXPECT_EQ(sub_image_calls, (std::vector<Sub_Image_Call>{
                                           {static_cast<GLint>(g->x0), static_cast<GLint>(g->y0),
                                            static_cast<GLsizei>(g->width), static_cast<GLsizei>(g->height),
                                            GL_RED, GL_UNSIGNED_BYTE}}));
        }
        EXPECT_EQ(table_find(&font.base.glyphs, cp), g);
        EXPECT_EQ(font.base.glyphs.count, count_before + 1);
        const Reference_Glyph r = reference.glyph(cp);
        expect_glyph_matches(*g, r, cp);
        EXPECT_GT(g->width, 0u);

        // Only the glyph's rectangle changed, to FreeType's bitmap; the glyph's
        // border overlaps no other glyph (checked with the whole table).
        const std::vector<u8> after = read_texture(t);
        s64 changed_outside = 0;
        for (s64 y = 0; y < t.height; y++) {
            for (s64 x = 0; x < t.width; x++) {
                // Any pixel outside the new image that changed counts against the glyph.
                const bool inside = x >= g->x0 && x < g->x0 + g->width && y >= g->y0 && y < g->y0 + g->height;
                const size_t i = static_cast<size_t>(y * t.width + x);
                if (!inside && after[i] != before[i]) changed_outside++;
            }
        }
        EXPECT_EQ(changed_outside, 0);
        expect_atlas_holds(after, t.width, t.height, font.base, font.padding, reference);
    }
    // The kept CPU copy is the atlas as make_atlas built it.
    EXPECT_EQ(std::vector<u8>(font.atlas, font.atlas + kept_before.size()), kept_before);
}

TEST_F(Dynamic_Font_Test, LoadGlyphRefusalsWarnAndChangeNothing) {
    std::vector<u8> corrupted = read_file(PROJECT_FONT);
    u32 eacute_index = 0;
    FT_Error eacute_error = 0;
    {
        Reference_Face reference(corrupted, 64);
        eacute_index = reference.index(0xE9);
    }
    // Not wrapped in ASSERT_NO_FATAL_FAILURE: if é had no outline, the assertion below on
    // eacute_error catches it.
    corrupt_outline(corrupted, eacute_index);
    {
        Reference_Face reference(corrupted, 64);
        eacute_error = FT_Load_Glyph(reference.face, eacute_index,
                                     FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT);
    }
    ASSERT_NE(eacute_error, 0);
    bytes = corrupted;
    ASSERT_TRUE(init(&font, view(bytes), 64, 4));
    // é is not printable ASCII, so its corrupt outline does not stop the build.
    ASSERT_TRUE(make_atlas(&font, true));

    struct Case {
        u32 code_point;
        std::string message;
        bool asks_freetype;
    } cases[] = {
        {10, "could not find glyph for codepoint 10\n", false},
        {29, "could not find glyph for codepoint 29\n", false},
        {0x4E00, "could not find glyph for codepoint 19968\n", true}, // not in the face
        {0xA0, "Could not load bitmap for codepoint 160\n", true},    // no-break space: empty image
        {0xE9, "Could not load glyph for codepoint 233 (" + std::to_string(eacute_error) + ")\n", true},
    };
    const std::vector<u8> texture_before = read_texture(font.base.texture);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_point);
        test::Recording_Logger recorder;
        Recorded_Sub_Images recorded;
        // Reset after the setup above, so only the font's own FreeType calls for this code point
        // count.
        freetype_glyph_calls = 0;
        EXPECT_EQ(font.base.load_glyph_proc(&font.base, c.code_point), nullptr);
        EXPECT_EQ(freetype_glyph_calls > 0, c.asks_freetype);
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, c.message);
        EXPECT_EQ(recorder.messages[0].flags, Log_Flags::WARNING);
        EXPECT_TRUE(sub_image_calls.empty());
        EXPECT_EQ(font.base.glyphs.count, ATLAS_PRELOADED_GLYPHS);
        EXPECT_EQ(table_find(&font.base.glyphs, c.code_point), nullptr);
    }
    EXPECT_EQ(read_texture(font.base.texture), texture_before);
}

// A code point already in the table is neither packed nor uploaded again.
TEST_F(Dynamic_Font_Test, LoadGlyphOfAKnownCodePointReturnsIt) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 32, 2, true));
    for (u32 cp : {u32{'A'}, u32{' '}}) {
        Glyph *known = table_find(&font.base.glyphs, cp);
        // Copied, so a byte comparison shows load_glyph did not touch the stored glyph.
        const Glyph copy = *known;
        test::Recording_Logger recorder;
        Recorded_Sub_Images recorded;
        freetype_glyph_calls = 0;
        EXPECT_EQ(load_glyph(&font.base, cp), known);
        EXPECT_EQ(memcmp(known, &copy, sizeof copy), 0);
        EXPECT_EQ(freetype_glyph_calls, 0);
        EXPECT_TRUE(sub_image_calls.empty());
        EXPECT_TRUE(recorder.messages.empty());
    }
}

TEST_F(Dynamic_Font_Test, LoadGlyphNeedsAFaceAndAnAtlas) {
    test::Recording_Logger recorder;
    // The fixture's font is still zeroed: with no face, load_glyph returns nothing and logs
    // nothing.
    EXPECT_EQ(load_glyph(&font.base, 'A'), nullptr); // no face: quietly nothing
    EXPECT_TRUE(recorder.messages.empty());

    // A face but no atlas yet: no packer to take space from, no texture to write.
    ASSERT_NO_FATAL_FAILURE(open(PROJECT_FONT, 32, 2));
    freetype_glyph_calls = 0;
    EXPECT_EQ(load_glyph(&font.base, 0xE9), nullptr);
    EXPECT_EQ(freetype_glyph_calls, 0);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "could not add glyph for codepoint 233: the font has no atlas\n");
    EXPECT_EQ(recorder.messages[0].flags, Log_Flags::WARNING);
    EXPECT_EQ(font.base.glyphs.count, 0);
}

// Glyphs go in until one does not fit; that one is refused, again and again,
// and the table, the texture and the packer stay exactly as they were.
TEST_F(Dynamic_Font_Test, FullAtlasRefusesAndStaysAsItWas) {
    // A padding of 16 on every side makes each rectangle at least 32 pixels wider and taller than
    // its image, so a 12-pixel atlas fills quickly.
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 12, 16, true));
    Reference_Face reference(bytes, 12);

    u32 refused = 0;
    s64 added = 0;
    FT_UInt unused;
    // Walks the reference face's mapped code points in rising order; FreeType returns 0 once none
    // are left.
    for (FT_ULong cp = FT_Get_First_Char(reference.face, &unused); cp != 0 && !refused;
         cp = FT_Get_Next_Char(reference.face, cp, &unused)) {
        // ASCII is preloaded, and 0xA0 is refused for its empty image, so adding starts at 0xA1.
        if (cp < 0xA1) continue;
        test::Recording_Logger recorder;
        if (font.base.load_glyph_proc(&font.base, static_cast<u32>(cp))) {
            added++;
            continue;
        }
        ASSERT_EQ(recorder.messages.size(), 1u);
        // Only a pack failure marks the atlas as full; other refusals, such as empty images, are
        // passed over.
        if (recorder.messages[0].text == formatted(format(DYNAMIC_FONT_PACK_FAILED, static_cast<u32>(cp))))
            refused = static_cast<u32>(cp);
    }
    ASSERT_NE(refused, 0u) << "the atlas never filled";
    EXPECT_GT(added, 0);

    const std::map<u32, Glyph> glyphs_before = glyph_map(font.base);
    const std::vector<u8> texture_before = read_texture(font.base.texture);
    // Snapshots of the packer's context and node array, compared byte for byte after the refused
    // call.
    const stbrp_context packer_before = font.rp_context;
    const std::vector<stbrp_node> nodes_before(font.rp_nodes.begin(), font.rp_nodes.end());

    test::Recording_Logger recorder;
    Recorded_Sub_Images recorded;
    EXPECT_EQ(font.base.load_glyph_proc(&font.base, refused), nullptr);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text,
              "could not pack glyph for codepoint " + std::to_string(refused) + "\n");
    EXPECT_EQ(recorder.messages[0].flags, Log_Flags::WARNING);
    EXPECT_TRUE(sub_image_calls.empty());

    const std::map<u32, Glyph> glyphs_after = glyph_map(font.base);
    EXPECT_EQ(glyphs_after.size(), glyphs_before.size());
    for (const auto &[cp, g] : glyphs_before) {
        ASSERT_TRUE(glyphs_after.count(cp)) << cp;
        EXPECT_EQ(memcmp(&glyphs_after.at(cp), &g, sizeof g), 0) << cp;
    }
    EXPECT_EQ(read_texture(font.base.texture), texture_before);
    EXPECT_EQ(memcmp(&font.rp_context, &packer_before, sizeof packer_before), 0);
    ASSERT_EQ(font.rp_nodes.count, static_cast<s64>(nodes_before.size()));
    EXPECT_EQ(memcmp(font.rp_nodes.data, nodes_before.data(), nodes_before.size() * sizeof(stbrp_node)), 0);
    // Every glyph, preloaded or added, still has its own padded rectangle.
    expect_atlas_holds(texture_before, font.base.texture.width, font.base.texture.height, font.base,
                       font.padding, reference);
}

// ---- init, deinit --------------------------------------------------------------------------

TEST_F(Dynamic_Font_Test, InitWithBadBytesFails) {
    std::vector<u8> good = read_file(PROJECT_FONT);
    std::vector<u8> garbage(4096, 0xAB);
    // Only the 12-byte offset table, with no table directory after it.
    std::vector<u8> header_only(good.begin(), good.begin() + 12);
    struct Case {
        const char *name;
        Array_View<u8> memory;
    } cases[] = {
        {"empty", {}},
        {"garbage", view(garbage)},
        {"header only", view(header_only)},
        {"negative count", {-5, good.data()}},
    };
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FT_Face reference = nullptr;
        // The negative count is passed to FreeType as 0, giving the error the font is expected to
        // log.
        const FT_Long size = c.memory.count > 0 ? c.memory.count : 0;
        const FT_Error expected = FT_New_Memory_Face(library, c.memory.data, size, 0, &reference);
        ASSERT_NE(expected, 0);

        // Starts from a font that was open: the old face goes, its data view stays.
        ASSERT_TRUE(init(&font, view(good), 16, 1));
        test::Recording_Logger recorder;
        EXPECT_FALSE(init(&font, c.memory, 16, 1));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text,
                  "freetype could not create font face from memory (" + std::to_string(expected) + ").\n");
        EXPECT_EQ(recorder.messages[0].flags, Log_Flags::NONE);
        EXPECT_EQ(font.face, nullptr);
        EXPECT_EQ(font.ft_data.data, good.data());
        EXPECT_EQ(font.ft_data.count, static_cast<s64>(good.size()));
    }
    FT_Done_FreeType(library);
}

TEST_F(Dynamic_Font_Test, InitRejectsSizesAndPaddingsOutOfRange) {
    ASSERT_NO_FATAL_FAILURE(open(PROJECT_FONT, 16, 3));
    const FT_Face face = font.face;
    struct Case {
        s32 base_size;
        s64 padding;
        std::string message;
    } cases[] = {
        {0, 4, "font base size 0 is not a positive number of pixels.\n"},
        {-64, 4, "font base size -64 is not a positive number of pixels.\n"},
        {16, -1, "font padding -1 does not fit 0..65535.\n"},
        {16, 65536, "font padding 65536 does not fit 0..65535.\n"},
        {16, s64{1} << 40, "font padding 1099511627776 does not fit 0..65535.\n"},
    };
    for (const Case &c : cases) {
        test::Recording_Logger recorder;
        EXPECT_FALSE(init(&font, view(bytes), c.base_size, c.padding));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, c.message);
        EXPECT_EQ(recorder.messages[0].flags, Log_Flags::ERROR);
        // Rejected before anything changes: the face, size and padding of the earlier init stay.
        EXPECT_EQ(font.face, face); // left alone
        EXPECT_EQ(font.base.base_size, 16u);
        EXPECT_EQ(font.padding, 3);
    }
    // The extreme that fits is taken as it is.
    EXPECT_TRUE(init(&font, view(bytes), 16, 65535));
    EXPECT_EQ(font.padding, 65535);
}

TEST_F(Dynamic_Font_Test, DeinitReleasesEverything) {
    Dynamic_Font zero = {};
    deinit(&zero); // a zeroed record is fine

    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 32, 2, false));
    // One glyph added beyond the preload, so deinit has a grown table to release too.
    ASSERT_NE(font.base.load_glyph_proc(&font.base, 0x416), nullptr);
    const u32 texture = font.base.texture.id;
    ASSERT_TRUE(glIsTexture(texture));

    deinit(&font);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_EQ(font.face, nullptr);
    EXPECT_EQ(font.base.texture.id, 0u);
    EXPECT_EQ(font.base.glyphs.slots, nullptr);
    EXPECT_EQ(font.base.glyphs.count, 0);
    EXPECT_EQ(font.rp_nodes.data, nullptr);
    EXPECT_EQ(font.atlas, nullptr);
    EXPECT_EQ(font.ft_data.data, nullptr);
    EXPECT_EQ(font.base.load_glyph_proc, nullptr);
    deinit(&font); // twice is fine
    // The sanitizer build reports whatever was not freed.
}

// A second init starts over: the earlier atlas, texture and glyphs go with the face.
TEST_F(Dynamic_Font_Test, InitAgainStartsOver) {
    ASSERT_NO_FATAL_FAILURE(open_and_build(PROJECT_FONT, 32, 2, false));
    const u32 texture = font.base.texture.id;
    std::vector<u8> mono = read_file(MONO_FONT);
    // The font now views `mono`, a local; the explicit deinit below runs before `mono` goes away,
    // and TearDown's deinit after it is allowed.
    ASSERT_TRUE(init(&font, view(mono), 20, 1));
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_EQ(font.base.glyphs.count, 0);
    EXPECT_EQ(font.atlas, nullptr);
    EXPECT_EQ(font.base.load_glyph_proc, nullptr);
    EXPECT_EQ(font.ft_data.data, mono.data());
    EXPECT_EQ(font.base.base_size, 20u);
    EXPECT_EQ(font.padding, 1);
    ASSERT_TRUE(make_atlas(&font, true));
    EXPECT_TRUE(has_any(font.base.flags, Font_Flags::MONOSPACED));
    deinit(&font);
}

// ---- The CPU stage alone ---------------------------------------------------------------------

// No GL context is touched: the fuzz target's and the benchmark's path.
TEST(Dynamic_Font_Cpu, BuildAtlasMakesTheGlyphTableWithoutGl) {
    // No fixture and no GL context: build_atlas is expected to work without one.
    std::vector<u8> bytes = read_file(PROJECT_FONT);
    Dynamic_Font font = {};
    ASSERT_TRUE(init(&font, view(bytes), 64, 4));
    Atlas_Image image;
    // Fills the glyph table and an image in memory; no texture is made and load_glyph is not
    // installed.
    ASSERT_TRUE(build_atlas(&font, &image));
    EXPECT_EQ(font.base.glyphs.count, ATLAS_PRELOADED_GLYPHS);
    EXPECT_EQ(font.base.load_glyph_proc, nullptr);
    EXPECT_EQ(font.base.texture.id, 0u);
    Reference_Face reference(bytes, 64);
    const std::vector<u8> pixels(image.pixels, image.pixels + static_cast<s64>(image.width) * image.height);
    expect_atlas_holds(pixels, image.width, image.height, font.base, font.padding, reference);
    // Releases the image and sets its pixel pointer to null.
    free_atlas_image(&image);
    EXPECT_EQ(image.pixels, nullptr);
    deinit(&font);
}

} // namespace
} // namespace tessera
