// PNG files written by save_png, read back by another decoder.
#include <tessera/image/png_write.h>

#include <tessera/base/file.h>

#include "capture.h"
#include "files.h"
#include "png_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tessera {
namespace {

String view(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

// Every byte value in every channel, alpha 0 under colours that are not black
// among them: an encoder that premultiplied, dropped alpha or swapped channels
// would change them.
std::vector<u8> random_pixels(s32 w, s32 h, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> p(static_cast<size_t>(w) * h * 4);
    for (u8 &b : p) b = static_cast<u8>(rng());
    for (size_t i = 3; i < p.size(); i += 16) p[i] = 0;
    return p;
}

TEST(Png_Write, WritesPixelsAnotherDecoderReadsBackExactly) {
    test::Scratch_Folder folder;
    struct Case {
        s32 w, h;
    } cases[] = {{1, 1}, {3, 2}, {2, 3}, {257, 5}, {64, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string path = folder / "picture.png";
        std::vector<u8> pixels = random_pixels(c.w, c.h, static_cast<u32>(c.w * 1000 + c.h));
        ASSERT_TRUE(save_png(view(path), c.w, c.h, pixels.data()));
        test::Decoded_Png d = test::decode_png_file(path);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.channels, 4) << "stored with alpha";
        EXPECT_TRUE(d.rgba == pixels) << "rows top first, straight alpha, byte for byte";
        EXPECT_EQ(folder.names(), std::vector<std::string>{"picture.png"});
    }
}

// A size refused before anything is read or written: the old file stays, no
// temporary is made, one error says why.
TEST(Png_Write, RefusesSizesThatAreNoPicture) {
    test::Scratch_Folder folder;
    const std::string path = folder / "picture.png";
    const std::vector<u8> old = {1, 2, 3};
    test::put_file(path, old);
    const u8 four[4] = {};
    struct Case {
        s32 w, h;
    } cases[] = {
        {0, 1}, {1, 0}, {-1, 5}, {5, INT32_MIN}, {INT32_MAX, INT32_MAX}}; // the last overflows 64 bits
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        test::Recording_Logger logger;
        EXPECT_FALSE(save_png(view(path), c.w, c.h, four));
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, "Could not save \"" + path + "\": " + std::to_string(c.w) +
                                               " by " + std::to_string(c.h) +
                                               " pixels is not a picture size");
        EXPECT_EQ(test::file_bytes(path), old);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"picture.png"});
    }
}

// The file step's failures come through as one error naming the path; the
// old file is untouched.
TEST(Png_Write, AFailedWriteLeavesTheOldFile) {
    test::Scratch_Folder folder;
    std::vector<u8> pixels = random_pixels(8, 8, 1);
    const std::string missing = folder / "missing/picture.png";
    test::Recording_Logger logger;
    EXPECT_FALSE(save_png(view(missing), 8, 8, pixels.data()));
    ASSERT_EQ(logger.messages.size(), 1u);
    EXPECT_EQ(logger.messages[0].text, "Could not save \"" + missing + "\": writing \"" + missing +
                                           SAVING_SUFFIX + "\" failed: " + strerror(ENOENT));

    // PATH a folder: written, then not renamed onto it.
    const std::string taken = folder / "taken.png";
    ASSERT_TRUE(std::filesystem::create_directory(taken));
    test::put_file(taken + "/keep", {7});
    logger.messages.clear();
    EXPECT_FALSE(save_png(view(taken), 8, 8, pixels.data()));
    ASSERT_EQ(logger.messages.size(), 1u);
    EXPECT_NE(logger.messages[0].text.find("renaming"), std::string::npos) << logger.messages[0].text;
    EXPECT_EQ(test::file_bytes(taken + "/keep"), std::vector<u8>{7});
    EXPECT_EQ(folder.names(), std::vector<std::string>{"taken.png"});
}

} // namespace
} // namespace tessera
