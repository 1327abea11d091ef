// Internal to the renderer: the one writer of each record a draw leaves in a
// pass window. Every quad (draw_quad, draw_quads, draw_text, the per-corner and
// rotated forms) goes through write_quad_vertices and write_quad_indices; every
// UI rectangle through write_ui_rect. The bytes are those the plain writers in
// plain_recording.cpp give (through standard_add_indices, standard_add_vertex):
// the recording differential test holds them to it. What is written is counted
// by commit_records (pass_join.h).
//
// Arguments follow one order everywhere: destination, then source (texture
// coordinates), then colour. Per-corner colours come as Quad_Corners, in vertex
// order.
#pragma once

#include "../base/types.h"
#include "pass.h"
#include "pass_join.h"
#include "rect.h"
#include "renderer.h"
#include "simd.h"

#include <cstddef>
#include <cstring>

namespace tessera::detail {

// ---- Quads -----------------------------------------------------------------------
//
// A quad is 160 bytes of vertices (in Quad_Corner order: top-left, top-right,
// bottom-right, bottom-left; x y 0 u v r g b a t each) and six indices. The
// vertex bytes are written as ten 16-byte chunks; with d the corners, s the
// texture coordinates and c the colours, vertex k at corner k:
//   (d0x d0y 0 sx0) (sy0 r0 g0 b0) (a0 t d1x d1y) (0 sx1 sy0 r1) (g1 b1 a1 t)
//   (d2x d2y 0 sx1) (sy1 r2 g2 b2) (a2 t d3x d3y) (0 sx0 sy1 r3) (g3 b3 a3 t)

static_assert(offsetof(Standard_Vertex, position) == 0 && offsetof(Standard_Vertex, texture_uv) == 12 &&
              offsetof(Standard_Vertex, color) == 20 && offsetof(Standard_Vertex, texture_id) == 36 &&
              sizeof(Standard_Vertex) == 40);

// One vertex's colour and texture index in the pieces the chunks take; a run of
// quads in one colour builds it once.
struct Vertex_Color {
    F32x4 rgba; // r g b a
    F32x4 at;   // a a t t
    F32x4 gbat; // g b a t
};

inline Vertex_Color vertex_color(F32x4 rgba, f32 texture_index) {
    Vertex_Color c;
    c.rgba = rgba;
    c.at = __builtin_shufflevector(rgba, splat(texture_index), 3, 3, 4, 4);
    c.gbat = __builtin_shufflevector(rgba, c.at, 1, 2, 4, 6);
    return c;
}

// Where a quad's corners come from: the writer asks for the chunks that hold
// them (vertex k's x and y with what the layout puts beside them), so an
// axis-aligned quad builds each from its rectangle in one shuffle.
//
// An axis-aligned quad: d = (x0, y0, x1, y1).
struct Rect_Corners {
    F32x4 d;
    F32x4 chunk0(F32x4 zs) const { return __builtin_shufflevector(d, zs, 0, 1, 4, 5); } // x0 y0 . .
    F32x4 chunk2(F32x4 at) const { return __builtin_shufflevector(at, d, 0, 2, 6, 5); } // . . x1 y0
    F32x4 chunk5(F32x4 ps) const { return __builtin_shufflevector(d, ps, 2, 3, 4, 6); } // x1 y1 . .
    F32x4 chunk7(F32x4 at) const { return __builtin_shufflevector(at, d, 0, 2, 4, 7); } // . . x0 y1
};

// Any four points: d01 = (x0, y0, x1, y1) of vertices 0 and 1 (top-left,
// top-right), d23 of 2 and 3 (bottom-right, bottom-left).
struct Point_Corners {
    F32x4 d01, d23;
    F32x4 chunk0(F32x4 zs) const { return __builtin_shufflevector(d01, zs, 0, 1, 4, 5); }
    F32x4 chunk2(F32x4 at) const { return __builtin_shufflevector(at, d01, 0, 2, 6, 7); }
    F32x4 chunk5(F32x4 ps) const { return __builtin_shufflevector(d23, ps, 0, 1, 4, 6); }
    F32x4 chunk7(F32x4 at) const { return __builtin_shufflevector(at, d23, 0, 2, 6, 7); }
};

// The quad's 160 vertex bytes at v: corners d (Rect_Corners or
// Point_Corners), texture coordinates s = (x0, y0, x1, y1) spread over the
// corners as an axis-aligned destination's, colour c at each corner.
template <typename Corners>
[[gnu::always_inline]] inline void write_quad_vertices(u8 *v, const Corners &d, F32x4 s,
                                                       const Quad_Corners<Vertex_Color> &c) {
    const Vertex_Color &c0 = c.top_left, &c1 = c.top_right, &c2 = c.bottom_right, &c3 = c.bottom_left;
    const F32x4 zero = {0, 0, 0, 0};
    F32x4 zs = __builtin_shufflevector(zero, s, 0, 4, 0, 5); // 0 sx0 0 sy0
    F32x4 ps = __builtin_shufflevector(zero, s, 0, 5, 6, 7); // 0 sy0 sx1 sy1
    // (sy0 r sy1 g) of each corner's colour: one shuffle feeds two chunks.
    F32x4 u0 = __builtin_shufflevector(s, c0.rgba, 1, 4, 3, 5);
    F32x4 u1 = __builtin_shufflevector(s, c1.rgba, 1, 4, 3, 5);
    F32x4 u2 = __builtin_shufflevector(s, c2.rgba, 1, 4, 3, 5);
    F32x4 u3 = __builtin_shufflevector(s, c3.rgba, 1, 4, 3, 5);
    put(v, d.chunk0(zs));
    put(v + 16, __builtin_shufflevector(u0, c0.rgba, 0, 1, 5, 6));
    put(v + 32, d.chunk2(c0.at));
    put(v + 48, __builtin_shufflevector(ps, u1, 0, 2, 4, 5));
    put(v + 64, c1.gbat);
    put(v + 80, d.chunk5(ps));
    put(v + 96, __builtin_shufflevector(u2, c2.rgba, 2, 1, 5, 6));
    put(v + 112, d.chunk7(c2.at));
    put(v + 128, __builtin_shufflevector(zs, u3, 0, 1, 6, 5));
    put(v + 144, c3.gbat);
}

// A quad's six indices (f, f+1, f+2, f+2, f+3, f) for first vertex f, as one
// 8-byte and one 4-byte integer of 16-bit lanes; the next quad's are these plus
// NEXT_QUAD_INDICES. f is below STANDARD_PASS_VERTEX_LIMIT, so no lane carries
// into the next.
struct Quad_Indices {
    u64 head; // f, f+1, f+2, f+2
    u32 tail; // f+3, f
};

inline Quad_Indices quad_indices(u32 first) {
    // A broadcast and one vector add; stored as they are, the two integers
    // never leave the vector register.
    using U16x8 = u16 __attribute__((vector_size(16)));
    U16x8 lanes = U16x8{0, 1, 2, 2, 3, 0, 0, 0} + static_cast<u16>(first);
    Quad_Indices q;
    memcpy(&q.head, &lanes, sizeof(q.head));
    memcpy(&q.tail, reinterpret_cast<const u8 *>(&lanes) + sizeof(q.head), sizeof(q.tail));
    return q;
}

inline constexpr Quad_Indices NEXT_QUAD_INDICES = {0x0004000400040004ull, 0x00040004u};

// The six indices at ix (12 bytes, nothing past them).
[[gnu::always_inline]] inline void write_quad_indices(u8 *ix, Quad_Indices q) {
    memcpy(ix, &q.head, sizeof(q.head));
    memcpy(ix + 8, &q.tail, sizeof(q.tail));
}

// One quad into the pass t gives, which has room for it; c: (r, g, b, a) at
// each corner.
template <typename Corners>
[[gnu::always_inline]] inline void put_quad(Textured_Pass<Standard_Pass> t, const Corners &d, F32x4 s,
                                            const Quad_Corners<F32x4> &c) {
    Standard_Pass *p = t.pass;
    // Read once: the stores below may alias anything.
    Standard_Counts before = {p->vertex_count, p->index_count};
    u8 *v = p->vertex_data + static_cast<s64>(before.vertices) * static_cast<s64>(sizeof(Standard_Vertex));
    f32 ti = t.texture_index;
    write_quad_vertices(v, d, s,
                        {.top_left = vertex_color(c.top_left, ti),
                         .top_right = vertex_color(c.top_right, ti),
                         .bottom_right = vertex_color(c.bottom_right, ti),
                         .bottom_left = vertex_color(c.bottom_left, ti)});
    write_quad_indices(reinterpret_cast<u8 *>(p->index_data + before.indices),
                       quad_indices(static_cast<u32>(before.vertices)));
    commit_records(p, before, {.vertices = 4, .indices = 6});
}

// An axis-aligned quad in one colour: d = dst and s = src as (x0, y0, x1, y1).
[[gnu::always_inline]] inline void put_uniform_quad(Textured_Pass<Standard_Pass> t, F32x4 d, F32x4 s,
                                                    F32x4 c) {
    put_quad(t, Rect_Corners{d}, s, {c, c, c, c});
}

// ---- Runs of quads in one colour --------------------------------------------------
//
// A Quad_Run holds a pass and where the quads it takes go: begin it on the pass
// quad_run_pass gives (found or opened exactly as draw_quad would), put quads
// while it has room, and end it to commit them; then begin the
// next. Nothing else may be recorded between begin and end: the pass must stay
// the last. A run is a plain value, best kept in a local whose address is never
// taken.

// The pass that takes the next quad with `texture_id`, and the texture's index.
Textured_Pass<Standard_Pass> quad_run_pass(u32 texture_id);

struct Quad_Run {
    Standard_Pass *pass = nullptr;
    u8 *vertices = nullptr;         // where the next quad's vertices go
    u8 *indices = nullptr;          // and its indices
    u8 *vertices_end = nullptr;     // where the quads the pass takes end
    Quad_Indices next_indices = {}; // the next quad's
    Vertex_Color color = {};

    // Whether the pass takes another quad.
    bool room() const { return vertices != vertices_end; }
};

// A run on the pass quad_run_pass gave, for quads of colour `c` (r, g, b, a).
inline Quad_Run quad_run_begin(Textured_Pass<Standard_Pass> t, F32x4 c) {
    Standard_Pass *p = t.pass;
    // Quad k more joins while vertex_count + 4k < LIMIT - 4 and
    // index_count + 6k < LIMIT - 6; the pass takes at least one.
    s64 fit_vertices = (STANDARD_PASS_VERTEX_LIMIT - 5 - p->vertex_count) / 4 + 1;
    s64 fit_indices = (STANDARD_PASS_INDEX_LIMIT - 7 - p->index_count) / 6 + 1;
    u32 first = static_cast<u32>(p->vertex_count);
    Quad_Run run;
    run.pass = p;
    run.vertices = p->vertex_data + static_cast<s64>(first) * static_cast<s64>(sizeof(Standard_Vertex));
    run.vertices_end =
        run.vertices + min_of(fit_vertices, fit_indices) * 4 * static_cast<s64>(sizeof(Standard_Vertex));
    run.indices = reinterpret_cast<u8 *>(p->index_data + p->index_count);
    run.next_indices = quad_indices(first);
    run.color = vertex_color(c, t.texture_index);
    return run;
}

// One axis-aligned quad into a run with room(): d = dst and s = src as
// (x0, y0, x1, y1).
[[gnu::always_inline]] inline void quad_run_put(Quad_Run &run, F32x4 d, F32x4 s) {
    write_quad_vertices(run.vertices, Rect_Corners{d}, s, {run.color, run.color, run.color, run.color});
    write_quad_indices(run.indices, run.next_indices);
    run.vertices += 4 * sizeof(Standard_Vertex);
    run.indices += 6 * sizeof(u16);
    run.next_indices.head += NEXT_QUAD_INDICES.head;
    run.next_indices.tail += NEXT_QUAD_INDICES.tail;
}

// Commits the quads put since quad_run_begin.
inline void quad_run_end(const Quad_Run &run) {
    Standard_Pass *p = run.pass;
    if (!p) return;
    s64 vertex_bytes = run.vertices - (p->vertex_data + static_cast<s64>(p->vertex_count) *
                                                            static_cast<s64>(sizeof(Standard_Vertex)));
    s64 index_bytes = run.indices - reinterpret_cast<u8 *>(p->index_data + p->index_count);
    commit_records(p, {.vertices = static_cast<s32>(vertex_bytes / static_cast<s64>(sizeof(Standard_Vertex))),
                       .indices = static_cast<s32>(index_bytes / static_cast<s64>(sizeof(u16)))});
}

// ---- UI rectangles ---------------------------------------------------------------

// The next rectangle slot of the pass t gives, which has room for it; only
// texture_index is written.
[[gnu::always_inline]] inline UI_Vertex *take_ui_slot(Textured_Pass<UI_Pass> t) {
    UI_Pass *p = t.pass;
    UI_Vertex *slot = reinterpret_cast<UI_Vertex *>(p->vertex_data + static_cast<s64>(p->vertex_count) *
                                                                         static_cast<s64>(sizeof(UI_Vertex)));
    commit_records(p, 1);
    slot->texture_index = t.texture_index;
    return slot;
}

// Every field of a rectangle slot, in eight 16-byte stores: colour `c` at every
// corner, the radii (UI_Corner order) from `radii`, border thickness and edge
// softness from `border_softness`, gradient off; texture_index stays as
// take_ui_slot wrote it.
static_assert(offsetof(UI_Vertex, dst) == 0 && offsetof(UI_Vertex, src) == 16 &&
              offsetof(UI_Vertex, colors) == 32 && offsetof(UI_Vertex, corner_radii) == 96 &&
              offsetof(UI_Vertex, border_thickness) == 112 && offsetof(UI_Vertex, edge_softness) == 116 &&
              offsetof(UI_Vertex, texture_index) == 120 && offsetof(UI_Vertex, gradient_radius) == 124 &&
              sizeof(UI_Vertex) == 128);
[[gnu::always_inline]] inline void write_ui_rect(UI_Vertex *slot, F32x4 d, F32x4 s, F32x4 c, F32x4 radii,
                                                 F32x2 border_softness) {
    u8 *v = reinterpret_cast<u8 *>(slot);
    put(v, d);
    put(v + 16, s);
    for (s32 i = 0; i < 4; i++) put(v + 32 + 16 * i, c);
    put(v + 96, radii);
    put(v + 112, join(border_softness, F32x2{slot->texture_index, 0}));
}

} // namespace tessera::detail
