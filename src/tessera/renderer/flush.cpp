#include "flush.h"

#include "../base/assert.h"
#include "../gl/gl.h"
#include "../window/window.h"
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
    s32 current_fb = 0;
    const u32 *current_textures = nullptr;
    Pass_Kind current_pass_kind = Pass_Kind::NONE;
    u32 current_program = 0; // 0: unknown (nothing bound yet, or a custom pass ran)
    bool currently_clipping = false;
    f32 current_opacity = 1; // the general programs' u_opacity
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
        s32 y = renderer.height - s32{c.y} - s32{c.h};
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

static void apply_opacity(Flush_State *s, Shader *shader, f32 opacity) {
    if (opacity != s->current_opacity) {
        s->current_opacity = opacity;
        uniform(shader, U_OPACITY, s->current_opacity);
    }
}

static void upload(u32 target, s64 bytes, const void *data) {
    glBufferSubData(target, 0, bytes, data);
    frame_stats.bytes_uploaded += bytes;
}

// ---- Choosing a program --------------------------------------------------------
// The general programs select a texture with a case per sampler slot, and a
// software rasteriser runs every case on every pixel. Where a pass's contents
// allow it, a variant gives the same pixels for less. The contents are read
// from the vertices and instances just before the upload, so recording stays
// as it is.

// A standard pass is drawn as segments: consecutive runs of its triangles,
// each with one program. A run of triangles that all sample one texture in one
// colour and cover at least SEGMENT_SPLIT_AREA pixels (a picture, a tiled
// background) gets the plain or tinted program; what lies between such runs is
// drawn with the indexed one. A pass that is one such run throughout takes it
// whatever its size.
constexpr f32 SEGMENT_SPLIT_AREA = 4096; // one 64x64 tile of the rasteriser

// At most this many segments per pass; past it the rest joins the last one.
constexpr s32 MAX_SEGMENTS = 64;

namespace {
struct Segment {
    s32 first_index = 0, index_count = 0;
    Pass_Program program = Pass_Program::GENERAL;
    s32 unit = 0;      // PLAIN, TINTED: the texture unit sampled
    Vector4 tint = {}; // TINTED: the colour times the pass's opacity
};

struct Segments {
    Segment items[MAX_SEGMENTS];
    s32 count = 0;
};
} // namespace

constexpr s64 VERTEX_COLOR = offsetof(Standard_Vertex, color);
constexpr s64 VERTEX_ID = offsetof(Standard_Vertex, texture_id);

static f32 vertex_id(const Standard_Pass &p, s32 vertex) {
    f32 id;
    memcpy(&id, p.vertex_data + vertex * VERTEX_STRIDE + VERTEX_ID, sizeof id);
    return id;
}

// Whether every texture id can be read the same way by every program: the
// variants round it, the general program truncates it, and a slot the pass
// has not bound reads whatever that unit holds. Fractions, NaN, slots past the
// pass's list, and indices past its vertices leave the pass to the general
// program.
static bool pass_is_readable(const Standard_Pass &p) {
    for (s32 i = 0; i < p.vertex_count; i++) {
        f32 id = vertex_id(p, i);
        if (!(id == std::trunc(id) && id < static_cast<f32>(p.texture_count))) return false;
    }
    for (s32 i = 0; i < p.index_count; i++) {
        if (p.index_data[i] >= p.vertex_count) return false;
    }
    return true;
}

// A triangle's vertices all have the id and colour of `key` (a vertex index).
static bool triangle_matches(const Standard_Pass &p, const u16 *t, s32 key) {
    const u8 *k = p.vertex_data + key * VERTEX_STRIDE;
    for (s32 c = 0; c < 3; c++) {
        const u8 *v = p.vertex_data + t[c] * VERTEX_STRIDE;
        if (memcmp(v + VERTEX_COLOR, k + VERTEX_COLOR, sizeof(Vector4)) != 0) return false;
        if (memcmp(v + VERTEX_ID, k + VERTEX_ID, sizeof(f32)) != 0) return false;
    }
    return true;
}

static f32 triangle_area(const Standard_Pass &p, const u16 *t) {
    Vector3 a, b, c;
    memcpy(&a, p.vertex_data + t[0] * VERTEX_STRIDE, sizeof a);
    memcpy(&b, p.vertex_data + t[1] * VERTEX_STRIDE, sizeof b);
    memcpy(&c, p.vertex_data + t[2] * VERTEX_STRIDE, sizeof c);
    return 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// The program for a run of triangles sampling one texture (unit >= 0) in one
// colour: plain when the colour times the opacity is white.
static Segment uniform_segment(const Standard_Pass &p, s32 key_vertex, s32 first, s32 count) {
    Segment sg;
    sg.first_index = first;
    sg.index_count = count;
    sg.unit = static_cast<s32>(vertex_id(p, key_vertex));
    Vector4 color;
    memcpy(&color, p.vertex_data + key_vertex * VERTEX_STRIDE + VERTEX_COLOR, sizeof color);
    f32 o = p.base.opacity;
    sg.tint = {color.x * o, color.y * o, color.z * o, color.w * o};
    bool white = sg.tint.x == 1 && sg.tint.y == 1 && sg.tint.z == 1 && sg.tint.w == 1;
    sg.program = white ? Pass_Program::PLAIN : Pass_Program::TINTED;
    return sg;
}

// `mixed` is the program that draws anything the pass holds.
static void add_segment(Segments *out, Segment sg, Pass_Program mixed) {
    if (sg.index_count == 0) return;
    if (out->count == MAX_SEGMENTS) {
        // Out of room: the rest joins the last segment, drawn with `mixed`.
        Segment &last = out->items[out->count - 1];
        last.index_count = sg.first_index + sg.index_count - last.first_index;
        last.program = mixed;
        return;
    }
    out->items[out->count++] = sg;
}

static Segments segment_standard_pass(const Standard_Pass &p) {
    Segments out;
    Pass_Program mixed = renderer.indexed_samplers ? Pass_Program::INDEXED : Pass_Program::GENERAL;
    if (!pass_is_readable(p)) {
        add_segment(&out, {0, p.index_count, Pass_Program::GENERAL}, Pass_Program::GENERAL);
        return out;
    }
    s32 triangles = p.index_count / 3;
    s32 mixed_first = 0; // the pending run drawn with `mixed` starts here
    s32 t = 0;
    while (t < triangles) {
        const u16 *first = p.index_data + t * 3;
        s32 key = first[0];
        f32 area = 0;
        s32 end = t;
        while (end < triangles && triangle_matches(p, p.index_data + end * 3, key)) {
            area += triangle_area(p, p.index_data + end * 3);
            end++;
        }
        if (end == t) {
            end = t + 1; // a triangle of mixed vertices
        } else if (vertex_id(p, key) >= 0 && (area >= SEGMENT_SPLIT_AREA || (t == 0 && end == triangles))) {
            add_segment(&out, {mixed_first, t * 3 - mixed_first, mixed}, mixed);
            // Indices past the last whole triangle draw nothing, but go with it.
            s32 stop = end == triangles ? p.index_count : end * 3;
            add_segment(&out, uniform_segment(p, key, t * 3, stop - t * 3), mixed);
            mixed_first = stop;
        }
        t = end;
    }
    add_segment(&out, {mixed_first, p.index_count - mixed_first, mixed}, mixed);
    return out;
}

// Whether no rectangle of the pass samples a texture (texture index below 0):
// then the layered programs draw it.
static bool samples_nothing(const UI_Pass &p) {
    for (s32 i = 0; i < p.vertex_count; i++) {
        f32 texture_index;
        memcpy(&texture_index, p.vertex_data + i * UI_VERTEX_STRIDE + offsetof(UI_Vertex, texture_index),
               sizeof texture_index);
        if (!(texture_index < 0)) return false;
    }
    return true;
}

template <typename T>
static bool same(const T &a, const T &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

static bool in_unit_range(const Vector4 &c) {
    return c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1 && c.z >= 0 && c.z <= 1 && c.w >= 0 && c.w <= 1;
}

// A fill followed by a border of one colour around the same shape (the same
// rectangle, corner radii, edge softness and soft circle, bit for bit): how a
// panel with a frame is recorded. A thickness not above 0 is a fill, as the
// programs read it. Colours must lie within 0..1, where clamping them (as a
// fixed-point target does for each draw) changes nothing.
static bool border_over_fill(const UI_Vertex &fill, const UI_Vertex &border) {
    if (fill.border_thickness > 0 || !(border.border_thickness > 0)) return false;
    if (!same(fill.dst, border.dst) || !same(fill.corner_radii, border.corner_radii) ||
        !same(fill.edge_softness, border.edge_softness) ||
        !same(fill.gradient_radius, border.gradient_radius)) {
        return false;
    }
    for (const Vector4 &c : border.colors) {
        if (!same(c, border.colors[0])) return false;
    }
    for (const Vector4 &c : fill.colors) {
        if (!in_unit_range(c)) return false;
    }
    return in_unit_range(border.colors[0]);
}

namespace {
struct Layered_Records {
    s32 count;  // records left
    bool rings; // whether any may be drawn as a ring (a border not over its fill)
};
} // namespace

// Makes each border-over-fill pair of the pass one UI_LAYERED_WITH_BORDER record
// (the fill's, with the border's colour in `src` and its thickness), so that
// the border's pixels are shaded once, not twice; every other record is marked
// -1. Only under an opacity within 0..1, for the reason colours are. Compacts
// the records in place.
static Layered_Records layer_borders_over_fills(const UI_Pass &p) {
    UI_Vertex *v = reinterpret_cast<UI_Vertex *>(p.vertex_data);
    bool layer = p.base.opacity >= 0 && p.base.opacity <= 1;
    Layered_Records out = {0, false};
    for (s32 i = 0; i < p.vertex_count; i++, out.count++) {
        UI_Vertex &r = v[out.count];
        if (out.count != i) r = v[i];
        r.texture_index = -1;
        if (layer && i + 1 < p.vertex_count && border_over_fill(r, v[i + 1])) {
            const UI_Vertex &border = v[++i];
            r.src = {border.colors[0].x, border.colors[0].y, border.colors[0].z, border.colors[0].w};
            r.border_thickness = border.border_thickness;
            r.texture_index = UI_LAYERED_WITH_BORDER;
        } else if (r.border_thickness > 0) {
            out.rings = true;
        }
    }
    return out;
}

// ---- Standard and UI passes --------------------------------------------------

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

// A general program made current with the uniforms the flush keeps for it.
static void use_general(Flush_State *s, Shader *shader, bool ui) {
    if (s->current_program == shader->id) return;
    bind_program(s, *shader);
    uniform(shader, U_PROJECTION, renderer.projection_matrix);
    uniform(shader, U_OPACITY, s->current_opacity);
    if (ui) uniform(shader, U_SOFT_CIRCLE_POSITION, window.mouse_position);
}

// A variant made current; its per-pass uniforms are set by the caller.
static void use_variant(Flush_State *s, Shader *shader, bool ui) {
    if (s->current_program == shader->id) return;
    bind_program(s, *shader);
    uniform(shader, U_PROJECTION, renderer.projection_matrix);
    if (ui) uniform(shader, U_SOFT_CIRCLE_POSITION, window.mouse_position);
}

// Mesa's software rasteriser treats a quad's two triangles as one rectangle (a
// far cheaper path) only in batches of GL_TRIANGLES it receives whole: at most
// 4096 16-bit indices with known bounds starting at 0, and no flat varying. So
// the variants draw a segment in runs of at most 682 quads, each with its
// indices rebased, in place, to the run's lowest vertex.
constexpr s32 RECTANGLE_BATCH_INDICES = 4092;

namespace {
struct Index_Run {
    s32 first, count;
    u16 base, last; // lowest vertex, and the highest after rebasing
};
} // namespace

constexpr s32 MAX_INDEX_RUNS = STANDARD_PASS_INDEX_LIMIT / RECTANGLE_BATCH_INDICES + MAX_SEGMENTS;

// Rebases the segment's runs and appends them; the general program's
// segments keep their indices and are one glDrawElements.
static void plan_runs(const Standard_Pass &p, const Segment &sg, Index_Run *runs, s32 *run_count) {
    if (sg.program == Pass_Program::GENERAL) {
        runs[(*run_count)++] = {sg.first_index, sg.index_count, 0, 0};
        return;
    }
    s32 end = sg.first_index + sg.index_count;
    for (s32 first = sg.first_index; first < end; first += RECTANGLE_BATCH_INDICES) {
        s32 count = min_of(RECTANGLE_BATCH_INDICES, end - first);
        u16 *indices = p.index_data + first;
        u16 low = 0xffff, high = 0;
        for (s32 i = 0; i < count; i++) {
            low = min_of(low, indices[i]);
            high = max_of(high, indices[i]);
        }
        for (s32 i = 0; i < count; i++) indices[i] = static_cast<u16>(indices[i] - low);
        runs[(*run_count)++] = {first, count, low, static_cast<u16>(high - low)};
    }
}

static void draw_run(const Index_Run &r, bool rebased) {
    const void *offset = reinterpret_cast<const void *>(s64{r.first} * INDEX_SIZE);
    if (rebased) {
        glDrawRangeElementsBaseVertex(GL_TRIANGLES, 0, r.last, r.count, GL_UNSIGNED_SHORT, offset, r.base);
    } else {
        glDrawElements(GL_TRIANGLES, r.count, GL_UNSIGNED_SHORT, offset);
    }
    frame_stats.draw_calls++;
}

// The segment's program made current with its uniforms; a variant's segment
// has one that built (flush_standard saw to it).
static void use_segment_program(Flush_State *s, const Standard_Pass &p, const Segment &sg) {
    if (sg.program == Pass_Program::GENERAL) {
        Shader *general = standard_program();
        use_general(s, general, false);
        apply_opacity(s, general, p.base.opacity);
        return;
    }
    Shader *variant = variant_program(sg.program);
    use_variant(s, variant, false);
    if (sg.program == Pass_Program::INDEXED) {
        uniform(variant, U_OPACITY, p.base.opacity);
    } else {
        uniform(variant, U_SAMPLERS, &sg.unit, 1);
        if (sg.program == Pass_Program::TINTED) uniform(variant, U_TINT, sg.tint);
    }
}

static void flush_standard(Flush_State *s, const Standard_Pass &p) {
    if (p.vertex_count == 0 || p.index_count == 0) return;
    Segments segments;
    if (renderer.use_variants) {
        segments = segment_standard_pass(p);
    } else {
        segments.items[0] = {0, p.index_count, Pass_Program::GENERAL};
        segments.count = 1;
    }
    // A variant that does not build leaves its segment to the general program.
    for (s32 i = 0; i < segments.count; i++) {
        Segment &sg = segments.items[i];
        if (sg.program != Pass_Program::GENERAL && !variant_program(sg.program)) {
            sg.program = Pass_Program::GENERAL;
        }
    }

    enter_standard(s);
    bind_textures(s, p.texture_data, p.texture_count);
    set_clip(s, p.base.clip);
    upload(GL_ARRAY_BUFFER, s64{p.vertex_count} * VERTEX_STRIDE, p.vertex_data);

    Index_Run runs[MAX_INDEX_RUNS];
    s32 run_count = 0, segment_runs[MAX_SEGMENTS + 1] = {};
    for (s32 i = 0; i < segments.count; i++) {
        plan_runs(p, segments.items[i], runs, &run_count);
        segment_runs[i + 1] = run_count;
    }
    upload(GL_ELEMENT_ARRAY_BUFFER, s64{p.index_count} * INDEX_SIZE, p.index_data);
    for (s32 i = 0; i < segments.count; i++) {
        const Segment &sg = segments.items[i];
        use_segment_program(s, p, sg);
        for (s32 r = segment_runs[i]; r < segment_runs[i + 1]; r++)
            draw_run(runs[r], sg.program != Pass_Program::GENERAL);
    }
}

// The layered programs draw an untextured pass in runs of consecutive records
// with and without the soft circle, each run uploaded and drawn on its own with
// the program that has or lacks it; past MAX_LAYERED_RUNS runs the whole pass
// takes the one with it.
constexpr s32 MAX_LAYERED_RUNS = 16;

static bool has_soft_circle(const UI_Vertex &r) {
    return r.gradient_radius > 0; // as the programs read it
}

// Draws `count` records from `first` with a layered program.
static void draw_layered_run(Flush_State *s, Shader *shader, const UI_Pass &p, s32 first, s32 count,
                             s32 vertices) {
    use_variant(s, shader, true);
    uniform(shader, U_OPACITY, p.base.opacity);
    upload(GL_ARRAY_BUFFER, s64{count} * UI_VERTEX_STRIDE, p.vertex_data + s64{first} * UI_VERTEX_STRIDE);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, vertices, count);
    frame_stats.draw_calls++;
}

// Draws an untextured pass with the layered programs; false, having changed
// nothing, when the one with the soft circle (which draws any record) did not
// build.
static bool draw_layered(Flush_State *s, const UI_Pass &p) {
    Shader *circle = variant_program(Pass_Program::UI_LAYERED_SOFT_CIRCLE);
    if (!circle) return false;
    Shader *plain = variant_program(Pass_Program::UI_LAYERED);
    Layered_Records layered = layer_borders_over_fills(p);
    const UI_Vertex *v = reinterpret_cast<const UI_Vertex *>(p.vertex_data);
    // Without a possible ring every rectangle is its first four vertices, the
    // rest repeating the fourth: those need not be drawn at all.
    s32 vertices = layered.rings ? UI_RING_VERTEX_COUNT : 4;
    s32 runs = 1;
    for (s32 i = 1; i < layered.count; i++) runs += has_soft_circle(v[i]) != has_soft_circle(v[i - 1]);

    // The layered programs give their blend factor apart from their alpha.
    glBlendFunc(GL_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA);
    if (!plain || runs > MAX_LAYERED_RUNS) {
        draw_layered_run(s, circle, p, 0, layered.count, vertices);
    } else {
        s32 first = 0;
        while (first < layered.count) {
            bool soft = has_soft_circle(v[first]);
            s32 end = first + 1;
            while (end < layered.count && has_soft_circle(v[end]) == soft) end++;
            draw_layered_run(s, soft ? circle : plain, p, first, end - first, vertices);
            first = end;
        }
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    return true;
}

static void flush_ui(Flush_State *s, const UI_Pass &p) {
    if (p.vertex_count == 0) return;
    enter_ui(s);
    bind_textures(s, p.texture_data, p.texture_count);
    set_clip(s, p.base.clip);
    if (renderer.use_variants && samples_nothing(p) && draw_layered(s, p)) return;
    Shader *general = ui_program();
    use_general(s, general, true);
    apply_opacity(s, general, p.base.opacity);
    upload(GL_ARRAY_BUFFER, s64{p.vertex_count} * UI_VERTEX_STRIDE, p.vertex_data);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, p.vertex_count);
    frame_stats.draw_calls++;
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

// Copies the padded region of the target into cache 0 at half resolution.
static s32 read_back(const Flush_State *s, const Blur_Plan &plan) {
    Render_Texture *to = &renderer.caches[0];
    Vector2 fb_dim = {plan.fb_dim.x / 2, plan.fb_dim.y / 2};
    resize(&to->tx, truncate_to_s32(fb_dim.x), truncate_to_s32(fb_dim.y));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<u32>(s->current_fb));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to->fb.id);
    const Rect &pr = plan.padded_rect;
    glBlitFramebuffer(truncate_to_s32(pr.x0), truncate_to_s32(renderer.height - pr.y1),
                      truncate_to_s32(pr.x1), truncate_to_s32(renderer.height - pr.y0), 0, 0,
                      truncate_to_s32(fb_dim.x), truncate_to_s32(fb_dim.y), GL_COLOR_BUFFER_BIT, GL_LINEAR);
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
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1);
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
    renderer.passes.count = 0;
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
    if (renderer.passes.count == 0) return;

    Flush_State s = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.current_fb);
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
        const Pass &pass = renderer.passes.data[i];
        ASSERT(static_cast<s32>(pass.base.kind) < PASS_KIND_COUNT, "pass % has kind %", i, pass.base.kind);
        frame_stats.passes[static_cast<u32>(pass.base.kind)]++;
        switch (pass.base.kind) {
        case Pass_Kind::NONE:
            break;
        case Pass_Kind::STANDARD:
            flush_standard(&s, pass.standard);
            break;
        case Pass_Kind::UI:
            flush_ui(&s, pass.ui);
            break;
        case Pass_Kind::BLUR:
            flush_blur(&s, pass.blur);
            break;
        case Pass_Kind::CUSTOM:
            flush_custom(&s, pass.custom);
            break;
        }
    }

    set_clip(&s, {});
    glClearColor(current_color[0], current_color[1], current_color[2], current_color[3]);

    // The discard zeroes frame_stats: this frame's figures are kept first.
    last_frame_stats = frame_stats;
    discard_recorded_frame();

    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<u32>(s.current_fb));
}

} // namespace tessera
