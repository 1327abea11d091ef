// The variant programs: which one the flush picks for a pass, how it splits a
// pass into draws, and that each scene reads back the same pixels drawn with the
// variants as drawn with the general programs alone.
//
// The target is a BGRA texture with no depth buffer, the layout in which a
// software rasteriser may take its linear path for plain and tinted passes.
// That path works in 8 bits (a tint of 0.5 is 127/255, blending rounds once
// per channel), so a pixel may differ by one level; no more. A fill with its
// border drawn as one instance may differ by up to three where both are partly
// transparent: two draws round the fill's blend to 8 bits, and each factor and
// product of both blends, where one draw rounds its composite once. On a
// floating-point target, where nothing is rounded to 8 bits, every scene is the
// same to float precision.
#include <tessera/renderer/flush.h>

#include <tessera/base/format.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/framebuffer.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/renderer/texture.h>
#include <tessera/window/window.h>

#include "capture.h"
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tessera {
namespace {

constexpr s32 W = 320;
constexpr s32 H = 240;

// ---- Watching the draws ---------------------------------------------------------------

struct Range_Draw {
    s32 end, count;
    s64 offset;
    s32 base;
};

std::vector<u32> programs_used;
std::vector<Range_Draw> range_draws;
std::vector<s32> instance_draws; // instances per glDrawArraysInstanced
PFNGLUSEPROGRAMPROC saved_use_program;
PFNGLDRAWRANGEELEMENTSBASEVERTEXPROC saved_draw_range;
PFNGLDRAWARRAYSINSTANCEDPROC saved_draw_instanced;

void watching_use_program(GLuint program) {
    programs_used.push_back(program);
    saved_use_program(program);
}

void watching_draw_range(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                         const void *offset, GLint base) {
    EXPECT_EQ(mode, static_cast<GLenum>(GL_TRIANGLES));
    EXPECT_EQ(start, 0u) << "rebased to the run's lowest vertex";
    EXPECT_EQ(type, static_cast<GLenum>(GL_UNSIGNED_SHORT));
    range_draws.push_back({static_cast<s32>(end), count, reinterpret_cast<s64>(offset), base});
    saved_draw_range(mode, start, end, count, type, offset, base);
}

void watching_draw_instanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
    instance_draws.push_back(instances);
    saved_draw_instanced(mode, first, count, instances);
}

struct Watch_Scope {
    Watch_Scope() {
        programs_used.clear();
        range_draws.clear();
        instance_draws.clear();
        saved_use_program = glUseProgram;
        saved_draw_range = glDrawRangeElementsBaseVertex;
        saved_draw_instanced = glDrawArraysInstanced;
        glUseProgram = watching_use_program;
        glDrawRangeElementsBaseVertex = watching_draw_range;
        glDrawArraysInstanced = watching_draw_instanced;
    }
    ~Watch_Scope() {
        glUseProgram = saved_use_program;
        glDrawRangeElementsBaseVertex = saved_draw_range;
        glDrawArraysInstanced = saved_draw_instanced;
    }
};

// ---- Scenes -----------------------------------------------------------------------------

constexpr Rect ALL = {0, 0, 1, 1}; // the whole texture

// Deterministic bytes for textures and positions.
struct Lcg {
    u32 state = 12345;
    u32 next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    f32 unit() { return static_cast<f32>(next() & 0xffff) / 65535.0f; }
};

Texture make_texture(s32 w, s32 h, s32 format, bool with_alpha, u32 seed) {
    Lcg r{seed};
    std::vector<u8> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        for (int c = 0; c < 3; c++) px[i + c] = static_cast<u8>(r.next());
        // A few fully transparent and half transparent texels among opaque ones.
        u32 a = r.next() % 8;
        px[i + 3] = !with_alpha ? 255 : a == 0 ? 0 : a == 1 ? 128 : 255;
    }
    Texture t;
    EXPECT_TRUE(init(&t, w, h, 4, px.data(), format, GL_NEAREST, GL_CLAMP_TO_EDGE));
    return t;
}

struct Scene {
    const char *name;
    std::vector<Pass_Program> expected; // the programs the scene's draws take, in order
    std::function<void()> draw;
    int levels = 1; // how far apart an 8-bit channel may be (see the top)
};

struct Variants_Test : test::GL_Test {
    Render_Texture target;
    std::vector<Texture> textures;

    void SetUp() override {
        GL_Test::SetUp();
        static bool initialised = false;
        if (!initialised) {
            renderer_init();
            standard_program();
            ui_program();
            blur_program();
            // Built now, so that the draws watched below bind only what they use.
            for (s32 p = 1; p < PASS_PROGRAM_COUNT; p++) {
                Pass_Program program = static_cast<Pass_Program>(p);
                if (program == Pass_Program::INDEXED && !renderer.indexed_samplers) continue;
                ASSERT_NE(variant_program(program), nullptr) << p;
            }
            initialised = true;
        }
        renderer.width = W;
        renderer.height = H;
        renderer.projection_matrix = {2.0f / W, 0, 0, -1, 0, -2.0f / H, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        ASSERT_TRUE(init(&target.tx, W, H, 4, nullptr, TEXTURE_FORMAT_BGRA, GL_NEAREST, GL_CLAMP_TO_EDGE));
        init(&target.fb);
        attach(&target.fb, target.tx, GL_COLOR_ATTACHMENT0);
        ASSERT_TRUE(check(&target.fb));
        glViewport(0, 0, W, H);
    }

    void TearDown() override {
        flush();
        renderer.use_variants = true;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        framebuffer_bind(0);
        deinit(&target.fb);
        deinit(&target.tx);
        for (Texture &t : textures) deinit(&t);
    }

    u32 texture(s32 w, s32 h, s32 format, bool with_alpha) {
        textures.push_back(make_texture(w, h, format, with_alpha, static_cast<u32>(textures.size()) + 7));
        return textures.back().id;
    }

    // The scene drawn over a fixed background into `t`, read back as RGBA rows
    // of `T` (u8 or f32).
    template <typename T>
    std::vector<T> render(const Scene &scene, bool variants, const Render_Texture &t) {
        renderer.use_variants = variants;
        glBindFramebuffer(GL_FRAMEBUFFER, t.fb.id);
        // A translucent background, so that the alpha the blending leaves is compared too.
        glClearColor(0.1f, 0.2f, 0.3f, 0.6f);
        glClear(GL_COLOR_BUFFER_BIT);
        scene.draw();
        flush();
        std::vector<T> px(static_cast<size_t>(W) * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, sizeof(T) == 1 ? GL_UNSIGNED_BYTE : GL_FLOAT, px.data());
        return px;
    }
    std::vector<u8> render(const Scene &scene, bool variants) { return render<u8>(scene, variants, target); }

    // An RGBA32F target: blending in float, nothing rounded to 8 bits.
    Render_Texture float_target() {
        Render_Texture t;
        EXPECT_TRUE(init(&t.tx, W, H, 4, nullptr, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
        init(&t.fb);
        attach(&t.fb, t.tx, GL_COLOR_ATTACHMENT0);
        EXPECT_TRUE(check(&t.fb));
        return t;
    }

    std::vector<Scene> scenes() {
        u32 picture = texture(37, 23, TEXTURE_FORMAT_BGRA, false);
        u32 sprite[4] = {texture(32, 32, 0, true), texture(32, 32, 0, true), texture(32, 32, 0, true),
                         texture(32, 32, TEXTURE_FORMAT_BGRA, true)};
        u32 coverage = 0;
        {
            // A coverage texture read as (1, 1, 1, red), as the font atlas is.
            Lcg r{99};
            std::vector<u8> px(24 * 24);
            for (u8 &b : px) b = static_cast<u8>(r.next());
            Texture t;
            EXPECT_TRUE(init(&t, 24, 24, 1, px.data(), 0, GL_NEAREST, GL_CLAMP_TO_EDGE));
            set_texture_swizzle_mask_for_fonts(&t);
            textures.push_back(t);
            coverage = t.id;
        }
        auto sprites = [sprite](s32 count, bool with_untextured) {
            Lcg r{2024};
            for (s32 i = 0; i < count; i++) {
                f32 x = r.unit() * (W - 16), y = r.unit() * (H - 16);
                Vector4 tint = {r.unit(), r.unit(), r.unit(), 0.5f + 0.5f * r.unit()};
                if (with_untextured && i % 5 == 0) {
                    draw_quad({x, y, x + 9, y + 9}, tint);
                } else {
                    draw_quad(sprite[i % 4], ALL, {x, y, x + 16, y + 16}, tint);
                }
            }
        };
        return {
            {"a picture stretched over the target",
             {Pass_Program::PLAIN},
             [picture] {
                 draw_quad(picture, ALL, {0, 0, W, H}, {1, 1, 1, 1});
             }},
            {"a picture shrunk, at an offset",
             {Pass_Program::PLAIN},
             [picture] {
                 draw_quad(picture, ALL, {13, 7, 13 + 29, 7 + 17}, {1, 1, 1, 1});
             }},
            {"a tinted picture at reduced opacity",
             {Pass_Program::TINTED},
             [picture] {
                 push_opacity(0.6f);
                 draw_quad(picture, ALL, {20, 10, W - 20, H - 10}, {0.9f, 0.5f, 0.25f, 1});
                 pop_opacity();
             }},
            {"coverage quads in one colour (text)",
             {Pass_Program::TINTED},
             [coverage] {
                 for (s32 i = 0; i < 40; i++) {
                     f32 x = static_cast<f32>(i % 10) * 30, y = static_cast<f32>(i / 10) * 50;
                     draw_quad(coverage, ALL, {x, y, x + 24, y + 24}, {1, 0.8f, 0.4f, 1});
                 }
             }},
            {"900 tinted sprites from four textures",
             {Pass_Program::INDEXED},
             [sprites] { sprites(900, false); }},
            {"sprites among untextured quads", {Pass_Program::INDEXED}, [sprites] { sprites(200, true); }},
            {"sprites, a picture over them, then text, in one pass",
             {Pass_Program::INDEXED, Pass_Program::PLAIN, Pass_Program::INDEXED},
             [sprites, picture, coverage] {
                 sprites(30, false);
                 draw_quad(picture, ALL, {40, 30, W - 40, H - 30}, {1, 1, 1, 1});
                 // Small, so they stay with the mixed draws; a third of a pixel
                 // off the grid, so no pixel centre falls on a texel's edge,
                 // where any two rasterisers may pick either neighbour.
                 for (s32 i = 0; i < 8; i++) {
                     f32 x = 50.3f + static_cast<f32>(i) * 26;
                     draw_quad(coverage, ALL, {x, 100.3f, x + 12, 112.3f}, {1, 1, 1, 1});
                 }
             }},
            {"more large quads than a pass has segments",
             {Pass_Program::PLAIN, Pass_Program::INDEXED},
             [picture, sprite] {
                 // Each quad samples the other texture than the one before, so
                 // each is a segment of its own until they run out. Off the
                 // pixel grid, so no pixel centre falls on a texel's edge.
                 for (s32 i = 0; i < 80; i++) {
                     f32 x = static_cast<f32>(i % 10) * 24 + 0.3f, y = static_cast<f32>(i / 10) * 20 + 0.3f;
                     draw_quad(i % 2 ? picture : sprite[3], ALL, {x, y, x + 72, y + 72}, {1, 1, 1, 1});
                 }
             }},
            {"large bordered panels in one colour, drawn as rings",
             {Pass_Program::UI_LAYERED_SOFT_CIRCLE, Pass_Program::UI_LAYERED},
             [] {
                 window.mouse_position = {100, 80};
                 ui_draw_rect({10, 10, W - 10, H - 10}, {0.9f, 0.6f, 0.2f, 0.8f}, 3, 1, 14)->gradient_radius =
                     200;
                 ui_draw_rect({40.5f, 30.25f, 200, 150}, {0.2f, 0.9f, 0.5f, 1}, 6, 0.5f, 0);
                 ui_draw_rect({60, 170, 300, 230}, {1, 1, 1, 0.6f}, 1.5f, 2, 30);
             }},
            {"rounded, bordered rectangles with per-corner colours and the soft circle",
             {Pass_Program::UI_LAYERED_SOFT_CIRCLE}, // in and out of the circle too often for runs
             [] {
                 window.mouse_position = {W / 2, H / 2};
                 Lcg r{7};
                 for (s32 i = 0; i < 60; i++) {
                     f32 x = r.unit() * (W - 60), y = r.unit() * (H - 40);
                     Rect dst = {x, y, x + 20 + r.unit() * 40, y + 15 + r.unit() * 25};
                     UI_Vertex *v = ui_draw_rect(dst, {r.unit(), r.unit(), r.unit(), 1}, 0, 1, 6);
                     for (s32 c = 1; c < 4; c++) v->colors[c] = {r.unit(), r.unit(), r.unit(), 0.8f};
                     ui_draw_rect(dst, {1, 1, 1, 0.7f}, 2, 0.5f, 6)->gradient_radius = 120;
                 }
             }},
            {"filled rectangles with borders drawn over them, of every kind",
             {Pass_Program::UI_LAYERED, Pass_Program::UI_LAYERED_SOFT_CIRCLE},
             [] {
                 window.mouse_position = {W / 3, H / 2};
                 Lcg r{31};
                 auto color = [&r](f32 min_alpha) {
                     return Vector4{r.unit(), r.unit(), r.unit(), min_alpha + (1 - min_alpha) * r.unit()};
                 };
                 // One pair to a cell of a 10 x 8 grid, over a translucent
                 // rectangle under all of them, so that no pixel holds two
                 // pairs' rounding (see the top).
                 ui_draw_rect({5.5f, 5.5f, W - 5.5f, H - 5.5f}, {0.8f, 0.7f, 0.1f, 0.5f}, 0, 0, 0);
                 for (s32 i = 0; i < 80; i++) {
                     f32 x = static_cast<f32>(i % 10) * 32 + 1.3f * r.unit(),
                         y = static_cast<f32>(i / 10) * 30 + 1.3f * r.unit();
                     Rect dst = {x, y, x + 18 + 12 * r.unit(), y + 16 + 12 * r.unit()};
                     // Radii below and above the border, hard and soft edges, some
                     // under a reduced opacity, the last ones with the soft circle.
                     f32 radius = static_cast<f32>(i % 5) * 2;
                     f32 softness = i % 7 == 0 ? 0 : 0.5f + static_cast<f32>(i % 3) * 0.75f;
                     f32 gradient = i >= 70 ? 90 : 0;
                     if (i % 9 == 0) push_opacity(0.7f);
                     UI_Vertex *fill = ui_draw_rect(dst, color(0.2f), 0, softness, radius);
                     for (s32 c = 1; c < 4; c++) fill->colors[c] = color(0.2f);
                     fill->gradient_radius = gradient;
                     ui_draw_rect(dst, color(0.3f), 1 + static_cast<f32>(i % 4), softness, radius)
                         ->gradient_radius = gradient;
                     if (i % 9 == 0) pop_opacity();
                 }
             },
             3},
        };
    }
};

// Channel values further apart than `levels` (8-bit) or `tolerance` (float),
// and how far the worst one is; empty when there are none.
template <typename T>
std::string compare(const std::vector<T> &a, const std::vector<T> &b, double tolerance) {
    s64 off = 0;
    double worst = 0;
    for (size_t i = 0; i < a.size(); i++) {
        double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        worst = std::max(worst, d);
        if (d > tolerance) off++;
    }
    if (off == 0) return "";
    return std::to_string(off) + " channel values differ by more than " + std::to_string(tolerance) +
           " (worst " + std::to_string(worst) + ")";
}

std::string compare(const std::vector<u8> &a, const std::vector<u8> &b, int levels = 1) {
    return compare<u8>(a, b, levels);
}

// A fortieth of an 8-bit level: more than float rounding in another order leaves.
constexpr double FLOAT_TOLERANCE = 1e-4;

TEST_F(Variants_Test, EachSceneReadsBackAsWithTheGeneralPrograms) {
    for (const Scene &scene : scenes()) {
        SCOPED_TRACE(scene.name);
        std::vector<u8> general = render(scene, false);
        std::vector<u8> fast = render(scene, true);
        EXPECT_EQ(compare(fast, general, scene.levels), "");
        // Something was drawn: the scene differs from the bare background.
        Scene nothing = {"nothing", {}, [] {}};
        EXPECT_NE(compare(render(nothing, false), general), "");
    }
    window.mouse_position = {};
}

TEST_F(Variants_Test, OnAFloatTargetEachSceneIsTheSameToFloatPrecision) {
    Render_Texture t = float_target();
    for (const Scene &scene : scenes()) {
        SCOPED_TRACE(scene.name);
        std::vector<f32> general = render<f32>(scene, false, t);
        EXPECT_EQ(compare(render<f32>(scene, true, t), general, FLOAT_TOLERANCE), "");
    }
    deinit(&t.fb);
    deinit(&t.tx);
    window.mouse_position = {};
}

// A fill and a border over it in one colour and the same shape are one instance
// of the layered program; anything else between them keeps them two.
TEST_F(Variants_Test, AFillAndTheBorderOverItAreOneInstance) {
    struct Case {
        const char *what;
        std::function<void(UI_Vertex *fill, UI_Vertex *border)> change;
        std::vector<s32> instances; // per draw
        f32 opacity = 1;
    } cases[] = {
        {"the same shape", [](UI_Vertex *, UI_Vertex *) {}, {1}},
        {"a border thicker than the corner radius",
         [](UI_Vertex *f, UI_Vertex *b) {
             for (s32 c = 0; c < 4; c++) f->corner_radii[c] = b->corner_radii[c] = 2;
         },
         {1}},
        {"another rectangle", [](UI_Vertex *, UI_Vertex *b) { b->dst.x1 += 0.5f; }, {2}},
        {"another corner radius", [](UI_Vertex *, UI_Vertex *b) { b->corner_radii[2] = 3; }, {2}},
        {"another edge softness", [](UI_Vertex *, UI_Vertex *b) { b->edge_softness = 2; }, {2}},
        {"another soft circle", [](UI_Vertex *, UI_Vertex *b) { b->gradient_radius = 60; }, {1, 1}},
        {"both under the soft circle",
         [](UI_Vertex *f, UI_Vertex *b) { f->gradient_radius = b->gradient_radius = 60; },
         {1}},
        {"a border in two colours",
         [](UI_Vertex *, UI_Vertex *b) {
             b->colors[3] = {0, 0, 1, 1};
         },
         {2}},
        {"a fill over the fill", [](UI_Vertex *, UI_Vertex *b) { b->border_thickness = 0; }, {2}},
        {"a border under the border", [](UI_Vertex *f, UI_Vertex *) { f->border_thickness = 2; }, {2}},
        {"a fill colour above 1", [](UI_Vertex *f, UI_Vertex *) { f->colors[1].y = 1.5f; }, {2}},
        {"a negative border colour",
         [](UI_Vertex *, UI_Vertex *b) {
             for (Vector4 &c : b->colors) c.z = -0.25f;
         },
         {2}},
        {"under an opacity of 0.4", [](UI_Vertex *, UI_Vertex *) {}, {1}, 0.4f},
        {"under an opacity above 1", [](UI_Vertex *, UI_Vertex *) {}, {2}, 1.5f},
    };
    Render_Texture t = float_target();
    window.mouse_position = {90, 70};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene = {c.what, {}, [&c] {
                           Rect dst = {40.25f, 30.5f, 170, 120};
                           push_opacity(c.opacity);
                           UI_Vertex *fill = ui_draw_rect(dst, {0.9f, 0.3f, 0.2f, 0.7f}, 0, 1, 9);
                           fill->colors[2] = {0.1f, 0.8f, 0.4f, 0.9f};
                           UI_Vertex *border = ui_draw_rect(dst, {1, 1, 0.8f, 0.6f}, 3, 1, 9);
                           c.change(fill, border);
                           pop_opacity();
                       }};
        std::vector<f32> general = render<f32>(scene, false, t);
        std::vector<f32> fast;
        {
            Watch_Scope watch;
            fast = render<f32>(scene, true, t);
        }
        EXPECT_EQ(instance_draws, c.instances);
        EXPECT_EQ(compare(fast, general, FLOAT_TOLERANCE), "");
        EXPECT_EQ(compare(render(scene, true), render(scene, false), 3), "");
    }
    deinit(&t.fb);
    deinit(&t.tx);
    window.mouse_position = {};
}

// Where the indexed program is not allowed (any driver but llvmpipe), what it
// would draw goes to the general program.
TEST_F(Variants_Test, ThePassContentsChooseTheProgram) {
    bool indexed_allowed = renderer.indexed_samplers;
    for (bool indexed : {true, false}) {
        if (indexed && !indexed_allowed) continue;
        renderer.indexed_samplers = indexed;
        for (const Scene &scene : scenes()) {
            SCOPED_TRACE(std::string(scene.name) + (indexed ? "" : ", no indexed program"));
            std::vector<u32> want;
            for (Pass_Program p : scene.expected) {
                if (p == Pass_Program::INDEXED && !indexed) p = Pass_Program::GENERAL;
                u32 id = p == Pass_Program::GENERAL ? renderer.standard_shader.id
                                                    : renderer.variants[static_cast<s32>(p)].id;
                if (want.empty() || want.back() != id) want.push_back(id);
            }
            {
                Watch_Scope watch;
                render(scene, true);
            }
            EXPECT_EQ(programs_used, want);
        }
    }
    renderer.indexed_samplers = indexed_allowed;
    window.mouse_position = {};
}

// What the variants would read otherwise than the general program goes to it.
TEST_F(Variants_Test, PassesTheVariantsCannotReadUseTheGeneralProgram) {
    u32 tex = texture(8, 8, 0, true);
    struct Case {
        const char *what;
        f32 id;
    } cases[] = {{"a fractional texture id", 0.5f}, {"an id past the pass's textures", 3}, {"NaN", NAN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            Watch_Scope watch;
            draw_quad(tex, {0, 0, 1, 1}, {0, 0, 10, 10}, {1, 1, 1, 1});
            Standard_Pass *p = &renderer.passes.data[renderer.passes.count - 1].standard;
            Standard_Vertex *v = reinterpret_cast<Standard_Vertex *>(p->vertex_data);
            v[2].texture_id = c.id;
            flush();
        }
        ASSERT_EQ(programs_used.size(), 1u);
        EXPECT_EQ(programs_used[0], renderer.standard_shader.id);
        EXPECT_TRUE(range_draws.empty()) << "one glDrawElements, as always";
    }
}

// Reports every program as failing to link while alive: the next variant built
// fails as a driver that refuses it would.
struct Failing_Link_Scope {
    static inline PFNGLGETPROGRAMIVPROC real = nullptr;
    static void failing(GLuint program, GLenum name, GLint *value) {
        real(program, name, value);
        if (name == GL_LINK_STATUS) *value = GL_FALSE;
    }
    Failing_Link_Scope() {
        real = glGetProgramiv;
        glGetProgramiv = failing;
    }
    ~Failing_Link_Scope() { glGetProgramiv = real; }
};

// The pass is planned again without the variant before anything of it is
// rewritten, so the program that draws it instead gives the same pixels: a
// picture of more quads than one rebased run holds goes to the general
// program, a panel whose soft circle fails too, and one without the circle
// to the layered program with it.
TEST_F(Variants_Test, AVariantThatFailsToBuildLeavesItsPassToAnotherProgram) {
    u32 tex = texture(8, 8, TEXTURE_FORMAT_BGRA, false);
    auto tiles = [tex] {
        for (s32 i = 0; i < 818; i++) {
            f32 x = static_cast<f32>(i % 40) * 8, y = static_cast<f32>(i / 40) * 8;
            draw_quad(tex, ALL, {x, y, x + 8, y + 8}, {1, 1, 1, 1});
        }
    };
    auto panels = [](bool circle) {
        return [circle] {
            window.mouse_position = {100, 80};
            for (s32 i = 0; i < 3; i++) {
                Rect dst = {10.5f + 90 * static_cast<f32>(i), 20, 90.5f + 90 * static_cast<f32>(i), 200};
                ui_draw_rect(dst, {0.9f, 0.6f, 0.2f, 0.8f}, 0, 1, 8)->gradient_radius =
                    circle ? 150.0f : 0.0f;
                ui_draw_rect(dst, {0.2f, 0.3f, 1, 0.7f}, 3, 1, 8)->gradient_radius = circle ? 150.0f : 0.0f;
            }
        };
    };
    struct Case {
        const char *what;
        Pass_Program failing;
        const char *label;
        std::function<void()> draw;
        Pass_Program drawn_with;
    } cases[] = {
        {"plain", Pass_Program::PLAIN, "plain", tiles, Pass_Program::GENERAL},
        {"layered with the soft circle", Pass_Program::UI_LAYERED_SOFT_CIRCLE,
         "layered UI with the soft circle", panels(true), Pass_Program::GENERAL},
        {"layered without the soft circle", Pass_Program::UI_LAYERED, "layered UI", panels(false),
         Pass_Program::UI_LAYERED_SOFT_CIRCLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene = {c.what, {}, c.draw, 3};
        Shader &variant = renderer.variants[static_cast<s32>(c.failing)];
        deinit(&variant);
        variant.id = 0;
        std::vector<u8> fast;
        test::Recording_Logger logger;
        {
            Failing_Link_Scope failing;
            Watch_Scope watch;
            fast = render(scene, true);
        }
        EXPECT_TRUE(renderer.variant_failed[static_cast<s32>(c.failing)]);
        bool reported = false;
        for (const test::Logged_Message &m : logger.messages)
            reported |=
                m.text.find(test::to_std(format(RENDERER_VARIANT_FAILED, c.label))) != std::string::npos;
        EXPECT_TRUE(reported);
        ASSERT_FALSE(programs_used.empty());
        u32 expected =
            c.drawn_with == Pass_Program::GENERAL
                ? (c.failing == Pass_Program::PLAIN ? renderer.standard_shader.id : renderer.ui_shader.id)
                : renderer.variants[static_cast<s32>(c.drawn_with)].id;
        EXPECT_EQ(programs_used.back(), expected);
        EXPECT_TRUE(range_draws.empty()) << "no rebased run";
        EXPECT_EQ(compare(fast, render(scene, false), scene.levels), "");

        renderer.variant_failed[static_cast<s32>(c.failing)] = false;
        ASSERT_NE(variant_program(c.failing), nullptr);
    }
    window.mouse_position = {};
}

// A full pass, 818 quads, is drawn in runs of at most 682 quads, each rebased to its
// lowest vertex.
TEST_F(Variants_Test, APassIsDrawnInRectangleRuns) {
    u32 tex = texture(4, 4, 0, false);
    {
        Watch_Scope watch;
        for (s32 i = 0; i < 818; i++) draw_quad(tex, {0, 0, 1, 1}, {0, 0, 4, 4}, {1, 1, 1, 1});
        ASSERT_EQ(renderer.passes.count, 1);
        flush();
    }
    ASSERT_EQ(range_draws.size(), 2u);
    EXPECT_EQ(range_draws[0].count, 682 * 6);
    EXPECT_EQ(range_draws[0].offset, 0);
    EXPECT_EQ(range_draws[0].base, 0);
    EXPECT_EQ(range_draws[0].end, 682 * 4 - 1);
    EXPECT_EQ(range_draws[1].count, (818 - 682) * 6);
    EXPECT_EQ(range_draws[1].offset, 682 * 6 * 2);
    EXPECT_EQ(range_draws[1].base, 682 * 4);
    EXPECT_EQ(range_draws[1].end, (818 - 682) * 4 - 1);
}

} // namespace
} // namespace tessera
