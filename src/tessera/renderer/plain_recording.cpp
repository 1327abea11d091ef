/*
 * Records each draw the slow, field-by-field way. Every quad and triangle takes its STANDARD pass
 * from standard_begin, appends its fixed index pattern with standard_add_indices, then adds one
 * vertex per corner with standard_add_vertex. Every UI rectangle takes its UI pass from ui_begin,
 * claims the record at the pass's current count, commits it, and only then fills its fields. The
 * rotated variants turn each corner with one cosine and sine computed per draw. plain_draw_quad is
 * the uniform-tint quad with its rectangles given in the other order.
 */
#include "plain_recording.h"

#include "pass.h"
#include "pass_join.h"

#include <cmath>

namespace tessera::detail {

// The pass comes from the full path every time (standard_begin, ui_begin),
// the one the fast paths take when the last pass does not take the draw; the
// records are then written field by field.

// ---- Quads and triangles -------------------------------------------------------------

static Standard_Vertex plain_vertex(Vector2 position, Vector2 uv, Vector4 color, f32 texture_index) {
    Standard_Vertex v;
    v.position = {position.x, position.y, 0};
    v.texture_uv = uv;
    v.color = color;
    v.texture_id = texture_index;
    return v;
}

static void plain_quad(const Quad_Corners<Vector2> &corners, Rect src, const Quad_Corners<Vector4> &colors,
                       u32 texture_id) {
    // Asks for room for 4 vertices and 6 indices, so the returned pass can hold the whole quad,
    // and t.texture_index is valid in that same pass even when standard_begin had to open a new
    // one.
    Textured_Pass<Standard_Pass> t = standard_begin(texture_id, 4, 6);
    // Two triangles over the four corners, sharing vertices 0 and 2.
    static const u16 QUAD_INDICES[] = {0, 1, 2, 2, 3, 0};
    standard_add_indices(t.pass, Array_View<const u16>{6, QUAD_INDICES});
    // The source rectangle is laid out on the same corners as the destination, so src {0, 0, 1, 1}
    // gives top-left (0, 0) and bottom-right (1, 1).
    const Quad_Corners<Vector2> uvs = {.top_left = {src.x0, src.y0},
                                       .top_right = {src.x1, src.y0},
                                       .bottom_right = {src.x1, src.y1},
                                       .bottom_left = {src.x0, src.y1}};
    // Vertex k is corner k.
    for (u8 k = 0; k < 4; k++) {
        Quad_Corner c = static_cast<Quad_Corner>(k);
        standard_add_vertex(t.pass, plain_vertex(corners[c], uvs[c], colors[c], t.texture_index));
    }
}

static void plain_triangle(const Vector2 corners[3], const Vector2 uvs[3], const Vector4 colors[3],
                           u32 texture_id) {
    // One triangle needs exactly 3 vertices and 3 indices, so that is the room reserved.
    Textured_Pass<Standard_Pass> t = standard_begin(texture_id, 3, 3);
    static const u16 TRIANGLE_INDICES[] = {0, 1, 2};
    standard_add_indices(t.pass, Array_View<const u16>{3, TRIANGLE_INDICES});
    for (s32 k = 0; k < 3; k++)
        standard_add_vertex(t.pass, plain_vertex(corners[k], uvs[k], colors[k], t.texture_index));
}

// v is rotated about the origin and then moved by center, not rotated around center. For example,
// v (1, 0), center (10, 10) and theta pi/2 give cos 0 and sin 1, so the result is (10, 11).
static Vector2 rotated(Vector2 v, Vector2 center, f32 cos_theta, f32 sin_theta) {
    return {center.x + (v.x * cos_theta - v.y * sin_theta), center.y + (v.x * sin_theta + v.y * cos_theta)};
}

void plain_standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                              u32 texture_id) {
    const Quad_Corners<Vector2> corners = {.top_left = {dst.x0, dst.y0},
                                           .top_right = {dst.x1, dst.y0},
                                           .bottom_right = {dst.x1, dst.y1},
                                           .bottom_left = {dst.x0, dst.y1}};
    plain_quad(corners, src, {.top_left = ctl, .top_right = ctr, .bottom_right = cbr, .bottom_left = cbl},
               texture_id);
}

void plain_standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                              Vector2 center, f32 theta, u32 texture_id) {
    // The cosine and sine are computed once and shared by all four corners.
    f32 c = std::cos(theta), s = std::sin(theta);
    const Quad_Corners<Vector2> corners = {.top_left = rotated({dst.x0, dst.y0}, center, c, s),
                                           .top_right = rotated({dst.x1, dst.y0}, center, c, s),
                                           .bottom_right = rotated({dst.x1, dst.y1}, center, c, s),
                                           .bottom_left = rotated({dst.x0, dst.y1}, center, c, s)};
    plain_quad(corners, src, {.top_left = ctl, .top_right = ctr, .bottom_right = cbr, .bottom_left = cbl},
               texture_id);
}

void plain_standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                                  Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, u32 texture_id) {
    const Vector2 corners[3] = {dst1, dst2, dst3}, uvs[3] = {src1, src2, src3};
    const Vector4 colors[3] = {col1, col2, col3};
    plain_triangle(corners, uvs, colors, texture_id);
}

void plain_standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                                  Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, Vector2 center,
                                  f32 theta, u32 texture_id) {
    f32 c = std::cos(theta), s = std::sin(theta);
    const Vector2 corners[3] = {rotated(dst1, center, c, s), rotated(dst2, center, c, s),
                                rotated(dst3, center, c, s)};
    const Vector2 uvs[3] = {src1, src2, src3};
    const Vector4 colors[3] = {col1, col2, col3};
    plain_triangle(corners, uvs, colors, texture_id);
}

void plain_draw_quad(u32 texture_id, Rect src, Rect dst, Vector4 tint) {
    // The same tint goes on all four corners, and dst and src are swapped into the order
    // plain_standard_draw_quad takes.
    plain_standard_draw_quad(dst, src, tint, tint, tint, tint, texture_id);
}

// ---- UI rectangles -----------------------------------------------------------------

UI_Vertex *plain_ui_draw_rect(u32 texture_id) {
    // ui_begin gives a pass whose window still has room for this rectangle, registering the
    // texture in a new pass if it had to open one.
    Textured_Pass<UI_Pass> t = ui_begin(texture_id);
    UI_Pass *p = t.pass;
    // The slot address is taken from the count before commit_records moves it, so it points at the
    // record being added.
    auto *slot = reinterpret_cast<UI_Vertex *>(p->vertex_data) + p->vertex_count;
    commit_records(p, 1);
    // Only the texture index is written here; every other field is left for the caller through the
    // returned pointer.
    slot->texture_index = t.texture_index;
    return slot;
}

UI_Vertex *plain_ui_draw_rect(u32 texture_id, Rect src, Rect dst, Vector4 tint, f32 border_thickness,
                              f32 edge_softness, f32 corner_radii) {
    UI_Vertex *slot = plain_ui_draw_rect(texture_id);
    slot->dst = dst;
    slot->src = src;
    // The one tint fills every color entry and the one radius fills every corner radius, so this
    // call gives no gradient or per-corner rounding.
    for (Vector4 &c : slot->colors) c = tint;
    for (f32 &r : slot->corner_radii) r = corner_radii;
    slot->border_thickness = border_thickness;
    slot->edge_softness = edge_softness;
    slot->gradient_radius = 0;
    return slot;
}

} // namespace tessera::detail
