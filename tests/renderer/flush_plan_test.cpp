// The flush plan on recorded frames, without GL: frames are recorded through
// the public drawing calls, then each pass is planned and the plan compared
// with what its contents call for. That the chosen programs give the general
// programs' pixels is variants_test.cpp's business.
#include <tessera/renderer/flush_plan.h>

#include <tessera/base/context.h>
#include <tessera/renderer/clip.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>

#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tessera {
namespace {

// Texture coordinates covering the whole texture.
constexpr Rect ALL = {0, 0, 1, 1};
constexpr Vector4 WHITE = {1, 1, 1, 1};

// Any non-zero GL names do for recording.
constexpr u32 PICTURE = 7, SPRITES[4] = {11, 12, 13, 14};

// Lets a case write ALL_PROGRAMS - Pass_Program::INDEXED for the set without that program.
constexpr Program_Set operator-(Program_Set s, Pass_Program p) {
    return without(s, p);
}

struct Flush_Plan_Test : test::Recording_Renderer_Test {
    // Drops the frame recorded so far, as the flush does after drawing it.
    void next_frame() {
        // Without this, each case in a loop would record into the previous case's passes, and
        // only_pass would find more than one.
        discard_recorded_frame();
        reset_temporary_storage();
    }
};

// ---- Recorded frames -------------------------------------------------------------

// Small quads (16 by 16) cycling through the four sprite textures in
// varying colours: each is a run of its own, too small for a segment.
void sprites(s32 count) {
    for (s32 i = 0; i < count; i++) {
        // Forty quads per row, 20 units apart, so the 16-unit quads never overlap.
        f32 x = static_cast<f32>(i % 40) * 20, y = static_cast<f32>(i / 40) * 20;
        // The red channel steps through 50 values, so neighbouring quads never share a colour.
        Vector4 tint = {0.5f + 0.01f * static_cast<f32>(i % 50), 0.8f, 0.6f, 1};
        draw_quad(SPRITES[i % 4], ALL, {x, y, x + 16, y + 16}, tint);
    }
}

void picture(Vector4 tint = WHITE) {
    draw_quad(PICTURE, ALL, {40, 30, 240, 130}, tint);
}

Standard_Vertex *vertices(Standard_Pass *p) {
    // vertex_data holds the pass's vertices as raw bytes.
    return reinterpret_cast<Standard_Vertex *>(p->vertex_data);
}

// The frame's one pass of `kind` (closing an opacity leaves a NONE pass after it).
Pass *only_pass(Pass_Kind kind) {
    Pass *found = nullptr;
    for (s64 i = 0; i < renderer.passes.count; i++) {
        Pass *pass = &renderer.passes.data[i];
        // NONE passes are skipped; every other pass must be of the kind asked for and appear once.
        if (pass->base.kind == Pass_Kind::NONE) continue;
        EXPECT_EQ(pass->base.kind, kind);
        EXPECT_EQ(found, nullptr) << "one pass";
        found = pass;
    }
    // EXPECT rather than ASSERT, so a missing pass comes back as null; the test loops check
    // HasFailure before going on.
    EXPECT_NE(found, nullptr);
    return found;
}

Standard_Pass *the_standard_pass() {
    return &only_pass(Pass_Kind::STANDARD)->standard;
}

UI_Pass *the_ui_pass() {
    return &only_pass(Pass_Kind::UI)->ui;
}

// ---- Which programs may be used ------------------------------------------------

TEST_F(Flush_Plan_Test, TheUsableProgramsFollowTheRenderersSwitchesAndFailures) {
    struct Case {
        const char *what;
        bool variants, indexed;
        std::vector<Pass_Program> failed;
        Program_Set usable;
    } cases[] = {
        {"variants off", false, true, {}, GENERAL_ONLY},
        {"every variant", true, true, {}, ALL_PROGRAMS},
        {"no indexed samplers", true, false, {}, ALL_PROGRAMS - Pass_Program::INDEXED},
        {"two variants failed",
         true,
         true,
         {Pass_Program::PLAIN, Pass_Program::UI_LAYERED},
         ALL_PROGRAMS - Pass_Program::PLAIN - Pass_Program::UI_LAYERED},
        {"variants off, one failed", false, true, {Pass_Program::TINTED}, GENERAL_ONLY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Renderer r;
        r.use_variants = c.variants;
        r.indexed_samplers = c.indexed;
        // A failed program is marked by its index in variant_failed.
        for (Pass_Program p : c.failed) r.variant_failed[static_cast<s32>(p)] = true;
        // With variants off, failures make no difference: the result is GENERAL_ONLY either way.
        EXPECT_EQ(usable_programs(r).bits, c.usable.bits);
    }
}

// ---- Standard passes -------------------------------------------------------------

struct Expected_Segment {
    // unit is compared only for PLAIN and TINTED segments and tint only for TINTED ones, as the
    // field comments say.
    Pass_Program program;
    s32 first_index, index_count;
    s32 unit = 0;      // PLAIN, TINTED
    Vector4 tint = {}; // TINTED
};

struct Standard_Case {
    const char *what;
    std::function<void()> record; // one standard pass
    Program_Set usable;
    std::vector<Expected_Segment> segments;
};

// Alternating textures, each quad covering more than a tile: more segment
// candidates than a pass has segments.
void large_quads(s32 count) {
    for (s32 i = 0; i < count; i++) {
        // Ten quads per row, 24 units apart, so each 72-unit quad overlaps its neighbours.
        f32 x = static_cast<f32>(i % 10) * 24, y = static_cast<f32>(i / 10) * 20;
        // Alternating textures make every quad a segment candidate of its own, on unit 0 or 1.
        draw_quad(i % 2 ? PICTURE : SPRITES[0], ALL, {x, y, x + 72, y + 72}, WHITE);
    }
}

std::vector<Expected_Segment> large_quad_segments(s32 count, Pass_Program mixed) {
    std::vector<Expected_Segment> out;
    // The first MAX_SEGMENTS - 1 quads get one PLAIN segment each, on unit 0 and 1 in turn.
    for (s32 i = 0; i < MAX_SEGMENTS - 1; i++) out.push_back({Pass_Program::PLAIN, i * 6, 6, i % 2});
    // All remaining quads share the last segment. For 80 quads it starts at index (MAX_SEGMENTS -
    // 1) * 6 and holds (81 - MAX_SEGMENTS) * 6 indices.
    out.push_back({mixed, (MAX_SEGMENTS - 1) * 6, (count - MAX_SEGMENTS + 1) * 6});
    return out;
}

// A texture id or an index the variants would read otherwise than the general
// program, written over a recorded quad.
std::function<void()> quad_with_id(f32 id) {
    return [id] {
        picture();
        // Only vertex 2 is overwritten, so one corner alone must force the general program.
        vertices(the_standard_pass())[2].texture_id = id;
    };
}

std::vector<Standard_Case> standard_cases() {
    const Vector4 tint = {0.9f, 0.5f, 0.25f, 1};
    const s32 s = 30 * 6; // the indices of sprites(30)
    // Each quad is 6 indices. In the cases with sprites(30) and a picture, the picture is the
    // pass's fifth texture, hence unit 4.
    return {
        {"a picture", [] { picture(); }, ALL_PROGRAMS, {{Pass_Program::PLAIN, 0, 6, 0}}},
        {"a picture smaller than a tile, alone in its pass",
         [] {
             // 29 by 17 units, yet expected as PLAIN because it is alone in its pass.
             draw_quad(PICTURE, ALL, {13, 7, 42, 24}, WHITE);
         },
         ALL_PROGRAMS,
         {{Pass_Program::PLAIN, 0, 6, 0}}},
        {"a tinted picture",
         [tint] { picture(tint); },
         ALL_PROGRAMS,
         {{Pass_Program::TINTED, 0, 6, 0, tint}}},
        {"a white picture under an opacity of 0.5",
         [] {
             // Opacity 0.5 scales all four components of white, giving the expected tint {0.5,
             // 0.5, 0.5, 0.5}.
             push_opacity(0.5f);
             picture();
             pop_opacity();
         },
         ALL_PROGRAMS,
         {{Pass_Program::TINTED, 0, 6, 0, {0.5f, 0.5f, 0.5f, 0.5f}}}},
        {"a sprite, then a picture from the pass's second texture",
         [] {
             // The sprite comes first, so the picture is the pass's second texture, on unit 1.
             draw_quad(SPRITES[0], ALL, {0, 0, 8, 8}, WHITE);
             picture();
         },
         ALL_PROGRAMS,
         {{Pass_Program::INDEXED, 0, 6}, {Pass_Program::PLAIN, 6, 6, 1}}},
        {"sprites from four textures",
         [] { sprites(200); },
         ALL_PROGRAMS,
         {{Pass_Program::INDEXED, 0, 1200}}},
        {"sprites without the indexed program",
         [] { sprites(200); },
         ALL_PROGRAMS - Pass_Program::INDEXED,
         {{Pass_Program::GENERAL, 0, 1200}}},
        {"a large untextured quad",
         [tint] {
             // Untextured: the expected program is INDEXED, not PLAIN or TINTED.
             draw_quad({0, 0, 300, 200}, tint);
         },
         ALL_PROGRAMS,
         {{Pass_Program::INDEXED, 0, 6}}},
        {"a triangle with a colour per corner",
         [] {
             // A single triangle, so the segment has 3 indices rather than a quad's 6.
             standard_draw_triangle({0, 0}, {300, 0}, {0, 300}, {}, {1, 0}, {0, 1}, {1, 0, 0, 1},
                                    {0, 1, 0, 1}, {0, 0, 1, 1}, PICTURE);
         },
         ALL_PROGRAMS,
         {{Pass_Program::INDEXED, 0, 3}}},
        {"sprites, a picture over them, more sprites",
         [] {
             // Two INDEXED segments of 180 indices with the picture's PLAIN segment between them.
             sprites(30);
             picture();
             sprites(30);
         },
         ALL_PROGRAMS,
         {{Pass_Program::INDEXED, 0, s}, {Pass_Program::PLAIN, s, 6, 4}, {Pass_Program::INDEXED, s + 6, s}}},
        {"a picture, then a small caption in one colour: no mixed program",
         [tint] {
             picture();
             // Both caption quads share one texture and one tint, so they form a single TINTED
             // segment of 12 indices on unit 1.
             draw_quad(SPRITES[0], ALL, {0, 0, 8, 8}, tint);
             draw_quad(SPRITES[0], ALL, {8, 0, 16, 8}, tint);
         },
         ALL_PROGRAMS,
         {{Pass_Program::PLAIN, 0, 6, 0}, {Pass_Program::TINTED, 6, 12, 1, tint}}},
        {"a picture, then a caption in two colours",
         [tint] {
             picture();
             draw_quad(SPRITES[0], ALL, {0, 0, 8, 8}, tint);
             // A second colour in the caption makes it INDEXED instead of TINTED.
             draw_quad(SPRITES[0], ALL, {8, 0, 16, 8}, WHITE);
         },
         ALL_PROGRAMS,
         {{Pass_Program::PLAIN, 0, 6, 0}, {Pass_Program::INDEXED, 6, 12}}},
        {"sprites, a picture, then a caption in one colour: the mixed program, already in use",
         [tint] {
             sprites(30);
             picture();
             // The trailing caption joins INDEXED, the program the sprites before the picture
             // already use.
             draw_quad(SPRITES[0], ALL, {0, 0, 8, 8}, tint);
         },
         ALL_PROGRAMS,
         {{Pass_Program::INDEXED, 0, s}, {Pass_Program::PLAIN, s, 6, 4}, {Pass_Program::INDEXED, s + 6, 6}}},
        {"the same with the plain program known to fail",
         [] {
             // With PLAIN unusable, only the picture's segment falls back to GENERAL; the sprites
             // stay INDEXED.
             sprites(30);
             picture();
             sprites(30);
         },
         ALL_PROGRAMS - Pass_Program::PLAIN,
         {{Pass_Program::INDEXED, 0, s}, {Pass_Program::GENERAL, s, 6}, {Pass_Program::INDEXED, s + 6, s}}},
        {"the same without the plain and indexed programs: one general draw",
         [] {
             // Without PLAIN and INDEXED, all 2 * 180 + 6 indices become one GENERAL segment.
             sprites(30);
             picture();
             sprites(30);
         },
         ALL_PROGRAMS - Pass_Program::PLAIN - Pass_Program::INDEXED,
         {{Pass_Program::GENERAL, 0, 2 * s + 6}}},
        {"a picture with the variants off", [] { picture(); }, GENERAL_ONLY, {{Pass_Program::GENERAL, 0, 6}}},
        {"a fractional texture id", quad_with_id(0.5f), ALL_PROGRAMS, {{Pass_Program::GENERAL, 0, 6}}},
        {"a texture id past the pass's textures",
         quad_with_id(1),
         ALL_PROGRAMS,
         {{Pass_Program::GENERAL, 0, 6}}},
        {"a NaN texture id", quad_with_id(NAN), ALL_PROGRAMS, {{Pass_Program::GENERAL, 0, 6}}},
        {"an index past the pass's vertices",
         [] {
             picture();
             // Index 4 points past the quad's four vertices.
             the_standard_pass()->index_data[4] = 4;
         },
         ALL_PROGRAMS,
         {{Pass_Program::GENERAL, 0, 6}}},
        {"more large quads than a pass has segments", [] { large_quads(80); }, ALL_PROGRAMS,
         large_quad_segments(80, Pass_Program::INDEXED)},
        {"the same without the indexed program", [] { large_quads(80); },
         ALL_PROGRAMS - Pass_Program::INDEXED, large_quad_segments(80, Pass_Program::GENERAL)},
    };
}

// What rebasing must keep: each segment's runs cover it in order; a rebased
// run holds at most RECTANGLE_BATCH_INDICES indices from 0 up to `last`, each
// the recorded one less `base`; a general segment is one run as recorded.
void expect_runs_keep_the_indices(const Standard_Plan &plan, const Standard_Pass &p,
                                  const std::vector<u16> &recorded) {
    for (s32 i = 0; i < plan.segment_count; i++) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const Segment &sg = plan.segments[i];
        if (sg.program == Pass_Program::GENERAL) {
            // A general segment is drawn from the indices as recorded, in a single run.
            EXPECT_EQ(sg.run_count, 1);
        }
        s32 next = sg.first_index;
        for (s32 r = sg.first_run; r < sg.first_run + sg.run_count; r++) {
            const Index_Run &run = plan.runs[r];
            // Runs follow one another inside the segment with no gap or overlap.
            EXPECT_EQ(run.first, next);
            next += run.count;
            EXPECT_EQ(run.rebased, sg.program != Pass_Program::GENERAL);
            EXPECT_LE(run.count, RECTANGLE_BATCH_INDICES);
            // Starting values that bracket any u16 index.
            s32 low = 0xffff, high = 0;
            for (s32 k = run.first; k < run.first + run.count; k++) {
                // Adding the run's base back must give the recorded index.
                EXPECT_EQ(p.index_data[k] + run.base, recorded[static_cast<size_t>(k)]) << k;
                low = std::min<s32>(low, p.index_data[k]);
                high = std::max<s32>(high, p.index_data[k]);
            }
            if (run.rebased) {
                // A rebased run's indices start at 0 and reach last, the highest vertex the run
                // uses.
                EXPECT_EQ(low, 0);
                EXPECT_EQ(high, run.last);
            } else {
                // A run that is not rebased keeps the recorded indices, so its base is 0.
                EXPECT_EQ(run.base, 0);
            }
        }
        EXPECT_EQ(next, sg.first_index + sg.index_count);
    }
}

TEST_F(Flush_Plan_Test, AStandardPassIsCutIntoSegmentsByItsContents) {
    for (const Standard_Case &c : standard_cases()) {
        SCOPED_TRACE(c.what);
        c.record();
        Standard_Pass *p = the_standard_pass();
        // Stops here unless the recording gave exactly one standard pass.
        ASSERT_FALSE(HasFailure());
        // A copy taken before planning: it shows that choosing leaves the indices alone and that
        // rebasing keeps them.
        std::vector<u16> recorded(p->index_data, p->index_data + p->index_count);

        Standard_Plan plan = choose_standard_programs(*p, c.usable);
        EXPECT_EQ(std::vector<u16>(p->index_data, p->index_data + p->index_count), recorded)
            << "choosing changes nothing";
        ASSERT_EQ(plan.segment_count, static_cast<s32>(c.segments.size()));
        // The union of the segments' programs, which must equal plan.uses.
        Program_Set uses = {};
        for (s32 i = 0; i < plan.segment_count; i++) {
            SCOPED_TRACE("segment " + std::to_string(i));
            const Segment &sg = plan.segments[i];
            const Expected_Segment &want = c.segments[static_cast<size_t>(i)];
            EXPECT_EQ(sg.program, want.program);
            EXPECT_EQ(sg.first_index, want.first_index);
            EXPECT_EQ(sg.index_count, want.index_count);
            if (sg.program == Pass_Program::PLAIN || sg.program == Pass_Program::TINTED) {
                EXPECT_EQ(sg.unit, want.unit);
            }
            if (sg.program == Pass_Program::TINTED) {
                EXPECT_FLOAT_EQ(sg.tint.x, want.tint.x);
                EXPECT_FLOAT_EQ(sg.tint.y, want.tint.y);
                EXPECT_FLOAT_EQ(sg.tint.z, want.tint.z);
                EXPECT_FLOAT_EQ(sg.tint.w, want.tint.w);
            }
            EXPECT_TRUE(contains(c.usable, sg.program));
            uses = with(uses, sg.program);
        }
        EXPECT_EQ(plan.uses.bits, uses.bits);

        // Rebasing rewrites index_data in place, so the runs are checked against the copy.
        rebase_index_runs(p, &plan);
        expect_runs_keep_the_indices(plan, *p, recorded);
        next_frame();
    }
}

// A full pass of one picture: runs of 682 quads, each rebased to its lowest vertex.
TEST_F(Flush_Plan_Test, AVariantSegmentIsDrawnInRebasedRunsOfAtMost682Quads) {
    // 818 quads on one texture, each with 4 vertices and 6 indices, all in one PLAIN segment.
    for (s32 i = 0; i < 818; i++) draw_quad(PICTURE, ALL, {0, 0, 4, 4}, WHITE);
    Standard_Pass *p = the_standard_pass();
    Standard_Plan plan = choose_standard_programs(*p, ALL_PROGRAMS);
    ASSERT_EQ(plan.segment_count, 1);
    EXPECT_EQ(plan.segments[0].program, Pass_Program::PLAIN);
    rebase_index_runs(p, &plan);

    // The segment is cut after 682 quads, which are 4092 indices over 2728 vertices; the remaining
    // 136 quads form a second run.
    ASSERT_EQ(plan.run_count, 2);
    const Index_Run &a = plan.runs[0], &b = plan.runs[1];
    EXPECT_EQ(a.first, 0);
    EXPECT_EQ(a.count, 682 * 6);
    EXPECT_EQ(a.base, 0);
    EXPECT_EQ(a.last, 682 * 4 - 1);
    EXPECT_EQ(b.first, 682 * 6);
    EXPECT_EQ(b.count, (818 - 682) * 6);
    // The second run starts at vertex 682 * 4 = 2728 and, once rebased, uses vertices 0 to 136 * 4
    // - 1 = 543.
    EXPECT_EQ(b.base, 682 * 4);
    EXPECT_EQ(b.last, (818 - 682) * 4 - 1);
    // The second run's first quad, as draw_quad writes its indices.
    EXPECT_EQ((std::vector<u16>(p->index_data + b.first, p->index_data + b.first + 6)),
              (std::vector<u16>{0, 1, 2, 2, 3, 0}));
}

// ---- UI passes -------------------------------------------------------------------

constexpr Rect PANEL = {40.25f, 30.5f, 170, 120};
constexpr Vector4 FILL = {0.9f, 0.3f, 0.2f, 0.7f};
constexpr Vector4 FRAME = {1, 1, 0.8f, 0.6f};

UI_Vertex *fill(Rect dst = PANEL) {
    return ui_draw_rect(dst, FILL, 0, 1, 9);
}

UI_Vertex *frame(Rect dst = PANEL) {
    // Differs from fill only in colour and in the third argument, which the layered record carries
    // as a border thickness of 3.
    return ui_draw_rect(dst, FRAME, 3, 1, 9);
}

// A fill and its border, both with the soft circle or both without.
void panel(bool circle) {
    Rect dst = PANEL;
    // Both records get the same radius, so a circled panel stays within one run.
    fill(dst)->gradient_radius = circle ? 60.0f : 0.0f;
    frame(dst)->gradient_radius = circle ? 60.0f : 0.0f;
}

// Filled rectangles, every other one with the soft circle from the first: as
// many runs as rectangles.
void alternating_circles(s32 count) {
    // Even fills get radius 50 and odd ones 0, so adjacent records never share a program.
    for (s32 i = 0; i < count; i++) fill()->gradient_radius = i % 2 == 0 ? 50.0f : 0.0f;
}

struct Expected_Run {
    s32 first, count;
    Pass_Program program;
};

// The values written into each layered record's texture_index.
constexpr f32 WITH_BORDER = UI_LAYERED_WITH_BORDER, ALONE = UI_LAYERED_ALONE;

struct UI_Case {
    const char *what;
    std::function<void()> record; // one UI pass
    Program_Set usable;
    std::vector<Expected_Run> runs;
    // 4 when every border merged with its fill, 10 when a border is left on its own; general
    // passes expect 4.
    s32 vertices_per_record;
    std::vector<f32> marks; // layered: the texture index of each record left
};

std::vector<UI_Case> ui_cases() {
    // Within these cases, PLAIN names the layered program without the circle.
    constexpr Pass_Program GENERAL = Pass_Program::GENERAL, PLAIN = Pass_Program::UI_LAYERED,
                           CIRCLE = Pass_Program::UI_LAYERED_SOFT_CIRCLE;
    return {
        {"a fill and the border over it",
         [] { panel(false); },
         ALL_PROGRAMS,
         {{0, 1, PLAIN}},
         4,
         {WITH_BORDER}},
        {"a border on its own, which may be a ring",
         [] { frame(); },
         ALL_PROGRAMS,
         {{0, 1, PLAIN}},
         10,
         {ALONE}},
        {"two panels and a fill between them",
         [] {
             // Two merged panels with a lone fill between them: three records in one run.
             panel(false);
             fill();
             panel(false);
         },
         ALL_PROGRAMS,
         {{0, 3, PLAIN}},
         4,
         {WITH_BORDER, ALONE, WITH_BORDER}},
        {"a border around another rectangle than the fill",
         [] {
             fill();
             // The border is half a unit wider than the fill, so the two are not merged, and the
             // lone border calls for 10 vertices per record.
             frame({40.25f, 30.5f, 170.5f, 120});
         },
         ALL_PROGRAMS,
         {{0, 2, PLAIN}},
         10,
         {ALONE, ALONE}},
        {"a fill colour above 1",
         [] {
             // A colour channel above 1 also prevents the merge.
             fill()->colors[1].y = 1.5f;
             frame();
         },
         ALL_PROGRAMS,
         {{0, 2, PLAIN}},
         10,
         {ALONE, ALONE}},
        {"a panel under an opacity of 0.4",
         [] {
             // Opacity 0.4 still allows the merge.
             push_opacity(0.4f);
             panel(false);
             pop_opacity();
         },
         ALL_PROGRAMS,
         {{0, 1, PLAIN}},
         4,
         {WITH_BORDER}},
        {"a panel under an opacity above 1",
         [] {
             // An opacity above 1 prevents the merge, as a colour above 1 does.
             push_opacity(1.5f);
             panel(false);
             pop_opacity();
         },
         ALL_PROGRAMS,
         {{0, 2, PLAIN}},
         10,
         {ALONE, ALONE}},
        {"a textured rectangle among untextured ones",
         [] {
             fill();
             // One textured record sends the whole pass to GENERAL, which keeps all three records.
             ui_draw_rect(PICTURE, ALL, PANEL, WHITE, 0, 1, 4);
             frame();
         },
         ALL_PROGRAMS,
         {{0, 3, GENERAL}},
         4,
         {}},
        {"a panel with the variants off", [] { panel(false); }, GENERAL_ONLY, {{0, 2, GENERAL}}, 4, {}},
        {"runs with and without the soft circle",
         [] {
             // The circled panel merges into one CIRCLE record, the plain panel and the fill form
             // a PLAIN run of 2, and the last fill, with radius 30, starts a new CIRCLE run.
             panel(true);
             panel(false);
             fill();
             fill()->gradient_radius = 30;
         },
         ALL_PROGRAMS,
         {{0, 1, CIRCLE}, {1, 2, PLAIN}, {3, 1, CIRCLE}},
         4,
         {WITH_BORDER, WITH_BORDER, ALONE, ALONE}},
        {"as many runs as a pass may have", [] { alternating_circles(MAX_LAYERED_RUNS); }, ALL_PROGRAMS,
         [] {
             std::vector<Expected_Run> runs;
             // Exactly MAX_LAYERED_RUNS alternating runs still fit; with one more, the next case
             // expects a single CIRCLE run over everything.
             for (s32 i = 0; i < MAX_LAYERED_RUNS; i++) runs.push_back({i, 1, i % 2 == 0 ? CIRCLE : PLAIN});
             return runs;
         }(),
         4, std::vector<f32>(MAX_LAYERED_RUNS, ALONE)},
        {"one run more: all with the circle",
         [] { alternating_circles(MAX_LAYERED_RUNS + 1); },
         ALL_PROGRAMS,
         {{0, MAX_LAYERED_RUNS + 1, CIRCLE}},
         4,
         std::vector<f32>(MAX_LAYERED_RUNS + 1, ALONE)},
        {"the program without the circle known to fail",
         [] {
             // With the plain layered program unusable, CIRCLE also draws the records without the
             // circle.
             panel(false);
             panel(true);
         },
         ALL_PROGRAMS - PLAIN,
         {{0, 2, CIRCLE}},
         4,
         {WITH_BORDER, WITH_BORDER}},
        {"the program with the circle known to fail, no record with it",
         [] { panel(false); },
         ALL_PROGRAMS - CIRCLE,
         {{0, 1, PLAIN}},
         4,
         {WITH_BORDER}},
        {"the program with the circle known to fail, a record with it",
         [] {
             // CIRCLE is unusable and a circled record is present, so the pass falls back to
             // GENERAL with all four records unmerged.
             panel(false);
             panel(true);
         },
         ALL_PROGRAMS - CIRCLE,
         {{0, 4, GENERAL}},
         4,
         {}},
    };
}

TEST_F(Flush_Plan_Test, AnUntexturedUIPassIsLayeredAndDrawnInRuns) {
    for (const UI_Case &c : ui_cases()) {
        SCOPED_TRACE(c.what);
        c.record();
        UI_Pass *p = the_ui_pass();
        ASSERT_FALSE(HasFailure());
        // Merging moves records up, but vertex_count must stay as recorded.
        s32 recorded_count = p->vertex_count;
        std::vector<UI_Vertex> recorded(reinterpret_cast<UI_Vertex *>(p->vertex_data),
                                        reinterpret_cast<UI_Vertex *>(p->vertex_data) + p->vertex_count);

        // choose_ui_programs only decides; plan_ui_runs then merges and marks the records in
        // place.
        UI_Plan plan = choose_ui_programs(*p, c.usable);
        EXPECT_EQ(memcmp(p->vertex_data, recorded.data(), recorded.size() * sizeof(UI_Vertex)), 0)
            << "choosing changes nothing";
        plan_ui_runs(p, &plan);

        ASSERT_EQ(plan.run_count, static_cast<s32>(c.runs.size()));
        Program_Set uses = {};
        for (s32 i = 0; i < plan.run_count; i++) {
            SCOPED_TRACE("run " + std::to_string(i));
            EXPECT_EQ(plan.runs[i].first, c.runs[static_cast<size_t>(i)].first);
            EXPECT_EQ(plan.runs[i].count, c.runs[static_cast<size_t>(i)].count);
            EXPECT_EQ(plan.runs[i].program, c.runs[static_cast<size_t>(i)].program);
            EXPECT_TRUE(contains(c.usable, plan.runs[i].program));
            uses = with(uses, plan.runs[i].program);
        }
        EXPECT_EQ(plan.uses.bits, uses.bits);
        // The pass is layered exactly when no run uses GENERAL.
        EXPECT_EQ(plan.layered, !contains(uses, Pass_Program::GENERAL));
        EXPECT_EQ(plan.vertices_per_record, c.vertices_per_record);
        EXPECT_EQ(p->vertex_count, recorded_count);

        const UI_Vertex *v = reinterpret_cast<const UI_Vertex *>(p->vertex_data);
        if (plan.layered) {
            std::vector<f32> marks;
            // Marks are read from the records the runs cover, which after merging are fewer than
            // were recorded.
            for (s32 i = 0; i < plan.runs[plan.run_count - 1].first + plan.runs[plan.run_count - 1].count;
                 i++)
                marks.push_back(v[i].texture_index);
            EXPECT_EQ(marks, c.marks);
        } else {
            // On the general path the records must come out byte for byte as they were recorded.
            EXPECT_EQ(memcmp(v, recorded.data(), recorded.size() * sizeof(UI_Vertex)), 0)
                << "the general program draws the records as recorded";
        }
        next_frame();
    }
}

// The layered record is the fill's with the border's colour and thickness; the
// records after it move up in order.
TEST_F(Flush_Plan_Test, ABorderOverItsFillBecomesOneRecordAndTheRestMoveUp) {
    UI_Vertex *f = fill();
    // A distinct corner colour, to show that the merged record keeps the fill's own colours.
    f->colors[2] = {0.1f, 0.8f, 0.4f, 0.9f};
    UI_Vertex recorded_fill = *f;
    frame();
    // A record after the border, which must move up into the border's slot.
    UI_Vertex after = *ui_draw_rect({1, 2, 3, 4}, {0.2f, 0.4f, 0.6f, 0.8f}, 0, 0, 0);
    UI_Pass *p = the_ui_pass();

    UI_Plan plan = choose_ui_programs(*p, ALL_PROGRAMS);
    plan_ui_runs(p, &plan);
    ASSERT_EQ(plan.run_count, 1);
    ASSERT_EQ(plan.runs[0].count, 2);

    const UI_Vertex *v = reinterpret_cast<const UI_Vertex *>(p->vertex_data);
    UI_Vertex want = recorded_fill;
    // The merged record takes the border's colour in src.
    want.src = {FRAME.x, FRAME.y, FRAME.z, FRAME.w};
    want.border_thickness = 3;
    want.texture_index = UI_LAYERED_WITH_BORDER;
    EXPECT_EQ(memcmp(&v[0], &want, sizeof want), 0);
    // The following record is unchanged apart from its mark.
    after.texture_index = UI_LAYERED_ALONE;
    EXPECT_EQ(memcmp(&v[1], &after, sizeof after), 0);
}

} // namespace
} // namespace tessera
