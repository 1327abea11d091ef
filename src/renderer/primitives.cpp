#include "renderer/primitives.h"

#include "renderer/quad_run.h"

#include <cmath>
#include <cstring>

namespace tessera {

// ---- The hot path ------------------------------------------------------------------
//
// Every primitive first asks whether the last pass already takes the draw: its
// kind, room for the vertices, the texture in its list (Path::JOIN, inline).
// That is the common case, and it gives the same pass and texture index as the
// full path through get_textured_pass and the reserve, which would then open
// nothing. Only when it fails does the primitive jump to an out-of-line twin
// that takes the full path (Path::FULL) and writes the same data.
//
// The data go straight into the window, built from the arguments in vector
// registers (quad_detail). Together with writing the vertices in place instead
// of through standard_add_vertex this cut a quad from about 360 instructions to
// about 100.

using namespace quad_detail;

// ---- Quads and triangles -------------------------------------------------------------

// The full path: the STANDARD pass with room for `vertices` and `indices` and the
// index of `texture_id` in it. When making room opened a new pass, the texture is
// registered there: the index always refers to the pass holding the vertices.
static Textured_Pass<Standard_Pass> standard_begin(u32 texture_id, s32 vertices, s32 indices) {
    Textured_Pass<Standard_Pass> batched = get_textured_pass<Standard_Pass>(texture_id);
    Textured_Pass<Standard_Pass> t = {standard_reserve_vertex_and_index(vertices, indices),
                                      batched.texture_index};
    if (t.pass != batched.pass) t.texture_index = register_texture(&t.pass, texture_id);
    return t;
}

// Which way a primitive finds its pass. The jump to the FULL twin is the public
// primitive's last act and passes its own arguments on unchanged, so it is a
// plain jump: the fast path neither saves registers for a call nor spills its
// arguments.
enum class Path { JOIN, FULL };

template <Path P>
static inline Textured_Pass<Standard_Pass> standard_pass(u32 texture_id, s32 vertices, s32 indices) {
    if constexpr (P == Path::JOIN) {
        return standard_joinable(texture_id, vertices, indices);
    } else {
        return standard_begin(texture_id, vertices, indices);
    }
}

// One Standard_Vertex as standard_add_vertex writes it, in five 8-byte stores
// that need few shuffles of the float pairs the arguments arrived in:
// (x, y), (0, u), (v, r), (g, b), (a, texture_id).
static_assert(offsetof(Standard_Vertex, position) == 0 && offsetof(Standard_Vertex, texture_uv) == 12 &&
              offsetof(Standard_Vertex, color) == 20 && offsetof(Standard_Vertex, texture_id) == 36 &&
              sizeof(Standard_Vertex) == 40);
static inline void put_vertex(u8 *to, F32x2 position, F32x2 uv, F32x2 rg, F32x2 ba, f32 texture_index) {
    put(to, position);
    put(to + 8, __builtin_shufflevector(F32x2{0, 0}, uv, 0, 2));
    put(to + 16, __builtin_shufflevector(uv, rg, 1, 2));
    put(to + 24, __builtin_shufflevector(rg, ba, 1, 2));
    put(to + 32, __builtin_shufflevector(ba, F32x2{texture_index, texture_index}, 1, 2));
}

static inline void put_vertex(u8 *to, F32x2 position, F32x2 uv, F32x4 rgba, f32 texture_index) {
    put_vertex(to, position, uv, __builtin_shufflevector(rgba, rgba, 0, 1),
               __builtin_shufflevector(rgba, rgba, 2, 3), texture_index);
}

// One quad as standard_add_indices([0, 1, 2, 2, 3, 0]) and four standard_add_vertex
// calls write it. Corners, texture coordinates and colours in vertex order:
// top-left, top-right, bottom-right, bottom-left. False when P is JOIN and the
// last pass does not take the quad; nothing is written then.
template <Path P>
static inline bool quad(F32x2 p0, F32x2 p1, F32x2 p2, F32x2 p3, F32x2 src_min, F32x2 src_max, F32x4 c0,
                        F32x4 c1, F32x4 c2, F32x4 c3, u32 texture_id) {
    Textured_Pass<Standard_Pass> t = standard_pass<P>(texture_id, 4, 6);
    Standard_Pass *p = t.pass;
    if (!p) return false;
    // The six indices in one vector add and two stores (8 + 4 bytes).
    using U16x8 = u16 __attribute__((vector_size(16)));
    U16x8 indices = U16x8{0, 1, 2, 2, 3, 0, 0, 0} + static_cast<u16>(p->vertex_count);
    memcpy(p->index_data + p->index_count, &indices, 6 * sizeof(u16));
    u8 *v = p->vertex_data + static_cast<s64>(p->vertex_count) * static_cast<s64>(sizeof(Standard_Vertex));
    F32x2 uv1 = __builtin_shufflevector(src_max, src_min, 0, 3); // (x1, y0)
    F32x2 uv3 = __builtin_shufflevector(src_min, src_max, 0, 3); // (x0, y1)
    put_vertex(v, p0, src_min, c0, t.texture_index);
    put_vertex(v + 40, p1, uv1, c1, t.texture_index);
    put_vertex(v + 80, p2, src_max, c2, t.texture_index);
    put_vertex(v + 120, p3, uv3, c3, t.texture_index);
    p->index_count += 6;
    p->vertex_count += 4;
    renderer.index_current_allocation += 6 * sizeof(u16);
    renderer.vertex_current_allocation += 4 * sizeof(Standard_Vertex);
    return true;
}

template <Path P>
static inline bool uniform_quad(F32x4 d, F32x4 s, F32x4 c, u32 texture_id) {
    Textured_Pass<Standard_Pass> t = standard_pass<P>(texture_id, 4, 6);
    if (!t.pass) return false;
    put_uniform_quad(t, d, s, c);
    return true;
}

// An axis-aligned quad: the corners are the rectangle's.
template <Path P>
static inline bool quad(Rect dst, Rect src, F32x4 c0, F32x4 c1, F32x4 c2, F32x4 c3, u32 texture_id) {
    F32x2 d_min = low(dst), d_max = high(dst);
    return quad<P>(d_min, __builtin_shufflevector(d_max, d_min, 0, 3), d_max,
                   __builtin_shufflevector(d_min, d_max, 0, 3), low(src), high(src), c0, c1, c2, c3,
                   texture_id);
}

// (v.x cos theta - v.y sin theta, v.x sin theta + v.y cos theta) + center.
struct Rotation {
    Vector2 center;
    f32 cos_theta, sin_theta;
};

static Rotation rotation(Vector2 center, f32 theta) {
    return {center, std::cos(theta), std::sin(theta)};
}

static F32x2 apply(const Rotation &r, f32 x, f32 y) {
    return F32x2{r.center.x + x * r.cos_theta - y * r.sin_theta,
                 r.center.y + x * r.sin_theta + y * r.cos_theta};
}

template <Path P>
static inline bool rotated_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                                Vector2 center, f32 theta, u32 texture_id) {
    Rotation r = rotation(center, theta);
    return quad<P>(apply(r, dst.x0, dst.y0), apply(r, dst.x1, dst.y0), apply(r, dst.x1, dst.y1),
                   apply(r, dst.x0, dst.y1), low(src), high(src), join(ctl), join(ctr), join(cbr), join(cbl),
                   texture_id);
}

// As quad, for standard_add_indices([0, 1, 2]) and three vertices.
template <Path P>
static inline bool triangle(F32x2 d1, F32x2 d2, F32x2 d3, F32x2 s1, F32x2 s2, F32x2 s3, F32x4 c1, F32x4 c2,
                            F32x4 c3, u32 texture_id) {
    Textured_Pass<Standard_Pass> t = standard_pass<P>(texture_id, 3, 3);
    Standard_Pass *p = t.pass;
    if (!p) return false;
    u16 first = static_cast<u16>(p->vertex_count);
    u16 *to = p->index_data + p->index_count;
    for (s32 k = 0; k < 3; k++) to[k] = static_cast<u16>(first + k);
    u8 *v = p->vertex_data + static_cast<s64>(p->vertex_count) * static_cast<s64>(sizeof(Standard_Vertex));
    put_vertex(v, d1, s1, c1, t.texture_index);
    put_vertex(v + 40, d2, s2, c2, t.texture_index);
    put_vertex(v + 80, d3, s3, c3, t.texture_index);
    p->index_count += 3;
    p->vertex_count += 3;
    renderer.index_current_allocation += 3 * sizeof(u16);
    renderer.vertex_current_allocation += 3 * sizeof(Standard_Vertex);
    return true;
}

template <Path P>
static inline bool rotated_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                                    Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, Vector2 center,
                                    f32 theta, u32 texture_id) {
    Rotation r = rotation(center, theta);
    return triangle<P>(apply(r, dst1.x, dst1.y), apply(r, dst2.x, dst2.y), apply(r, dst3.x, dst3.y),
                       pair(src1), pair(src2), pair(src3), join(col1), join(col2), join(col3), texture_id);
}

// The out-of-line twins of the public primitives.
// The one-colour quads' twin takes the arguments already joined: whole vectors
// in registers, so the fast path need not keep the pairs they came from.
void primitives_detail::draw_quad_full(F32x4 dst, F32x4 src, F32x4 tint, u32 texture_id) {
    uniform_quad<Path::FULL>(dst, src, tint, texture_id);
}

[[gnu::noinline]] static void standard_draw_quad_full(Rect dst, Rect src, Vector4 ctl, Vector4 ctr,
                                                      Vector4 cbr, Vector4 cbl, u32 texture_id) {
    quad<Path::FULL>(dst, src, join(ctl), join(ctr), join(cbr), join(cbl), texture_id);
}

[[gnu::noinline]] static void standard_draw_quad_full(Rect dst, Rect src, Vector4 ctl, Vector4 ctr,
                                                      Vector4 cbr, Vector4 cbl, Vector2 center, f32 theta,
                                                      u32 texture_id) {
    rotated_quad<Path::FULL>(dst, src, ctl, ctr, cbr, cbl, center, theta, texture_id);
}

[[gnu::noinline]] static void standard_draw_triangle_full(Vector2 dst1, Vector2 dst2, Vector2 dst3,
                                                          Vector2 src1, Vector2 src2, Vector2 src3,
                                                          Vector4 col1, Vector4 col2, Vector4 col3,
                                                          u32 texture_id) {
    triangle<Path::FULL>(pair(dst1), pair(dst2), pair(dst3), pair(src1), pair(src2), pair(src3), join(col1),
                         join(col2), join(col3), texture_id);
}

[[gnu::noinline]] static void standard_draw_triangle_full(Vector2 dst1, Vector2 dst2, Vector2 dst3,
                                                          Vector2 src1, Vector2 src2, Vector2 src3,
                                                          Vector4 col1, Vector4 col2, Vector4 col3,
                                                          Vector2 center, f32 theta, u32 texture_id) {
    rotated_triangle<Path::FULL>(dst1, dst2, dst3, src1, src2, src3, col1, col2, col3, center, theta,
                                 texture_id);
}

// The public primitives.
// A run takes one pass lookup per pass it fills: the pass, once it takes the
// first quad, takes every following one that fits, exactly as draw_quad would
// find it quad by quad.
Textured_Pass<Standard_Pass> quad_run_pass(u32 texture_id) {
    Textured_Pass<Standard_Pass> t = standard_joinable(texture_id, 4, 6);
    return t.pass ? t : standard_begin(texture_id, 4, 6);
}

void draw_quads(u32 texture_id, Array_View<const Textured_Quad> quads, Vector4 tint) {
    F32x4 c = join(tint);
    Quad_Run run;
    for (s64 i = 0; i < quads.count; i++) {
        if (!run.room()) {
            quad_run_end(run);
            run = quad_run_begin(quad_run_pass(texture_id), c);
        }
        F32x4 s, d;
        memcpy(&s, &quads.data[i].src, sizeof(s));
        memcpy(&d, &quads.data[i].dst, sizeof(d));
        quad_run_put(run, s, d);
    }
    quad_run_end(run);
}

void standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                        u32 texture_id) {
    if (!quad<Path::JOIN>(dst, src, join(ctl), join(ctr), join(cbr), join(cbl), texture_id)) [[unlikely]]
        standard_draw_quad_full(dst, src, ctl, ctr, cbr, cbl, texture_id);
}

void standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                        Vector2 center, f32 theta, u32 texture_id) {
    // The rotation is computed again on the full path: sin and cos are cheaper
    // than keeping their inputs alive across a call.
    if (!rotated_quad<Path::JOIN>(dst, src, ctl, ctr, cbr, cbl, center, theta, texture_id)) [[unlikely]]
        standard_draw_quad_full(dst, src, ctl, ctr, cbr, cbl, center, theta, texture_id);
}

void standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                            Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, u32 texture_id) {
    if (!triangle<Path::JOIN>(pair(dst1), pair(dst2), pair(dst3), pair(src1), pair(src2), pair(src3),
                              join(col1), join(col2), join(col3), texture_id)) [[unlikely]]
        standard_draw_triangle_full(dst1, dst2, dst3, src1, src2, src3, col1, col2, col3, texture_id);
}

void standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                            Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, Vector2 center, f32 theta,
                            u32 texture_id) {
    if (!rotated_triangle<Path::JOIN>(dst1, dst2, dst3, src1, src2, src3, col1, col2, col3, center, theta,
                                      texture_id)) [[unlikely]]
        standard_draw_triangle_full(dst1, dst2, dst3, src1, src2, src3, col1, col2, col3, center, theta,
                                    texture_id);
}

// ---- UI rectangles -----------------------------------------------------------------

// The full path: the UI pass that takes a rectangle with `texture_id` (0:
// untextured, registering nothing) and the texture's index in it.
[[gnu::noinline]] static Textured_Pass<UI_Pass> ui_begin(u32 texture_id) {
    Textured_Pass<UI_Pass> t = get_textured_pass<UI_Pass>(texture_id);
    if (window_full(t.pass)) {
        frame_stats.pass_begin_reasons[static_cast<u32>(Pass_Begin_Reason::FULL_WINDOW)]++;
        t.pass = &push_new_pass(Pass_Kind::UI)->ui;
        t.texture_index = register_texture(&t.pass, texture_id);
    }
    return t;
}

template <Path P>
static inline Textured_Pass<UI_Pass> ui_pass(u32 texture_id) {
    if constexpr (P == Path::JOIN) {
        return ui_joinable(texture_id);
    } else {
        return ui_begin(texture_id);
    }
}

// The next rectangle slot of the pass that takes it; only texture_index is
// written. Null when P is JOIN and the last pass does not take it.
template <Path P>
static inline UI_Vertex *next_slot(u32 texture_id) {
    Textured_Pass<UI_Pass> t = ui_pass<P>(texture_id);
    return t.pass ? take_ui_slot(t) : nullptr;
}

UI_Vertex *ui_draw_rect() {
    UI_Vertex *slot = next_slot<Path::JOIN>(0);
    return slot ? slot : next_slot<Path::FULL>(0);
}

UI_Vertex *ui_draw_rect(u32 texture_id) {
    UI_Vertex *slot = next_slot<Path::JOIN>(texture_id);
    return slot ? slot : next_slot<Path::FULL>(texture_id);
}

// As for draw_quad, the twin takes the vectors built from the arguments.
UI_Vertex *primitives_detail::ui_draw_rect_full(u32 texture_id, F32x4 src, F32x4 dst, F32x4 color,
                                                F32x4 radii, F32x2 border_softness) {
    UI_Vertex *slot = next_slot<Path::FULL>(texture_id);
    put_rect(slot, src, dst, color, radii, border_softness);
    return slot;
}

// ---- Blur and custom passes ----------------------------------------------------------

Blur_Pass *blur_pass(Rect rect, f32 radius, f32 edge_softness) {
    Blur_Pass *p = &find_or_create_pass(Pass_Kind::BLUR)->blur;
    p->rect = rect;
    p->radius = radius;
    p->edge_softness = edge_softness;
    return p;
}

Custom_Pass *custom_render_pass(Custom_Pass_Proc proc, void *data) {
    Custom_Pass *p = &find_or_create_pass(Pass_Kind::CUSTOM)->custom;
    p->data = data;
    p->proc = proc;
    return p;
}

} // namespace tessera
