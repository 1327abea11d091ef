// Render targets as recorded, without GL: the TARGET and SCALED_COPY passes,
// what the draws inside and around a target record, the window's surface and
// stacks put back, and the whole-number placement.
#include <tessera/renderer/render_target.h>

#include <tessera/app.h>
#include <tessera/renderer/clip.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>

#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessera {
namespace {

constexpr s32 W = 800;
constexpr s32 H = 600;

bool same(const Matrix4 &a, const Matrix4 &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// A target as init leaves it, without GL: recording reads only the names and size.
Render_Texture fake_target(u32 fb, s32 w, s32 h) {
    Render_Texture t;
    t.fb.id = fb;
    t.tx.id = fb + 100;
    t.tx.width = w;
    t.tx.height = h;
    return t;
}

struct Render_Target_Recording_Test : test::Recording_Renderer_Test {
    void SetUp() override {
        Recording_Renderer_Test::SetUp();
        renderer.width = W;
        renderer.height = H;
        renderer.projection_matrix = window_projection(W, H);
    }
};

using Render_Target_Recording_DeathTest = Render_Target_Recording_Test;

// Draws on each side of a target never share a pass, whatever they have in
// common, and the switches carry the target's name, size and clear.
TEST_F(Render_Target_Recording_Test, SwitchesAreTargetPassesThatEndThePassBeingFilled) {
    Render_Texture t = fake_target(7, 320, 180);
    draw_quad(Rect{0, 0, 10, 10}, Vector4{1, 0, 0, 1});
    begin_render_target(&t, Vector4{0.25f, 0.5f, 0.75f, 1});
    draw_quad(Rect{0, 0, 10, 10}, Vector4{1, 0, 0, 1});
    end_render_target();
    draw_quad(Rect{0, 0, 10, 10}, Vector4{1, 0, 0, 1});
    begin_render_target(&t);
    end_render_target();

    const Pass_Kind kinds[] = {Pass_Kind::STANDARD, Pass_Kind::TARGET, Pass_Kind::STANDARD, Pass_Kind::TARGET,
                               Pass_Kind::STANDARD, Pass_Kind::TARGET, Pass_Kind::TARGET};
    ASSERT_EQ(renderer.passes.count, 7);
    for (s64 i = 0; i < 7; i++) EXPECT_EQ(pass(i).base.kind, kinds[i]) << "pass " << i;
    for (s64 i : {0, 2, 4}) EXPECT_EQ(pass(i).standard.vertex_count, 4) << "pass " << i;

    const Target_Pass &enter = pass(1).target;
    EXPECT_TRUE(enter.enter);
    EXPECT_EQ(enter.framebuffer, 7u);
    EXPECT_EQ(enter.width, 320);
    EXPECT_EQ(enter.height, 180);
    EXPECT_TRUE(enter.clear);
    EXPECT_EQ(enter.clear_color.y, 0.5f);
    EXPECT_FALSE(pass(3).target.enter);
    EXPECT_TRUE(pass(5).target.enter);
    EXPECT_FALSE(pass(5).target.clear) << "the short form keeps what the target holds";
    EXPECT_FALSE(pass(6).target.enter);
}

// Inside a target the surface is the target's and the stacks its own, empty
// at first; afterwards the window's come back as they were, and what the
// target's stacks still hold is dropped.
TEST_F(Render_Target_Recording_Test, TheWindowsSurfaceAndStacksResumeAfterTheTarget) {
    Render_Texture t = fake_target(3, 1000, 700);
    Clip window_clip = {5, 6, 70, 80};
    push_clip(window_clip);
    push_opacity(0.5f);

    begin_render_target(&t);
    EXPECT_EQ(renderer.width, 1000);
    EXPECT_EQ(renderer.height, 700);
    EXPECT_TRUE(same(renderer.projection_matrix, target_projection(1000, 700)));
    EXPECT_FALSE(currently_clipping());
    EXPECT_EQ(renderer.opacity_stack.count, 0);
    ui_draw_rect(Rect{0, 0, 900, 650}, Vector4{1, 1, 1, 1}, 0, 0, 0);
    const Pass_Base &inside = last().base;
    EXPECT_EQ(inside.clip.w, 0) << "the window's clip is in window pixels: not the target's";
    EXPECT_EQ(inside.opacity, 1.0f);
    push_clip(Clip{1, 2, 3, 4});
    push_opacity(0.25f);
    push_opacity(0.125f);
    draw_quad(Rect{0, 0, 1, 1}, Vector4{1, 1, 1, 1});
    EXPECT_EQ(last().base.clip.h, 4);
    EXPECT_EQ(last().base.opacity, 0.125f);
    end_render_target(); // with three pushes unmatched

    EXPECT_EQ(renderer.width, W);
    EXPECT_EQ(renderer.height, H);
    EXPECT_TRUE(same(renderer.projection_matrix, window_projection(W, H)));
    ASSERT_EQ(renderer.clip_stack.count, 1);
    EXPECT_EQ(current_clip().x, window_clip.x);
    EXPECT_EQ(current_clip().h, window_clip.h);
    ASSERT_EQ(renderer.opacity_stack.count, 1);
    EXPECT_EQ(renderer.opacity_stack.data[0], 0.5f);
    EXPECT_EQ(renderer.held.clip_stack.count, 0);
    EXPECT_EQ(renderer.held.opacity_stack.count, 0);
    draw_quad(Rect{0, 0, 1, 1}, Vector4{1, 1, 1, 1});
    EXPECT_EQ(last().base.clip.w, window_clip.w);
    EXPECT_EQ(last().base.opacity, 0.5f);
    pop_opacity();
    pop_clip();

    // A second target starts with empty stacks again, not with the first one's leftovers.
    begin_render_target(&t);
    EXPECT_FALSE(currently_clipping());
    EXPECT_EQ(renderer.opacity_stack.count, 0);
    end_render_target();
}

// Blurs and custom passes inside a target are recorded into the target's
// passes, under its stacks, like draws.
TEST_F(Render_Target_Recording_Test, BlursAndCustomPassesBelongToTheTarget) {
    Render_Texture t = fake_target(3, 64, 64);
    blur_pass(Rect{0, 0, 10, 10}, 4, 0);
    begin_render_target(&t);
    push_clip(Clip{0, 0, 32, 32});
    blur_pass(Rect{0, 0, 10, 10}, 4, 0);
    custom_render_pass([](void *) {}, nullptr);
    end_render_target();
    custom_render_pass([](void *) {}, nullptr);
    const Pass_Kind kinds[] = {Pass_Kind::BLUR,   Pass_Kind::TARGET, Pass_Kind::BLUR,
                               Pass_Kind::CUSTOM, Pass_Kind::TARGET, Pass_Kind::CUSTOM};
    ASSERT_EQ(renderer.passes.count, 6);
    for (s64 i = 0; i < 6; i++) EXPECT_EQ(pass(i).base.kind, kinds[i]) << "pass " << i;
    EXPECT_EQ(pass(2).base.clip.w, 32);
    EXPECT_EQ(pass(5).base.clip.w, 0);
}

// Discarding a frame with a target open puts the window back, as the end would.
TEST_F(Render_Target_Recording_Test, DiscardingTheFrameClosesAnOpenTarget) {
    Render_Texture t = fake_target(3, 64, 32);
    push_opacity(0.5f);
    begin_render_target(&t);
    push_clip(Clip{0, 0, 8, 8});
    discard_recorded_frame();
    EXPECT_EQ(renderer.open_target, nullptr);
    EXPECT_EQ(renderer.width, W);
    EXPECT_EQ(renderer.height, H);
    EXPECT_TRUE(same(renderer.projection_matrix, window_projection(W, H)));
    test::expect_recorded_frame_empty();
    begin_render_target(&t); // not an assertion: nothing is open any more
    end_render_target();
}

// target_projection puts target pixel (x, y) on framebuffer row y: the top row
// drawn is the texture's first row. The window's puts it on row height - y.
TEST(Render_Target_Projection, TheTopRowGoesToFramebufferRowZero) {
    const s32 w = 320, h = 180;
    auto clip_space = [](const Matrix4 &m, f32 x, f32 y) {
        return Vector2{m._11 * x + m._12 * y + m._14, m._21 * x + m._22 * y + m._24};
    };
    struct Case {
        f32 x, y;     // surface pixels
        f32 row_down; // framebuffer row, from row 0, the target's projection gives
    } cases[] = {{0, 0, 0}, {320, 180, 180}, {160, 45, 45}};
    for (const Case &c : cases) {
        Vector2 t = clip_space(target_projection(w, h), c.x, c.y);
        EXPECT_FLOAT_EQ((t.x + 1) / 2 * w, c.x);
        EXPECT_FLOAT_EQ((t.y + 1) / 2 * h, c.row_down);
        Vector2 win = clip_space(window_projection(w, h), c.x, c.y);
        EXPECT_FLOAT_EQ((win.y + 1) / 2 * h, h - c.row_down) << "the window's rows go bottom first";
    }
}

// ---- Whole-number scaling --------------------------------------------------------

TEST(Integer_Placement, TheLargestWholeScaleThatFitsCentred) {
    struct Case {
        s32 sw, sh, ww, wh; // source, surface
        Integer_Placement want;
    } cases[] = {
        {320, 180, 1280, 720, {4, 0, 0}},    // an exact fit
        {320, 180, 1920, 1080, {6, 0, 0}},   // another
        {320, 180, 1000, 700, {3, 20, 80}},  // width decides; bars on every side
        {320, 180, 1300, 560, {3, 170, 10}}, // height decides
        {320, 180, 1281, 721, {4, 0, 0}},    // an odd pixel left over goes right and down
        {320, 180, 1283, 723, {4, 1, 1}},
        {320, 180, 320, 180, {1, 0, 0}},
        {320, 180, 300, 200, {1, -10, 10}}, // narrower than the source: scale 1, its middle shown
        {320, 180, 319, 100, {1, -1, -40}}, // the odd pixel cut rounds down too
        {1, 1, 7, 5, {5, 1, 0}},
    };
    for (const Case &c : cases) {
        Integer_Placement got = integer_placement(c.sw, c.sh, c.ww, c.wh);
        EXPECT_EQ(got.scale, c.want.scale) << c.sw << "x" << c.sh << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(got.x, c.want.x) << c.sw << "x" << c.sh << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(got.y, c.want.y) << c.sw << "x" << c.sh << " in " << c.ww << "x" << c.wh;
    }
}

// The copy is placed in the surface drawn into when it is recorded: the window,
// or the open target.
TEST_F(Render_Target_Recording_Test, AScaledCopyIsPlacedInTheSurfaceItIsRecordedFor) {
    Render_Texture small = fake_target(3, 100, 50), big = fake_target(4, 450, 260);
    draw_integer_scaled(&small);
    begin_render_target(&big);
    draw_integer_scaled(&small, Vector4{1, 0, 1, 1});
    end_render_target();
    ASSERT_EQ(renderer.passes.count, 4);
    const Scaled_Copy_Pass &in_window = pass(0).scaled_copy;
    EXPECT_EQ(in_window.base.kind, Pass_Kind::SCALED_COPY);
    EXPECT_EQ(in_window.framebuffer, 3u);
    EXPECT_EQ(in_window.width, 100);
    EXPECT_EQ(in_window.height, 50);
    EXPECT_EQ(in_window.placement.scale, 8);
    EXPECT_EQ(in_window.placement.x, 0);
    EXPECT_EQ(in_window.placement.y, 100);
    EXPECT_EQ(in_window.clear_color.w, INTEGER_SCALE_CLEAR_COLOR.w);
    EXPECT_EQ(in_window.clear_color.x, INTEGER_SCALE_CLEAR_COLOR.x);
    const Scaled_Copy_Pass &in_target = pass(2).scaled_copy;
    EXPECT_EQ(in_target.placement.scale, 4);
    EXPECT_EQ(in_target.placement.x, 25);
    EXPECT_EQ(in_target.placement.y, 30);
    EXPECT_EQ(in_target.clear_color.z, 1.0f);
}

// ---- Caller mistakes ---------------------------------------------------------------

TEST_F(Render_Target_Recording_DeathTest, NestingAndUnbalancedSwitchesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Render_Texture a = fake_target(3, 16, 16), b = fake_target(4, 16, 16), none;
    EXPECT_DEATH(end_render_target(), RENDER_TARGET_NOT_OPEN);
    EXPECT_DEATH(begin_render_target(&none), RENDER_TARGET_NOT_MADE);
    begin_render_target(&a);
    EXPECT_DEATH(begin_render_target(&b), RENDER_TARGETS_DO_NOT_NEST);
    EXPECT_DEATH(begin_render_target(&a), RENDER_TARGETS_DO_NOT_NEST);
    EXPECT_DEATH(draw_integer_scaled(&a), RENDER_TARGET_COPIED_INTO_ITSELF);
    // The frame's end while a target is open: the assertion comes before any GL call.
    EXPECT_DEATH(flush(), RENDER_TARGET_OPEN_AT_FLUSH);
    end_render_target();
    EXPECT_DEATH(end_render_target(), RENDER_TARGET_NOT_OPEN);
}

} // namespace
} // namespace tessera
