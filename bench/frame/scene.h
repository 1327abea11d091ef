// The scenes of the whole-frame benchmark, shared by the Tessera program and
// the three peer programs (SDL2, SFML, Dear ImGui), and the timing and report
// helpers they all use.
//
// Everything a scene draws comes from here, made the same way in every program
// from fixed-seed integer generators, so the four programs draw the same
// frames:
// - demo: the picture stretched over the window, and the frame rate as text.
// - sprites: `count` 16x16 sprites from four procedural 32x32 RGBA textures
//   (sprite i uses texture i % 4), each with its own tint, bouncing off the
//   window edges; over them, 12 lines of 60 printable ASCII characters.
// - ui: rounded, bordered rectangles with per-corner colours, a spotlight
//   (a soft circle around a fixed pointer position) and one blurred panel.
//
// The sprites scene's sprites, the generator and the colours come from
// tessera-sprites' sprite_scene.h (the example shows the scene measured here);
// they are named here as frame_bench's own.
//
// Plain C++ over std::vector and no engine types, so that the peers (which
// never link the engine) can take it as it is. Positions are window pixels,
// top-left origin, y down; colours are 8-bit RGBA.
#pragma once

#include "sprite_scene.h"

#include <cstdint>
#include <string>
#include <time.h>
#include <vector>

namespace frame_bench {

// ---- Common ---------------------------------------------------------------------

using sprite_scene::Lcg;
using sprite_scene::lcg_float;
using sprite_scene::lcg_next;
using sprite_scene::lcg_range;

using sprite_scene::Color;
// Every program clears to this before drawing (the demo's own clear colour).
using sprite_scene::CLEAR_COLOR;
inline constexpr Color TEXT_COLOR = {255, 255, 255, 255};

// Whole-file read; empty when the file cannot be read.
std::vector<unsigned char> read_file(const char *path);

// ---- demo -----------------------------------------------------------------------

// The frame-rate figure: size in pixels and the baseline of its first glyph
// (where the engine's demo draws it).
inline constexpr float FPS_TEXT_SIZE = 22;
inline constexpr float FPS_TEXT_X = 15;
inline constexpr float FPS_TEXT_BASELINE = 32;

// The frame rate the demo shows: one over the mean of the last 60 frame times.
struct Fps_Counter {
    static constexpr int HISTORY = 60;
    double history[HISTORY] = {};
    int next = 0;
    int64_t last_ns = 0;
};

// Records the frame that ended at `now_ns` (CLOCK_MONOTONIC) and returns the
// rounded frame rate; 0 until two frames have ended.
int fps_counter_update(Fps_Counter *c, int64_t now_ns);

// ---- sprites --------------------------------------------------------------------

// `count` sprites from make_sprites, moved by update_sprites each frame.
using sprite_scene::make_sprite_texture;
using sprite_scene::make_sprites;
using sprite_scene::Sprite;
using sprite_scene::SPRITE_SIZE;
using sprite_scene::SPRITE_TEXTURE_COUNT;
using sprite_scene::SPRITE_TEXTURE_SIZE;
using sprite_scene::update_sprites;

inline constexpr int TEXT_LINE_COUNT = 12;
inline constexpr int TEXT_LINE_LENGTH = 60;
inline constexpr float TEXT_SIZE = 16;
inline constexpr float TEXT_X = 12;
inline constexpr float TEXT_FIRST_BASELINE = 28;
inline constexpr float TEXT_LINE_SPACING = 20;

// The 12 lines, each 60 characters from ' ' to '~'.
std::vector<std::string> make_text_lines();

inline float text_line_baseline(int line) {
    return TEXT_FIRST_BASELINE + TEXT_LINE_SPACING * static_cast<float>(line);
}

// ---- ui -------------------------------------------------------------------------

struct Ui_Rect {
    float x0, y0, x1, y1;
    Color corners[4]; // fill: top-left, top-right, bottom-left, bottom-right
    Color border;
    float radius;           // all four corners
    float border_thickness; // drawn inside the rectangle's edge
};

// Average of the four corner colours: what a renderer without per-corner
// colours on rounded rectangles fills with.
Color average_color(const Color corners[4]);

// `count` rectangles of 24..120 by 16..72 pixels, overlapping, over a width by
// height window, drawn in order.
std::vector<Ui_Rect> make_ui_rects(int count, int width, int height);

inline constexpr float UI_EDGE_SOFTNESS = 0.5f;

// The spotlight: a white glow, strongest at the pointer and gone at
// SPOTLIGHT_RADIUS, drawn over the rectangles. The pointer stands still.
inline constexpr float SPOTLIGHT_X = 300;
inline constexpr float SPOTLIGHT_Y = 240;
inline constexpr float SPOTLIGHT_RADIUS = 160;
inline constexpr Color SPOTLIGHT_COLOR = {255, 250, 200, 190};

// The panel: what lies under it is blurred, then a translucent rounded
// rectangle with a border is drawn over it.
struct Ui_Panel {
    float x0, y0, x1, y1;
    float radius;
    float blur_radius;
    Color fill;
    Color border;
    float border_thickness;
};

Ui_Panel make_ui_panel(int width, int height);

// ---- Command line and report ------------------------------------------------------

enum class Scene { DEMO, SPRITES, UI };

struct Options {
    Scene scene = Scene::DEMO;
    int width = 800;
    int height = 600;
    int count = -1;     // sprites or rectangles; -1: the scene's default
    double seconds = 5; // measured
    double warmup = 1;  // run before measuring, after the first frame
};

const char *scene_name(Scene scene);

// --scene demo|sprites|ui --width W --height H --count N --seconds S --warmup W.
// Fills in the scene's default count (demo 0, sprites 10000, ui 2000). False,
// with the usage on standard error, when an argument is not understood.
bool parse_options(int argc, char **argv, Options *options);

inline int64_t clock_ns(clockid_t clock) {
    timespec ts = {};
    clock_gettime(clock, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The frame loop's clock: the first frame's present, the warm-up, then the
// measured seconds. Main-thread CPU is CLOCK_THREAD_CPUTIME_ID; all threads'
// is CLOCK_PROCESS_CPUTIME_ID, which counts the GL driver's own threads
// (llvmpipe rasterises on several).
struct Frame_Timer {
    Options options;
    int64_t first_present_ns = 0; // 0 until the first frame is presented
    bool measuring = false;
    int64_t frames = 0; // presented since measuring began
    int64_t measure_start_ns = 0, measure_end_ns = 0;
    int64_t thread_cpu_start_ns = 0, thread_cpu_end_ns = 0;
    int64_t process_cpu_start_ns = 0, process_cpu_end_ns = 0;
};

void frame_timer_init(Frame_Timer *t, const Options &options);

// Call right after each present (SwapBuffers, SDL_RenderPresent, display())
// returns. False once the measured seconds are over: the loop ends.
bool frame_timer_presented(Frame_Timer *t);

// The one result line on standard output:
// result program=P scene=S width=W height=H count=N frames=F fps=... main_cpu_ms=...
//     all_cpu_ms=... startup_ms=...
// startup_ms is the first present minus FRAME_BENCH_T0_NS (the runner's
// CLOCK_MONOTONIC just before it started the process), nan without it.
void print_result(const char *program, const Frame_Timer &t);

} // namespace frame_bench
