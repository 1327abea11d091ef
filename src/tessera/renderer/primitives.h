// Drawing primitives: quads, triangles, UI rectangles, blur regions and custom
// passes, recorded into the pass list.
//
// All coordinates are window pixels (top-left origin, y down); colours are
// Vector4 red, green, blue, alpha in 0..1; a texture is its GL name (0:
// untextured) with normalised texture coordinates. Nothing here calls GL: each
// call finds or opens the right pass (under the clip and opacity in force) and
// writes into it; the flush draws everything later, in the order recorded.
//
// Per-corner values: standard_draw_quad takes its colours round the quad
// (Quad_Corner: top-left, top-right, bottom-right, bottom-left), while a UI
// rectangle's colours and corner radii go row by row (UI_Corner: top-left,
// top-right, bottom-left, bottom-right); rect.h names both orders.
//
// Costs:
// - A quad is one texture lookup (at most 16 names), a capacity test, and 6
//   indices and 4 vertices (160 bytes) written straight into the pass window; a
//   triangle 3 indices and 3 vertices. Consecutive quads and triangles merge
//   into one pass, up to 3275 vertices and texture_units_available (at most 16)
//   textures. At the flush a pass's windows are uploaded once and drawn in one
//   or more calls (runs of at most 682 quads where a variant program draws
//   them; pass.h).
// - A UI rectangle is one 128-byte record written in place, up to 1023 per pass;
//   the flush uploads a pass's rectangles and draws them with one instanced
//   call, or, for an untextured pass on the layered programs, with one upload
//   and one instanced call per run of rectangles with and without the soft
//   circle (pass.h).
// - A blur costs a read-back and a few small passes at the flush; two blur_pass
//   calls with nothing recorded between them are one blur (the second's
//   rectangle, radius and softness; corner radii set on the first stay), and two
//   custom_render_pass calls are one pass with the second's procedure and data.
// - Nothing allocates, apart from the pass list's growth when a pass is opened
//   and a pass's first texture list (scratch storage).
// A returned UI_Vertex is valid until the next flush; a returned Blur_Pass or
// Custom_Pass only until the next pass is opened (the pass list may move).
// Main thread only.
#pragma once

#include "../base/array.h"
#include "../base/types.h"
#include "pass.h"
#include "rect.h"
#include "renderer.h"

#include "pass_join.h"
#include "plain_recording.h"
#include "record_writer.h"

namespace tessera {

// ---- Quads and triangles -------------------------------------------------------------

namespace detail {
// draw_quad's full path, when the last pass does not take the quad; given the
// vectors the inline part built.
void draw_quad_full(u32 texture_id, F32x4 dst, F32x4 src, F32x4 tint);

// When the last pass takes the quad (the common case) it is written where the
// caller stands, so a loop of draws keeps its constant arguments in registers
// and pays no call; otherwise the full path opens a pass.
inline void draw_quad(u32 texture_id, Rect dst, F32x4 src, Vector4 tint) {
    F32x4 d = join(dst), c = join(tint);
    Textured_Pass<Standard_Pass> t = standard_joinable(texture_id, 4, 6);
    if (t.pass) [[likely]]
        put_uniform_quad(t, d, src, c);
    else
        draw_quad_full(texture_id, d, src, c);
}
} // namespace detail

// A textured quad: `src` (texture coordinates) mapped onto `dst`, tinted.
inline void draw_quad(u32 texture_id, Rect src, Rect dst, Vector4 tint) {
    if constexpr (detail::PLAIN_RECORDING) return detail::plain_draw_quad(texture_id, src, dst, tint);
    detail::draw_quad(texture_id, dst, detail::join(src), tint);
}

// An untextured quad of one colour (texture coordinates all 0).
inline void draw_quad(Rect dst, Vector4 tint) {
    if constexpr (detail::PLAIN_RECORDING) return detail::plain_draw_quad(0, Rect{0, 0, 0, 0}, dst, tint);
    detail::draw_quad(0, dst, detail::F32x4{0, 0, 0, 0}, tint);
}

// Texture coordinates and window rectangle of one quad of a run.
struct Textured_Quad {
    Rect src, dst;
};

// draw_quad(texture_id, q.src, q.dst, tint) for each quad q in order, into the
// same passes and with the same bytes; the pass lookup and the colour's share
// of the vertices are done once per pass the run fills instead of per quad.
void draw_quads(u32 texture_id, Array_View<const Textured_Quad> quads, Vector4 tint);

// One axis-aligned quad, one colour per corner, round the quad (Quad_Corner
// order): top-left, top-right, bottom-right, bottom-left.
void standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                        u32 texture_id);

// The same quad rotated by `theta` radians (clockwise on screen for theta > 0)
// and moved to `center`: `dst` is given relative to the centre of rotation.
void standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                        Vector2 center, f32 theta, u32 texture_id);

// One triangle, one position, texture coordinate and colour per corner.
void standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                            Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, u32 texture_id);

// The same triangle, its points rotated about the origin by `theta` and moved
// to `center`.
void standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                            Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, Vector2 center, f32 theta,
                            u32 texture_id);

// ---- UI rectangles -----------------------------------------------------------------

// An untextured rectangle slot. Only texture_index (-1) is written: the slot's
// memory is reused from earlier frames, so the caller writes every other field.
// Its per-corner arrays go row by row: index them with corner() and UI_Corner.
UI_Vertex *ui_draw_rect();

// The same for a textured rectangle; texture_index is the texture's slot in the
// pass (-1 for texture_id 0).
UI_Vertex *ui_draw_rect(u32 texture_id);

namespace detail {
// ui_draw_rect's full path, when the last pass does not take the rectangle.
UI_Vertex *ui_draw_rect_full(u32 texture_id, F32x4 dst, F32x4 src, F32x4 tint, F32x4 radii,
                             F32x2 border_softness);

// As draw_quad: written where the caller stands when the last pass takes it.
inline UI_Vertex *ui_draw_rect(u32 texture_id, Rect dst, F32x4 src, Vector4 tint, f32 border_thickness,
                               f32 edge_softness, f32 corner_radii) {
    F32x4 d = join(dst), c = join(tint), r = splat(corner_radii);
    F32x2 b = {border_thickness, edge_softness};
    Textured_Pass<UI_Pass> t = ui_joinable(texture_id);
    if (!t.pass) [[unlikely]]
        return ui_draw_rect_full(texture_id, d, src, c, r, b);
    UI_Vertex *slot = take_ui_slot(t);
    write_ui_rect(slot, d, src, c, r, b);
    return slot;
}
} // namespace detail

// A textured rectangle: `src` (texture coordinates) onto `dst`, tinted; one
// colour and one corner radius for all four corners, gradient off.
inline UI_Vertex *ui_draw_rect(u32 texture_id, Rect src, Rect dst, Vector4 tint, f32 border_thickness,
                               f32 edge_softness, f32 corner_radii) {
    if constexpr (detail::PLAIN_RECORDING)
        return detail::plain_ui_draw_rect(texture_id, src, dst, tint, border_thickness, edge_softness,
                                          corner_radii);
    return detail::ui_draw_rect(texture_id, dst, detail::join(src), tint, border_thickness, edge_softness,
                                corner_radii);
}

// A filled (border_thickness 0) or bordered untextured rectangle: one colour and
// one corner radius for all four corners, src all 0, gradient off. The caller
// may adjust the returned slot (per-corner colours and radii through
// corner(v->colors, UI_Corner::...), gradient_radius).
inline UI_Vertex *ui_draw_rect(Rect dst, Vector4 color, f32 border_thickness, f32 edge_softness,
                               f32 corner_radii) {
    if constexpr (detail::PLAIN_RECORDING)
        return detail::plain_ui_draw_rect(0, Rect{0, 0, 0, 0}, dst, color, border_thickness, edge_softness,
                                          corner_radii);
    return detail::ui_draw_rect(0, dst, detail::F32x4{0, 0, 0, 0}, color, border_thickness, edge_softness,
                                corner_radii);
}

// ---- Blur and custom passes ----------------------------------------------------------

// Blurs what is already drawn inside `rect` by `radius` pixels (0: nothing). The
// caller may set the returned pass's corner_radii (UI_Corner order; 0 in a new
// pass).
Blur_Pass *blur_pass(Rect rect, f32 radius, f32 edge_softness);

// Calls proc(data) at this point of the flush, with the GL context current.
// Inside a render target the procedure finds the target's framebuffer bound,
// the viewport and renderer.width, height and projection_matrix set to it
// (render_target.h), and must leave the framebuffer binding and viewport as
// it found them.
Custom_Pass *custom_render_pass(Custom_Pass_Proc proc, void *data);

} // namespace tessera
