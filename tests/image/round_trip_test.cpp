// Pictures, render targets and saving together, on a real context: a file of
// each format and variant (encoders.h) at odd sizes, loaded with
// load_texture, drawn 1:1 into a render target cleared transparent and saved
// with save_png, reads back as the picture it was (premultiplied where it is
// translucent, as the target's manual says); and an opaque picture drawn into
// a target whose texture is then drawn 1:1 into the window gives the window's
// own pixels of drawing the picture there directly.
//
// Whole-number scaling (draw_integer_scaled) at several surface sizes is
// render_target_test.cpp's; it is not repeated here.
#include <tessera/app.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/render_target.h>
#include <tessera/renderer/renderer.h>
#include <tessera/renderer/texture.h>

#include "files.h"
#include "gl_fixture.h"
#include "image_test_support.h"

#include <cmath>
#include <string>
#include <vector>

namespace tessera {
namespace {

using namespace test;

constexpr Vector4 WINDOW_CLEAR = {0.1f, 0.15f, 0.2f, 1};
constexpr Vector4 WHITE = {1, 1, 1, 1};

struct Round_Trip_Test : GL_Test {
    static inline bool renderer_ready = false;

    void SetUp() override {
        GL_Test::SetUp();
        if (HasFatalFailure()) return;
        if (!renderer_ready) {
            renderer_init();
            renderer_ready = true;
        }
        start_window_frame();
    }

    void TearDown() override {
        discard_recorded_frame();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // The test window's framebuffer as a frame starts it: bound, the
    // renderer's size and projection its own, cleared to WINDOW_CLEAR.
    static void start_window_frame() {
        const s32 w = GL_TEST_WINDOW_WIDTH, h = GL_TEST_WINDOW_HEIGHT;
        framebuffer_bind(0);
        renderer.width = w;
        renderer.height = h;
        renderer.projection_matrix = window_projection(w, h);
        glViewport(0, 0, w, h);
        glClearColor(WINDOW_CLEAR.x, WINDOW_CLEAR.y, WINDOW_CLEAR.z, WINDOW_CLEAR.w);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

// The window's pixels in BGRA, turned top row first (GL keeps them bottom first).
Pixels read_window() {
    const s32 w = GL_TEST_WINDOW_WIDTH, h = GL_TEST_WINDOW_HEIGHT;
    Pixels bottom_first(w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bottom_first.bgra.data());
    Pixels p(w, h);
    for (s32 y = 0; y < h; y++) memcpy(p.at(0, y), bottom_first.at(0, h - 1 - y), static_cast<size_t>(w) * 4);
    return p;
}

// ---- Round trips ---------------------------------------------------------------------

// One generated file and the pixels it holds.
struct Case {
    std::string name;
    Bytes file;
    // Lossless formats: the pixels written (decode_test.cpp checks that
    // decode_image gives exactly these). Empty for JPEG and lossy WebP, whose
    // reference is decode_image's own output for the file.
    Pixels source;
};

constexpr Size SIZES[] = {{1, 1}, {3, 7}, {4097, 3}};

// Alpha spread over 0..255, the first pixel at 200 (so even a 1x1 picture is
// translucent, and no reader takes an all-zero alpha for "no alpha") and the
// last opaque.
Pixels translucent_pixels(Size s, u32 seed) {
    Pixels p = smooth_pixels(s.width, s.height, seed, false);
    p.at(0, 0)[3] = 200;
    if (s.width * s.height > 2) p.at(s.width - 1, s.height - 1)[3] = 255;
    return p;
}

void add_png_cases(std::vector<Case> *cases, Size size, u32 *seed) {
    struct Variant {
        Png_Variant v;
        bool interlace;
    } variants[] = {
        {{"grey8", 0, 8, false, 0, 0}, false},
        {{"grey_alpha8", 4, 8, false, 0, 0}, false},
        {{"rgb8", 2, 8, false, 0, 0}, false},
        {{"rgb8_key", 2, 8, true, 0, 0}, false},
        {{"rgba8", 6, 8, false, 0, 0}, false},
        {{"palette8", 3, 8, false, 256, 0}, false},
        {{"palette4_alpha", 3, 4, false, 16, 11}, false},
        {{"rgb16", 2, 16, false, 0, 0}, false},
        {{"rgba16", 6, 16, false, 0, 0}, false},
        {{"rgba8_interlaced", 6, 8, false, 0, 0}, true},
        {{"palette8_alpha_interlaced", 3, 8, false, 200, 77}, true},
    };
    for (const Variant &v : variants) {
        Png_Image img = png_fixture(v.v, size, v.interlace, (*seed)++);
        cases->push_back({std::string("png_") + v.v.name, encode_png(img), png_expected(img)});
    }
}

void add_lossy_cases(std::vector<Case> *cases, Size size, u32 *seed) {
    Pixels opaque = smooth_pixels(size.width, size.height, (*seed)++, true);
    Pixels translucent = translucent_pixels(size, (*seed)++);
    cases->push_back({"jpeg_baseline", encode_jpeg(opaque, TJSAMP_420, 90), {}});
    cases->push_back({"jpeg_progressive", encode_jpeg(opaque, TJSAMP_444, 90, TJFLAG_PROGRESSIVE), {}});
    cases->push_back({"webp_lossy", encode_webp(opaque, false), {}});
    cases->push_back({"webp_lossy_alpha", encode_webp(translucent, false), {}});
}

void add_other_lossless_cases(std::vector<Case> *cases, Size size, u32 *seed) {
    Pixels opaque = smooth_pixels(size.width, size.height, (*seed)++, true);
    Pixels translucent = translucent_pixels(size, (*seed)++);
    cases->push_back({"webp_lossless", encode_webp(opaque, true), opaque});
    cases->push_back({"webp_lossless_alpha", encode_webp(translucent, true), translucent});
    cases->push_back({"bmp_rgb24", encode_bmp(opaque, 24), opaque});
    cases->push_back({"bmp_rgba32", encode_bmp(translucent, 32), translucent});
    cases->push_back({"tga_rgb24", encode_tga(opaque, Tga_Kind::TRUE_COLOUR, 24, false), opaque});
    cases->push_back(
        {"tga_rgba32_rle", encode_tga(translucent, Tga_Kind::TRUE_COLOUR_RLE, 32, true), translucent});

    // GIF: random indices into a palette, index 3 (the first pixel's) drawn
    // transparent in the second file.
    std::vector<u32> palette = random_palette(64, (*seed)++);
    std::vector<u8> indices;
    palette_pixels(size, palette, (*seed)++, &indices);
    indices[0] = 3;
    Pixels gif(size.width, size.height), keyed(size.width, size.height);
    for (size_t i = 0; i < indices.size(); i++) {
        u32 c = palette[indices[i]];
        u8 *q = &gif.bgra[i * 4];
        q[0] = static_cast<u8>(c), q[1] = static_cast<u8>(c >> 8), q[2] = static_cast<u8>(c >> 16),
        q[3] = 255;
        memcpy(&keyed.bgra[i * 4], q, 4);
        if (indices[i] == 3) keyed.bgra[i * 4 + 3] = 0;
    }
    u32 w = static_cast<u32>(size.width), h = static_cast<u32>(size.height);
    cases->push_back({"gif", encode_gif(w, h, palette, {Gif_Frame{indices, -1, false}}), gif});
    cases->push_back(
        {"gif_transparent_interlaced", encode_gif(w, h, palette, {Gif_Frame{indices, 3, true}}), keyed});
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    u32 seed = 1000;
    for (Size size : SIZES) {
        const std::string suffix = std::to_string(size.width) + "x" + std::to_string(size.height);
        std::vector<Case> of_size;
        add_png_cases(&of_size, size, &seed);
        add_lossy_cases(&of_size, size, &seed);
        add_other_lossless_cases(&of_size, size, &seed);
        for (Case &c : of_size) {
            c.name.append("_").append(suffix);
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// What a target cleared to transparent black holds after `straight` is drawn
// into it 1:1 with straight alpha: this is the target's documented blending
// (render_target.h, "Blending"). Colour blends as c * a + 0 * (1 - a) and
// alpha adds up as coverage, a * 1 + 0 * (1 - a); so an opaque pixel is kept
// exactly, a translucent one holds its colour times its alpha
// (premultiplied, round(c * a / 255), within one 8-bit level of the
// rasteriser's rounding) with its alpha exactly, and a transparent one is
// transparent black. Empty when `got` is that; otherwise the first pixel
// that is not.
std::string target_difference(const Pixels &got, const Pixels &straight) {
    if (got.width != straight.width || got.height != straight.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(straight.width) + "x" + std::to_string(straight.height);
    }
    for (s32 y = 0; y < straight.height; y++) {
        for (s32 x = 0; x < straight.width; x++) {
            const u8 *g = got.at(x, y), *s = straight.at(x, y);
            int a = s[3];
            int want[4] = {s[0], s[1], s[2], a};
            for (int c = 0; c < 3; c++) want[c] = static_cast<int>(std::lround(s[c] * a / 255.0));
            int tolerance = a == 255 ? 0 : 1;
            bool same = g[3] == a;
            for (int c = 0; c < 3; c++) same &= std::abs(g[c] - want[c]) <= tolerance;
            if (!same) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is BGRA " +
                       std::to_string(g[0]) + "," + std::to_string(g[1]) + "," + std::to_string(g[2]) + "," +
                       std::to_string(g[3]) + ", want " + std::to_string(want[0]) + "," +
                       std::to_string(want[1]) + "," + std::to_string(want[2]) + "," +
                       std::to_string(want[3]) + " (the picture's " + std::to_string(s[0]) + "," +
                       std::to_string(s[1]) + "," + std::to_string(s[2]) + "," + std::to_string(s[3]) + ")";
            }
        }
    }
    return "";
}

// Every case: the file loaded as a texture, drawn 1:1 (texture coordinates 0
// to 1 on a rectangle of the picture's size at (0, 0)) into a target of its
// size cleared transparent, the target saved as a PNG file, the file decoded
// again. Lossless pictures compare with the pixels written, JPEG and lossy
// WebP with decode_image's output for the file: exactly where opaque, under
// the target's blending contract (above) where not.
TEST_F(Round_Trip_Test, EachFormatSurvivesATargetAndSavePng) {
    Scratch_Folder folder;
    for (const Case &c : all_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty()) << "the fixture was not written";
        Pixels reference = c.source;
        if (reference.bgra.empty()) {
            Decoded d = decode(c.file);
            ASSERT_TRUE(d.ok);
            reference = d.pixels;
        }

        Texture picture;
        {
            Recording_Logger logger;
            ASSERT_TRUE(load_texture(&picture, view(c.file), as_string(c.name)));
            EXPECT_TRUE(logger.messages.empty());
        }
        ASSERT_EQ(picture.width, reference.width);
        ASSERT_EQ(picture.height, reference.height);
        Render_Texture target;
        ASSERT_TRUE(init(&target, picture.width, picture.height));
        begin_render_target(&target, Vector4{0, 0, 0, 0});
        draw_quad(picture.id, Rect{0, 0, 1, 1},
                  Rect{0, 0, static_cast<f32>(picture.width), static_cast<f32>(picture.height)}, WHITE);
        end_render_target();
        const std::string path = folder / (c.name + ".png");
        EXPECT_TRUE(save_png(&target, as_string(path)));
        deinit(&target);
        deinit(&picture);

        Decoded saved = decode(file_bytes(path), path.c_str());
        ASSERT_TRUE(saved.ok) << (saved.log.empty() ? std::string("no message") : saved.log[0].text);
        EXPECT_EQ(saved.format, Image_Format::PNG);
        EXPECT_EQ(target_difference(saved.pixels, reference), "");
    }
}

// ---- Through a target, the same as directly ---------------------------------------------

// An opaque picture with every pixel different (blue from x, green from y),
// drawn into a target cleared transparent and the target's texture drawn 1:1
// into the window, gives exactly the window's pixels of drawing the picture
// into the window directly, at whole-pixel positions: the target in the
// picture's size, in a larger one with the picture inside it, and in the
// window's size.
TEST_F(Round_Trip_Test, APictureThroughATargetGivesTheWindowsOwnPixels) {
    constexpr s32 PW = 61, PH = 37;
    constexpr s32 AT_X = 13, AT_Y = 29; // where the picture lands in the window
    Pixels source(PW, PH);
    for (s32 y = 0; y < PH; y++)
        for (s32 x = 0; x < PW; x++) {
            u8 *q = source.at(x, y);
            q[0] = static_cast<u8>(4 * x + 2), q[1] = static_cast<u8>(6 * y + 3);
            q[2] = static_cast<u8>((x * 37 + y * 101) % 256), q[3] = 255;
        }
    Texture picture;
    ASSERT_TRUE(load_texture(&picture, view(encode_png(png_of_pixels(source))), "61x37"_s));

    draw_quad(picture.id, Rect{0, 0, 1, 1}, Rect{AT_X, AT_Y, AT_X + PW, AT_Y + PH}, WHITE);
    flush();
    Pixels direct = read_window();
    // The direct drawing itself: the picture's pixels at (AT_X, AT_Y), the clear colour round it.
    Pixels shown(PW, PH);
    for (s32 y = 0; y < PH; y++) memcpy(shown.at(0, y), direct.at(AT_X, AT_Y + y), PW * 4);
    EXPECT_EQ(difference(shown, source), "");
    EXPECT_EQ(direct.at(AT_X - 1, AT_Y)[0], static_cast<u8>(std::lround(WINDOW_CLEAR.z * 255)));
    EXPECT_EQ(direct.at(AT_X, AT_Y + PH)[1], static_cast<u8>(std::lround(WINDOW_CLEAR.y * 255)));

    struct Placement {
        const char *name;
        s32 target_w, target_h;
        s32 inside_x, inside_y; // the picture in the target; the target at AT - inside in the window
    } placements[] = {
        {"the picture's size", PW, PH, 0, 0},
        {"larger, the picture inside", 100, 80, 7, 5},
        {"the window's size", GL_TEST_WINDOW_WIDTH, GL_TEST_WINDOW_HEIGHT, AT_X, AT_Y},
    };
    for (const Placement &p : placements) {
        SCOPED_TRACE(p.name);
        start_window_frame();
        Render_Texture target;
        ASSERT_TRUE(init(&target, p.target_w, p.target_h));
        begin_render_target(&target, Vector4{0, 0, 0, 0});
        f32 x = static_cast<f32>(p.inside_x), y = static_cast<f32>(p.inside_y);
        draw_quad(picture.id, Rect{0, 0, 1, 1}, Rect{x, y, x + PW, y + PH}, WHITE);
        end_render_target();
        f32 tx = static_cast<f32>(AT_X - p.inside_x), ty = static_cast<f32>(AT_Y - p.inside_y);
        draw_quad(target.tx.id, Rect{0, 0, 1, 1},
                  Rect{tx, ty, tx + static_cast<f32>(p.target_w), ty + static_cast<f32>(p.target_h)}, WHITE);
        flush();
        Pixels through = read_window();
        EXPECT_EQ(difference(through, direct), "");
        deinit(&target);
    }
    deinit(&picture);
}

} // namespace
} // namespace tessera
