/*
 * Tests what the renderer primitives record, not what they draw. Each test calls draw functions
 * through the recording fixture, then reads the global renderer's pass list to check vertex and
 * index contents, texture lists, pass boundaries and the bytes counted as used in the open
 * windows. Several tests call TearDown then SetUp inside a loop, so each case starts from an empty
 * recording. Two helpers give independent references: recorded_state serialises what a flush reads
 * so two recordings can be compared byte for byte, and window_use_from_passes recomputes the
 * expected window use from the passes alone.
 */
#include <tessera/renderer/primitives.h>

#include <tessera/base/context.h>
#include <tessera/renderer/clip.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/pass.h>
#include <tessera/renderer/renderer.h>

#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tessera {
namespace {

constexpr Vector4 WHITE = {1, 1, 1, 1};

struct Primitives_Test : test::Recording_Renderer_Test {};

// Views the pass's raw vertex bytes as Standard_Vertex records; i is not checked, so each test
// asserts vertex_count before reading.
const Standard_Vertex &vertex(const Standard_Pass &p, s32 i) {
    return reinterpret_cast<const Standard_Vertex *>(p.vertex_data)[i];
}

// Copies all index_count indices so a whole index list can be compared in one EXPECT_EQ.
std::vector<u16> indices(const Standard_Pass &p) {
    return std::vector<u16>(p.index_data, p.index_data + p.index_count);
}

// Positions get a float tolerance because rotated corners are computed; every other field is
// compared exactly, and z must be 0. A texture_id of -1 marks an untextured vertex, and 0 and up
// is a slot in the pass's texture list.
void expect_vertex(const Standard_Vertex &v, Vector2 position, Vector2 uv, Vector4 color, f32 texture_id) {
    EXPECT_FLOAT_EQ(v.position.x, position.x);
    EXPECT_FLOAT_EQ(v.position.y, position.y);
    EXPECT_EQ(v.position.z, 0);
    EXPECT_EQ(v.texture_uv.x, uv.x);
    EXPECT_EQ(v.texture_uv.y, uv.y);
    EXPECT_EQ(v.color.x, color.x);
    EXPECT_EQ(v.color.y, color.y);
    EXPECT_EQ(v.color.z, color.z);
    EXPECT_EQ(v.color.w, color.w);
    EXPECT_EQ(v.texture_id, texture_id);
}

// ---- Quads and triangles -------------------------------------------------------------

TEST_F(Primitives_Test, APlainQuadIsUntexturedWithZeroTextureCoordinates) {
    const Vector4 tint = {0.1f, 0.2f, 0.3f, 0.4f};
    // Rect fields are x0, y0, x1, y1, so the corners below run (10, 20), (110, 20), (110, 70),
    // (10, 70): top-left, top-right, bottom-right, bottom-left.
    draw_quad(Rect{10, 20, 110, 70}, tint);
    ASSERT_EQ(renderer.passes.count, 1);
    const Standard_Pass &p = pass(0).standard;
    ASSERT_EQ(p.vertex_count, 4);
    expect_vertex(vertex(p, 0), {10, 20}, {0, 0}, tint, -1);
    expect_vertex(vertex(p, 1), {110, 20}, {0, 0}, tint, -1);
    expect_vertex(vertex(p, 2), {110, 70}, {0, 0}, tint, -1);
    expect_vertex(vertex(p, 3), {10, 70}, {0, 0}, tint, -1);
    // With no texture the pass gets no texture list at all.
    EXPECT_EQ(p.texture_count, 0);
    EXPECT_EQ(p.texture_data, nullptr);
}

// Indices are offset by the vertices already in the pass: quad, quad, triangle.
TEST_F(Primitives_Test, EachShapesIndicesReferToItsOwnVertices) {
    const Vector4 c[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    // This quad passes texture 0; the assertions below show that only 42 enters the texture list,
    // so the triangle's 42 reuses slot 0.
    standard_draw_quad(Rect{0, 0, 10, 10}, Rect{0, 0, 1, 1}, c[0], c[1], c[2], c[3], 0);
    // draw_quad takes src before dst, the reverse of standard_draw_quad.
    draw_quad(42, Rect{0.25f, 0.5f, 0.75f, 1}, Rect{20, 30, 40, 50}, WHITE);
    standard_draw_triangle({1, 2}, {3, 4}, {5, 6}, {0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, c[0], c[1], c[2],
                           42);
    ASSERT_EQ(renderer.passes.count, 1);
    const Standard_Pass &p = pass(0).standard;
    // Each quad adds 0, 1, 2, 2, 3, 0 offset by the vertices before it: 4 for the second quad, 8
    // for the triangle.
    EXPECT_EQ(indices(p), (std::vector<u16>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10}));
    ASSERT_EQ(p.vertex_count, 11);
    // The windows count bytes: 11 vertices of 40 bytes is 440, and 15 u16 indices is 30.
    EXPECT_EQ(renderer.vertex_current_allocation, 11 * 40);
    EXPECT_EQ(renderer.index_current_allocation, 15 * 2);

    // Corner colours in the order top-left, top-right, bottom-right, bottom-left.
    for (s32 i = 0; i < 4; i++) EXPECT_EQ(vertex(p, i).color.x, c[i].x) << i;
    for (s32 i = 0; i < 4; i++) EXPECT_EQ(vertex(p, i).color.y, c[i].y) << i;
    // The textured quad's uv corners follow its src rect in the same corner order as its
    // positions.
    expect_vertex(vertex(p, 4), {20, 30}, {0.25f, 0.5f}, WHITE, 0);
    expect_vertex(vertex(p, 5), {40, 30}, {0.75f, 0.5f}, WHITE, 0);
    expect_vertex(vertex(p, 6), {40, 50}, {0.75f, 1}, WHITE, 0);
    expect_vertex(vertex(p, 7), {20, 50}, {0.25f, 1}, WHITE, 0);
    // Triangle vertices keep argument order, and texture 42 maps to the same slot 0 as the quad's.
    expect_vertex(vertex(p, 8), {1, 2}, {0.1f, 0.2f}, c[0], 0);
    expect_vertex(vertex(p, 9), {3, 4}, {0.3f, 0.4f}, c[1], 0);
    expect_vertex(vertex(p, 10), {5, 6}, {0.5f, 0.6f}, c[2], 0);
    ASSERT_EQ(p.texture_count, 1);
    EXPECT_EQ(p.texture_data[0], 42u);
}

// dst is relative to the centre; positive theta turns clockwise on screen (y down).
TEST_F(Primitives_Test, RotatedShapesTurnAboutTheirCentre) {
    // With y down, a quarter turn takes a centre-relative (x, y) to (-y, x): the quad's top-left
    // (-50, -25) becomes (25, -50), and adding the centre (400, 300) gives (425, 250).
    const f32 quarter = static_cast<f32>(M_PI / 2);
    standard_draw_quad(Rect{-50, -25, 50, 25}, Rect{0, 0, 1, 1}, WHITE, WHITE, WHITE, WHITE, {400, 300},
                       quarter, 0);
    // The triangle's (10, 0) becomes (0, 10) and lands at (100, 110) about its centre (100, 100).
    standard_draw_triangle({10, 0}, {0, 10}, {0, 0}, {}, {}, {}, WHITE, WHITE, WHITE, {100, 100}, quarter, 0);
    const Standard_Pass &p = pass(0).standard;
    ASSERT_EQ(p.vertex_count, 7);
    const Vector2 want[] = {{425, 250}, {425, 350}, {375, 350}, {375, 250},
                            {100, 110}, {90, 100},  {100, 100}};
    for (s32 i = 0; i < 7; i++) {
        EXPECT_NEAR(vertex(p, i).position.x, want[i].x, 1e-3) << i;
        EXPECT_NEAR(vertex(p, i).position.y, want[i].y, 1e-3) << i;
    }
    EXPECT_EQ(vertex(p, 2).texture_uv.x, 1); // texture coordinates do not turn
    EXPECT_EQ(vertex(p, 2).texture_uv.y, 1);
    // Rotation changes positions only; the index pattern is the unrotated one.
    EXPECT_EQ(indices(p), (std::vector<u16>{0, 1, 2, 2, 3, 0, 4, 5, 6}));
}

// 819 x 4 = 3276 vertices: the 819th quad goes to a new pass, whose texture list
// starts with its texture.
TEST_F(Primitives_Test, TheQuadBeyondThePassWindowOpensAPassWithItsTextureFirst) {
    // Texture 7 is already in the full pass's list and 9 is not; both must open the new pass with
    // the texture at slot 0.
    for (u32 texture : {7u, 9u}) {
        SCOPED_TRACE(texture);
        // Resets the recording so each texture starts from an empty list.
        TearDown();
        SetUp();
        // Textures 3 and 7 take slots 0 and 1; the loop then adds untextured quads up to 818 in
        // all.
        draw_quad(3, Rect{}, Rect{}, WHITE);
        draw_quad(7, Rect{}, Rect{}, WHITE);
        for (s32 i = 2; i < 818; i++) draw_quad(Rect{0, 0, 1, 1}, WHITE);
        ASSERT_EQ(renderer.passes.count, 1);
        // 818 quads of 4 vertices is 3272, one quad short of the boundary.
        EXPECT_EQ(pass(0).standard.vertex_count, 3272);

        draw_quad(texture, Rect{}, Rect{5, 5, 6, 6}, WHITE);
        ASSERT_EQ(renderer.passes.count, 2);
        const Standard_Pass &p = pass(1).standard;
        EXPECT_EQ(p.vertex_count, 4);
        // Indices restart at 0 because they are relative to the new pass's own vertices.
        EXPECT_EQ(indices(p), (std::vector<u16>{0, 1, 2, 2, 3, 0}));
        ASSERT_EQ(p.texture_count, 1);
        EXPECT_EQ(p.texture_data[0], texture);
        for (s32 i = 0; i < 4; i++) EXPECT_EQ(vertex(p, i).texture_id, 0) << i;
        EXPECT_EQ(vertex(p, 0).position.x, 5);
    }
}

// Everything a recording leaves behind that the flush reads, as bytes.
std::string recorded_state() {
    // Non-STANDARD passes contribute only their kind. STANDARD passes add their counts and their
    // raw vertex, index and texture bytes, so two recordings compare equal only if all of these
    // match byte for byte.
    std::string out;
    auto add = [&out](const void *data, size_t size) { out.append(static_cast<const char *>(data), size); };
    add(&renderer.passes.count, sizeof(renderer.passes.count));
    for (s64 i = 0; i < renderer.passes.count; i++) {
        const Pass &slot = renderer.passes.data[i];
        add(&slot.base.kind, sizeof(slot.base.kind));
        if (slot.base.kind != Pass_Kind::STANDARD) continue;
        const Standard_Pass &p = slot.standard;
        add(&p.vertex_count, sizeof(p.vertex_count));
        add(&p.index_count, sizeof(p.index_count));
        add(p.vertex_data, static_cast<size_t>(p.vertex_count) * sizeof(Standard_Vertex));
        add(p.index_data, static_cast<size_t>(p.index_count) * sizeof(u16));
        add(p.texture_data, static_cast<size_t>(p.texture_count) * sizeof(u32));
    }
    add(&renderer.vertex_current_allocation, sizeof(renderer.vertex_current_allocation));
    add(&renderer.index_current_allocation, sizeof(renderer.index_current_allocation));
    add(&renderer.vertex_data_allocated, sizeof(renderer.vertex_data_allocated));
    add(&renderer.index_data_allocated, sizeof(renderer.index_data_allocated));
    // The counts of why passes began are part of the state, so a run must open its passes for the
    // same reasons as single draws.
    add(frame_stats.pass_begin_reasons, sizeof(frame_stats.pass_begin_reasons));
    return out;
}

// A run of quads is recorded exactly as the same quads one by one, whatever
// the list held before and however many passes the run fills.
TEST_F(Primitives_Test, ARunOfQuadsRecordsWhatQuadByQuadDrawingDoes) {
    // before sets up the list ahead of the run; passes is the count after drawing the quads one by
    // one.
    struct Case {
        const char *name;
        void (*before)();
        u32 texture;
        s32 quads;
        s64 passes; // after the run: shows which boundary the case crosses
    };
    const Case cases[] = {
        {"empty run",
         [] {
             // Zero quads after a plain quad: the run must leave the list exactly as it was.
             draw_quad(Rect{0, 0, 1, 1}, WHITE);
         },
         5, 0, 1},
        {"fresh list", [] {}, 5, 3, 1},
        {"untextured", [] { draw_quad(5, Rect{}, Rect{}, WHITE); }, 0, 4, 1},
        {"after a UI rectangle",
         [] {
             // An open UI pass means the standard run must begin a second pass.
             ui_draw_rect(Rect{0, 0, 4, 4}, WHITE, 0, 1, 2);
         },
         5, 2, 2},
        // 818 quads fill a pass.
        {"two pass windows and more", [] { draw_quad(3, Rect{}, Rect{}, WHITE); }, 5, 2000, 3},
        {"into a full texture list",
         [] {
             // Sixteen distinct textures come before texture 5; c.passes expects the run to open a
             // second pass for it.
             for (u32 id = 1; id <= 16; id++) draw_quad(100 + id, Rect{}, Rect{}, WHITE);
         },
         5, 3, 2},
        {"near the index limit",
         [] {
             // Static because a captureless lambda, converted to a function pointer, cannot
             // capture. 65522 zero indices with no vertices bring the pass close to its index
             // limit, and the run's 3 quads, 18 indices, are expected to spill into a second pass.
             static std::vector<u16> zeros(65522);
             Standard_Pass *p = standard_reserve_vertex_and_index(0, 65522);
             standard_add_indices(p, {static_cast<s64>(zeros.size()), zeros.data()});
         },
         5, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Textured_Quad> quads;
        for (s32 i = 0; i < c.quads; i++) {
            // Rows of 50 quads with src and dst varying by index, so a quad written in the wrong
            // place or with the wrong corners changes the bytes.
            f32 x = static_cast<f32>(i % 50) * 3.5f, y = static_cast<f32>(i / 50) * 2.25f;
            quads.push_back(
                {Rect{0.125f * static_cast<f32>(i % 8), 0.5f, 0.875f, 1 - 0.0625f * static_cast<f32>(i % 4)},
                 Rect{x, y, x + 3 + 0.5f * static_cast<f32>(i % 3), y + 2}});
        }
        const Vector4 tint = {0.25f, 0.5f, 0.75f, 0.875f};

        // The same setup and quads are recorded twice from a fresh fixture: once one by one and
        // once as a single draw_quads run.
        TearDown();
        SetUp();
        c.before();
        for (const Textured_Quad &q : quads) draw_quad(c.texture, q.src, q.dst, tint);
        std::string one_by_one = recorded_state();
        EXPECT_EQ(renderer.passes.count, c.passes);

        TearDown();
        SetUp();
        c.before();
        draw_quads(c.texture, {static_cast<s64>(quads.size()), quads.data()}, tint);
        // Comparing with == under EXPECT_TRUE keeps a mismatch from printing both byte strings.
        EXPECT_TRUE(recorded_state() == one_by_one);
    }
}

// What the renderer must hold as the bytes used in the open windows: the vertex
// bytes of the last pass with a window, the index bytes of the last STANDARD
// pass. The next window starts after them.
struct Window_Use {
    // Both stay 0 when no matching pass exists, as in an empty list.
    s64 vertex_bytes = 0, index_bytes = 0;
};

// Walks back from the last pass. The first UI or STANDARD pass met gives the vertex bytes, and the
// first STANDARD pass gives the index bytes and ends the walk; passes of other kinds, such as
// blurs, are skipped. Passes STANDARD (8 vertices, 12 indices), UI (3), BLUR yield 3 UI vertices'
// bytes and 24 index bytes.
Window_Use window_use_from_passes() {
    Window_Use u;
    bool vertices_found = false;
    for (s64 i = renderer.passes.count - 1; i >= 0; i--) {
        const Pass &slot = renderer.passes.data[i];
        if (slot.base.kind == Pass_Kind::UI && !vertices_found) {
            u.vertex_bytes = slot.ui.vertex_count * static_cast<s64>(sizeof(UI_Vertex));
            vertices_found = true;
        } else if (slot.base.kind == Pass_Kind::STANDARD) {
            if (!vertices_found)
                u.vertex_bytes = slot.standard.vertex_count * static_cast<s64>(sizeof(Standard_Vertex));
            u.index_bytes = slot.standard.index_count * static_cast<s64>(sizeof(u16));
            break;
        }
    }
    return u;
}

// Every call that writes records counts them into its pass and into the
// renderer's use of the open windows alike, alone and mixed with the others,
// across full windows, full texture lists and stack changes.
TEST_F(Primitives_Test, EveryRecordingCallCountsWhatItWroteIntoItsPassAndTheWindows) {
    // record gets a texture id and an x position so that successive steps vary both.
    struct Call {
        const char *name;
        void (*record)(u32 texture, f32 x);
    };
    const Call calls[] = {
        {"draw_quad",
         [](u32 t, f32 x) {
             draw_quad(t, Rect{0, 0, 1, 1}, Rect{x, 0, x + 4, 4}, WHITE);
         }},
        {"draw_quad, untextured",
         [](u32, f32 x) {
             draw_quad(Rect{x, 0, x + 4, 4}, WHITE);
         }},
        {"draw_quads",
         [](u32 t, f32 x) {
             const Textured_Quad q[3] = {{Rect{0, 0, 1, 1}, Rect{x, 0, x + 4, 4}},
                                         {Rect{0, 0, 1, 1}, Rect{x, 4, x + 4, 8}},
                                         {Rect{0, 0, 1, 1}, Rect{x, 8, x + 4, 12}}};
             draw_quads(t, {3, q}, WHITE);
         }},
        {"standard_draw_quad",
         [](u32 t, f32 x) {
             standard_draw_quad(Rect{x, 0, x + 4, 4}, Rect{0, 0, 1, 1}, WHITE, WHITE, WHITE, WHITE, t);
         }},
        {"standard_draw_quad, rotated",
         [](u32 t, f32 x) {
             standard_draw_quad(Rect{-2, -2, 2, 2}, Rect{0, 0, 1, 1}, WHITE, WHITE, WHITE, WHITE, {x, 0},
                                0.5f, t);
         }},
        {"standard_draw_triangle",
         [](u32 t, f32 x) {
             standard_draw_triangle({x, 0}, {x + 4, 0}, {x, 4}, {}, {}, {}, WHITE, WHITE, WHITE, t);
         }},
        {"standard_draw_triangle, rotated",
         [](u32 t, f32 x) {
             standard_draw_triangle({0, 0}, {4, 0}, {0, 4}, {}, {}, {}, WHITE, WHITE, WHITE, {x, 0}, 0.5f, t);
         }},
        {"standard_add_indices and standard_add_vertex",
         [](u32, f32 x) {
             // Static so the captureless lambda can use it; space for 3 vertices and 3 indices is
             // reserved before they are written.
             static const u16 TRIANGLE[] = {0, 1, 2};
             Standard_Pass *p = standard_reserve_vertex_and_index(3, 3);
             standard_add_indices(p, {3, TRIANGLE});
             for (s32 k = 0; k < 3; k++) standard_add_vertex(p, {{x, static_cast<f32>(k), 0}, {}, WHITE, -1});
         }},
        {"ui_draw_rect, bare", [](u32 t, f32) { ui_draw_rect(t); }},
        {"ui_draw_rect",
         [](u32, f32 x) {
             ui_draw_rect(Rect{x, 0, x + 4, 4}, WHITE, 0, 1, 2);
         }},
        {"ui_draw_rect, textured",
         [](u32 t, f32 x) {
             ui_draw_rect(t, Rect{0, 0, 1, 1}, Rect{x, 0, x + 4, 4}, WHITE, 0, 1, 2);
         }},
        {"a blur",
         [](u32, f32 x) {
             // Blurs and clip changes are included so the window counts are checked across them as
             // well.
             blur_pass(Rect{x, 0, x + 4, 4}, 2, 0);
         }},
        {"a clip pushed and popped",
         [](u32, f32 x) {
             push_clip(Rect{x, 0, x + 4, 4});
             pop_clip();
         }},
    };
    // Past one window of each kind, and through more textures than a pass's list takes.
    constexpr s32 STEPS = 1100;
    auto record = [&](const char *name, s32 step, const Call &call) {
        // Texture ids run 1 to 20 and x runs 0 to 699, both taken from the step.
        call.record(1 + static_cast<u32>(step % 20), static_cast<f32>(step % 700));
        // After every call the renderer's counts must equal what the passes alone imply.
        Window_Use want = window_use_from_passes();
        ASSERT_EQ(renderer.vertex_current_allocation, want.vertex_bytes) << name << ", step " << step;
        ASSERT_EQ(renderer.index_current_allocation, want.index_bytes) << name << ", step " << step;
    };
    for (const Call &call : calls) {
        TearDown();
        SetUp();
        // ASSERT_NO_FATAL_FAILURE ends the test at the first mismatch instead of reporting every
        // later step.
        for (s32 step = 0; step < STEPS; step++) ASSERT_NO_FATAL_FAILURE(record(call.name, step, call));
    }
    TearDown();
    SetUp();
    // A fixed seed keeps the mixed sequence the same on every run.
    std::minstd_rand pick(7);
    std::uniform_int_distribution<size_t> any_call(0, std::size(calls) - 1);
    for (s32 step = 0; step < 4 * STEPS; step++) {
        const Call &call = calls[any_call(pick)];
        ASSERT_NO_FATAL_FAILURE(record(call.name, step, call));
    }
}

// ---- UI rectangles -----------------------------------------------------------------

TEST_F(Primitives_Test, RectangleFormsFillEveryFieldButWhatTheCallerAdjusts) {
    const Vector4 color = {0.5f, 0.25f, 1, 0.75f};
    // Arguments after the colour are border thickness, edge softness and corner radius, as the
    // checks below read them.
    UI_Vertex *plain = ui_draw_rect(Rect{1, 2, 3, 4}, color, 2, 1.5f, 8);
    UI_Vertex *textured = ui_draw_rect(11, Rect{0, 0, 0.5f, 0.5f}, Rect{5, 6, 7, 8}, WHITE, 0, 1, 3);
    ASSERT_EQ(renderer.passes.count, 1);
    const UI_Pass &p = pass(0).ui;
    // Each UI rectangle is one 128-byte record, so the second starts 128 bytes in and the two use
    // 256 bytes of the window.
    EXPECT_EQ(p.vertex_count, 2);
    EXPECT_EQ(reinterpret_cast<u8 *>(plain), p.vertex_data);
    EXPECT_EQ(reinterpret_cast<u8 *>(textured), p.vertex_data + 128);
    EXPECT_EQ(renderer.vertex_current_allocation, 256);

    const Rect zero = {};
    // The untextured form zeroes src, sets texture_index -1 and gradient_radius 0, and copies the
    // one colour and radius to all four corners.
    EXPECT_EQ(memcmp(&plain->src, &zero, sizeof zero), 0);
    EXPECT_EQ(plain->dst.x1, 3);
    EXPECT_EQ(plain->border_thickness, 2);
    EXPECT_EQ(plain->edge_softness, 1.5f);
    EXPECT_EQ(plain->texture_index, -1);
    EXPECT_EQ(plain->gradient_radius, 0);
    for (s32 i = 0; i < 4; i++) {
        EXPECT_EQ(plain->colors[i].y, 0.25f) << i;
        EXPECT_EQ(plain->colors[i].w, 0.75f) << i;
        EXPECT_EQ(plain->corner_radii[i], 8) << i;
    }
    EXPECT_EQ(textured->src.x1, 0.5f);
    EXPECT_EQ(textured->dst.y0, 6);
    // Texture 11 is the pass's first texture, so its index is slot 0.
    EXPECT_EQ(textured->texture_index, 0);
    EXPECT_EQ(textured->corner_radii[3], 3);
    ASSERT_EQ(p.texture_count, 1);
    EXPECT_EQ(p.texture_data[0], 11u);
}

// Pool memory is reused from frame to frame: the bare form writes only the index.
TEST_F(Primitives_Test, TheBareRectangleLeavesStaleFieldsToTheCaller) {
    UI_Vertex *first = ui_draw_rect(Rect{1, 2, 3, 4}, WHITE, 2, 1, 8);
    first->gradient_radius = 40;
    // After the discard, the next rectangle reuses the same pool address.
    discard_recorded_frame(); // what a flush leaves behind

    // The bare texture form writes only texture_index, 0 for a slot and -1 with no texture; every
    // other field keeps what the previous frame left.
    UI_Vertex *again = ui_draw_rect(12);
    ASSERT_EQ(again, first);
    EXPECT_EQ(again->texture_index, 0);
    UI_Vertex *bare = ui_draw_rect();
    EXPECT_EQ(bare->texture_index, -1);
    EXPECT_EQ(again->dst.x1, 3);
    EXPECT_EQ(again->border_thickness, 2);
    EXPECT_EQ(again->corner_radii[0], 8);
    EXPECT_EQ(again->gradient_radius, 40);
}

// 1023 rectangles fill a pass (1023 x 128 = 130944 bytes).
TEST_F(Primitives_Test, TheRectangleBeyondThePassWindowOpensANewPass) {
    // Texture 0 gives an untextured rectangle and 21 a new texture; the new pass must handle both.
    for (u32 texture : {0u, 21u}) {
        SCOPED_TRACE(texture);
        TearDown();
        SetUp();
        // Texture 20 goes into the first pass, then bare rectangles follow up to 1023.
        ui_draw_rect(20);
        for (s32 i = 1; i < 1023; i++) ui_draw_rect();
        ASSERT_EQ(renderer.passes.count, 1);

        UI_Vertex *slot = ui_draw_rect(texture);
        ASSERT_EQ(renderer.passes.count, 2);
        const UI_Pass &p = pass(1).ui;
        EXPECT_EQ(p.vertex_count, 1);
        EXPECT_EQ(reinterpret_cast<u8 *>(slot), p.vertex_data);
        // The new pass's records continue right after the first pass's 1023 records in the same
        // memory.
        EXPECT_EQ(p.vertex_data, pass(0).ui.vertex_data + 1023 * 128);
        EXPECT_EQ(slot->texture_index, texture ? 0 : -1);
        EXPECT_EQ(p.texture_count, texture ? 1 : 0);
        if (texture) {
            EXPECT_EQ(p.texture_data[0], texture);
        }
        // A full window, not the texture list, opened the pass, and it is counted once.
        EXPECT_EQ(frame_stats.pass_begin_reasons[static_cast<u32>(Pass_Begin_Reason::FULL_WINDOW)], 1);
    }
}

// ---- Blur and custom passes ----------------------------------------------------------

TEST_F(Primitives_Test, ABlurRightAfterAnotherRewritesIt) {
    // A blur straight after a blur reuses its pass and rewrites every field, corner radii
    // included.
    blur_pass(Rect{0, 0, 10, 10}, 4, 1);
    Blur_Pass *b = blur_pass(Rect{1, 2, 3, 4}, 0, 2);
    ASSERT_EQ(renderer.passes.count, 1);
    EXPECT_EQ(b, &pass(0).blur);
    EXPECT_EQ(b->rect.x0, 1);
    EXPECT_EQ(b->rect.y1, 4);
    EXPECT_EQ(b->radius, 0); // recorded; the flush skips it
    EXPECT_EQ(b->edge_softness, 2);
    for (f32 r : b->corner_radii) EXPECT_EQ(r, 0);

    // An edit to the first blur must survive; with a quad in between, the next blur gets its own
    // pass with zeroed radii.
    b->corner_radii[0] = 5;
    draw_quad(Rect{0, 0, 1, 1}, WHITE);
    Blur_Pass *second = blur_pass(Rect{5, 5, 6, 6}, 3, 0);
    ASSERT_EQ(renderer.passes.count, 3);
    EXPECT_EQ(second, &pass(2).blur);
    EXPECT_EQ(second->corner_radii[0], 0);
    EXPECT_EQ(pass(0).blur.corner_radii[0], 5);
}

TEST_F(Primitives_Test, ACustomPassRightAfterAnotherRewritesIt) {
    int a = 0, b = 0;
    auto first = [](void *) {};
    auto second = [](void *data) { ++*static_cast<int *>(data); };
    // The second custom call replaces proc and data in the same slot, and calling proc increments
    // b through data.
    custom_render_pass(first, &a);
    Custom_Pass *p = custom_render_pass(second, &b);
    ASSERT_EQ(renderer.passes.count, 1);
    EXPECT_EQ(p, &pass(0).custom);
    EXPECT_EQ(p->data, &b);
    p->proc(p->data);
    EXPECT_EQ(b, 1);

    // After push_opacity the next custom call opens a separate pass that carries opacity 0.5.
    push_opacity(0.5f);
    custom_render_pass(first, &a);
    EXPECT_EQ(renderer.passes.count, 2);
    EXPECT_EQ(pass(1).base.opacity, 0.5f);
}

} // namespace
} // namespace tessera
