// Render targets: drawing into a texture with the ordinary drawing calls,
// showing a low-resolution target at a whole-number scale, and saving what was
// drawn (a target, or the window) as a PNG file.
//
//     Render_Texture canvas;
//     init(&canvas, 320, 180);                    // once
//     ...
//     begin_render_target(&canvas, {0, 0, 0, 1}); // each frame: cleared, then
//     draw_quad(...); draw_text(...);             // drawn in canvas pixels
//     end_render_target();
//     draw_integer_scaled(&canvas);               // into the window, pixel-exact
//
// Recording: begin_render_target and end_render_target call no GL. Each
// appends one TARGET pass (pass.h), so the pass being filled ends and nothing
// drawn inside joins a pass from outside. Between them everything recorded
// (quads, triangles, text, UI rectangles, blurs, custom passes) is drawn into
// the target, at its own pixel size, in its own pixels (origin top-left, y
// down), in the order recorded with the window's drawing around it:
// - renderer.width, renderer.height and renderer.projection_matrix are the
//   target's, and the clip and opacity stacks its own, empty at begin (no
//   clip, opacity 1); clips are in target pixels. end_render_target drops what
//   the target's stacks still hold (as the flush drops unmatched pushes) and
//   puts back the window's size, projection and stacks as they were.
// - Targets do not nest: a begin while one is open, an end without one, and a
//   flush (the frame's end included) while one is open stop the program with
//   an assertion.
// - The target's texture may be drawn like any texture after
//   end_render_target, in the same frame: the flush draws into the target
//   before it draws what comes after. Sampling it while drawing into it is a
//   GL feedback loop with undefined pixels; nothing checks that (it would cost
//   every draw a comparison), except draw_integer_scaled, which asserts.
//
// Rows: a target's texture holds its top row first, as a texture made from a
// file does. Drawing it with texture coordinates (0, 0) to (1, 1) shows it
// upright, with no flip, and reading its framebuffer back (save_png, or
// glReadPixels) gives the rows top first. The flush draws into it with
// target_projection, which puts surface row y on framebuffer row y; the
// scissor box and the blur's read-back follow. The window's framebuffer holds
// its rows bottom first, as GL's does. So a target is rasterised upside down
// in GL's terms: where an edge passes exactly through a pixel centre (a
// coordinate ending in .5) the pixel may fall on the other side of it than in
// the window, and an interpolated colour may round one 8-bit level the other
// way. Anything else is the window's pixels (tests/renderer/
// render_target_test.cpp draws the same content both ways).
//
// Blending: colours blend as in the window (source alpha, one minus source
// alpha); alpha adds up as coverage (one, one minus source alpha), where the
// window multiplies it by itself. So a target cleared to an opaque colour
// stays opaque, and drawing its texture back at 1:1 gives the pixels the
// window would have; a target cleared transparent holds, where something
// covers it partly, its colour times that coverage (premultiplied), which a
// draw with straight alpha shows darker at such edges. The layered UI
// programs, whose one blend gives the window's alpha, are not used inside a
// target: its UI passes take the general program (flush_plan.h).
//
// At the flush: a TARGET pass turns the scissor test off, binds the target's
// framebuffer (or the one bound when the flush began), sets the viewport to
// its size and renderer.width, height and projection_matrix to its values,
// and clears it when asked. Custom passes inside a target find all that in
// place: a procedure that draws in surface pixels with
// renderer.projection_matrix lands where the ordinary calls do (one that
// builds a y-down projection from the size itself draws upside down there). The
// UI programs' soft circle follows window.mouse_position, read in target pixels.
// Leaving puts back the window's framebuffer, viewport, size and projection.
//
// Costs: begin and end are one pass slot each and no allocation (the stacks
// are exchanged, not copied); they leave the recording hot paths as they were.
// At the flush a switch is a framebuffer bind, a viewport, a blend function, a
// clear when asked, and one more program bind for the next pass (to give it
// the projection). A blur inside a target costs what it costs in the window,
// in the target's pixels. On a software rasteriser a UI pass inside a target
// costs what the general UI program costs (more than the layered programs,
// per pixel). draw_integer_scaled is a clear and one blit at the flush.
// save_png and save_screenshot flush what is recorded, then stall on a read
// back of the whole picture, encode it (image/png_write.h) and write it.
//
// Bindings: init leaves unit 0 active with no texture bound and the
// framebuffer binding as it was. The flush leaves the framebuffer bound at its
// entry bound, the viewport at the window's size and the window's blend
// function, whatever targets it drew into. save_png and save_screenshot leave
// the read framebuffer as it was and GL_PACK_ALIGNMENT at 4.
//
// Main thread, GL context current (init, deinit, the saves); recording calls no GL.
#pragma once

#include "../base/string.h"
#include "../base/types.h"
#include "framebuffer.h"
#include "pass.h"

namespace tessera {

// Assertion messages.
inline constexpr char RENDER_TARGETS_DO_NOT_NEST[] =
    "begin_render_target while a target is open: targets do not nest, end_render_target first";
inline constexpr char RENDER_TARGET_NOT_OPEN[] = "end_render_target without begin_render_target";
inline constexpr char RENDER_TARGET_OPEN_AT_FLUSH[] =
    "a render target is still open at the flush: every begin_render_target needs its end_render_target";
inline constexpr char RENDER_TARGET_NOT_MADE[] = "the render target has no framebuffer: init it first";
inline constexpr char RENDER_TARGET_COPIED_INTO_ITSELF[] =
    "draw_integer_scaled of the render target being drawn into";

// Logged by init: the size asked for and the largest side GL allows.
inline constexpr char RENDER_TARGET_BAD_SIZE[] =
    "A render target of % by % pixels cannot be made (sides 1 to %)";

// What draw_integer_scaled clears the rest of the surface to: opaque black.
inline constexpr Vector4 INTEGER_SCALE_CLEAR_COLOR = {0, 0, 0, 1};

// ---- Making targets ------------------------------------------------------------

// Makes `target` a width by height GL_RGBA8 texture (linear filtering, clamped
// to edge) attached to a new framebuffer, cleared to transparent black. A
// target the record already holds is deleted first. False, with the record at
// zero and the cause logged, when the size is outside 1..GL_MAX_TEXTURE_SIZE
// (RENDER_TARGET_BAD_SIZE), GL gives no texture, or the framebuffer is not
// complete (framebuffer.h's message).
bool init(Render_Texture *target, s32 width, s32 height);

// Deletes the framebuffer and the texture, if any; the record becomes zero. No
// GL call for a record at zero.
void deinit(Render_Texture *target);

// ---- Drawing into targets ------------------------------------------------------

// Everything recorded from here to end_render_target draws into `target` (see
// the manual above); the second form first clears it to `clear_color`.
void begin_render_target(Render_Texture *target);
void begin_render_target(Render_Texture *target, Vector4 clear_color);

// Drawing goes back to the window, with its size, projection and stacks as
// they were at begin_render_target.
void end_render_target();

// Target pixels (origin top-left, y down) to clip space for a width by height
// target, row y of the surface on framebuffer row y: the target's rows top
// first (see "Rows" above). The window's projection (app.h) is this one
// flipped.
Matrix4 target_projection(s32 width, s32 height);

// ---- Whole-number scaling --------------------------------------------------------

// Where a source_width by source_height picture goes in a surface of
// surface_width by surface_height at the largest whole-number scale that fits,
// at least 1, centred (the corner rounded down to a whole pixel; negative when
// the source is larger than the surface, which then shows its middle). Sizes
// are at least 1.
Integer_Placement integer_placement(s32 source_width, s32 source_height, s32 surface_width,
                                    s32 surface_height);

// Records the whole surface (the window, or the target open) cleared to
// `clear_color` and `target` copied into it at integer_placement: every pixel
// of the target a whole square of surface pixels, sampled nearest whatever the
// target's own filter, alpha and all (no blending); the clip and opacity in
// force play no part. What a low-resolution game draws each frame. Copying
// the target being drawn into is an assertion.
void draw_integer_scaled(Render_Texture *target);
void draw_integer_scaled(Render_Texture *target, Vector4 clear_color);

// ---- Saving ----------------------------------------------------------------------

// Flushes what is recorded, then saves the target's pixels as a PNG file at
// `path` (image/png_write.h: PATH.saving renamed onto PATH), rows top first,
// its bytes as they are (straight alpha as blending left it). True only when
// the file was written. Not while a target is open (the flush asserts).
bool save_png(Render_Texture *target, String path);

// Flushes what is recorded, then saves what the frame has drawn into the
// window so far (framebuffer 0's back buffer, renderer.width by
// renderer.height, before the swap) as a PNG file, rows top first and opaque:
// a window shows no alpha. True only when the file was written. Not while a
// target is open.
bool save_screenshot(String path);

namespace detail {
// Puts back what begin_render_target set aside when a target is open:
// end_render_target, and discard_recorded_frame (which drops the frame's
// passes, and so a target's end with them).
void close_render_target();
} // namespace detail

} // namespace tessera
