// The flush: turns the recorded pass list into GL work.
//
// flush() walks renderer.passes in order and, for each pass, binds what it
// needs, uploads its vertex (and index) window into vb / ib and draws it into
// the framebuffer bound at entry, or into the render target a TARGET pass
// switched to (render_target.h: its framebuffer, viewport, size, projection
// and blending until the TARGET pass that leaves it). Custom passes call their
// procedure; blur passes read back what is already drawn under their
// rectangle, blur it at a reduced resolution through renderer.caches and
// composite it back with the UI program's rounded corners; a SCALED_COPY pass
// clears the surface and blits a target into it. Afterwards the pass list, the clip and opacity
// stacks and both pools are empty, ready for the next frame (or the next part
// of one: a frame may flush more than once). discard_recorded_frame empties
// them the same way without drawing.
//
// Deciding and carrying out are apart. For each STANDARD and UI pass the flush
// asks flush_plan.h for a plan: the cheapest programs that give the pass's
// pixels (on a software rasteriser the general programs cost far more), its
// segments and index runs, or its layered records and runs. The flush then
// builds the variants the plan uses, and carries the plan out: binds, uploads
// and draws, in the plan's order. A variant that fails to build is dropped
// from the programs the planner may use and the pass planned again before
// anything of it is rewritten; the general programs then draw what it would
// have. renderer.use_variants false keeps to the general programs
// (docs/design.md: "Pixels on a software rasteriser").
//
// Under the hood:
// - Planning rewrites a pass in place (rebased indices, layered UI records),
//   then the flush uploads it; it copies no vertex data and allocates nothing.
// - Vertex array and buffers are bound only when the pass kind changes, a
//   program only when it differs from the one in use; textures only when the
//   pass's texture list (compared by address, not content) is not the last one
//   bound; the general programs' u_opacity only when it changes; the scissor
//   test is switched only on change. A standard pass is one upload of each
//   window and one draw call per index run of its plan (a general segment is
//   one run); a UI pass one upload and one instanced draw per run (one run on
//   the general program, at most 16 on the layered ones, which blend with
//   their second output as the factor).
// - A flush with an empty pass list makes no GL call and resets nothing.
// - The framebuffer binding and the clear colour at entry are restored on the
//   way out; blending stays on (source alpha, one minus source alpha; a layered
//   pass sets its own and puts that back).
// - Statistics: the flush fills frame_stats as it goes, then copies it into
//   last_frame_stats (pass.h) and zeroes frame_stats for the next frame's
//   recording. last_frame_stats is kept until the next non-empty flush.
// Main thread only, with the GL context current; custom procedures run
// synchronously inside it.
#pragma once

#include "../base/types.h"
#include "clip.h"
#include "rect.h"

namespace tessera {

// Draws everything recorded since the last flush and empties the lists, stacks
// and pools. A custom pass without a procedure stops the program (assertion),
// and so does a render target left open (RENDER_TARGET_OPEN_AT_FLUSH).
void flush();

// Drops everything recorded since the last flush without drawing it: closes a
// render target left open (the window's surface comes back), empties the pass
// list, the clip and opacity stacks and both pools, zeroes their window
// counters and frame_stats (last_frame_stats keeps the last flush's).
// The reset a non-empty flush ends with; calls no GL. Scratch storage, where
// the passes' texture lists live, is left to its owner to rewind. Main thread.
void discard_recorded_frame();

// The sizes one blur pass works with; blur_plan computes them from the pass's
// rectangle and radius and the target size, and flush follows them. Exposed so
// that the geometry can be checked without GL.
struct Blur_Plan {
    bool run = false;            // false: the pass draws nothing
    Rect rect = {};              // the pass's rectangle, floored
    Vector2 rect_dim = {};       // its size
    u32 radius = 0;              // truncated
    s32 downsampling_passes = 0; // k: the blur runs at 1 / 2^k
    Vector2 fb_dim = {};         // the read-back region, before halving
    Rect padded_rect = {};       // the read-back region in target pixels (top-left origin)
    Rect sample_uvs = {};        // where rect lies in the read-back region, v upwards
};

Blur_Plan blur_plan(Rect rect, f32 radius, s32 target_width, s32 target_height);

} // namespace tessera
