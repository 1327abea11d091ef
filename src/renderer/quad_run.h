// Writing quads of one colour straight into a STANDARD pass window: the inner
// loop of draw_quad, draw_quads and draw_text, and the tests that say whether
// the last pass takes a draw. Internal to the renderer; in a header so that
// draw_quad's common case is written where its caller stands.
//
// A Quad_Run holds a pass and where the quads it takes go: begin it on the
// pass quad_run_pass gives (found or opened exactly as draw_quad would), put
// quads while it has room, and end it to count them into the pass; then begin
// the next. Nothing else may be recorded between begin and end: the pass must
// stay the last.
#pragma once

#include "base/types.h"
#include "renderer/pass.h"
#include "renderer/rect.h"
#include "renderer/renderer.h"

#include <cstddef>
#include <cstring>

namespace tessera {

// The arguments become vectors without a trip through memory. A Rect or
// Vector4 argument arrives as two SSE registers of two floats each. GCC, asked
// to copy such a record whole or to build a vector from its named floats, takes
// the pairs apart through general registers or joins them through the stack
// (two 8-byte stores, then a 16-byte load that store forwarding cannot serve: a
// stall of a dozen cycles). So the pairs are taken as bytes (pair_at) and stay
// vectors until they are stored.
namespace quad_detail {
using F32x2 = f32 __attribute__((vector_size(8)));
using F32x4 = f32 __attribute__((vector_size(16)));

// The halves of a Rect, Vector4 or Vector2 as the float pairs they arrived in.
inline F32x2 pair_at(const f32 *first) {
    F32x2 v;
    memcpy(&v, first, sizeof(v));
    return v;
}

inline F32x2 pair(Vector2 v) {
    return pair_at(&v.x);
}

inline F32x2 low(const Rect &r) {
    return pair_at(&r.x0);
}

inline F32x2 high(const Rect &r) {
    return pair_at(&r.x1);
}

// GCC joins two pairs by first clearing the upper half of each register (two
// movq) although movlhps overwrites it: a third of the instructions of a
// rectangle's fast path. The one instruction is written out where it exists.
// Clang needs no help, and refuses an input tied to an output of another size.
inline F32x4 join(F32x2 low, F32x2 high) {
#if defined(__x86_64__) && defined(__SSE__) && !defined(__clang__)
    F32x4 joined;
    __asm__("movlhps %2, %0" : "=x"(joined) : "0"(low), "x"(high));
    return joined;
#else
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
#endif
}

inline F32x4 join(Vector4 v) {
    return join(pair_at(&v.x), pair_at(&v.z));
}

inline F32x4 join(const Rect &r) {
    return join(low(r), high(r));
}

inline void put(u8 *to, F32x4 v) {
    memcpy(to, &v, sizeof(v));
}

inline void put(u8 *to, F32x2 v) {
    memcpy(to, &v, sizeof(v));
}
} // namespace quad_detail

// Quads of one colour, byte for byte as standard_add_indices([0, 1, 2, 2, 3, 0])
// and four standard_add_vertex calls write them, in ten 16-byte stores each. With
// one colour the five 8-byte pieces of a vertex repeat across the quad, and the
// 160 bytes fall into 16-byte chunks that each take one or two shuffles (SSE2
// shufps: two lanes from either operand) of a few vectors: about forty
// instructions less than vertex by vertex. In vertex order (top-left,
// top-right, bottom-right, bottom-left), with d = dst, s = src, t = texture
// index, the chunks are:
//   (dx0 dy0 0 sx0) (sy0 r g b) (a t dx1 dy0) (0 sx1 sy0 r) (g b a t)
//   (dx1 dy1 0 sx1) (sy1 r g b) (a t dx0 dy1) (0 sx0 sy1 r) (g b a t)
// The chunks that depend on the colour and texture index only are built once
// per run of quads.
struct Quad_Writer {
    using F32x4 = quad_detail::F32x4;

    F32x4 c;    // r g b a
    F32x4 at;   // a a t t
    F32x4 gbat; // g b a t

    Quad_Writer(F32x4 color, f32 texture_index)
        : c(color),
          at(__builtin_shufflevector(color, F32x4{texture_index, texture_index, texture_index, texture_index},
                                     3, 3, 4, 4)),
          gbat(__builtin_shufflevector(color, at, 1, 2, 4, 6)) {}

    // The six indices (f, f+1, f+2, f+2, f+3, f) of a quad whose first vertex
    // is f, as one 8-byte and one 4-byte integer of 16-bit lanes: f is below
    // 3276, so no lane carries into the next. The next quad's are these plus
    // NEXT_HEAD and NEXT_TAIL.
    // Both from f * 0x00010001, one multiply: (f, f) in two lanes.
    static u64 head_of(u32 first) {
        u64 pair = first * 0x00010001u;
        return (pair << 32 | pair) + 0x0002000200010000ull;
    }
    static u32 tail_of(u32 first) { return first * 0x00010001u + 3; }
    static constexpr u64 NEXT_HEAD = 0x0004000400040004ull;
    static constexpr u32 NEXT_TAIL = 0x00040004u;

    // The same six indices for one quad alone: a broadcast and one vector
    // add, seven instructions where the integer form takes twelve.
    static void write_indices(u8 *ix, u32 first) {
        using U16x8 = u16 __attribute__((vector_size(16)));
        using U32x4 = u32 __attribute__((vector_size(16)));
        U16x8 v = U16x8{0, 1, 2, 2, 3, 0, 0, 0} + static_cast<u16>(first);
        memcpy(ix, &v, 8);
        u32 tail = reinterpret_cast<U32x4>(v)[2];
        memcpy(ix + 8, &tail, sizeof(tail));
    }

    // The quad's 160 vertex bytes at v.
    void write_vertices(u8 *v, F32x4 d, F32x4 s) const {
        const F32x4 zero = {0, 0, 0, 0};
        F32x4 u = __builtin_shufflevector(s, c, 1, 4, 3, 5);     // sy0 r sy1 g
        F32x4 zs = __builtin_shufflevector(zero, s, 0, 4, 0, 5); // 0 sx0 0 sy0
        F32x4 ps = __builtin_shufflevector(zero, s, 0, 5, 6, 7); // 0 sy0 sx1 sy1
        quad_detail::put(v, __builtin_shufflevector(d, zs, 0, 1, 4, 5));
        quad_detail::put(v + 16, __builtin_shufflevector(u, c, 0, 1, 5, 6));
        quad_detail::put(v + 32, __builtin_shufflevector(at, d, 0, 2, 6, 5));
        quad_detail::put(v + 48, __builtin_shufflevector(ps, u, 0, 2, 4, 5));
        quad_detail::put(v + 64, gbat);
        quad_detail::put(v + 80, __builtin_shufflevector(d, ps, 2, 3, 4, 6));
        quad_detail::put(v + 96, __builtin_shufflevector(u, c, 2, 1, 5, 6));
        quad_detail::put(v + 112, __builtin_shufflevector(at, d, 0, 2, 4, 7));
        quad_detail::put(v + 128, __builtin_shufflevector(zs, u, 0, 1, 6, 5));
        quad_detail::put(v + 144, gbat);
    }

    // The quad's vertices at v and its indices, given as head and tail, at ix.
    void write(u8 *v, u8 *ix, F32x4 d, F32x4 s, u64 head, u32 tail) const {
        write_vertices(v, d, s);
        memcpy(ix, &head, sizeof(head));
        memcpy(ix + 8, &tail, sizeof(tail));
    }
};

// The last pass of the list when it has `kind`, else null.
inline Pass *last_pass_of(Pass_Kind kind) {
    const Array<Pass> &passes = renderer.passes;
    if (passes.count == 0) return nullptr;
    Pass *last = &passes.data[passes.count - 1];
    return last->base.kind == kind ? last : nullptr;
}

// The index of `id` in the pass's texture list (-1 for id 0) as
// register_texture would give it without adding anything (newest first); false
// when it would have to add `id`.
template <typename T>
inline bool find_texture(const T *p, u32 id, f32 *index) {
    if (id == 0) {
        *index = -1;
        return true;
    }
    // The newest texture first and on its own: a run of draws mostly repeats it.
    s32 last = p->texture_count - 1;
    if (last >= 0 && p->texture_data[last] == id) [[likely]] {
        *index = static_cast<f32>(last);
        return true;
    }
    for (s32 i = last - 1; i >= 0; i--) {
        if (p->texture_data[i] == id) {
            *index = static_cast<f32>(i);
            return true;
        }
    }
    return false;
}

// The last pass when it is a STANDARD pass with room for the draw and
// `texture_id` in its list; pass null otherwise.
inline Textured_Pass<Standard_Pass> standard_joinable(u32 texture_id, s32 vertices, s32 indices) {
    Textured_Pass<Standard_Pass> t;
    Pass *last = last_pass_of(Pass_Kind::STANDARD);
    if (!last) return t;
    Standard_Pass *p = &last->standard;
    if (p->vertex_count >= STANDARD_PASS_VERTEX_LIMIT - vertices ||
        p->index_count >= STANDARD_PASS_INDEX_LIMIT - indices)
        return t;
    if (find_texture(p, texture_id, &t.texture_index)) t.pass = p;
    return t;
}

// One quad of one colour into the pass t gives, which has room for it: d and s
// are dst and src as (x0, y0, x1, y1), c the colour.
inline void put_uniform_quad(Textured_Pass<Standard_Pass> t, quad_detail::F32x4 d, quad_detail::F32x4 s,
                             quad_detail::F32x4 c) {
    Standard_Pass *p = t.pass;
    // Read once: the stores may alias anything, so the counts and window
    // pointers would otherwise be read again after them.
    s32 vertex_count = p->vertex_count, index_count = p->index_count;
    u8 *v = p->vertex_data + static_cast<s64>(vertex_count) * static_cast<s64>(sizeof(Standard_Vertex));
    u8 *ix = reinterpret_cast<u8 *>(p->index_data + index_count);
    // Each count is stored right after its data: with the two stores apart GCC
    // keeps the counts in general registers instead of pairing them in a vector
    // register and taking that apart again.
    Quad_Writer(c, t.texture_index).write_vertices(v, d, s);
    p->vertex_count = vertex_count + 4;
    Quad_Writer::write_indices(ix, static_cast<u32>(vertex_count));
    p->index_count = index_count + 6;
    renderer.index_current_allocation += 6 * sizeof(u16);
    renderer.vertex_current_allocation += 4 * sizeof(Standard_Vertex);
}

// ---- UI rectangles ---------------------------------------------------------------

// vertex_count * 128 >= UI_PASS_WINDOW_LIMIT, as a count: the limit is a
// multiple of the record size.
static_assert(UI_PASS_WINDOW_LIMIT % sizeof(UI_Vertex) == 0);
inline bool window_full(const UI_Pass *p) {
    return p->vertex_count >= static_cast<s32>(UI_PASS_WINDOW_LIMIT / static_cast<s64>(sizeof(UI_Vertex)));
}

// The last pass when it is a UI pass with room for one more rectangle and
// `texture_id` in its list; pass null otherwise.
inline Textured_Pass<UI_Pass> ui_joinable(u32 texture_id) {
    Textured_Pass<UI_Pass> t;
    Pass *last = last_pass_of(Pass_Kind::UI);
    if (!last || window_full(&last->ui)) return t;
    if (find_texture(&last->ui, texture_id, &t.texture_index)) t.pass = &last->ui;
    return t;
}

// The next rectangle slot of the pass t gives, which has room for it; only
// texture_index is written.
inline UI_Vertex *take_ui_slot(Textured_Pass<UI_Pass> t) {
    UI_Pass *p = t.pass;
    UI_Vertex *slot = reinterpret_cast<UI_Vertex *>(p->vertex_data + static_cast<s64>(p->vertex_count) *
                                                                         static_cast<s64>(sizeof(UI_Vertex)));
    p->vertex_count++;
    renderer.vertex_current_allocation += sizeof(UI_Vertex);
    slot->texture_index = t.texture_index;
    return slot;
}

// Every field of a rectangle slot, as eight 16-byte stores (the texture index is
// stored again, unchanged, with the last three fields).
static_assert(offsetof(UI_Vertex, corner_radii) == 96 && offsetof(UI_Vertex, border_thickness) == 112 &&
              offsetof(UI_Vertex, texture_index) == 120 && offsetof(UI_Vertex, gradient_radius) == 124);
inline void put_rect(UI_Vertex *slot, quad_detail::F32x4 src, quad_detail::F32x4 dst,
                     quad_detail::F32x4 color, quad_detail::F32x4 radii, quad_detail::F32x2 border_softness) {
    using quad_detail::put;
    u8 *v = reinterpret_cast<u8 *>(slot);
    put(v, dst);
    put(v + 16, src);
    for (s32 i = 0; i < 4; i++) put(v + 32 + 16 * i, color);
    put(v + 96, radii);
    put(v + 112, quad_detail::join(border_softness, quad_detail::F32x2{slot->texture_index, 0}));
}

// The pass that takes the next quad with `texture_id`, found or opened as
// draw_quad would, and the texture's index in it.
Textured_Pass<Standard_Pass> quad_run_pass(u32 texture_id);

// A run is a plain value: kept in a local whose address is never taken, it stays
// in registers, where the vertex stores (which may alias anything in memory)
// cannot make the compiler read it again.
struct Quad_Run {
    Standard_Pass *pass = nullptr;
    u8 *vertices = nullptr;     // where the next quad's vertices go
    u8 *indices = nullptr;      // and its indices
    u8 *vertices_end = nullptr; // where the quads the pass takes end
    u64 head = 0;               // the next quad's index values (Quad_Writer::head_of)
    u32 tail = 0;

    // Whether the pass takes another quad.
    bool room() const { return vertices != vertices_end; }
    Quad_Writer writer = {quad_detail::F32x4{}, 0};
};

// Counts the quads put into the pass and the renderer's totals.
inline void quad_run_end(const Quad_Run &run) {
    Standard_Pass *p = run.pass;
    if (!p) return;
    s64 vertex_bytes = run.vertices - (p->vertex_data + static_cast<s64>(p->vertex_count) *
                                                            static_cast<s64>(sizeof(Standard_Vertex)));
    s64 index_bytes = run.indices - reinterpret_cast<u8 *>(p->index_data + p->index_count);
    p->vertex_count += static_cast<s32>(vertex_bytes / static_cast<s64>(sizeof(Standard_Vertex)));
    p->index_count += static_cast<s32>(index_bytes / static_cast<s64>(sizeof(u16)));
    renderer.vertex_current_allocation += vertex_bytes;
    renderer.index_current_allocation += index_bytes;
}

// A run on the pass quad_run_pass gave, for quads of colour `c` (r, g, b, a).
inline Quad_Run quad_run_begin(Textured_Pass<Standard_Pass> t, quad_detail::F32x4 c) {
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
    run.head = Quad_Writer::head_of(first);
    run.tail = Quad_Writer::tail_of(first);
    run.writer = Quad_Writer(c, t.texture_index);
    return run;
}

// One quad into a run with room(); `s` and `d` are src and dst as (x0, y0, x1, y1).
inline void quad_run_put(Quad_Run &run, quad_detail::F32x4 s, quad_detail::F32x4 d) {
    run.writer.write(run.vertices, run.indices, d, s, run.head, run.tail);
    run.vertices += 4 * sizeof(Standard_Vertex);
    run.indices += 6 * sizeof(u16);
    run.head += Quad_Writer::NEXT_HEAD;
    run.tail += Quad_Writer::NEXT_TAIL;
}

} // namespace tessera
