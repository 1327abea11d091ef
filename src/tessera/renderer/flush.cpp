#include "flush.h"

#include "../base/assert.h"
#include "../gl/gl.h"
#include "../window/window.h"
#include "flush_plan.h"
#include "render_target.h"
#include "renderer.h"
#include "shader_sources.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace tessera {

Frame_Stats last_frame_stats;

static u32 leading_zeros(u32 num) {
    return num == 0 ? 32 : static_cast<u32>(__builtin_clz(num));
}

static u64 next_multiple_of(u64 x, u64 n) {
    return (x + n - 1) & ~(n - 1);
}

static u64 prev_multiple_of(u64 x, u64 n) {
    return x & ~(n - 1);
}

// Byte sizes of the records the flush reads and uploads, signed for offsets.
constexpr s64 VERTEX_STRIDE = sizeof(Standard_Vertex);
constexpr s64 UI_VERTEX_STRIDE = sizeof(UI_Vertex);
constexpr s64 INDEX_SIZE = sizeof(u16);

namespace {
// GL state carried from one pass to the next.
struct Flush_State {
    s32 current_fb = 0;     // the surface drawn into: the entry framebuffer, or a target's
    s32 entry_fb = 0;       // bound at entry: the window's surface
    bool in_target = false; // current_fb is a target's, whose rows go top first (render_target.h)
    // The window's surface as the flush found it, put back on leaving a target.
    s32 entry_width = 0, entry_height = 0;
    Matrix4 entry_projection = MATRIX4_IDENTITY;
    const u32 *current_textures = nullptr;
    Pass_Kind current_pass_kind = Pass_Kind::NONE;
    u32 current_program = 0; // 0: unknown (nothing bound yet, or a custom pass ran)
    bool currently_clipping = false;
    f32 current_opacity = 1; // the general programs' u_opacity
    Program_Set usable;      // what the plans may choose; less a variant that fails to build
};
} // namespace

static void set_clip(Flush_State *s, Clip c) {
    if (c.w != 0 || c.h != 0) {
        if (!s->currently_clipping) {
            s->currently_clipping = true;
            glEnable(GL_SCISSOR_TEST);
            frame_stats.scissor_changes++;
        }
        // In 32 bits: a 16-bit result would wrap for clips far below the surface.
        // A target's rows go top first, as its pixels do; the window's bottom first.
        s32 y = s->in_target ? s32{c.y} : renderer.height - s32{c.y} - s32{c.h};
        glScissor(c.x, y, c.w, c.h);
        frame_stats.scissor_changes++;
    } else if (s->currently_clipping) {
        s->currently_clipping = false;
        glDisable(GL_SCISSOR_TEST);
        frame_stats.scissor_changes++;
    }
}

static void bind_program(Flush_State *s, const Shader &shader) {
    bind(shader);
    s->current_program = shader.id;
    frame_stats.program_binds++;
}

static void bind_textures(Flush_State *s, const u32 *texture_data, s32 texture_count) {
    if (s->current_textures == texture_data) return;
    for (s32 i = 0; i < texture_count; i++) {
        glActiveTexture(GL_TEXTURE0 + static_cast<u32>(i));
        glBindTexture(GL_TEXTURE_2D, texture_data[i]);
        frame_stats.texture_binds++;
    }
    s->current_textures = texture_data;
}

// The general programs are given u_opacity only when it changes (use_program
// gives one it binds the last value); a variant is given its pass's every time.
static void apply_opacity(Flush_State *s, Shader *shader, Pass_Program program, f32 opacity) {
    if (program != Pass_Program::GENERAL) {
        uniform(shader, U_OPACITY, opacity);
    } else if (opacity != s->current_opacity) {
        s->current_opacity = opacity;
        uniform(shader, U_OPACITY, s->current_opacity);
    }
}

static void upload(u32 target, s64 bytes, const void *data) {
    glBufferSubData(target, 0, bytes, data);
    frame_stats.bytes_uploaded += bytes;
}

// ---- Standard and UI passes --------------------------------------------------
// flush_plan.h decides which programs draw a pass and in which draws; what
// follows carries its plan out.

// Vertex array and buffers of a pass kind, bound when the kind changes.
static void enter_standard(Flush_State *s) {
    if (s->current_pass_kind == Pass_Kind::STANDARD) return;
    glBindVertexArray(renderer.standard_va);
    glBindBuffer(GL_ARRAY_BUFFER, renderer.vb);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, renderer.ib);
    // The two programs share the texture units, so a list bound by a UI pass holds.
    if (s->current_pass_kind != Pass_Kind::UI) s->current_textures = nullptr;
    s->current_pass_kind = Pass_Kind::STANDARD;
}

static void enter_ui(Flush_State *s) {
    if (s->current_pass_kind == Pass_Kind::UI) return;
    glBindVertexArray(renderer.ui_va);
    glBindBuffer(GL_ARRAY_BUFFER, renderer.vb);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (s->current_pass_kind != Pass_Kind::STANDARD) s->current_textures = nullptr;
    s->current_pass_kind = Pass_Kind::UI;
}

// Builds the variants a plan uses, each on its first use. One that does not
// build is taken out of s->usable and the caller chooses again: choosing
// changed nothing, so the pass is as recorded.
static bool build_variants(Flush_State *s, Program_Set uses) {
    if (uses.bits == GENERAL_ONLY.bits) return true;
    bool built = true;
    for (s32 i = 0; i < PASS_PROGRAM_COUNT; i++) {
        Pass_Program p = static_cast<Pass_Program>(i);
        if (p == Pass_Program::GENERAL || !contains(uses, p)) continue;
        if (!variant_program(p)) {
            s->usable = without(s->usable, p);
            built = false;
        }
    }
    return built;
}

// The program made current, with the uniforms that hold for the whole flush:
// the projection, the soft circle's centre in a UI pass, and on a general
// program the opacity it was last given (apply_opacity keeps it). Per-pass
// uniforms of a variant are the caller's to set.
static Shader *use_program(Flush_State *s, Pass_Program program, Pass_Kind kind) {
    bool ui = kind == Pass_Kind::UI;
    Shader *shader = program != Pass_Program::GENERAL ? variant_program(program)
                     : ui                             ? ui_program()
                                                      : standard_program();
    ASSERT(shader != nullptr, "the % program was planned but not built", program);
    if (s->current_program == shader->id) return shader;
    bind_program(s, *shader);
    uniform(shader, U_PROJECTION, renderer.projection_matrix);
    if (program == Pass_Program::GENERAL) uniform(shader, U_OPACITY, s->current_opacity);
    if (ui) uniform(shader, U_SOFT_CIRCLE_POSITION, window.mouse_position);
    return shader;
}

static void use_segment_program(Flush_State *s, const Standard_Pass &p, const Segment &sg) {
    Shader *shader = use_program(s, sg.program, Pass_Kind::STANDARD);
    if (sg.program == Pass_Program::GENERAL || sg.program == Pass_Program::INDEXED) {
        apply_opacity(s, shader, sg.program, p.base.opacity);
    } else {
        // PLAIN, TINTED: the colour and opacity are in the tint.
        uniform(shader, U_SAMPLERS, &sg.unit, 1);
        if (sg.program == Pass_Program::TINTED) uniform(shader, U_TINT, sg.tint);
    }
}

static void draw_run(const Index_Run &r) {
    const void *offset = reinterpret_cast<const void *>(s64{r.first} * INDEX_SIZE);
    if (r.rebased) {
        glDrawRangeElementsBaseVertex(GL_TRIANGLES, 0, r.last, r.count, GL_UNSIGNED_SHORT, offset, r.base);
    } else {
        glDrawElements(GL_TRIANGLES, r.count, GL_UNSIGNED_SHORT, offset);
    }
    frame_stats.draw_calls++;
}

static void flush_standard(Flush_State *s, Standard_Pass *p) {
    if (p->vertex_count == 0 || p->index_count == 0) return;
    Standard_Plan plan = choose_standard_programs(*p, s->usable);
    while (!build_variants(s, plan.uses)) plan = choose_standard_programs(*p, s->usable);

    enter_standard(s);
    bind_textures(s, p->texture_data, p->texture_count);
    set_clip(s, p->base.clip);
    upload(GL_ARRAY_BUFFER, s64{p->vertex_count} * VERTEX_STRIDE, p->vertex_data);
    rebase_index_runs(p, &plan);
    upload(GL_ELEMENT_ARRAY_BUFFER, s64{p->index_count} * INDEX_SIZE, p->index_data);
    for (s32 i = 0; i < plan.segment_count; i++) {
        const Segment &sg = plan.segments[i];
        use_segment_program(s, *p, sg);
        for (s32 r = sg.first_run; r < sg.first_run + sg.run_count; r++) draw_run(plan.runs[r]);
    }
}

// The layered programs' one blend leaves the window's alpha (the source alpha
// multiplied by itself), not a target's (render_target.h): inside a target
// the general program draws every UI pass.
static Program_Set ui_usable(const Flush_State *s) {
    if (!s->in_target) return s->usable;
    return without(without(s->usable, Pass_Program::UI_LAYERED), Pass_Program::UI_LAYERED_SOFT_CIRCLE);
}

static void flush_ui(Flush_State *s, UI_Pass *p) {
    if (p->vertex_count == 0) return;
    UI_Plan plan = choose_ui_programs(*p, ui_usable(s));
    while (!build_variants(s, plan.uses)) plan = choose_ui_programs(*p, ui_usable(s));

    enter_ui(s);
    bind_textures(s, p->texture_data, p->texture_count);
    set_clip(s, p->base.clip);
    plan_ui_runs(p, &plan);
    // The layered programs give their blend factor apart from their alpha.
    if (plan.layered) glBlendFunc(GL_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA);
    for (s32 i = 0; i < plan.run_count; i++) {
        const UI_Run &run = plan.runs[i];
        Shader *shader = use_program(s, run.program, Pass_Kind::UI);
        apply_opacity(s, shader, run.program, p->base.opacity);
        upload(GL_ARRAY_BUFFER, s64{run.count} * UI_VERTEX_STRIDE,
               p->vertex_data + s64{run.first} * UI_VERTEX_STRIDE);
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, plan.vertices_per_record, run.count);
        frame_stats.draw_calls++;
    }
    if (plan.layered) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// ---- Blur passes -------------------------------------------------------------------
// Four steps: read back, downsample, blur, composite. The two caches take
// turns; each step reads the one holding the latest result and returns the
// index of the one it wrote.

// Each size is limited to the level before it: a rectangle far larger than
// the target would otherwise ask for textures past GL's limits.
static s32 level_size(f32 dim, f64 scale, s32 limit) {
    s32 v = truncate_to_s32(std::ceil(f64{dim} / scale));
    if (v > limit) v = limit;
    return v < 1 ? 1 : v;
}

// Copies the padded region of the surface into cache 0 at half resolution,
// rows bottom first: a render target's rows, which go top first, are copied
// upside down, so that every later step is the same on both surfaces.
static s32 read_back(const Flush_State *s, const Blur_Plan &plan) {
    Render_Texture *to = &renderer.caches[0];
    Vector2 fb_dim = {plan.fb_dim.x / 2, plan.fb_dim.y / 2};
    s32 w = truncate_to_s32(fb_dim.x), h = truncate_to_s32(fb_dim.y);
    resize(&to->tx, w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<u32>(s->current_fb));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to->fb.id);
    const Rect &pr = plan.padded_rect;
    s32 x0 = truncate_to_s32(pr.x0), x1 = truncate_to_s32(pr.x1);
    if (s->in_target) {
        glBlitFramebuffer(x0, truncate_to_s32(pr.y0), x1, truncate_to_s32(pr.y1), 0, h, w, 0,
                          GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
        glBlitFramebuffer(x0, truncate_to_s32(renderer.height - pr.y1), x1,
                          truncate_to_s32(renderer.height - pr.y0), 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
    }
    return 0;
}

// Halves the read-back until it is at 1 / 2^k of the rectangle's size.
static s32 downsample(const Blur_Plan &plan, s32 current) {
    Render_Texture *caches = renderer.caches;
    for (s32 i = 1; i < plan.downsampling_passes; i++) {
        f64 scale_factor = std::ldexp(1.0, i + 1);
        Render_Texture *from = &caches[current];
        Render_Texture *to = &caches[1 - current];
        s32 w = level_size(plan.rect_dim.x, scale_factor, from->tx.width);
        s32 h = level_size(plan.rect_dim.y, scale_factor, from->tx.height);
        resize(&to->tx, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, to->fb.id);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from->fb.id);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to->fb.id);
        glBlitFramebuffer(0, 0, from->tx.width, from->tx.height, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        current = 1 - current;
    }
    return current;
}

// One blur program draw per direction, blending off, with the radius scaled
// down to the level; the result is left bound with its alpha made opaque.
static s32 blur(Flush_State *s, const Blur_Plan &plan, s32 current) {
    Render_Texture *caches = renderer.caches;
    Shader *shader = blur_program();
    bind_program(s, *shader);
    f64 scale_factor = std::ldexp(1.0, plan.downsampling_passes);
    s32 size_w = level_size(plan.rect_dim.x, scale_factor, caches[current].tx.width);
    s32 size_h = level_size(plan.rect_dim.y, scale_factor, caches[current].tx.height);
    uniform(shader, U_SRC_RES, Vector2{static_cast<f32>(size_w), static_cast<f32>(size_h)});
    uniform(shader, U_RADIUS, static_cast<f32>(static_cast<f64>(plan.radius) / scale_factor));
    glDisable(GL_BLEND);

    for (s32 direction = 0; direction < 2; direction++) {
        uniform(shader, U_DIRECTION, direction);
        Render_Texture *from = &caches[current];
        Render_Texture *to = &caches[1 - current];
        resize(&to->tx, size_w, size_h);
        glBindFramebuffer(GL_FRAMEBUFFER, to->fb.id);
        glBindTexture(GL_TEXTURE_2D, from->tx.id);
        frame_stats.texture_binds++;
        glViewport(0, 0, size_w, size_h);
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1);
        frame_stats.draw_calls++;
        current = 1 - current;
    }

    // The clear colour is (1, 1, 1, 1): only alpha is cleared, to opaque.
    glColorMask(false, false, false, true);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(true, true, true, true);
    return current;
}

// Draws the blurred cache over the pass's rectangle in the target, as one UI
// rectangle with the pass's corners, clip and opacity.
static void composite(Flush_State *s, const Blur_Pass &p, const Blur_Plan &plan,
                      const Render_Texture &blurred) {
    UI_Vertex v = {};
    v.dst = plan.rect;
    v.src = plan.sample_uvs;
    for (Vector4 &c : v.colors) c = {1, 1, 1, 1};
    for (s32 i = 0; i < 4; i++) v.corner_radii[i] = p.corner_radii[i];
    v.edge_softness = p.edge_softness * 2;
    v.border_thickness = 0;
    v.texture_index = 0;
    v.gradient_radius = 0;

    Shader *ui = ui_program();
    glEnable(GL_BLEND);
    glViewport(0, 0, renderer.width, renderer.height);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<u32>(s->current_fb));
    glBindTexture(GL_TEXTURE_2D, blurred.tx.id);
    frame_stats.texture_binds++;
    bind_program(s, *ui);
    set_clip(s, p.base.clip);
    if (p.base.opacity != s->current_opacity) s->current_opacity = p.base.opacity;
    uniform(ui, U_PROJECTION, renderer.projection_matrix);
    uniform(ui, U_OPACITY, s->current_opacity);
    glBindVertexArray(renderer.ui_va);
    glBindBuffer(GL_ARRAY_BUFFER, renderer.vb);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    upload(GL_ARRAY_BUFFER, sizeof(UI_Vertex), &v);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, UI_RECT_VERTEX_COUNT, 1);
    frame_stats.draw_calls++;
    // The composite set only some of the UI program's uniforms: the next UI
    // pass binds it afresh.
    s->current_program = 0;
}

static void flush_blur(Flush_State *s, const Blur_Pass &p) {
    if (s->current_pass_kind != Pass_Kind::BLUR) {
        glActiveTexture(GL_TEXTURE0);
        glClearColor(1, 1, 1, 1);
        s->current_pass_kind = Pass_Kind::BLUR;
    }
    if (p.radius == 0) return;
    Blur_Plan plan = blur_plan(p.rect, p.radius, renderer.width, renderer.height);
    if (!plan.run) return;
    frame_stats.blur_passes_run++;

    set_clip(s, {});
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    s32 current = read_back(s, plan);
    current = downsample(plan, current);
    current = blur(s, plan, current);
    composite(s, p, plan, renderer.caches[current]);
}

// ---- Surfaces -----------------------------------------------------------------------
// A TARGET pass moves the drawing into a render target or back; the passes
// after it find the renderer's size and projection, the viewport and the
// framebuffer binding those of their surface (render_target.h).

static void use_surface(Flush_State *s, s32 fb, s32 width, s32 height, const Matrix4 &projection) {
    s->current_fb = fb;
    renderer.width = width;
    renderer.height = height;
    renderer.projection_matrix = projection;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<u32>(fb));
    glViewport(0, 0, width, height);
    // The next program bound is given the new projection.
    s->current_program = 0;
}

static void leave_target(Flush_State *s) {
    s->in_target = false;
    use_surface(s, s->entry_fb, s->entry_width, s->entry_height, s->entry_projection);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// The scissor test goes off first: a clip is in its surface's pixels, and the
// clear must reach the whole target.
static void flush_target(Flush_State *s, const Target_Pass &p) {
    set_clip(s, {});
    if (!p.enter) {
        leave_target(s);
        return;
    }
    s->in_target = true;
    use_surface(s, static_cast<s32>(p.framebuffer), p.width, p.height, target_projection(p.width, p.height));
    // Colours blend as in the window; alpha adds up as coverage, so that a
    // target cleared opaque stays opaque and draws back as it was drawn.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (p.clear) {
        glClearColor(p.clear_color.x, p.clear_color.y, p.clear_color.z, p.clear_color.w);
        glClear(GL_COLOR_BUFFER_BIT);
        // A blur sets its own clear colour again.
        s->current_pass_kind = Pass_Kind::TARGET;
    }
}

// The surface cleared, then the source copied with nearest sampling: at a
// whole-number scale each source pixel fills a whole square. The source's
// rows go top first; the window's bottom first, so the copy into it is
// flipped (a destination whose top edge comes first).
static void flush_scaled_copy(Flush_State *s, const Scaled_Copy_Pass &p) {
    set_clip(s, {});
    const Vector4 &c = p.clear_color;
    glClearColor(c.x, c.y, c.z, c.w);
    glClear(GL_COLOR_BUFFER_BIT);
    s->current_pass_kind = Pass_Kind::SCALED_COPY;

    s64 x0 = p.placement.x, y0 = p.placement.y;
    s64 x1 = x0 + s64{p.width} * p.placement.scale, y1 = y0 + s64{p.height} * p.placement.scale;
    if (!s->in_target) {
        y0 = renderer.height - y0;
        y1 = renderer.height - y1;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<u32>(s->current_fb));
    glBlitFramebuffer(0, 0, p.width, p.height, static_cast<s32>(x0), static_cast<s32>(y0),
                      static_cast<s32>(x1), static_cast<s32>(y1), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<u32>(s->current_fb));
}

// ---- Custom passes -----------------------------------------------------------------

static void flush_custom(Flush_State *s, const Custom_Pass &p) {
    set_clip(s, {});
    ASSERT(p.proc != nullptr);
    p.proc(p.data);
    s->current_pass_kind = Pass_Kind::CUSTOM;
    s->current_program = 0; // the procedure may have used its own
}

Blur_Plan blur_plan(Rect rect, f32 radius, s32 target_width, s32 target_height) {
    Blur_Plan plan = {};
    // Negative and NaN radii blur nothing, like 0; the conversion to u32 below
    // would be undefined for them.
    if (!(radius > 0)) return plan;
    plan.rect = {std::floor(rect.x0), std::floor(rect.y0), std::floor(rect.x1), std::floor(rect.y1)};
    plan.rect_dim = dimensions(plan.rect);
    // Nothing to blur in an empty, inverted or non-finite rectangle, nor on a
    // target too small to halve.
    if (!(plan.rect_dim.x > 0 && plan.rect_dim.y > 0) || !std::isfinite(plan.rect_dim.x) ||
        !std::isfinite(plan.rect_dim.y))
        return plan;
    if (target_width < 2 || target_height < 2) return plan;

    plan.radius = radius >= 4294967040.0f ? 4294967040u : static_cast<u32>(radius);
    s32 k = 30 - static_cast<s32>(leading_zeros(plan.radius));
    plan.downsampling_passes = k < 1 ? 1 : k;
    u64 u = u64{1} << plan.downsampling_passes;

    u64 width = static_cast<u64>(target_width), height = static_cast<u64>(target_height);
    // Limiting before the rounding gives the same result (the region never
    // exceeds the target) and keeps the conversions in range.
    auto region = [&](f32 dim, u64 limit) {
        f64 d = std::ceil(f64{dim});
        u64 c = d >= static_cast<f64>(limit) ? limit : static_cast<u64>(d);
        u64 r = next_multiple_of(c + u, u);
        return r > limit ? limit : r;
    };
    auto start = [&](f32 edge, u64 limit) {
        if (!(edge > 0)) return u64{0};
        u64 e = edge >= static_cast<f32>(limit) ? limit : static_cast<u64>(edge);
        return prev_multiple_of(e, u);
    };
    u64 fb_w = region(plan.rect_dim.x, width), fb_h = region(plan.rect_dim.y, height);
    u64 x0 = start(plan.rect.x0, width), y0 = start(plan.rect.y0, height);
    u64 x1 = x0 + fb_w < width ? x0 + fb_w : width;
    u64 y1 = y0 + fb_h < height ? y0 + fb_h : height;
    if (x0 > width - fb_w) x0 = width - fb_w;
    if (y0 > height - fb_h) y0 = height - fb_h;

    plan.fb_dim = {static_cast<f32>(fb_w), static_cast<f32>(fb_h)};
    plan.padded_rect = {static_cast<f32>(x0), static_cast<f32>(y0), static_cast<f32>(x1),
                        static_cast<f32>(y1)};
    const Rect &r = plan.rect;
    const Rect &pr = plan.padded_rect;
    Vector2 d = plan.fb_dim;
    plan.sample_uvs = {(r.x0 - pr.x0) / d.x, (d.y - (r.y0 - pr.y0)) / d.y, (d.x - (pr.x1 - r.x1)) / d.x,
                       (pr.y1 - r.y1) / d.y};
    plan.run = true;
    return plan;
}

void discard_recorded_frame() {
    detail::close_render_target();
    renderer.passes.count = 0;
    if (renderer.texture_lists.begin) arena_reset(&renderer.texture_lists);
    renderer.clip_stack.count = 0;
    renderer.opacity_stack.count = 0;
    renderer.vertex_data_allocated = 0;
    renderer.index_data_allocated = 0;
    renderer.vertex_current_allocation = 0;
    renderer.index_current_allocation = 0;
    reset(&renderer.vertex_data);
    reset(&renderer.index_data);
    frame_stats = {};
}

void flush() {
    ASSERT(!renderer.open_target, RENDER_TARGET_OPEN_AT_FLUSH);
    if (renderer.passes.count == 0) return;

    Flush_State s = {};
    s.usable = usable_programs(renderer);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.current_fb);
    s.entry_fb = s.current_fb;
    s.entry_width = renderer.width;
    s.entry_height = renderer.height;
    s.entry_projection = renderer.projection_matrix;
    f32 current_color[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, current_color);

    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(0, 0, renderer.width, renderer.height);

    for (s64 i = 0; i < renderer.passes.count; i++) {
        // Not const: a pass's plan rewrites its indices or records in place.
        Pass &pass = renderer.passes.data[i];
        ASSERT(static_cast<s32>(pass.base.kind) < PASS_KIND_COUNT, "pass % has kind %", i, pass.base.kind);
        frame_stats.passes[static_cast<u32>(pass.base.kind)]++;
        switch (pass.base.kind) {
        case Pass_Kind::NONE:
            break;
        case Pass_Kind::STANDARD:
            flush_standard(&s, &pass.standard);
            break;
        case Pass_Kind::UI:
            flush_ui(&s, &pass.ui);
            break;
        case Pass_Kind::BLUR:
            flush_blur(&s, pass.blur);
            break;
        case Pass_Kind::CUSTOM:
            flush_custom(&s, pass.custom);
            break;
        case Pass_Kind::TARGET:
            flush_target(&s, pass.target);
            break;
        case Pass_Kind::SCALED_COPY:
            flush_scaled_copy(&s, pass.scaled_copy);
            break;
        }
    }

    set_clip(&s, {});
    // Every recorded target was left (end_render_target records it); this
    // only keeps the window's surface whatever the list held.
    if (s.in_target) leave_target(&s);
    glClearColor(current_color[0], current_color[1], current_color[2], current_color[3]);

    // The discard zeroes frame_stats: this frame's figures are kept first.
    last_frame_stats = frame_stats;
    discard_recorded_frame();

    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<u32>(s.entry_fb));
}

} // namespace tessera
