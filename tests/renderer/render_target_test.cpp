// Render targets on a real context: what is drawn into a target is what the
// same drawing gives in a window of the target's size; drawn back, it gives
// the window's own pixels; the window's state resumes after it; the
// whole-number copy; saving a target and the window as PNG files.
//
// "The window" here is a framebuffer bound when the flush runs, as the flush
// sees the window's (rows bottom first), except for the screenshot, which
// reads the test window's own.
#include <tessera/renderer/render_target.h>

#include <tessera/app.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/clip.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#include "capture.h"
#include "files.h"
#include "gl_fixture.h"
#include "png_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tessera {
namespace {

constexpr s32 W = 320; // the window's size, where a test does not choose one
constexpr s32 H = 240;
constexpr Vector4 CLEAR = {0.1f, 0.15f, 0.2f, 1};

String view(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

// RGBA pixels, rows top first.
struct Picture {
    s32 w = 0, h = 0;
    std::vector<u8> px;
    const u8 *at(s32 x, s32 y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

// The framebuffer's pixels; a window's rows (bottom first) turned top first.
Picture read_framebuffer(u32 fb, s32 w, s32 h, bool rows_bottom_first) {
    Picture p{w, h, std::vector<u8>(static_cast<size_t>(w) * h * 4)};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.px.data());
    if (rows_bottom_first) {
        std::vector<u8> flipped(p.px.size());
        size_t row = static_cast<size_t>(w) * 4;
        for (s32 y = 0; y < h; y++) memcpy(&flipped[y * row], &p.px[(h - 1 - y) * row], row);
        p.px = flipped;
    }
    return p;
}

// Pixels whose colour (red, green, blue) differs, and the largest difference.
struct Difference {
    s64 pixels = 0;
    int largest = 0;
};

Difference compare_rgb(const Picture &a, const Picture &b) {
    Difference d;
    for (s32 y = 0; y < a.h; y++)
        for (s32 x = 0; x < a.w; x++) {
            bool differs = false;
            for (int c = 0; c < 3; c++) {
                int e = std::abs(int{a.at(x, y)[c]} - int{b.at(x, y)[c]});
                d.largest = std::max(d.largest, e);
                differs |= e != 0;
            }
            d.pixels += differs;
        }
    return d;
}

struct Render_Target_Test : test::GL_Test {
    static inline bool initialised = false;
    static inline Dynamic_Font font;
    static inline std::vector<u8> font_bytes;
    static inline u32 checker = 0; // 4 by 4, nearest

    Render_Texture window_surface; // stands for the window

    void SetUp() override {
        GL_Test::SetUp();
        if (!initialised) {
            renderer_init();
            std::vector<u8> bytes = test::file_bytes(TESSERA_SOURCE_DIR "/res/fonts/DejaVuSans.ttf");
            font_bytes = bytes;
            ASSERT_TRUE(init(&font, {static_cast<s64>(font_bytes.size()), font_bytes.data()}, 20, 2));
            ASSERT_TRUE(make_atlas(&font, true));
            u8 data[4 * 4 * 4];
            for (int i = 0; i < 16; i++) {
                bool on = ((i % 4) + (i / 4)) % 2 == 0;
                u8 *p = &data[i * 4];
                p[0] = on ? 250 : 20, p[1] = on ? 200 : 60, p[2] = on ? 30 : 220, p[3] = on ? 255 : 160;
            }
            Texture t;
            ASSERT_TRUE(init(&t, 4, 4, 4, data, 0, GL_NEAREST, GL_CLAMP_TO_EDGE));
            checker = t.id;
            initialised = true;
        }
        window.mouse_position = {W * 0.4f, H * 0.45f};
    }

    void TearDown() override {
        discard_recorded_frame();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        framebuffer_bind(0);
        deinit(&window_surface);
    }

    // Makes the stand-in window w by h, binds it and clears it, with the
    // renderer's surface and viewport set to it as a frame's start sets them.
    void use_window(s32 w, s32 h) {
        ASSERT_TRUE(init(&window_surface, w, h));
        renderer.width = w;
        renderer.height = h;
        renderer.projection_matrix = window_projection(w, h);
        framebuffer_bind(window_surface.fb.id);
        glViewport(0, 0, w, h);
        glClearColor(CLEAR.x, CLEAR.y, CLEAR.z, CLEAR.w);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    Picture read_window() {
        return read_framebuffer(window_surface.fb.id, window_surface.tx.width, window_surface.tx.height,
                                true);
    }
};

// ---- The same pixels -----------------------------------------------------------

// Drawing in a w by h surface, everything placed relative to its size. No
// edge passes exactly through a pixel centre (x.5): a target is rasterised
// upside down in GL's terms, where such a tie may go the other way
// (render_target.h).
struct Content {
    const char *name;
    std::function<void(f32 w, f32 h)> draw;
};

const Content CONTENTS[] = {
    {"rectangles",
     [](f32 w, f32 h) {
         draw_quad(Rect{0.1f * w, 0.1f * h, 0.6f * w, 0.5f * h}, Vector4{0.9f, 0.1f, 0.1f, 1});
         draw_quad(Rect{0.3f * w + 0.25f, 0.3f * h + 0.25f, 0.9f * w, 0.8f * h},
                   Vector4{0.1f, 0.8f, 0.3f, 0.5f});
         draw_quad(Render_Target_Test::checker, Rect{0, 0, 1, 1},
                   Rect{0.05f * w, 0.6f * h, 0.45f * w, 0.95f * h}, Vector4{1, 1, 1, 1});
         standard_draw_triangle({0.7f * w, 0.05f * h}, {0.95f * w, 0.3f * h}, {0.6f * w, 0.4f * h}, {}, {},
                                {}, {1, 1, 0, 1}, {0, 1, 1, 0.7f}, {1, 0, 1, 0.4f}, 0);
     }},
    {"text",
     [](f32 w, f32 h) {
         draw_text(&Render_Target_Test::font.base, "Tessera 0123 gyq"_s, 20, {0.05f * w, 0.3f * h},
                   {1, 1, 0.6f, 1});
         draw_text(&Render_Target_Test::font.base, "half seen"_s, 20, {0.2f * w + 0.3f, 0.7f * h + 0.2f},
                   {0.5f, 0.9f, 1, 0.5f});
     }},
    {"a clip",
     [](f32 w, f32 h) {
         draw_quad(Rect{0, 0, w, h}, Vector4{0.3f, 0.3f, 0.3f, 1});
         push_clip(Rect{0.2f * w, 0.55f * h, 0.7f * w, 0.9f * h});
         draw_quad(Rect{0, 0, w, h}, Vector4{0.2f, 0.4f, 0.9f, 1});
         ui_draw_rect(Rect{0.5f * w, 0.4f * h, 0.95f * w, 0.95f * h}, Vector4{1, 0.5f, 0, 1}, 0, 1, 6);
         pop_clip();
         draw_quad(Rect{0.6f * w, 0.05f * h, 0.8f * w, 0.2f * h}, Vector4{1, 1, 1, 1});
     }},
    {"opacity",
     [](f32 w, f32 h) {
         draw_quad(Rect{0.1f * w, 0.1f * h, 0.9f * w, 0.9f * h}, Vector4{0.8f, 0.8f, 0.2f, 1});
         push_opacity(0.4f);
         draw_quad(Rect{0.2f * w, 0.2f * h, 0.6f * w, 0.6f * h}, Vector4{0.1f, 0.2f, 0.9f, 1});
         ui_draw_rect(Rect{0.4f * w, 0.4f * h, 0.8f * w, 0.8f * h}, Vector4{1, 0, 0.5f, 1}, 0, 1, 10);
         pop_opacity();
     }},
    {"UI rectangles",
     [](f32 w, f32 h) {
         ui_draw_rect(Rect{0.05f * w, 0.05f * h, 0.45f * w, 0.45f * h}, Vector4{0.9f, 0.9f, 0.9f, 1}, 0, 1,
                      12);
         ui_draw_rect(Rect{0.05f * w, 0.05f * h, 0.45f * w, 0.45f * h}, Vector4{0.2f, 0.2f, 0.8f, 1}, 3, 1,
                      12);
         UI_Vertex *v = ui_draw_rect(Rect{0.5f * w, 0.1f * h, 0.95f * w, 0.6f * h},
                                     Vector4{0.2f, 0.9f, 0.4f, 0.6f}, 0, 2, 8);
         corner(v->colors, UI_Corner::BOTTOM_RIGHT) = {0.9f, 0.1f, 0.1f, 1};
         v->gradient_radius = 40;
         ui_draw_rect(Render_Target_Test::checker, Rect{0, 0, 1, 1},
                      Rect{0.1f * w, 0.6f * h, 0.4f * w, 0.9f * h}, Vector4{1, 1, 1, 0.8f}, 0, 1, 5);
         ui_draw_rect(Rect{0.55f * w, 0.7f * h, 0.9f * w, 0.95f * h}, Vector4{1, 0.8f, 0, 0.7f}, 2, 0.5f, 4);
     }},
    {"a blur",
     [](f32 w, f32 h) {
         // Nothing here reads the same upside down: bands of their own colours,
         // stripes across the top half only, a square off the middle.
         for (int i = 0; i < 8; i++)
             draw_quad(Rect{0, h * i / 8, w, h * (i + 1) / 8}, Vector4{i / 8.0f, 1 - i / 8.0f, 0.5f, 1});
         for (int i = 0; i < 8; i += 2)
             draw_quad(Rect{w * i / 8, 0, w * (i + 1) / 8, h / 2}, Vector4{1, 1, 1, 1});
         draw_quad(Rect{0.3f * w, 0.3f * h, 0.4f * w, 0.45f * h}, Vector4{0, 0, 0, 1});
         Blur_Pass *b = blur_pass(Rect{0.2f * w, 0.25f * h, 0.8f * w, 0.85f * h}, 6, 2);
         b->corner_radii[0] = b->corner_radii[3] = 10;
         draw_quad(Rect{0.45f * w, 0.4f * h, 0.55f * w, 0.6f * h}, Vector4{0, 1, 0, 0.5f});
     }},
};

// Each content drawn into targets smaller than the window, as large and
// larger gives what it gives drawn into a window of the target's size: clips,
// blurs and the projection go by the target's size, not the window's. Drawn
// back into the window at its size, the target gives the window's own pixels.
// Within one 8-bit level: the mirrored rasterisation may round an
// interpolated colour the other way (most pixels are equal; a misplaced clip,
// blur or row is tens of levels off over whole edges).
TEST_F(Render_Target_Test, ATargetHoldsWhatAWindowOfItsSizeShows) {
    struct Size {
        s32 w, h;
    } sizes[] = {{160, 112}, {W, H}, {640, 400}};
    for (const Content &content : CONTENTS) {
        for (Size size : sizes) {
            SCOPED_TRACE(std::string(content.name) + ", target " + std::to_string(size.w) + "x" +
                         std::to_string(size.h));
            // Directly into a window of the target's size.
            use_window(size.w, size.h);
            content.draw(static_cast<f32>(size.w), static_cast<f32>(size.h));
            flush();
            Picture direct = read_window();
            deinit(&window_surface);

            // Into the target, while the window is W by H.
            Render_Texture target;
            ASSERT_TRUE(init(&target, size.w, size.h));
            use_window(W, H);
            begin_render_target(&target, CLEAR);
            content.draw(static_cast<f32>(size.w), static_cast<f32>(size.h));
            end_render_target();
            bool window_sized = size.w == W && size.h == H;
            if (window_sized)
                draw_quad(target.tx.id, Rect{0, 0, 1, 1}, Rect{0, 0, W, H}, Vector4{1, 1, 1, 1});
            flush();
            Picture drawn = read_framebuffer(target.fb.id, size.w, size.h, false);
            Difference d = compare_rgb(drawn, direct);
            EXPECT_LE(d.largest, 1) << d.pixels << " pixels differ";
            EXPECT_LE(d.pixels * 100, s64{size.w} * size.h) << "largest difference " << d.largest;
            // Opaque where the window is: what the target holds draws back unchanged.
            s64 not_opaque = 0;
            for (size_t i = 3; i < drawn.px.size(); i += 4) not_opaque += drawn.px[i] != 255;
            EXPECT_EQ(not_opaque, 0);
            if (window_sized) {
                Difference back = compare_rgb(read_window(), drawn);
                EXPECT_EQ(back.pixels, 0) << "drawn back unchanged; largest difference " << back.largest;
            }
            deinit(&target);
            deinit(&window_surface);
        }
    }
}

// ---- The window resumes ------------------------------------------------------------

struct Custom_Seen {
    s32 width = 0, height = 0;
    GLint framebuffer = -1;
    GLint viewport[4] = {};
    Matrix4 projection = {};
};

void record_custom(void *data) {
    Custom_Seen *s = static_cast<Custom_Seen *>(data);
    s->width = renderer.width;
    s->height = renderer.height;
    s->projection = renderer.projection_matrix;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s->framebuffer);
    glGetIntegerv(GL_VIEWPORT, s->viewport);
}

// The window's clip and opacity hold before and after the target and not
// inside it: the window's pixels are those of the same frame without the
// target. After the flush the window's framebuffer, viewport, blending and
// projection are as they were; a custom pass inside finds the target's.
TEST_F(Render_Target_Test, TheWindowsStateResumesAfterTheTarget) {
    Render_Texture target;
    ASSERT_TRUE(init(&target, 100, 50));
    Custom_Seen inside, outside;
    Picture without_target;
    for (bool with_target : {false, true}) {
        use_window(W, H);
        push_clip(Rect{0, 0, 160, 120});
        push_opacity(0.5f);
        draw_quad(Rect{0, 0, W, H}, Vector4{1, 0, 0, 1});
        ui_draw_rect(Rect{20, 20, 300, 220}, Vector4{1, 1, 0, 1}, 0, 1, 8);
        if (with_target) {
            begin_render_target(&target, Vector4{0, 0, 0, 1});
            draw_quad(Rect{0, 0, 100, 50}, Vector4{0, 1, 0, 1}); // the whole target, at full opacity
            custom_render_pass(record_custom, &inside);
            end_render_target();
        }
        draw_quad(Rect{0, 0, W, H}, Vector4{0, 0, 1, 1});
        ui_draw_rect(Rect{40, 40, 280, 200}, Vector4{0, 1, 1, 1}, 2, 1, 8);
        custom_render_pass(record_custom, &outside);
        pop_opacity();
        pop_clip();
        flush();
        if (!with_target) without_target = read_window();
    }
    Difference d = compare_rgb(read_window(), without_target);
    EXPECT_EQ(d.pixels, 0) << "largest difference " << d.largest;
    Picture target_pixels = read_framebuffer(target.fb.id, 100, 50, false);
    for (Vector2 p : {Vector2{1, 1}, Vector2{98, 48}}) {
        const u8 *t = target_pixels.at(static_cast<s32>(p.x), static_cast<s32>(p.y));
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[1], 255) << "neither the window's clip nor its opacity inside the target";
    }

    EXPECT_EQ(inside.width, 100);
    EXPECT_EQ(inside.height, 50);
    EXPECT_EQ(inside.framebuffer, static_cast<GLint>(target.fb.id));
    EXPECT_EQ(inside.viewport[2], 100);
    EXPECT_EQ(inside.viewport[3], 50);
    const Matrix4 target_matrix = target_projection(100, 50), window_matrix = window_projection(W, H);
    EXPECT_EQ(memcmp(&inside.projection, &target_matrix, sizeof(Matrix4)), 0);
    EXPECT_EQ(outside.width, W);
    EXPECT_EQ(outside.framebuffer, static_cast<GLint>(window_surface.fb.id));
    EXPECT_EQ(outside.viewport[2], W);
    EXPECT_EQ(outside.viewport[3], H);
    EXPECT_EQ(memcmp(&outside.projection, &window_matrix, sizeof(Matrix4)), 0);

    GLint framebuffer = -1, viewport[4] = {}, blend[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend[3]);
    EXPECT_EQ(framebuffer, static_cast<GLint>(window_surface.fb.id));
    EXPECT_EQ(viewport[2], W);
    EXPECT_EQ(viewport[3], H);
    EXPECT_EQ(blend[0], GL_SRC_ALPHA);
    EXPECT_EQ(blend[1], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(blend[2], GL_SRC_ALPHA) << "the window's alpha blends as before";
    EXPECT_EQ(blend[3], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(renderer.width, W);
    EXPECT_EQ(renderer.height, H);
    EXPECT_EQ(memcmp(&renderer.projection_matrix, &window_matrix, sizeof(Matrix4)), 0);
    deinit(&target);
}

// A target's texture holds its top row first: drawn with texture coordinates
// (0, 0) to (1, 1) it shows upright, in the same frame, at any size.
TEST_F(Render_Target_Test, ItsTextureDrawsUprightInTheSameFrame) {
    use_window(W, H);
    Render_Texture target;
    ASSERT_TRUE(init(&target, 40, 30));
    begin_render_target(&target, Vector4{0, 0, 0, 1});
    draw_quad(Rect{0, 0, 20, 15}, Vector4{1, 0, 0, 1});   // top-left quarter red
    draw_quad(Rect{20, 15, 40, 30}, Vector4{0, 0, 1, 1}); // bottom-right quarter blue
    end_render_target();
    draw_quad(target.tx.id, Rect{0, 0, 1, 1}, Rect{100, 60, 180, 120}, Vector4{1, 1, 1, 1}); // twice its size
    flush();
    Picture p = read_window();
    EXPECT_EQ(p.at(110, 70)[0], 255) << "top-left of the drawing: red";
    EXPECT_EQ(p.at(170, 110)[2], 255) << "bottom-right: blue";
    EXPECT_EQ(p.at(170, 70)[0], 0);
    EXPECT_EQ(p.at(170, 70)[2], 0);
    Picture stored = read_framebuffer(target.fb.id, 40, 30, false);
    EXPECT_EQ(stored.at(0, 0)[0], 255) << "the first row read back is the top row";
    EXPECT_EQ(stored.at(39, 29)[2], 255);
    deinit(&target);
}

// ---- Whole-number scaling ----------------------------------------------------------

// Every pixel of the target lands on a whole square of window pixels, sampled
// nearest although the target filters linearly; the rest is the clear colour.
TEST_F(Render_Target_Test, IntegerScaledPutsEachPixelOnAWholeSquare) {
    constexpr s32 TW = 40, TH = 24;
    Render_Texture target;
    ASSERT_TRUE(init(&target, TW, TH));
    std::vector<u8> source(static_cast<size_t>(TW) * TH * 4);
    std::mt19937 rng(5);
    for (u8 &b : source) b = static_cast<u8>(rng());
    update(&target.tx, source.data(), 0, 0, TW, TH, 4); // rows top first, as the target keeps them

    struct Case {
        s32 w, h;
        bool into_target; // the surface is another target, not the window
        bool stated_colour;
    } cases[] = {
        {TW, TH, false, false}, {100, 60, false, true}, {163, 101, false, false},
        {30, 30, false, true},  {100, 60, true, false}, {250, 75, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) +
                     (c.into_target ? " target" : " window"));
        use_window(c.into_target ? W : c.w, c.into_target ? H : c.h);
        Render_Texture surface;
        if (c.into_target) {
            ASSERT_TRUE(init(&surface, c.w, c.h));
            begin_render_target(&surface);
        }
        Vector4 clear = c.stated_colour ? Vector4{0.2f, 0.4f, 0.6f, 1} : INTEGER_SCALE_CLEAR_COLOR;
        if (c.stated_colour)
            draw_integer_scaled(&target, clear);
        else
            draw_integer_scaled(&target);
        if (c.into_target) end_render_target();
        flush();
        Picture got = c.into_target ? read_framebuffer(surface.fb.id, c.w, c.h, false) : read_window();

        Integer_Placement at = integer_placement(TW, TH, c.w, c.h);
        const u8 cleared[4] = {static_cast<u8>(clear.x * 255 + 0.5f), static_cast<u8>(clear.y * 255 + 0.5f),
                               static_cast<u8>(clear.z * 255 + 0.5f), 255};
        s64 wrong = 0, covered = 0;
        for (s32 y = 0; y < c.h; y++)
            for (s32 x = 0; x < c.w; x++) {
                s32 dx = x - at.x, dy = y - at.y;
                bool inside = dx >= 0 && dy >= 0 && dx < TW * at.scale && dy < TH * at.scale;
                const u8 *want =
                    inside ? &source[(static_cast<size_t>(dy / at.scale) * TW + dx / at.scale) * 4] : cleared;
                covered += inside;
                wrong += memcmp(got.at(x, y), want, 4) != 0;
            }
        EXPECT_EQ(wrong, 0) << "scale " << at.scale << " at " << at.x << ", " << at.y;
        EXPECT_GT(covered, 0);
        deinit(&surface);
        deinit(&window_surface);
    }
    deinit(&target);
}

// ---- Saving ----------------------------------------------------------------------

// What was recorded is flushed first; the file holds the target's pixels as
// they are, top row first.
TEST_F(Render_Target_Test, SavePngOfATargetHoldsWhatWasDrawn) {
    test::Scratch_Folder folder;
    use_window(W, H);
    Render_Texture target;
    ASSERT_TRUE(init(&target, 64, 48));
    begin_render_target(&target); // cleared at init to transparent
    draw_quad(Rect{0, 0, 16, 8}, Vector4{1, 0, 0, 1});
    ui_draw_rect(Rect{20, 10, 60, 44}, Vector4{0.2f, 0.6f, 1, 0.5f}, 0, 1, 8);
    draw_text(&font.base, "png"_s, 16, {4, 40}, {1, 1, 1, 1});
    end_render_target();
    const std::string path = folder / "target.png";
    ASSERT_TRUE(save_png(&target, view(path)));
    EXPECT_EQ(renderer.passes.count, 0) << "the save flushed";

    test::Decoded_Png d = test::decode_png_file(path);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, 64);
    ASSERT_EQ(d.height, 48);
    Picture stored = read_framebuffer(target.fb.id, 64, 48, false);
    EXPECT_TRUE(d.rgba == stored.px) << "the file holds the target's bytes";
    const u8 red[4] = {255, 0, 0, 255}, nothing[4] = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(&d.rgba[(2 * 64 + 3) * 4], red, 4), 0) << "top-left: the red quad";
    EXPECT_EQ(memcmp(&d.rgba[(47 * 64 + 63) * 4], nothing, 4), 0);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"target.png"});

    // A failed save: false, one message naming the file; the target unchanged.
    test::Recording_Logger logger;
    const std::string missing = folder / "missing/target.png";
    EXPECT_FALSE(save_png(&target, view(missing)));
    ASSERT_EQ(logger.messages.size(), 1u);
    EXPECT_NE(logger.messages[0].text.find(missing), std::string::npos);
    deinit(&target);
}

// The screenshot is the window's framebuffer as the frame has drawn it so far,
// recorded drawing included, turned top row first and opaque.
TEST_F(Render_Target_Test, SaveScreenshotHoldsTheWindowsPixels) {
    test::Scratch_Folder folder;
    const s32 w = test::GL_TEST_WINDOW_WIDTH, h = test::GL_TEST_WINDOW_HEIGHT;
    framebuffer_bind(0);
    renderer.width = w;
    renderer.height = h;
    renderer.projection_matrix = window_projection(w, h);
    glViewport(0, 0, w, h);
    glClearColor(CLEAR.x, CLEAR.y, CLEAR.z, CLEAR.w);
    glClear(GL_COLOR_BUFFER_BIT);

    Render_Texture target;
    ASSERT_TRUE(init(&target, 32, 32));
    begin_render_target(&target, Vector4{0, 1, 0, 1});
    end_render_target();
    draw_quad(Rect{10, 10, 50, 30}, Vector4{1, 0, 0, 1});
    draw_quad(target.tx.id, Rect{0, 0, 1, 1}, Rect{w - 40.0f, h - 40.0f, w - 8.0f, h - 8.0f},
              Vector4{1, 1, 1, 1});
    ui_draw_rect(Rect{100, 100, 300, 200}, Vector4{1, 1, 1, 0.5f}, 0, 2, 20);
    const std::string path = folder / "screen.png";
    ASSERT_TRUE(save_screenshot(view(path)));
    EXPECT_EQ(renderer.passes.count, 0) << "the screenshot flushed";

    test::Decoded_Png d = test::decode_png_file(path);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    Picture screen = read_framebuffer(0, w, h, true);
    for (size_t i = 3; i < screen.px.size(); i += 4) screen.px[i] = 255;
    EXPECT_TRUE(d.rgba == screen.px) << "the window's pixels, top row first, opaque";
    const u8 *top_left = &d.rgba[(static_cast<size_t>(20) * w + 20) * 4];
    EXPECT_EQ(top_left[0], 255) << "the red quad near the top-left";
    const u8 *bottom_right = &d.rgba[(static_cast<size_t>(h - 20) * w + (w - 20)) * 4];
    EXPECT_EQ(bottom_right[1], 255) << "the target drawn near the bottom-right";
    deinit(&target);
}

// init refuses a size GL cannot make, with the record left at zero.
TEST_F(Render_Target_Test, InitRefusesSizesGlCannotMake) {
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    struct Case {
        s32 w, h;
    } cases[] = {{0, 10}, {10, -1}, {max_side + 1, 1}};
    for (const Case &c : cases) {
        Render_Texture t;
        test::Recording_Logger logger;
        EXPECT_FALSE(init(&t, c.w, c.h));
        EXPECT_EQ(t.fb.id, 0u);
        EXPECT_EQ(t.tx.id, 0u);
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, "A render target of " + std::to_string(c.w) + " by " +
                                               std::to_string(c.h) + " pixels cannot be made (sides 1 to " +
                                               std::to_string(max_side) + ")");
    }
}

} // namespace
} // namespace tessera
