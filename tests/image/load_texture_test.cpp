// load_texture into real GL textures (llvmpipe under Xvfb): each format's
// picture reads back from the texture exactly as decode_image gives it, row 0
// of the file as row 0 of the texture, in the BGRA layout with linear
// filtering and clamped edges; a refusal leaves the texture that was there;
// files are read through the base layer with its limits and messages.
#include <tessera/base/file.h>
#include <tessera/renderer/texture.h>

#include "files.h"
#include "gl_fixture.h"
#include "image_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessera {
namespace {

using namespace test;

// Each test here runs on GL_Test's context; TearDown checks that no GL error was left and puts
// back the pixel-store and binding state that the tests change.
struct Load_Texture_Test : GL_Test {
    void TearDown() override {
        // This is checked before the resets below, so an error that the test itself raised is the
        // one that gets reported.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Both alignments go back to 4, GL's initial value, so a test that set them to 1 cannot
        // change how the next test packs or unpacks rows.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Unbinding unit 0 keeps one test's texture from staying bound into the next test.
        texture_bind(0, 0);
    }
};

// Level 0 in BGRA bytes, rows as GL stores them (row 0 first).
Pixels read_back(const Texture &t) {
    Pixels p(t.width, t.height);
    bind(t, 0);
    // Rows land back to back in p.bgra, width * 4 bytes each; the alignment is reset to 4 straight
    // after the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, p.bgra.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture_bind(0, 0);
    return p;
}

GLint parameter(const Texture &t, GLenum name) {
    // glGetTexParameteriv leaves v unwritten when the query fails, so a failure shows as -1
    // instead of matching an expected value by chance.
    GLint v = -1;
    bind(t, 0);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    texture_bind(0, 0);
    return v;
}

std::string temporary_path(const char *name) {
    // The process id keeps two runs on one machine from sharing files; the name keeps files apart
    // within a run.
    return "/tmp/tessera-load-texture-" + std::to_string(getpid()) + "-" + name;
}

TEST_F(Load_Texture_Test, EachFormatReadsBackAsDecoded) {
    Pixels alpha = smooth_pixels(37, 5, 11, false);
    Pixels opaque = smooth_pixels(4097, 3, 12, true);
    struct Case {
        const char *name;
        Bytes file;
        const Pixels *source; // lossless: the texture holds exactly these
    } cases[] = {
        {"PNG", encode_png(png_of_pixels(alpha, true)), &alpha},
        {"JPEG", encode_jpeg(opaque, TJSAMP_420, 90, TJFLAG_PROGRESSIVE), nullptr},
        {"WebP", encode_webp(alpha, true), &alpha},
        {"BMP", encode_bmp(opaque, 24), &opaque},
        {"TGA", encode_tga(alpha, Tga_Kind::TRUE_COLOUR_RLE, 32, false), &alpha},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // decode gives the reference the texture must equal exactly, for JPEG too, where the
        // written pixels are not kept.
        Decoded d = decode(c.file);
        ASSERT_TRUE(d.ok);
        Texture t;
        {
            // The logger has its own scope so only load_texture's messages count, and a successful
            // load must log nothing.
            Recording_Logger logger;
            ASSERT_TRUE(load_texture(&t, view(c.file)));
            EXPECT_TRUE(logger.messages.empty());
        }
        ASSERT_NE(t.id, 0u);
        EXPECT_EQ(t.width, d.pixels.width);
        EXPECT_EQ(t.height, d.pixels.height);
        EXPECT_EQ(t.internal_format, TEXTURE_FORMAT_BGRA);
        EXPECT_EQ(t.channels, 4u);
        Pixels back = read_back(t);
        EXPECT_EQ(back.bgra, d.pixels.bgra) << "the texture holds the decoded pixels, row 0 first";
        // Only the lossless cases set source; JPEG's is null.
        if (c.source) {
            EXPECT_EQ(difference(back, *c.source), "");
        }
        EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), TEXTURE_LOAD_FILTER);
        EXPECT_EQ(parameter(t, GL_TEXTURE_MAG_FILTER), TEXTURE_LOAD_FILTER);
        EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), TEXTURE_LOAD_WRAP);
        EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_T), TEXTURE_LOAD_WRAP);
        // Each case ends with deinit, so the next one starts from a fresh Texture.
        deinit(&t);
    }
}

TEST_F(Load_Texture_Test, ANewPictureReplacesTheOldTexture) {
    Texture t;
    ASSERT_TRUE(load_texture(&t, view(encode_bmp(smooth_pixels(5, 5, 1, true), 24))));
    Pixels second = smooth_pixels(9, 2, 2, true);
    ASSERT_TRUE(load_texture(&t, view(encode_bmp(second, 24))));
    // The size follows the second picture (9 by 2), not the first (5 by 5).
    EXPECT_EQ(t.width, 9);
    EXPECT_EQ(t.height, 2);
    EXPECT_EQ(difference(read_back(t), second), "");
    deinit(&t);
}

TEST_F(Load_Texture_Test, ARefusalLeavesTheTextureAsItWas) {
    Pixels first = smooth_pixels(6, 4, 3, false);
    Texture t;
    ASSERT_TRUE(load_texture(&t, view(encode_webp(first, true))));
    // This copy of the fields is what each refusal below must leave in place.
    Texture before = t;

    GLint largest = 0;
    // A PNG one pixel wider than GL_MAX_TEXTURE_SIZE must be refused, with the limit named in the
    // message.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    Png_Image wide;
    // Colour type 0 at depth 1 is one-bit grey, so the file stays small: if largest is 16384, the
    // row is 16385 bits, about 2 KB.
    wide.width = static_cast<u32>(largest) + 1, wide.height = 1, wide.colour_type = 0, wide.depth = 1;
    wide.samples.assign(wide.width, 1);
    struct Case {
        const char *name;
        Bytes file;
        std::string expected;
    } cases[] = {
        {"not a picture", Bytes{'n', 'o', 'p', 'e'},
         message(IMAGE_UNKNOWN_FORMAT, IMAGE_NAME_IN_MEMORY, s64{4})},
        {"wider than GL's largest texture", encode_png(wide),
         message(IMAGE_TOO_LARGE_SIDE, IMAGE_NAME_IN_MEMORY, Image_Format::PNG, largest + 1, 1, largest)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recording_Logger logger;
        // A refusal returns false and logs exactly one error.
        EXPECT_FALSE(load_texture(&t, view(c.file)));
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, c.expected);
        EXPECT_EQ(logger.messages[0].flags, Log_Flags::ERROR);
        EXPECT_EQ(t.id, before.id);
        EXPECT_EQ(t.width, before.width);
        EXPECT_EQ(t.height, before.height);
        // Both the texture name and its contents must survive the refusal.
        EXPECT_EQ(difference(read_back(t), first), "") << "the old texture is still there, unchanged";
    }
    deinit(&t);
}

TEST_F(Load_Texture_Test, FilesAreReadWithTheBaseLayersLimits) {
    Pixels pixels = smooth_pixels(8, 3, 4, false);
    std::string good = temporary_path("good.tga");
    put_file(good, encode_tga(pixels, Tga_Kind::TRUE_COLOUR, 32, true));
    std::string bad = temporary_path("bad.png");
    Bytes cut = encode_png(png_of_pixels(pixels));
    // IEND is the last chunk and takes 12 bytes (length, type and CRC, with no data), so cutting
    // 12 removes exactly it.
    cut.resize(cut.size() - 12); // no IEND
    put_file(bad, cut);
    std::string big = temporary_path("big.jpg");
    {
        // Sparse: the size is what counts, not the bytes.
        int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate sets the size without writing any data, so FILE_TOO_BIG must come from the
        // size check before any read.
        ASSERT_EQ(ftruncate(fd, TEXTURE_FILE_MAX_SIZE + 1), 0);
        close(fd);
    }
    std::string missing = temporary_path("missing.png");

    Texture t;
    {
        Recording_Logger logger;
        ASSERT_TRUE(load_texture(&t, from_c_string(good.c_str())));
        EXPECT_TRUE(logger.messages.empty());
    }
    EXPECT_EQ(difference(read_back(t), pixels), "");

    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {missing, message(FILE_OPEN_FAILED, as_string(missing), ENOENT, from_c_string(strerror(ENOENT)))},
        {"/tmp", message(FILE_READ_FAILED, "/tmp"_s, EISDIR, from_c_string(strerror(EISDIR)))},
        {big, message(FILE_TOO_BIG, as_string(big), TEXTURE_FILE_MAX_SIZE)},
        {bad, message(IMAGE_TRUNCATED, as_string(bad), Image_Format::PNG, "no end chunk"_s)},
    };
    // "/tmp" opens but fails on read with EISDIR, which checks the read step apart from the open
    // step.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Recording_Logger logger;
        EXPECT_FALSE(load_texture(&t, as_string(c.path)));
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, c.expected);
        // After every failed load, t still holds the TGA's pixels.
        EXPECT_EQ(difference(read_back(t), pixels), "");
    }
    deinit(&t);
    // missing is never created, so only three files need removing.
    unlink(good.c_str());
    unlink(bad.c_str());
    unlink(big.c_str());
}

} // namespace
} // namespace tessera
