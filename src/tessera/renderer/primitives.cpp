/*
 * Implements the public recording calls. Each call first asks standard_pass_for or ui_pass_for,
 * which reuse the last pass when it takes the draw and otherwise fall back to standard_begin or
 * ui_begin. It then writes its records in place with the record_writer.h helpers and commits them.
 * draw_quads batches quads into a Quad_Run, looking up a pass again only when the run runs out of
 * room. When PLAIN_RECORDING is set, if constexpr forwards each call to its plain writer and drops
 * the fast code.
 */
#include "primitives.h"

#include "pass_join.h"
#include "plain_recording.h"
#include "record_writer.h"

#include <cmath>

namespace tessera {

// Every primitive first asks whether the last pass takes the draw as it is
// (pass_join.h), and takes the full path (standard_begin, ui_begin) when it
// does not; then it writes its records in place (record_writer.h) and commits
// them (commit_records). With TESSERA_PLAIN_RECORDING each forwards to its plain
// writer instead.

using detail::F32x2;
using detail::F32x4;
using detail::join;
using detail::PLAIN_RECORDING;

// ---- The full paths ------------------------------------------------------------------

// Out of line: a run looks its pass up once per pass it fills.
Textured_Pass<Standard_Pass> detail::quad_run_pass(u32 texture_id) {
    // Asks for room for one quad, 4 vertices and 6 indices.
    return standard_pass_for(texture_id, 4, 6);
}

void detail::draw_quad_full(u32 texture_id, F32x4 dst, F32x4 src, F32x4 tint) {
    // Skips the last-pass test and goes straight to standard_begin.
    put_uniform_quad(standard_begin(texture_id, 4, 6), dst, src, tint);
}

UI_Vertex *detail::ui_draw_rect_full(u32 texture_id, F32x4 dst, F32x4 src, F32x4 tint, F32x4 radii,
                                     F32x2 border_softness) {
    UI_Vertex *slot = take_ui_slot(ui_begin(texture_id));
    write_ui_rect(slot, dst, src, tint, radii, border_softness);
    return slot;
}

// ---- Quads and triangles -------------------------------------------------------------

// center + (x cos theta - y sin theta, x sin theta + y cos theta).
struct Rotation {
    Vector2 center;
    f32 cos_theta, sin_theta;

    Rotation(Vector2 center, f32 theta)
        : center(center), cos_theta(std::cos(theta)), sin_theta(std::sin(theta)) {}

    F32x2 operator()(f32 x, f32 y) const {
        return F32x2{center.x + (x * cos_theta - y * sin_theta), center.y + (x * sin_theta + y * cos_theta)};
    }
};

void draw_quads(u32 texture_id, Array_View<const Textured_Quad> quads, Vector4 tint) {
    if constexpr (PLAIN_RECORDING) {
        for (const Textured_Quad &q : quads) detail::plain_draw_quad(texture_id, q.src, q.dst, tint);
        return;
    }
    // The tint is converted once and given to every run the loop begins.
    F32x4 c = join(tint);
    detail::Quad_Run run;
    for (s64 i = 0; i < quads.count; i++) {
        // When the current run has no room, it is ended and a new run is begun on the pass that
        // quad_run_pass finds or opens.
        if (!run.room()) {
            detail::quad_run_end(run);
            run = detail::quad_run_begin(detail::quad_run_pass(texture_id), c);
        }
        F32x4 s, d;
        // The Rect bytes are copied straight into the vector type. Note that src is read before
        // dst here, while quad_run_put takes dst first.
        memcpy(&s, &quads.data[i].src, sizeof(s));
        memcpy(&d, &quads.data[i].dst, sizeof(d));
        detail::quad_run_put(run, d, s);
    }
    // The last run is ended after the loop as well.
    detail::quad_run_end(run);
}

void standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                        u32 texture_id) {
    if constexpr (PLAIN_RECORDING)
        return detail::plain_standard_draw_quad(dst, src, ctl, ctr, cbr, cbl, texture_id);
    // The pass comes from the last pass or the full path. dst becomes corners, and the four colors
    // are converted separately.
    detail::put_quad(
        detail::standard_pass_for(texture_id, 4, 6), detail::Rect_Corners{join(dst)}, join(src),
        {.top_left = join(ctl), .top_right = join(ctr), .bottom_right = join(cbr), .bottom_left = join(cbl)});
}

void standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                        Vector2 center, f32 theta, u32 texture_id) {
    if constexpr (PLAIN_RECORDING)
        return detail::plain_standard_draw_quad(dst, src, ctl, ctr, cbr, cbl, center, theta, texture_id);
    // Cosine and sine are computed once for all four corners.
    Rotation r(center, theta);
    // Top-left and top-right, then bottom-right and bottom-left.
    detail::Point_Corners corners = {join(r(dst.x0, dst.y0), r(dst.x1, dst.y0)),
                                     join(r(dst.x1, dst.y1), r(dst.x0, dst.y1))};
    detail::put_quad(
        detail::standard_pass_for(texture_id, 4, 6), corners, join(src),
        {.top_left = join(ctl), .top_right = join(ctr), .bottom_right = join(cbr), .bottom_left = join(cbl)});
}

// A triangle is not a quad: its three vertices are written as records.
static void put_triangle(Textured_Pass<Standard_Pass> t, const F32x2 dst[3], const Vector2 src[3],
                         const Vector4 col[3]) {
    Standard_Pass *p = t.pass;
    // The first new vertex's number is the pass's current vertex count. With vertex_count 40 and
    // index_count 60, indices 40, 41 and 42 go into slots 60 to 62.
    u16 first = static_cast<u16>(p->vertex_count);
    for (s32 k = 0; k < 3; k++) p->index_data[p->index_count + k] = static_cast<u16>(first + k);
    auto *v = reinterpret_cast<Standard_Vertex *>(p->vertex_data) + p->vertex_count;
    // The vertices go right after the existing ones, in slots 40 to 42 in that example, each
    // carrying the texture index found for this pass.
    for (s32 k = 0; k < 3; k++) v[k] = {{dst[k][0], dst[k][1], 0}, src[k], col[k], t.texture_index};
    // Commits with counts read now, moving 40/60 to 43/63 and the renderer totals by the matching
    // byte sizes.
    detail::commit_records(p, {.vertices = 3, .indices = 3});
}

void standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                            Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, u32 texture_id) {
    if constexpr (PLAIN_RECORDING)
        return detail::plain_standard_draw_triangle(dst1, dst2, dst3, src1, src2, src3, col1, col2, col3,
                                                    texture_id);
    // pair converts each corner so both overloads hand put_triangle the same type.
    const F32x2 dst[3] = {detail::pair(dst1), detail::pair(dst2), detail::pair(dst3)};
    const Vector2 src[3] = {src1, src2, src3};
    const Vector4 col[3] = {col1, col2, col3};
    put_triangle(detail::standard_pass_for(texture_id, 3, 3), dst, src, col);
}

void standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                            Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, Vector2 center, f32 theta,
                            u32 texture_id) {
    if constexpr (PLAIN_RECORDING)
        return detail::plain_standard_draw_triangle(dst1, dst2, dst3, src1, src2, src3, col1, col2, col3,
                                                    center, theta, texture_id);
    Rotation r(center, theta);
    const F32x2 dst[3] = {r(dst1.x, dst1.y), r(dst2.x, dst2.y), r(dst3.x, dst3.y)};
    const Vector2 src[3] = {src1, src2, src3};
    const Vector4 col[3] = {col1, col2, col3};
    put_triangle(detail::standard_pass_for(texture_id, 3, 3), dst, src, col);
}

// ---- UI rectangles -----------------------------------------------------------------

UI_Vertex *ui_draw_rect() {
    // Texture id 0, which find_texture maps to index -1 without adding it to the pass's list.
    return ui_draw_rect(0u);
}

UI_Vertex *ui_draw_rect(u32 texture_id) {
    if constexpr (PLAIN_RECORDING) return detail::plain_ui_draw_rect(texture_id);
    // Returns the claimed record; filling its fields is left to the caller.
    return detail::take_ui_slot(detail::ui_pass_for(texture_id));
}

// ---- Blur and custom passes ----------------------------------------------------------

Blur_Pass *blur_pass(Rect rect, f32 radius, f32 edge_softness) {
    // The blur settings are written onto the pass that find_or_create_pass returns, and that pass
    // is returned for further changes.
    Blur_Pass *p = &find_or_create_pass(Pass_Kind::BLUR)->blur;
    p->rect = rect;
    p->radius = radius;
    p->edge_softness = edge_softness;
    return p;
}

Custom_Pass *custom_render_pass(Custom_Pass_Proc proc, void *data) {
    // The callback and its data pointer are stored on the custom pass, and that pass is returned.
    Custom_Pass *p = &find_or_create_pass(Pass_Kind::CUSTOM)->custom;
    p->data = data;
    p->proc = proc;
    return p;
}

} // namespace tessera
