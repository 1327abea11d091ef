// Internal to the renderer: every recording call written plainly, with no fast
// path. Each draw takes its pass from the full path (standard_begin, ui_begin in
// pass_join.h, which the fast paths take too when the last pass does not take
// the draw) and writes its records field by field, quads and triangles through
// standard_add_indices and standard_add_vertex. They record the same bytes as
// the public calls: the recording differential test compares the two on random
// frames. Built with TESSERA_PLAIN_RECORDING=1 (the CMake option of that name),
// the public calls are these.
#pragma once

#include "../base/string.h"
#include "../base/types.h"
#include "rect.h"
#include "renderer.h"

#ifndef TESSERA_PLAIN_RECORDING
#define TESSERA_PLAIN_RECORDING 0
#endif

namespace tessera {

namespace detail {

inline constexpr bool PLAIN_RECORDING = TESSERA_PLAIN_RECORDING != 0;

void plain_standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                              u32 texture_id);
void plain_standard_draw_quad(Rect dst, Rect src, Vector4 ctl, Vector4 ctr, Vector4 cbr, Vector4 cbl,
                              Vector2 center, f32 theta, u32 texture_id);
void plain_standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                                  Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, u32 texture_id);
void plain_standard_draw_triangle(Vector2 dst1, Vector2 dst2, Vector2 dst3, Vector2 src1, Vector2 src2,
                                  Vector2 src3, Vector4 col1, Vector4 col2, Vector4 col3, Vector2 center,
                                  f32 theta, u32 texture_id);
void plain_draw_quad(u32 texture_id, Rect src, Rect dst, Vector4 tint);

UI_Vertex *plain_ui_draw_rect(u32 texture_id);
UI_Vertex *plain_ui_draw_rect(u32 texture_id, Rect src, Rect dst, Vector4 tint, f32 border_thickness,
                              f32 edge_softness, f32 corner_radii);

} // namespace detail
} // namespace tessera
