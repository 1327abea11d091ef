// The flush plan: which program draws each STANDARD and UI pass, and in which
// draws, decided from the recorded vertices and rectangles alone. No GL here;
// the flush (flush.h) carries a plan out.
//
// The general programs select a texture with a case per sampler slot, and a
// software rasteriser runs every case on every pixel. Where a pass's contents
// allow it, a variant gives the same pixels for less (docs/design.md: "Pixels on
// a software rasteriser"). Recording stays as it is: the choice is read from the
// pass just before its upload.
//
// Planning a pass takes two steps:
// 1. Choosing (choose_standard_programs, choose_ui_programs) reads the pass and
//    changes nothing. It picks only programs in the `usable` set and says which
//    ones it uses (`uses`).
// 2. Laying out the draws (rebase_index_runs, plan_ui_runs) rewrites the pass
//    in place: it rebases a variant segment's indices, or layers a UI pass's
//    borders over their fills, compacting its records. It may run once per
//    pass: what it leaves is no longer a recording.
//
// Availability: the variants are built the first time a plan uses them, so the
// planner cannot know in advance whether one builds. It is told instead which
// programs may be used (usable_programs: the renderer's switches, minus the
// variants known to have failed). The flush builds the programs a choice uses;
// when one fails it takes it out of the set and chooses again, which costs
// nothing because choosing changed nothing. So the choice stays a function of
// its inputs, testable on recorded data, and only what a frame draws with is
// ever compiled.
//
// Under the hood:
// - A standard pass is cut into segments: a run of triangles that all sample
//   one texture in one colour and cover at least SEGMENT_SPLIT_AREA pixels (or
//   the whole pass) takes PLAIN when colour times opacity is white, else
//   TINTED; what lies between takes INDEXED, or GENERAL where INDEXED is not
//   usable; neighbouring GENERAL segments are one. A smaller such run that
//   ends the pass takes PLAIN or TINTED too when nothing before it took the
//   mixed program (a caption under a picture), so that frame builds one
//   program fewer. A pass whose texture ids or
//   indices the variants would read otherwise goes whole to GENERAL. At most
//   MAX_SEGMENTS segments; the rest of the pass joins the last one, drawn with
//   the program for mixed triangles.
// - Each variant segment is drawn in index runs of at most
//   RECTANGLE_BATCH_INDICES (682 quads), each rebased to its lowest vertex; a
//   GENERAL segment is one run with its indices as recorded.
// - A UI pass whose rectangles sample no texture takes the layered programs
//   (where `usable` holds them: the flush leaves them out inside a render
//   target, whose alpha they would not give):
//   each fill followed by a border of one colour around the same shape becomes
//   one UI_LAYERED_WITH_BORDER record, and the records are drawn in runs
//   without the soft circle (UI_LAYERED) and with it (UI_LAYERED_SOFT_CIRCLE);
//   past MAX_LAYERED_RUNS runs, or where UI_LAYERED is not usable, as one run
//   with the circle. UI_RING_VERTEX_COUNT strip vertices per record where one
//   may be a ring (a border left on its own), else UI_RECT_VERTEX_COUNT.
// - Choosing a standard pass reads every index and, through them, the colour,
//   id and position of every triangle's vertices; choosing a UI pass reads two
//   floats of each record. Laying out reads and writes each index of a variant
//   segment (two passes over a run) and each record of a layered UI pass once.
//   Nothing allocates, and no vertex data is copied: a plan is a few kilobytes
//   of ranges on the caller's stack.
// Main thread only, as the pass windows it reads and rewrites.
#pragma once

#include "../base/types.h"
#include "pass.h"
#include "renderer.h"
#include "shader_sources.h"

namespace tessera {

// ---- Program sets --------------------------------------------------------------

// A set of Pass_Program values: the programs a plan may choose, or uses.
struct Program_Set {
    u32 bits = 0; // bit i: Pass_Program i
};

constexpr bool contains(Program_Set s, Pass_Program p) {
    return (s.bits >> static_cast<u32>(p) & 1) != 0;
}
constexpr Program_Set with(Program_Set s, Pass_Program p) {
    return {s.bits | 1u << static_cast<u32>(p)};
}
constexpr Program_Set without(Program_Set s, Pass_Program p) {
    return {s.bits & ~(1u << static_cast<u32>(p))};
}

inline constexpr Program_Set ALL_PROGRAMS = {(1u << PASS_PROGRAM_COUNT) - 1};
inline constexpr Program_Set GENERAL_ONLY = {1u << static_cast<u32>(Pass_Program::GENERAL)};

// What the flush may draw with now: GENERAL alone when r.use_variants is off;
// otherwise every variant that has not failed to build, INDEXED only where
// r.indexed_samplers allows it.
Program_Set usable_programs(const Renderer &r);

// ---- Standard passes -----------------------------------------------------------

// A uniform run of triangles covering this many pixels (one 64x64 tile of the
// rasteriser) is worth a segment of its own.
inline constexpr f32 SEGMENT_SPLIT_AREA = 4096;
// At most this many segments per pass.
inline constexpr s32 MAX_SEGMENTS = 64;
// The largest batch Mesa's software rasteriser takes whole, and so can draw a
// quad's two triangles as one rectangle: 4096 16-bit indices with known bounds
// from 0, cut to whole quads (682 of them).
inline constexpr s32 RECTANGLE_BATCH_INDICES = 4092;
// Enough runs for a full index window cut at every segment.
inline constexpr s32 MAX_INDEX_RUNS = STANDARD_PASS_INDEX_LIMIT / RECTANGLE_BATCH_INDICES + MAX_SEGMENTS;

// One draw of a segment: `count` indices from index `first`. A rebased run's
// indices are relative to vertex `base` and reach at most `last`
// (glDrawRangeElementsBaseVertex); otherwise they are as recorded and base and
// last are 0 (glDrawElements).
struct Index_Run {
    s32 first, count;
    u16 base, last;
    bool rebased;
};

// Consecutive triangles drawn with one program.
struct Segment {
    s32 first_index = 0, index_count = 0;
    Pass_Program program = Pass_Program::GENERAL;
    s32 unit = 0;                     // PLAIN, TINTED: the texture unit sampled
    Vector4 tint = {};                // TINTED: the colour times the pass's opacity
    s32 first_run = 0, run_count = 0; // in Standard_Plan::runs, set by rebase_index_runs
};

struct Standard_Plan {
    Segment segments[MAX_SEGMENTS];
    s32 segment_count = 0;
    Program_Set uses = {};          // the programs of the segments
    Index_Run runs[MAX_INDEX_RUNS]; // the first run_count set by rebase_index_runs
    s32 run_count = 0;
};

// The segments of `p` and their programs, picked from `usable` (which holds
// GENERAL). Reads the pass; changes nothing.
Standard_Plan choose_standard_programs(const Standard_Pass &p, Program_Set usable);

// Cuts each segment of `plan` into its index runs, and rebases the indices of
// the variant segments' runs in place in p's index window.
void rebase_index_runs(Standard_Pass *p, Standard_Plan *plan);

// ---- UI passes -----------------------------------------------------------------

// At most this many runs with and without the soft circle per layered pass.
inline constexpr s32 MAX_LAYERED_RUNS = 16;

// `count` records from record `first`, drawn with one program and one upload.
struct UI_Run {
    s32 first, count;
    Pass_Program program;
};

struct UI_Plan {
    bool layered = false; // the layered programs, blending by their second output
    bool split = false;   // layered, in runs with and without the soft circle; else one run
    Program_Set uses = {};
    // Set by plan_ui_runs:
    s32 vertices_per_record = UI_RECT_VERTEX_COUNT; // strip vertices drawn per record
    UI_Run runs[MAX_LAYERED_RUNS];
    s32 run_count = 0;
};

// The program or programs for `p`, picked from `usable` (which holds GENERAL).
// Reads the pass; changes nothing.
UI_Plan choose_ui_programs(const UI_Pass &p, Program_Set usable);

// The runs of `plan`. For a layered plan it first rewrites p's records in
// place: each border over its fill becomes one UI_LAYERED_WITH_BORDER record
// (the fill's, with the border's colour in `src` and its thickness), every
// other record is marked UI_LAYERED_ALONE, and the records are compacted to
// the front of the window; p->vertex_count is left as recorded, the runs cover
// what is left. A general plan is one run of every record, untouched.
void plan_ui_runs(UI_Pass *p, UI_Plan *plan);

} // namespace tessera
