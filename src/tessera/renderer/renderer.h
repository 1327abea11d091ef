// The renderer record: every GL object the 2D drawing layer uses, the per-frame
// pools and lists it fills, and the start-up that creates them.
//
// There is one renderer, the global `renderer`. renderer_init sets it up once,
// on the thread that owns the GL context, after gl_load and before anything is
// drawn: one vertex buffer and one index buffer of 131072 bytes each, two
// vertex array objects (the standard layout and the per-instance UI layout),
// two RGBA8 blur caches of the surface's size (1x1 before it has one; the blur
// passes resize them) and two pools that reserve 256 MiB each for vertices and
// indices. It builds no program: the three general programs are built the
// first time the flush needs each (standard_program, ui_program,
// blur_program), which keeps their compilation out of start-up and, where the
// variants draw every pass, out of the program altogether. Every failure
// inside renderer_init, and a general program that does not build, stops the
// program with an assertion (the shader and framebuffer modules log the cause
// first).
//
// Under the hood:
// - Drawing never calls GL: primitives append passes and write their vertices
//   straight into the pools; the flush uploads each pass into vb / ib and draws
//   it. The buffers are made once at full size and refilled per pass.
// - The pools reserve their span once and commit pages as a frame first needs
//   them; a frame's data never moves and needs no heap allocation.
// - renderer_init gives back everything it took from scratch storage. It
//   leaves ui_va, vb and the second cache texture bound, the unpack alignment
//   at 1 and the caller's framebuffer bound again; it binds no program.
// - One vertex costs 40 bytes (Standard_Vertex); one UI rectangle is one
//   128-byte instance (UI_Vertex) drawn as a four-vertex strip (ten by the
//   layered UI variants where a pass may hold a ring).
// - The variant programs (Pass_Program) are built the first time a pass's plan
//   uses one (flush_plan.h); renderer_init decides whether the indexed one may
//   be used (GL 4.0 on llvmpipe) and turns the variants on.
// Main thread only. No locks.
#pragma once

#include "../base/arena.h"
#include "../base/array.h"
#include "../base/enum.h"
#include "../base/types.h"
#include "bump_pool.h"
#include "clip.h"
#include "framebuffer.h"
#include "pass.h"
#include "rect.h"
#include "shader.h"
#include "shader_sources.h"
#include "texture.h"

#include <cstddef>

namespace tessera {

// The size of vb and ib, and of one pass's vertex and index window.
inline constexpr s64 RENDERER_BUFFER_SIZE = 131072;
// What the frame's texture lists reserve (committed as they fill): 64 bytes
// a pass at sixteen units, so a million passes.
inline constexpr u64 RENDERER_TEXTURE_LIST_RESERVE = u64(64) << 20;
// What each pool reserves.
inline constexpr s64 RENDERER_POOL_RESERVATION = 268435456;
// The length of u_samplers (shader_sources.h): the cap on texture units.
inline constexpr u32 RENDERER_MAX_TEXTURE_UNITS = static_cast<u32>(SAMPLER_SLOT_COUNT);

// ---- Vertex formats --------------------------------------------------------------

// A vertex of standard passes; packed, attribute locations 0..3.
struct Standard_Vertex {
    Vector3 position;   // x, y in surface pixels; z carried through the projection
    Vector2 texture_uv; // normalised texture coordinates
    Vector4 color;      // 0..1; multiplies the texel
    f32 texture_id;     // sampler slot of the pass, 0..15; negative: untextured (white)
};
static_assert(sizeof(Standard_Vertex) == 40);
static_assert(offsetof(Standard_Vertex, position) == 0 && offsetof(Standard_Vertex, texture_uv) == 12 &&
              offsetof(Standard_Vertex, color) == 20 && offsetof(Standard_Vertex, texture_id) == 36);

// One rectangle of a UI pass: a per-instance record, attribute locations 0..7 of
// four floats each, divisor 1. Corner order is top-left, top-right, bottom-left,
// bottom-right throughout.
struct UI_Vertex {
    Rect dst;             // surface pixels; (x0, y0) top-left, (x1, y1) bottom-right
    Rect src;             // texture coordinates of the matching corners of dst
    Vector4 colors[4];    // corner colours
    f32 corner_radii[4];  // pixels
    f32 border_thickness; // pixels; 0 or less: filled
    f32 edge_softness;    // pixels of soft edge
    f32 texture_index;    // sampler slot of the pass; negative: untextured
    f32 gradient_radius;  // pixels around u_soft_circle_position; 0 or less: off
};
static_assert(sizeof(UI_Vertex) == 128);
static_assert(offsetof(UI_Vertex, dst) == 0 && offsetof(UI_Vertex, src) == 16 &&
              offsetof(UI_Vertex, colors) == 32 && offsetof(UI_Vertex, corner_radii) == 96 &&
              offsetof(UI_Vertex, border_thickness) == 112 && offsetof(UI_Vertex, edge_softness) == 116 &&
              offsetof(UI_Vertex, texture_index) == 120 && offsetof(UI_Vertex, gradient_radius) == 124);

// ---- The renderer record ---------------------------------------------------------

// The programs a pass may be drawn with. The general ones (standard, UI)
// draw any pass; each other one draws only passes whose contents it renders
// with the same pixels, and the flush's plan picks it then (flush_plan.h).
#define TESSERA_PASS_PROGRAM_LIST(X)                                                                         \
    X(GENERAL, 0)    /* standard_shader or ui_shader */                                                      \
    X(PLAIN, 1)      /* one texture, white, opacity 1: the texel */                                          \
    X(TINTED, 2)     /* one texture, one colour: the texel times u_tint */                                   \
    X(INDEXED, 3)    /* any standard pass: the sampler indexed by the id (GL 4.0, flush_plan.h) */           \
    X(UI_LAYERED, 4) /* UI without textures: a fill and its border in one instance (flush_plan.h) */         \
    X(UI_LAYERED_SOFT_CIRCLE, 5) /* the same with the soft circle, for the rectangles that have it */
TESSERA_ENUM(Pass_Program, u8, TESSERA_PASS_PROGRAM_LIST)
#define TESSERA_PASS_PROGRAM_COUNT_ONE_(name, value) +1
inline constexpr s32 PASS_PROGRAM_COUNT = 0 TESSERA_PASS_PROGRAM_LIST(TESSERA_PASS_PROGRAM_COUNT_ONE_);

// What begin_render_target sets aside and end_render_target puts back
// (render_target.h): the window's surface size and projection, and its clip
// and opacity stacks (exchanged with the renderer's arrays, not copied).
struct Held_Surface {
    s32 width = 0; // pixels
    s32 height = 0;
    Matrix4 projection_matrix = MATRIX4_IDENTITY;
    Array<Clip> clip_stack;   // the window's while a target is open; empty otherwise
    Array<f32> opacity_stack; // likewise
};

struct Renderer {
    u32 vb = 0;          // GL_ARRAY_BUFFER, RENDERER_BUFFER_SIZE bytes, read by both vertex arrays
    u32 ib = 0;          // GL_ELEMENT_ARRAY_BUFFER, RENDERER_BUFFER_SIZE bytes of u16 indices
    u32 standard_va = 0; // the Standard_Vertex layout
    u32 ui_va = 0;       // the per-instance UI_Vertex layout
    Shader standard_shader;
    Shader ui_shader;
    Shader blur_shader;
    // The drawing surface, pixels: the window's, or while a render target is
    // open (and while the flush draws its passes) the target's.
    s32 width = 0;
    s32 height = 0;
    Matrix4 projection_matrix = MATRIX4_IDENTITY; // the surface's; uploaded as u_projection
    Render_Texture caches[2];                     // off-screen targets of the blur passes
    Render_Texture output;                        // a slot nothing creates, binds or draws into
    Bump_Pool vertex_data;                        // this frame's vertex bytes, in per-pass windows
    Bump_Pool index_data;                         // this frame's index bytes, likewise
    s64 vertex_data_allocated = 0;                // bytes taken from vertex_data since the last flush
    s64 index_data_allocated = 0;                 // bytes taken from index_data since the last flush
    s64 vertex_current_allocation = 0;            // bytes used in the open pass's vertex window
    s64 index_current_allocation = 0;             // bytes used in the open pass's index window
    Array<Pass> passes;                           // this frame's passes, in order
    // This frame's pass texture lists (texture_data). The renderer's own, not
    // the thread's scratch storage: a program may rewind that around its
    // drawing calls (a Temporary_Scope for a label's text) at any time.
    Arena texture_lists;
    Array<Clip> clip_stack;                       // last: the clip in force
    Array<f32> opacity_stack;                     // last: the opacity in force
    // Between begin_render_target and end_render_target: the target drawn
    // into (null otherwise), and the window's surface set aside meanwhile.
    const Render_Texture *open_target = nullptr;
    Held_Surface held;
    u32 texture_units_available = 0;              // min(GL_MAX_TEXTURE_IMAGE_UNITS, 16)
    // The variant programs, indexed by Pass_Program (the GENERAL slot stays
    // empty), each built when a pass first needs it.
    Shader variants[PASS_PROGRAM_COUNT];
    bool variant_failed[PASS_PROGRAM_COUNT] = {}; // did not build: never asked for again
    // The flush may draw passes with the variants (renderer_init sets it; tests
    // clear it to see the general programs alone).
    bool use_variants = false;
    // INDEXED may be used: GL 4.0 or later, on a driver known to run each batch
    // of fragments within one primitive (renderer_init decides).
    bool indexed_samplers = false;
};

extern Renderer renderer;

// The GL identification lines log_renderer_info writes, in order.
inline constexpr char RENDERER_INFO_VENDOR[] = "Vendor:   %\n";
inline constexpr char RENDERER_INFO_RENDERER[] = "Renderer: %\n";
inline constexpr char RENDERER_INFO_VERSION[] = "Version:  %\n";
inline constexpr char RENDERER_INFO_GLSL[] = "GLSL:     %\n";

// Assertion messages of renderer_init.
inline constexpr char RENDERER_NO_TEXTURE_UNITS[] =
    "GL_MAX_TEXTURE_IMAGE_UNITS is %; it must be greater than 0";
inline constexpr char RENDERER_PROGRAM_FAILED[] = "The % program failed to build";
inline constexpr char RENDERER_CACHE_NO_TEXTURE[] = "GL gave no texture name for blur cache %";
inline constexpr char RENDERER_CACHE_INCOMPLETE[] = "Blur cache % is not a complete framebuffer";

inline constexpr char RENDERER_VARIANT_FAILED[] =
    "The % program variant failed to build; its passes use the general programs";

// The variant's program, built on its first use with u_samplers set (u_projection
// and the rest are the flush's to set); building it leaves the program in use
// as it was. Null for GENERAL, and for a variant that did not build (logged
// once, never tried again).
Shader *variant_program(Pass_Program p);

// The general programs (renderer.standard_shader, ui_shader, blur_shader), each
// built on its first use with its samplers set, leaving the program in use as
// it was; one that does not build stops the program (RENDERER_PROGRAM_FAILED).
Shader *standard_program();
Shader *ui_program();
Shader *blur_program();

// Creates the buffers, vertex arrays, caches and pools, reads the number of
// texture units and decides which variants may be used; builds no program (see
// the manual above). Run once, or again after renderer_deinit.
void renderer_init();

// Deletes what renderer_init created and returns the record to its initial
// state (empty lists, identity projection, pools without a span), so that
// renderer_init may run again. The program itself never calls it: its GL
// objects and pools live until the process ends.
void renderer_deinit();

// Logs the vendor, renderer, version and GLSL version strings of the context.
void log_renderer_info();

// Starts a GL_TIME_ELAPSED query and returns its name. Timers do not nest.
u32 begin_gpu_timer();
// Ends the query started as `id`, waits for its result and returns the elapsed
// GPU time in nanoseconds (saturating at the s32 range). Deletes the query.
s32 end_gpu_timer(u32 id);

} // namespace tessera
