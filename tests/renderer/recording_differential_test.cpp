// Random frames of every recording call, recorded once through the public calls
// (the fast paths) and once through the plain writers, must leave the same
// bytes: passes, windows, texture lists, counters and pass statistics.
#include <tessera/base/table.h>
#include <tessera/font/font.h>
#include <tessera/renderer/clip.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/pass.h>
#include <tessera/renderer/plain_recording.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/text/plain_text.h>
#include <tessera/text/text.h>

#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tessera {
namespace {

// ---- What a frame left behind ---------------------------------------------------------

// The recorded state as named byte strings, so a mismatch names its place.
struct Snapshot {
    // Ordered (name, bytes) pairs. expect_same compares them by position, so both snapshots must
    // add their fields in the same order. snapshot() guarantees this by walking the recorded state
    // the same way each time.
    std::vector<std::pair<std::string, std::string>> fields;

    template <typename T>
    void add(std::string name, const T &value) {
        // Copies the object's raw bytes, padding included. Whole structs such as a pass base
        // therefore compare byte for byte.
        add_bytes(std::move(name), &value, sizeof(value));
    }
    // The count is in bytes, so callers multiply an element count by the element size. A count of
    // zero stores an empty string.
    void add_bytes(std::string name, const void *data, s64 count) {
        fields.emplace_back(std::move(name),
                            std::string(static_cast<const char *>(data), static_cast<size_t>(count)));
    }
};

// Reads the global renderer and frame_stats after a frame. Pointers are stored as offsets from
// their pool's memory_base, so a field depends only on where in the pool the data lies.
Snapshot snapshot() {
    const Renderer &r = renderer;
    Snapshot s;
    s.add("vertex_current_allocation", r.vertex_current_allocation);
    s.add("index_current_allocation", r.index_current_allocation);
    s.add("vertex_data_allocated", r.vertex_data_allocated);
    s.add("index_data_allocated", r.index_data_allocated);
    s.add("vertex pool end", r.vertex_data.current_point - r.vertex_data.memory_base);
    s.add("index pool end", r.index_data.current_point - r.index_data.memory_base);
    // frame() pops every push it made, so these stacks should hold only what was there before the
    // frame.
    s.add_bytes("clip stack", r.clip_stack.data, r.clip_stack.count * static_cast<s64>(sizeof(Clip)));
    s.add_bytes("opacity stack", r.opacity_stack.data, r.opacity_stack.count * static_cast<s64>(sizeof(f32)));
    s.add("pass begin reasons", frame_stats.pass_begin_reasons);
    s.add("pass count", r.passes.count);
    // Each pass adds its base, then fields that depend on its kind. A kind not listed below adds
    // only the base.
    for (s64 i = 0; i < r.passes.count; i++) {
        const Pass &p = r.passes.data[i];
        std::string at = "pass " + std::to_string(i) + " ";
        s.add(at + "base", p.base);
        switch (p.base.kind) {
        case Pass_Kind::STANDARD: {
            const Standard_Pass &q = p.standard;
            // The counts go into one array, so a mismatch in any of them is reported as a single
            // field.
            s.add(at + "counts", std::array<s32, 3>{q.vertex_count, q.index_count, q.texture_count});
            s.add(at + "vertex window", q.vertex_data - r.vertex_data.memory_base);
            // The index pointer is cast to u8 so its offset is a byte distance from the pool base,
            // like the vertex window.
            s.add(at + "index window", reinterpret_cast<u8 *>(q.index_data) - r.index_data.memory_base);
            s.add_bytes(at + "textures", q.texture_data, q.texture_count * static_cast<s64>(sizeof(u32)));
            // Only the first vertex_count vertices are compared. Because the pools are poisoned
            // between recordings, any byte a writer skips inside this range still shows up as a
            // difference.
            s.add_bytes(at + "vertices", q.vertex_data,
                        q.vertex_count * static_cast<s64>(sizeof(Standard_Vertex)));
            s.add_bytes(at + "indices", q.index_data, q.index_count * static_cast<s64>(sizeof(u16)));
            break;
        }
        case Pass_Kind::UI: {
            const UI_Pass &q = p.ui;
            s.add(at + "counts", std::array<s32, 2>{q.vertex_count, q.texture_count});
            s.add(at + "vertex window", q.vertex_data - r.vertex_data.memory_base);
            s.add_bytes(at + "textures", q.texture_data, q.texture_count * static_cast<s64>(sizeof(u32)));
            s.add_bytes(at + "rectangles", q.vertex_data,
                        q.vertex_count * static_cast<s64>(sizeof(UI_Vertex)));
            break;
        }
        case Pass_Kind::BLUR:
        case Pass_Kind::CUSTOM:
            // Blur and custom passes are compared as their whole slot. This covers fields set
            // after recording, such as a changed blur corner radius.
            s.add(at + "slot", p.bytes);
            break;
        default:
            break;
        }
    }
    return s;
}

// Stops at the first difference. The message gives the seed, the field and the first differing
// byte; for example, "abc" against "abd" reports byte 2 of 3.
void expect_same(const Snapshot &fast, const Snapshot &plain, u32 seed) {
    // ASSERT and FAIL return only from this helper, which is why the test checks HasFatalFailure
    // afterwards.
    ASSERT_EQ(fast.fields.size(), plain.fields.size()) << "seed " << seed;
    for (size_t i = 0; i < fast.fields.size(); i++) {
        const auto &[name, bytes] = fast.fields[i];
        ASSERT_EQ(name, plain.fields[i].first) << "seed " << seed;
        const std::string &other = plain.fields[i].second;
        if (bytes == other) continue;
        size_t at = 0;
        while (at < bytes.size() && at < other.size() && bytes[at] == other[at]) at++;
        FAIL() << "seed " << seed << ": " << name << " differs at byte " << at << " of " << bytes.size()
               << " (plain writers: " << other.size() << " bytes)";
    }
}

// ---- Random frames -----------------------------------------------------------------

// A font without GL: glyph boxes in a 512 by 256 atlas, some code points
// missing, a few beyond ASCII.
struct Test_Font {
    // Both recordings share this one font object, so they read the same glyph table.
    Font font;
    Test_Font() {
        // The fixed seed gives the same glyph boxes on every run.
        std::mt19937 g(7);
        auto in = [&](s32 lo, s32 hi) { return std::uniform_int_distribution<s32>(lo, hi)(g); };
        font.base_size = 32;
        font.texture = {512, 256, 9, 0, 1, 0};
        const u32 extra[] = {0xE9, 0x3A9, 0x4E2D, 0x1F600};
        auto add = [&](u32 cp) {
            Glyph gl;
            // The space gets an empty box. Other glyphs get random sizes and advances, and an
            // advance of 0 is possible.
            gl.width = cp == ' ' ? 0 : static_cast<u32>(in(1, 30));
            gl.height = cp == ' ' ? 0 : static_cast<u32>(in(1, 40));
            gl.x0 = static_cast<u32>(in(0, 480));
            gl.y0 = static_cast<u32>(in(0, 210));
            gl.bearing_left = in(-3, 6);
            gl.bearing_top = in(-5, 34);
            gl.advance = in(0, 36);
            table_set(&font.glyphs, cp, gl);
        };
        for (u32 cp = 32; cp < 127; cp++) {
            // This skips 39, 56, 73, 90, 107 and 124. Since 56 is '8', the "0123456789" piece
            // meets a missing glyph.
            if (cp % 17 != 5) add(cp); // some printable code points have no glyph
        }
        for (u32 cp : extra) add(cp);
    }
    // Frees the glyph table that table_set filled.
    ~Test_Font() { table_deinit(&font.glyphs); }
};

// Draws a frame of `count` random calls; `plain` picks the plain writers.
struct Frame_Maker {
    // Both makers of a seed start from equal generators. Every case therefore draws the same
    // values in the same order whether plain is set or not; only the function that records
    // differs.
    std::mt19937 g;
    const Font *font;
    bool plain;
    // These count the pushes not yet popped. Pops happen only while a count is positive, and
    // frame() pops the rest at the end.
    s32 clips = 0, opacities = 0;

    // The range is half-open, [lo, hi).
    f32 real(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(g); }
    s32 integer(s32 lo, s32 hi) { return std::uniform_int_distribution<s32>(lo, hi)(g); }
    // 0 (untextured) or one of 20 textures: more than a pass's 16 units.
    u32 texture() { return integer(0, 3) == 0 ? 0u : static_cast<u32>(integer(1, 20)); }
    Vector2 point() { return {real(-50, 850), real(-50, 650)}; }
    Vector2 uv() { return {real(0, 1), real(0, 1)}; }
    Vector4 color() { return {real(0, 1), real(0, 1), real(0, 1), real(0, 1)}; }
    // The far corner may fall before the near one: with p.x = 100 and an offset of -20, the right
    // edge is 80. Inverted rectangles are therefore recorded too.
    Rect rect() {
        Vector2 p = point();
        return {p.x, p.y, p.x + real(-20, 200), p.y + real(-20, 200)};
    }
    // The two corners are drawn independently, so source rectangles can be flipped.
    Rect src() {
        Vector2 a = uv(), b = uv();
        return {a.x, a.y, b.x, b.y};
    }

    std::string text() {
        static const char *const PIECES[] = {"Hello",
                                             " ",
                                             "world",
                                             "\n",
                                             "\r",
                                             "\xC3\xA9",
                                             "\xCE\xA9",
                                             "\xE4\xB8\xAD",
                                             "\xF0\x9F\x98\x80",
                                             "\x16",
                                             "~{}",
                                             "\xC3",
                                             "0123456789",
                                             "\xFF\xFF"};
        std::string s;
        // Between 0 and 12 pieces, so an empty string is possible. Pieces are picked by index 0 to
        // 13.
        for (s32 n = integer(0, 12); n > 0; n--) s += PIECES[integer(0, std::size(PIECES) - 1)];
        return s;
    }

    // Sets every field of a vertex returned by the short ui_draw_rect forms, after it has been
    // recorded.
    void fill(UI_Vertex *v) {
        v->dst = rect();
        v->src = src();
        for (Vector4 &c : v->colors) c = color();
        for (f32 &r : v->corner_radii) r = real(0, 20);
        v->border_thickness = real(0, 4);
        v->edge_softness = real(0, 2);
        v->gradient_radius = real(0, 100);
    }

    // Returns the recorded vertex so that callers can change it afterwards.
    UI_Vertex *ui_rect(u32 t, Rect s, Rect d, Vector4 c, f32 border, f32 soft, f32 radius) {
        return plain ? detail::plain_ui_draw_rect(t, s, d, c, border, soft, radius)
                     : ui_draw_rect(t, s, d, c, border, soft, radius);
    }

    void one_call() {
        // There are 17 outcomes; 16 falls to the default branch, which changes opacity.
        switch (integer(0, 16)) {
        case 0: {
            u32 t = texture();
            Rect s = src(), d = rect();
            Vector4 c = color();
            plain ? detail::plain_draw_quad(t, s, d, c) : draw_quad(t, s, d, c);
            break;
        }
        case 1: {
            Rect d = rect();
            Vector4 c = color();
            // The plain writer gets texture 0 and an all-zero source, the values the two-argument
            // draw_quad is checked against.
            plain ? detail::plain_draw_quad(0, {0, 0, 0, 0}, d, c) : draw_quad(d, c);
            break;
        }
        case 2: {
            u32 t = texture();
            Vector4 c = color();
            // Between 0 and 900 quads, so an empty batch is included. The reference is one
            // plain_draw_quad per quad with the same texture and color.
            std::vector<Textured_Quad> quads(static_cast<size_t>(integer(0, 900)));
            for (Textured_Quad &q : quads) q = {src(), rect()};
            if (plain) {
                for (const Textured_Quad &q : quads) detail::plain_draw_quad(t, q.src, q.dst, c);
            } else {
                draw_quads(t, Array_View<const Textured_Quad>{static_cast<s64>(quads.size()), quads.data()},
                           c);
            }
            break;
        }
        case 3: {
            u32 t = texture();
            Rect d = rect(), s = src();
            Vector4 c[4] = {color(), color(), color(), color()};
            plain ? detail::plain_standard_draw_quad(d, s, c[0], c[1], c[2], c[3], t)
                  : standard_draw_quad(d, s, c[0], c[1], c[2], c[3], t);
            break;
        }
        case 4: {
            u32 t = texture();
            Rect d = rect(), s = src();
            Vector4 c[4] = {color(), color(), color(), color()};
            Vector2 center = point();
            f32 theta = real(-7, 7);
            plain ? detail::plain_standard_draw_quad(d, s, c[0], c[1], c[2], c[3], center, theta, t)
                  : standard_draw_quad(d, s, c[0], c[1], c[2], c[3], center, theta, t);
            break;
        }
        case 5:
        case 6: {
            // Cases 5 and 6 share this branch, so triangles come up twice as often. This one draw
            // picks the rotated or the plain overload.
            bool rotate = integer(0, 1);
            u32 t = texture();
            Vector2 d[3] = {point(), point(), point()}, s[3] = {uv(), uv(), uv()};
            Vector4 c[3] = {color(), color(), color()};
            Vector2 center = point();
            f32 theta = real(-7, 7);
            if (rotate) {
                plain ? detail::plain_standard_draw_triangle(d[0], d[1], d[2], s[0], s[1], s[2], c[0], c[1],
                                                             c[2], center, theta, t)
                      : standard_draw_triangle(d[0], d[1], d[2], s[0], s[1], s[2], c[0], c[1], c[2], center,
                                               theta, t);
            } else {
                plain ? detail::plain_standard_draw_triangle(d[0], d[1], d[2], s[0], s[1], s[2], c[0], c[1],
                                                             c[2], t)
                      : standard_draw_triangle(d[0], d[1], d[2], s[0], s[1], s[2], c[0], c[1], c[2], t);
            }
            break;
        }
        case 7:
        case 8: {
            // Runs of rectangles, as a user interface draws them.
            for (s32 n = integer(1, 300); n > 0; n--) {
                Rect d = rect();
                Vector4 c = color();
                f32 border = real(0, 3), soft = real(0, 2), radius = real(0, 16);
                UI_Vertex *v = ui_rect(0, {0, 0, 0, 0}, d, c, border, soft, radius);
                // For one rectangle in four, the returned vertex is changed after recording. Both
                // modes change the same fields, so the pointer must reach the recorded vertex.
                if (integer(0, 3) == 0) v->colors[2] = color(), v->gradient_radius = real(0, 50);
            }
            break;
        }
        case 9: {
            u32 t = texture();
            Rect s = src(), d = rect();
            Vector4 c = color();
            // Both makers pass through this same call site, so the three reals are drawn in the
            // same order in both.
            ui_rect(t, s, d, c, real(0, 3), real(0, 2), real(0, 16));
            break;
        }
        case 10: {
            u32 t = integer(0, 1) ? texture() : 0;
            // The plain writer always gets t. The fast side uses the texture overload only when t
            // is nonzero, which checks that the no-argument form records like texture 0.
            fill(plain ? detail::plain_ui_draw_rect(t) : t ? ui_draw_rect(t) : ui_draw_rect());
            break;
        }
        case 11: {
            Rect d = rect();
            f32 radius = real(0, 20), soft = real(0, 2);
            // Blurs have no plain writer. They are recorded the same way in both modes, so they
            // test how the writers' passes fit around them.
            Blur_Pass *b = blur_pass(d, radius, soft);
            if (integer(0, 1)) b->corner_radii[integer(0, 3)] = real(0, 10);
            break;
        }
        case 12:
            // Called identically in both modes. The random data value is stored in the slot that
            // snapshot() compares.
            custom_render_pass(nullptr, reinterpret_cast<void *>(static_cast<uintptr_t>(integer(1, 1000))));
            break;
        case 13:
        case 14: {
            std::string s = text();
            f32 size = real(6, 60);
            Vector2 at = point();
            Vector4 c = color(), escape = color();
            bool bounded = integer(0, 1), multiline = integer(0, 1), with_escape = integer(0, 1);
            // An unbounded box is given as 0 and TEXT_UNBOUNDED.
            f32 min_x = bounded ? real(-50, 300) : 0, max_x = bounded ? real(100, 900) : TEXT_UNBOUNDED;
            f32 min_y = bounded ? real(-50, 300) : 0, max_y = bounded ? real(100, 700) : TEXT_UNBOUNDED;
            // A view over s, which lives until the end of this case.
            String str = {static_cast<s64>(s.size()), reinterpret_cast<u8 *>(s.data())};
            Vector4 *e = with_escape ? &escape : nullptr;
            Vector2 pen = plain ? detail::plain_draw_text(font, str, size, at, c, min_x, max_x, min_y, max_y,
                                                          multiline, e)
                                : draw_text(font, str, size, at, c, min_x, max_x, min_y, max_y, multiline, e);
            // The pen is part of the result: a quad recording the right bytes
            // with the wrong pen would still be a fault.
            Rect marker = {pen.x, pen.y, pen.x, pen.y};
            plain ? detail::plain_draw_quad(0, {0, 0, 0, 0}, marker, {0, 0, 0, 0})
                  : draw_quad(marker, {0, 0, 0, 0});
            break;
        }
        case 15:
            // With no clip outstanding this always pushes, so pop_clip never runs on this maker's
            // empty count.
            if (integer(0, 1) && clips) {
                pop_clip(), clips--;
            } else {
                push_clip(rect()), clips++;
            }
            break;
        default:
            if (integer(0, 1) && opacities) {
                pop_opacity(), opacities--;
            } else {
                push_opacity(real(0, 1)), opacities++;
            }
            break;
        }
    }

    // Popping the leftovers means each frame ends with the stacks it started with.
    void frame(s32 calls) {
        for (s32 i = 0; i < calls; i++) one_call();
        while (clips) pop_clip(), clips--;
        while (opacities) pop_opacity(), opacities--;
    }
};

struct Recording_Differential_Test : test::Recording_Renderer_Test {
    // Drops the frame and fills the pools' used bytes with `poison`: a byte a
    // writer leaves out then differs between the two recordings.
    void forget_frame(u8 poison) {
        // Only the used part of each pool, from base to current_point, is filled. The two poisons,
        // 0xA5 and 0x5A, are bitwise complements, so a byte that neither writer wrote differs in
        // every bit.
        for (Bump_Pool *pool : {&renderer.vertex_data, &renderer.index_data})
            memset(pool->memory_base, poison, static_cast<size_t>(pool->current_point - pool->memory_base));
        discard_recorded_frame();
        reset_temporary_storage();
    }
};

TEST_F(Recording_Differential_Test, RandomFramesRecordTheBytesOfThePlainWriters) {
    Test_Font font;
    // Each seed is one frame of a few thousand calls: several passes of each
    // kind fill their windows and texture lists, between clip and opacity
    // changes, blurs and custom passes.
    for (u32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        // Aggregate initialisation sets the generator, font and mode; both counters start at 0.
        Frame_Maker fast = {std::mt19937(seed), &font.font, false};
        fast.frame(3000);
        Snapshot recorded = snapshot();
        // Poisoning after the snapshot means the plain frame writes over 0xA5 bytes, while any
        // byte it leaves out keeps that value.
        forget_frame(0xA5);

        Frame_Maker plain = {std::mt19937(seed), &font.font, true};
        plain.frame(3000);
        Snapshot reference = snapshot();
        forget_frame(0x5A);

        expect_same(recorded, reference, seed);
        // Stops at the first seed that fails, because a fatal failure inside expect_same ends only
        // that helper.
        if (HasFatalFailure()) return;
    }
}

} // namespace
} // namespace tessera
