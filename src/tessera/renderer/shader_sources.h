// The GLSL texts of the renderer's programs, built into the program: the three
// general programs (standard, UI, blur), which draw any pass, and the variants
// the flush draws some passes with instead (see flush_plan.h).
//
// - standard: textured, coloured triangles (the Standard_Vertex layout, 40
//   bytes: a_position 0, a_texture_uv 1, a_color 2, a_texture_id 3). Output:
//   texel x vertex colour x u_opacity; a texture id below 0 samples white, slot
//   0..15 samples u_samplers[slot], anything else discards.
// - UI: one rectangle per instance (the UI_Vertex layout, 128 bytes, locations
//   0..7, divisor 1), drawn as a four-vertex triangle strip whose corners come
//   from gl_VertexID. A signed distance function shapes rounded corners, a
//   border ring and a soft edge; a soft circle around u_soft_circle_position
//   fades the alpha linearly to 0 at the instance's gradient radius. u_opacity
//   multiplies the alpha only.
// - blur: one direction of a separable Gaussian blur of u_sampler over the whole
//   viewport (no vertex buffer: four vertices from gl_VertexID). Sigma is
//   u_radius in texels; the kernel reaches 3 sigma, rounded up to an even count
//   of taps per side, of which two neighbours are merged into one linear fetch.
//   u_direction != 0 blurs horizontally, 0 vertically. Radius 0 copies.
//
// The general programs' and the UI variants' texts start with "#version 330
// core" and "precision mediump float;"; the plain and tinted fragment texts
// with "#version 330 core" alone, the indexed one with "#version 400 core"
// (INDEXED_GLSL_VERSION). The standard and UI fragment programs select their
// texture with the same block of SAMPLER_SLOT_COUNT case lines, made from
// SAMPLER_CASE_LINE when the program is compiled, then a default that discards.
// Every number a text shares with the C++ side (the constants below) is
// written into it from the constant when the program is compiled. The texts
// are zero-terminated in memory.
#pragma once

#include "../base/string.h"
#include "../base/types.h"

namespace tessera {

// Length of u_samplers in the standard, UI and indexed fragment programs: the
// cap on texture units per pass.
inline constexpr s32 SAMPLER_SLOT_COUNT = 16;

// The GLSL version INDEXED needs (a sampler array indexed by a value that is
// not constant); renderer_init allows it only on a context of that GL version.
inline constexpr s32 INDEXED_GLSL_VERSION = 400;

// One line of the sampler-selection block; %1 stands for the slot number.
inline constexpr char SAMPLER_CASE_LINE[] =
    "        case %1:  texel = texture(u_samplers[%1], v_texture_uv); break;\n";

extern const String STANDARD_VERTEX_SOURCE;
extern const String STANDARD_FRAGMENT_SOURCE;
extern const String UI_VERTEX_SOURCE;
extern const String UI_FRAGMENT_SOURCE;
extern const String BLUR_VERTEX_SOURCE;
extern const String BLUR_FRAGMENT_SOURCE;

// Variants the flush may draw a standard pass with instead (see flush_plan.h):
// one vertex stage with a smooth texture id, and three fragment stages. PLAIN
// samples slot 0 as it is; TINTED multiplies it by u_tint (vec4); INDEXED
// indexes u_samplers by the rounded id, white below 0, times the vertex colour
// and u_opacity. None discards.
extern const String STANDARD_VARIANT_VERTEX_SOURCE;
extern const String PLAIN_FRAGMENT_SOURCE;
extern const String TINTED_FRAGMENT_SOURCE;
extern const String INDEXED_FRAGMENT_SOURCE;
// The variant for UI passes without textures. Its vertex stage draws
// UI_RING_VERTEX_COUNT strip vertices per rectangle: a ring around the
// discarded inside of a bordered rectangle in one colour and one corner radius,
// the UI program's own two triangles otherwise. Its fragment stage has no
// sampler selection, and a second output whose alpha is the blend factor
// (glBlendFunc(GL_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA)): a record with texture
// index UI_LAYERED_WITH_BORDER is a fill with a border of colour `src` and
// thickness border_thickness drawn over it, composited into one fragment; any
// other record (marked UI_LAYERED_ALONE) is drawn as the UI program draws it.
// The first fragment stage leaves out the soft circle, for records without it;
// the second has it.
extern const String UI_LAYERED_VERTEX_SOURCE;
extern const String UI_LAYERED_FRAGMENT_SOURCE;
extern const String UI_LAYERED_SOFT_CIRCLE_FRAGMENT_SOURCE;

// Strip vertices per rectangle: the UI program's two triangles, and the layered
// variant's ring (an outer and an inner vertex at each of the four corners, and
// the first pair again to close it).
inline constexpr s32 UI_RECT_VERTEX_COUNT = 4;
inline constexpr s32 UI_RING_VERTEX_COUNT = 10;
// The texture index of a layered record: a fill with its border over it, or a
// record on its own. The texts tell them apart by UI_LAYERED_MARK_THRESHOLD,
// halfway between.
inline constexpr f32 UI_LAYERED_WITH_BORDER = -2;
inline constexpr f32 UI_LAYERED_ALONE = -1;
inline constexpr f32 UI_LAYERED_MARK_THRESHOLD = (UI_LAYERED_WITH_BORDER + UI_LAYERED_ALONE) / 2;

} // namespace tessera
