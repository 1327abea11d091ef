// Fonts from files: each outline format and a collection's first face load ready
// to draw; every refusal is one error naming the file, the record left as it was.
#include <tessera/font/dynamic_font.h>

#include "capture.h"
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include FT_FONT_FORMATS_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessera {
namespace {

const std::string FIXTURES = TESSERA_SOURCE_DIR "/tests/font/fixtures/";
const std::string PROJECT_FONT = TESSERA_SOURCE_DIR "/res/fonts/DejaVuSans.ttf";

// Fixture names are appended straight onto this prefix, so the trailing slash belongs to it.
std::vector<u8> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A failed open only marks the test as failed; the stream then yields no bytes, so the caller
    // gets an empty vector and carries on.
    EXPECT_TRUE(in.good()) << path;
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

String string_of(const std::string &s) {
    // The count comes from size(), so no terminating zero is counted, and the pointer is s's own
    // buffer; the const_cast only meets the pointer type the struct asks for.
    return {static_cast<s64>(s.size()), reinterpret_cast<u8 *>(const_cast<char *>(s.data()))};
}

// A scratch file the test writes and removes.
struct Temporary_File {
    std::string path;
    explicit Temporary_File(const std::vector<u8> &bytes) {
        // mkstemp rewrites the XXXXXX in place, so the name must be a writable array rather than a
        // string literal pointer.
        char name[] = "/tmp/tessera-font-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        // With no bytes nothing is written and the file stays at length zero, which is how the
        // "empty" case gets its file.
        if (!bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        close(fd);
        path = name;
    }
    // Removal happens when the object leaves scope, after every case has loaded from the path.
    ~Temporary_File() { unlink(path.c_str()); }
};

u32 be16(const std::vector<u8> &d, size_t at) {
    // Reads big-endian: bytes 0x01 0x02 give 0x0102; be32 joins two such halves.
    return static_cast<u32>(d[at] << 8 | d[at + 1]);
}
u32 be32(const std::vector<u8> &d, size_t at) {
    return be16(d, at) << 16 | be16(d, at + 2);
}

// The table's offset and length from a TrueType file's directory; {0, 0} when absent.
std::pair<size_t, size_t> find_table(const std::vector<u8> &d, const char tag[4]) {
    // numTables sits at byte 4, the directory starts after the 12-byte header, and each 16-byte
    // record holds the tag, a checksum, the offset at +8 and the length at +12; for t = 2 the
    // record starts at 44.
    for (u32 t = 0; t < be16(d, 4); t++) {
        const size_t record = 12 + 16 * static_cast<size_t>(t);
        if (memcmp(&d[record], tag, 4) == 0) return {be32(d, record + 8), be32(d, record + 12)};
    }
    return {0, 0};
}

// Every glyph's header says it has 0x7fff contours, which the bytes after it
// cannot hold. Table checksums are left stale: FreeType does not check them.
std::vector<u8> with_corrupt_glyf(std::vector<u8> d) {
    auto [offset, length] = find_table(d, "glyf");
    EXPECT_GT(length, 0u);
    auto [loca, loca_length] = find_table(d, "loca");
    // Byte 50 of 'head' is indexToLocFormat; 1 means 'loca' holds 32-bit offsets, 0 means 16-bit
    // ones.
    const bool long_offsets = be16(d, find_table(d, "head").first + 50) == 1;
    // 'loca' has one entry more than there are glyphs, so 400 bytes of long offsets give 99
    // glyphs.
    const size_t glyphs = loca_length / (long_offsets ? 4 : 2) - 1;
    for (size_t g = 0; g < glyphs; g++) {
        // Short 'loca' entries store half the byte offset, hence the doubling.
        size_t at = long_offsets ? be32(d, loca + 4 * g) : 2 * be16(d, loca + 2 * g);
        size_t next = long_offsets ? be32(d, loca + 4 * g + 4) : 2 * be16(d, loca + 2 * g + 2);
        // A glyph's header (contour count and bounding box) takes 10 bytes, so a shorter entry has
        // nothing to patch.
        if (next - at < 10) continue; // an empty glyph (the space) has no header
        // The contour count is the header's first big-endian 16-bit field; these two bytes make it
        // 0x7fff.
        d[offset + at] = 0x7f;
        d[offset + at + 1] = 0xff;
    }
    return d;
}

s64 peak_resident_kib() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a peak, so it never falls between two readings.
    return usage.ru_maxrss;
}

struct Font_File_Test : test::GL_Test {
    Dynamic_Font font = {};
    // Runs whether or not a load succeeded, so every test leaves the font released.
    void TearDown() override { deinit(&font); }
};

TEST_F(Font_File_Test, EachOutlineFormatAndACollectionsFirstFaceLoadReadyToDraw) {
    struct Case {
        const char *what;
        std::string path;
        const char *format; // FreeType's name for the outlines it read
    } cases[] = {
        {"TrueType", FIXTURES + "ascii.ttf", "TrueType"},
        {"OpenType with CFF outlines", FIXTURES + "ascii-cff.otf", "CFF"},
        {"a collection: its first face, which has letters", FIXTURES + "pair.ttc", "TrueType"},
        {"a full face", PROJECT_FONT, "TrueType"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::Recording_Logger recorder;
        // ASSERT ends the whole test, so one failing format skips the cases after it.
        ASSERT_TRUE(load_font(&font, string_of(c.path), 24, 1));
        EXPECT_TRUE(recorder.messages.empty());
        EXPECT_STREQ(FT_Get_Font_Format(font.face), c.format);
        EXPECT_NE(font.base.texture.id, 0u);
        EXPECT_NE(font.base.load_glyph_proc, nullptr);
        // The record keeps the file's whole contents, and FreeType reads from that same block
        // rather than from a second one.
        EXPECT_EQ(font.file_data.count, static_cast<s64>(read_bytes(c.path).size()));
        EXPECT_EQ(font.ft_data.data, font.file_data.data);
        Glyph *a = table_find(&font.base.glyphs, u32{'A'});
        ASSERT_NE(a, nullptr);
        EXPECT_GT(a->width, 10u);
        EXPECT_GT(a->advance, 10);
    }
}

TEST_F(Font_File_Test, CffOutlinesRasteriseLikeTheTrueTypeOnesTheyCameFrom) {
    ASSERT_TRUE(load_font(&font, string_of(FIXTURES + "ascii.ttf"), 32, 1));
    std::vector<Glyph> truetype;
    // Glyphs are copied by value because the next load_font replaces this table.
    for (u32 c = 'A'; c <= 'Z'; c++) truetype.push_back(*table_find(&font.base.glyphs, c));
    // Loads over the record already in use, with no deinit in between.
    ASSERT_TRUE(load_font(&font, string_of(FIXTURES + "ascii-cff.otf"), 32, 1));
    for (u32 c = 'A'; c <= 'Z'; c++) {
        SCOPED_TRACE(static_cast<char>(c));
        const Glyph &t = truetype[c - 'A'];
        const Glyph *g = table_find(&font.base.glyphs, c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->advance, t.advance);
        // Hinting differs between the formats; the boxes may not.
        EXPECT_NEAR(g->width, t.width, 2);
        EXPECT_NEAR(g->height, t.height, 2);
    }
}

TEST_F(Font_File_Test, AFontLoadedFromAFileTakesFurtherGlyphs) {
    ASSERT_TRUE(load_font(&font, string_of(PROJECT_FONT), 24, 1));
    // Packs into the atlas's free space: the packer moved with the record.
    for (u32 c : {0xE9u, 0x416u, 0x3A9u, 0x2192u}) {
        SCOPED_TRACE(c);
        // Code points outside the initial set, from several scripts; each comes through the
        // on-demand loader and must rasterise with some width.
        Glyph *g = font.base.load_glyph_proc(&font.base, c);
        ASSERT_NE(g, nullptr);
        EXPECT_GT(g->width, 0u);
    }
    // Replaced by another face, which also grows.
    ASSERT_TRUE(load_font(&font, string_of(FIXTURES + "ascii.ttf"), 20, 2));
    // Size and padding follow the latest call, not the first face's.
    EXPECT_EQ(font.base.base_size, 20u);
    EXPECT_EQ(font.padding, 2);
    {
        test::Recording_Logger recorder;
        // A missing code point yields null and exactly one log message.
        EXPECT_EQ(font.base.load_glyph_proc(&font.base, 0x416u), nullptr); // the subset has no Cyrillic
        EXPECT_EQ(recorder.messages.size(), 1u);
    }
    // Opened again from memory: the file's bytes are released (the leak checker
    // of the sanitizer build sees it otherwise).
    std::vector<u8> bytes = read_bytes(PROJECT_FONT);
    // Opening from bytes in memory leaves file_data empty, so the block read from the earlier file
    // has been freed.
    ASSERT_TRUE(init(&font, {static_cast<s64>(bytes.size()), bytes.data()}, 16, 1));
    EXPECT_EQ(font.file_data.data, nullptr);
    ASSERT_TRUE(make_atlas(&font, true));
}

TEST_F(Font_File_Test, RefusedFilesLogOneErrorNamingTheFileAndLeaveTheFontAsItWas) {
    const std::vector<u8> good = read_bytes(FIXTURES + "ascii.ttf");
    const std::vector<u8> cff = read_bytes(FIXTURES + "ascii-cff.otf");
    Temporary_File empty({});
    Temporary_File garbage(std::vector<u8>(4096, 0xAB));
    // Only the 12-byte header: it counts table records that the file does not contain.
    Temporary_File header_only(std::vector<u8>(good.begin(), good.begin() + 12));
    Temporary_File half(std::vector<u8>(good.begin(), good.begin() + good.size() / 2));
    Temporary_File half_cff(std::vector<u8>(cff.begin(), cff.begin() + cff.size() / 2));
    Temporary_File corrupt_glyf(with_corrupt_glyf(good));
    const std::vector<u8> ttc = read_bytes(FIXTURES + "pair.ttc");
    // Twenty bytes of the collection: its header points at a face the cut file no longer holds.
    Temporary_File ttc_cut(std::vector<u8>(ttc.begin(), ttc.begin() + 20));
    // Every table in place, but none named 'head', which FreeType needs.
    std::vector<u8> head_patched = good;
    for (u32 t = 0; t < be16(good, 4); t++) {
        // Changing the tag's second byte renames the table while its offset and length stay valid.
        if (memcmp(&good[12 + 16 * t], "head", 4) == 0) head_patched[12 + 16 * t + 1] = 'x';
    }
    Temporary_File bad_head(head_patched);
    // The directory does not exist, so opening fails before any read.
    const std::string missing = "/tmp/tessera-no-such-dir/font.ttf";
    struct Case {
        const char *what;
        std::string path;
        std::string message_start; // the whole message starts so
    } cases[] = {
        {"no such file", missing, "Could not open file \"" + missing + "\": code "},
        {"a directory", "/tmp", "Could not read file \"/tmp\": code "},
        {"empty", empty.path, "Could not load font \"" + empty.path + "\": not a TrueType or OpenType"},
        {"not a font", garbage.path, "Could not load font \"" + garbage.path + "\": not a TrueType or OpenType"},
        {"a directory's header alone", header_only.path,
         "Could not load font \"" + header_only.path + "\": its table directory lies outside"},
        {"cut in half", half.path, "Could not load font \"" + half.path + "\": its table '"},
        {"CFF cut in half", half_cff.path, "Could not load font \"" + half_cff.path + "\": its table '"},
        {"a collection whose face lies past its end", ttc_cut.path,
         "Could not load font \"" + ttc_cut.path + "\": its table directory lies outside"},
        {"a font FreeType refuses", bad_head.path,
         "Could not load font \"" + bad_head.path + "\": freetype could not create"},
        {"a corrupt glyf table", corrupt_glyf.path,
         "Could not load font \"" + corrupt_glyf.path + "\": Could not load glyph"},
    };
    ASSERT_TRUE(load_font(&font, string_of(PROJECT_FONT), 24, 1));
    // A shallow copy, kept only so pointers and ids can be compared after each refusal.
    const Dynamic_Font before = font;
    const s64 glyphs_before = font.base.glyphs.count;
    const s64 peak_before = peak_resident_kib();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::Recording_Logger recorder;
        EXPECT_FALSE(load_font(&font, string_of(c.path), 24, 1));
        ASSERT_EQ(recorder.messages.size(), 1u);
        // rfind with position 0 returns 0 only when the text starts with the expected prefix.
        EXPECT_EQ(recorder.messages[0].text.rfind(c.message_start, 0), 0u) << recorder.messages[0].text;
        EXPECT_EQ(recorder.messages[0].flags, Log_Flags::ERROR);
        // Face, file block, texture and glyph count all match the loaded font, so a refusal has
        // touched nothing.
        EXPECT_EQ(font.face, before.face);
        EXPECT_EQ(font.file_data.data, before.file_data.data);
        EXPECT_EQ(font.base.texture.id, before.base.texture.id);
        EXPECT_EQ(font.base.glyphs.count, glyphs_before);
    }
    EXPECT_LT(peak_resident_kib() - peak_before, 100 * 1024);
    // Still draws and grows.
    EXPECT_NE(font.base.load_glyph_proc(&font.base, 0xE9u), nullptr);
}

TEST_F(Font_File_Test, ASizeOrPaddingOutOfRangeIsRefusedWithTheFileNamed) {
    const std::string path = FIXTURES + "ascii.ttf";
    // Size zero, negative padding and padding far above the range; each must be refused.
    for (auto [size, padding] : {std::pair<s32, s64>{0, 1}, {24, -1}, {24, 70000}}) {
        test::Recording_Logger recorder;
        EXPECT_FALSE(load_font(&font, string_of(path), size, padding));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text.rfind("Could not load font \"" + path + "\": font ", 0), 0u)
            << recorder.messages[0].text;
        // This fixture never loaded a font, so a refusal must leave the face null.
        EXPECT_EQ(font.face, nullptr);
    }
}

} // namespace
} // namespace tessera
