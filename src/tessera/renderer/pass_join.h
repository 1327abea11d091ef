// Internal to the renderer: the pass a draw goes into, and the counting of what
// it wrote there. Every recording call, fast or plain, finds its pass and
// counts its records through these.
//
// Whether the last pass takes a draw as it is: a draw that the last pass takes
// needs no lookup beyond these tests, and they give the pass and texture index
// that get_textured_pass and the reserve would give (which would then open
// nothing). When they say no, the caller takes the full path, standard_begin or
// ui_begin, which may open a pass.
#pragma once

#include "../base/array.h"
#include "../base/types.h"
#include "pass.h"
#include "renderer.h"

namespace tessera::detail {

// ---- Finding the pass --------------------------------------------------------------

// The last pass of the list when it has `kind`, else null.
inline Pass *last_pass_of(Pass_Kind kind) {
    const Array<Pass> &passes = renderer.passes;
    if (passes.count == 0) return nullptr;
    Pass *last = &passes.data[passes.count - 1];
    return last->base.kind == kind ? last : nullptr;
}

// The index of `id` in the pass's texture list (-1 for id 0) as register_texture
// would give it, without adding anything; false when it would have to add `id`.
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

// The full path: the STANDARD pass with room for `vertices` and `indices` and the
// index of `texture_id` in it, found or opened by get_textured_pass and the
// reserve. When making room opened a new pass, the texture is registered there:
// the index always refers to the pass holding the vertices. The plain writers
// take it for every draw.
Textured_Pass<Standard_Pass> standard_begin(u32 texture_id, s32 vertices, s32 indices);

// The STANDARD pass that takes the draw: the last one when it does, else the
// full path's.
inline Textured_Pass<Standard_Pass> standard_pass_for(u32 texture_id, s32 vertices, s32 indices) {
    Textured_Pass<Standard_Pass> t = standard_joinable(texture_id, vertices, indices);
    return t.pass ? t : standard_begin(texture_id, vertices, indices);
}

// vertex_count * sizeof(UI_Vertex) >= UI_PASS_WINDOW_LIMIT, as a count: the
// limit is a multiple of the record size.
static_assert(UI_PASS_WINDOW_LIMIT % sizeof(UI_Vertex) == 0);
inline bool ui_window_full(const UI_Pass *p) {
    return p->vertex_count >= static_cast<s32>(UI_PASS_WINDOW_LIMIT / static_cast<s64>(sizeof(UI_Vertex)));
}

// The last pass when it is a UI pass with room for one more rectangle and
// `texture_id` in its list; pass null otherwise.
inline Textured_Pass<UI_Pass> ui_joinable(u32 texture_id) {
    Textured_Pass<UI_Pass> t;
    Pass *last = last_pass_of(Pass_Kind::UI);
    if (!last || ui_window_full(&last->ui)) return t;
    if (find_texture(&last->ui, texture_id, &t.texture_index)) t.pass = &last->ui;
    return t;
}

// The full path for a UI rectangle: the UI pass found or opened by
// get_textured_pass, a new one when its window is full (with the texture
// registered there), and the texture's index in it. The plain writers take it
// for every rectangle.
Textured_Pass<UI_Pass> ui_begin(u32 texture_id);

// The UI pass that takes the next rectangle, as standard_pass_for.
inline Textured_Pass<UI_Pass> ui_pass_for(u32 texture_id) {
    Textured_Pass<UI_Pass> t = ui_joinable(texture_id);
    return t.pass ? t : ui_begin(texture_id);
}

// ---- Counting what was written -----------------------------------------------------
//
// A draw writes its records past its pass's counts, then commits them here, the
// one place that moves the counts: the pass's, and the renderer's bytes used in
// the open windows (vertex_current_allocation, index_current_allocation), where
// push_new_pass starts the next window. The pass must hold the newest window of
// its pool, as every pass a draw is given does.

// How many vertices and indices of a STANDARD pass: its counts, or a draw's.
struct Standard_Counts {
    s32 vertices = 0;
    s32 indices = 0;
};

// `written` records past `before`, the pass's counts as the writer read them
// before writing. A writer that stores through byte pointers passes the counts
// it read: those stores may alias the pass, and reading the counts again after
// them would cost a load each.
[[gnu::always_inline]] inline void commit_records(Standard_Pass *p, Standard_Counts before,
                                                  Standard_Counts written) {
    // The renderer's two totals between the pass's two counts: so GCC adds the
    // totals as one vector and keeps the counts apart, in general registers
    // (docs/benchmarks.md, "What the code generation needs").
    p->vertex_count = before.vertices + written.vertices;
    renderer.vertex_current_allocation += written.vertices * static_cast<s64>(sizeof(Standard_Vertex));
    renderer.index_current_allocation += written.indices * static_cast<s64>(sizeof(u16));
    p->index_count = before.indices + written.indices;
}

// The same, reading the pass's counts now.
[[gnu::always_inline]] inline void commit_records(Standard_Pass *p, Standard_Counts written) {
    commit_records(p, {p->vertex_count, p->index_count}, written);
}

// `rectangles` more records written into a UI pass.
[[gnu::always_inline]] inline void commit_records(UI_Pass *p, s32 rectangles) {
    p->vertex_count += rectangles;
    renderer.vertex_current_allocation += rectangles * static_cast<s64>(sizeof(UI_Vertex));
}

} // namespace tessera::detail
