// tessera-panels: what the UI drawing calls can do, on one screen.
//
// - ui_draw_rect: rounded, bordered and soft-edged cards, and one with a
//   colour and a radius per corner set through the returned UI_Vertex.
// - A spotlight that follows the mouse: one rectangle over the whole window
//   with gradient_radius set; the flush passes the pointer to the shader.
// - A list scrolled with the mouse wheel (pointer over it), clipped with
//   push_clip; its rows are wider than the clip so the cut shows on every side.
// - A panel fading in and out under push_opacity.
// - A frosted panel: blur_pass over circles moving behind it, then a
//   translucent rounded rectangle as the glass. F turns it off and on.
// - A frame-time graph drawn by a custom pass with its own shader and buffer.
//
// Mouse: move for the spotlight, wheel over the list to scroll. Keys: F
// frosted panel off/on. Close the window to quit.
// --freeze stops the animation clock at a fixed time (panels::FROZEN_TIME), so
// that screenshots are the same from run to run; the frame-time graph stays
// live (it shows measured frames).
#include "layout.h"
#include <tessera/app.h>
#include <tessera/assets.h>
#include <tessera/base/log.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/clip.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/renderer/shader.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace tessera;
using namespace panels;

static constexpr Vector4 WHITE = {1, 1, 1, 1};
static constexpr Vector4 LABEL_COLOR = rgb8(170, 180, 200);
static constexpr Vector4 CARD_COLOR = rgb8(70, 110, 190);
static constexpr f32 LABEL_SIZE = 15;

static Dynamic_Font font;

static void label(String text, f32 x, f32 baseline) {
    draw_text(&font.base, text, LABEL_SIZE, {x, baseline}, LABEL_COLOR);
}

// ---- Cards -------------------------------------------------------------------------

static void draw_showcase() {
    label("ui_draw_rect"_s, SHOWCASE.x0, SHOWCASE.y0 - 12);
    f32 w = 80, gap = 12;
    Rect r = {SHOWCASE.x0, SHOWCASE.y0, SHOWCASE.x0 + w, SHOWCASE.y1};
    auto next = [&] { r = {r.x1 + gap, r.y0, r.x1 + gap + w, r.y1}; };

    ui_draw_rect(r, CARD_COLOR, 0, 1, 18);
    label("rounded"_s, r.x0, r.y1 + 20);
    next();
    ui_draw_rect(r, rgb8(240, 180, 70), 4, 1, 12);
    label("border"_s, r.x0, r.y1 + 20);
    next();
    ui_draw_rect(r, rgb8(200, 90, 160), 0, 8, 10);
    label("soft"_s, r.x0, r.y1 + 20);
    next();
    // Per corner: colours and radii, each corner by its name.
    UI_Vertex *v = ui_draw_rect(r, WHITE, 0, 1, 0);
    corner(v->colors, UI_Corner::TOP_LEFT) = rgb8(255, 90, 90);
    corner(v->colors, UI_Corner::TOP_RIGHT) = rgb8(90, 255, 120);
    corner(v->colors, UI_Corner::BOTTOM_LEFT) = rgb8(90, 140, 255);
    corner(v->colors, UI_Corner::BOTTOM_RIGHT) = rgb8(255, 230, 90);
    corner(v->corner_radii, UI_Corner::TOP_LEFT) = 0;
    corner(v->corner_radii, UI_Corner::TOP_RIGHT) = 30;
    corner(v->corner_radii, UI_Corner::BOTTOM_LEFT) = 30;
    corner(v->corner_radii, UI_Corner::BOTTOM_RIGHT) = 0;
    label("corners"_s, r.x0, r.y1 + 20);
}

// ---- Spotlight ---------------------------------------------------------------------

static void draw_spotlight() {
    UI_Vertex *v = ui_draw_rect({0, 0, WINDOW_WIDTH, WINDOW_HEIGHT}, SPOTLIGHT_COLOR, 0, 0, 0);
    v->gradient_radius = SPOTLIGHT_RADIUS;
}

// ---- Frosted panel -----------------------------------------------------------------

// High-frequency lines and circles on sine paths: what the blur smooths.
static void draw_stage(f64 t) {
    label("blur_pass + glass (F)"_s, STAGE.x0, STAGE.y0 - 10);
    ui_draw_rect(STAGE, rgb8(28, 32, 42), 0, 1, 12);
    for (f32 x = STAGE.x0 + 10; x < STAGE.x1 - 10; x += 12) {
        draw_quad(Rect{x, STAGE.y0 + 8, x + 2, STAGE.y1 - 8}, rgb8(60, 66, 84));
    }
    // clang-format off
    struct Mover { f32 y, radius, speed, phase; Vector4 color; };
    static constexpr Mover movers[] = {
        {280, 22, 0.9f, 0.0f, rgb8(255, 110, 80)},
        {310, 18, 1.3f, 1.7f, rgb8(90, 200, 255)},
        {335, 26, 0.7f, 3.1f, rgb8(250, 220, 80)},
        {360, 16, 1.7f, 4.4f, rgb8(150, 255, 140)},
        {385, 20, 1.1f, 5.5f, rgb8(220, 120, 255)},
    };
    // clang-format on
    for (const Mover &m : movers) {
        f32 span = (STAGE.x1 - STAGE.x0) - 2 * m.radius - 20;
        f32 s = static_cast<f32>(0.5 + 0.5 * std::sin(t * m.speed + m.phase));
        f32 cx = STAGE.x0 + 10 + m.radius + span * s;
        ui_draw_rect(Rect{cx - m.radius, m.y - m.radius, cx + m.radius, m.y + m.radius}, m.color, 0, 1,
                     m.radius);
    }
}

static void draw_frost() {
    Blur_Pass *blur = blur_pass(FROST, FROST_BLUR_RADIUS, FROST_EDGE_SOFTNESS);
    for (f32 &r : blur->corner_radii) r = FROST_CORNER_RADIUS;
    ui_draw_rect(FROST, FROST_TINT, 0, FROST_EDGE_SOFTNESS, FROST_CORNER_RADIUS);
    ui_draw_rect(FROST, rgb8(255, 255, 255, 0.35f), 1, FROST_EDGE_SOFTNESS, FROST_CORNER_RADIUS);
}

// ---- Scrolling list ----------------------------------------------------------------

static f32 list_scroll = LIST_SCROLL_START;

// Wheel events over the list move it, LIST_SCROLL_STEP pixels a notch,
// stopping at either end.
static void scroll_list() {
    if (!collide(window.mouse_position, LIST_PANEL)) return;
    for (const Window_Event &e : window.events) {
        if (e.kind == Window_Event_Kind::SCROLL) list_scroll -= e.scroll.y * LIST_SCROLL_STEP;
    }
    f32 end = LIST_ROWS * LIST_ROW_PITCH - (LIST_CLIP.y1 - LIST_CLIP.y0);
    list_scroll = list_scroll < 0 ? 0 : (list_scroll > end ? end : list_scroll);
}

static void draw_list() {
    label("push_clip: wheel to scroll"_s, LIST_PANEL.x0, LIST_PANEL.y0 - 12);
    ui_draw_rect(LIST_PANEL, LIST_PANEL_COLOR, 0, 1, 8);
    // clang-format off
    static constexpr Vector4 palette[] = {
        rgb8(70, 110, 190), rgb8(190, 90, 90), rgb8(80, 160, 110),
        rgb8(180, 140, 60), rgb8(130, 90, 180), rgb8(60, 150, 160),
    };
    // clang-format on
    push_clip(LIST_CLIP);
    for (int i = 0; i < LIST_ROWS; i++) {
        f32 y = LIST_CLIP.y0 - list_scroll + static_cast<f32>(i) * LIST_ROW_PITCH + 2;
        if (y + LIST_ROW_HEIGHT < LIST_CLIP.y0 || y > LIST_CLIP.y1) continue;
        Rect row = {LIST_CLIP.x0 - LIST_ROW_OVERHANG, y, LIST_CLIP.x1 + LIST_ROW_OVERHANG,
                    y + LIST_ROW_HEIGHT};
        ui_draw_rect(row, palette[i % 6], 0, 1, 6);
        char text[16];
        int n = snprintf(text, sizeof text, "Row %d", i + 1);
        draw_text(&font.base, make_string(text, n), 16, {LIST_CLIP.x0 + 40, y + 24}, WHITE);
    }
    pop_clip();
}

// ---- Fading panel ------------------------------------------------------------------

static void draw_fading(f64 t) {
    label("push_opacity"_s, FADE_PANEL.x0, FADE_PANEL.y0 - 12);
    push_opacity(static_cast<f32>(0.5 + 0.5 * std::sin(t * 2)));
    UI_Vertex *v = ui_draw_rect(FADE_PANEL, WHITE, 0, 1, 14);
    corner(v->colors, UI_Corner::TOP_LEFT) = corner(v->colors, UI_Corner::TOP_RIGHT) = rgb8(240, 120, 60);
    corner(v->colors, UI_Corner::BOTTOM_LEFT) = corner(v->colors, UI_Corner::BOTTOM_RIGHT) =
        rgb8(120, 40, 140);
    draw_text(&font.base, "Now you see me"_s, 20, {FADE_PANEL.x0 + 24, FADE_PANEL.y0 + 78}, WHITE);
    pop_opacity();
}

// ---- Frame-time graph: a custom pass -----------------------------------------------
// Its own program, vertex array and buffer, made once at start-up. Each frame
// the bars are rebuilt and drawn with two calls. The flush rebinds program,
// vertex array and buffers after a custom pass, but takes blending, scissor,
// viewport, framebuffer and the active texture unit as it left them: the pass
// changes none of those.

static constexpr int GRAPH_SAMPLES = 100;
static constexpr f64 GRAPH_FULL_SCALE = 1.0 / 30; // seconds at the panel's top
static constexpr int GRAPH_VERTICES = (GRAPH_SAMPLES + 1) * 6;

static constexpr char GRAPH_VERTEX[] = R"(#version 330 core
layout(location = 0) in vec2 a_position; // window pixels
uniform vec2 u_target;                   // window size in pixels
void main() {
    gl_Position = vec4(a_position.x / u_target.x * 2.0 - 1.0, 1.0 - a_position.y / u_target.y * 2.0, 0.0, 1.0);
}
)";

static constexpr char GRAPH_FRAGMENT[] = R"(#version 330 core
uniform vec4 u_color;
out vec4 frag_color;
void main() {
    frag_color = u_color;
}
)";

static constexpr Hashed_String U_TARGET = "u_target"_hs;
static constexpr Hashed_String U_COLOR = "u_color"_hs;

struct Frame_Graph {
    Shader shader;
    u32 vertex_array = 0, buffer = 0;
    f32 seconds[GRAPH_SAMPLES] = {}; // a ring of frame times
    int next = 0;
};

static Frame_Graph graph;

// False (the shader's own messages logged) when the program does not build;
// the panel is then drawn without its bars.
static bool init_graph() {
    if (!load_from_memory(&graph.shader, from_c_string(GRAPH_VERTEX), from_c_string(GRAPH_FRAGMENT)))
        return false;
    glGenVertexArrays(1, &graph.vertex_array);
    glGenBuffers(1, &graph.buffer);
    glBindVertexArray(graph.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, graph.buffer);
    glBufferData(GL_ARRAY_BUFFER, GRAPH_VERTICES * sizeof(Vector2), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vector2), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

static Vector2 *put_box(Vector2 *v, Rect r) {
    Vector2 quad[6] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    memcpy(v, quad, sizeof quad);
    return v + 6;
}

static void draw_graph_pass(void *) {
    Rect area = pad(GRAPH_PANEL, -8);
    f32 height = area.y1 - area.y0;
    f32 bar = (area.x1 - area.x0) / GRAPH_SAMPLES;
    Vector2 vertices[GRAPH_VERTICES], *v = vertices;
    for (int i = 0; i < GRAPH_SAMPLES; i++) {
        // Oldest on the left; at least two pixels so that a fast frame shows.
        f32 s = graph.seconds[(graph.next + i) % GRAPH_SAMPLES];
        f32 h = static_cast<f32>(s / GRAPH_FULL_SCALE) * height;
        h = h < 2 ? 2 : (h > height ? height : h);
        f32 x = area.x0 + static_cast<f32>(i) * bar;
        v = put_box(v, {x, area.y1 - h, x + bar - 0.5f, area.y1});
    }
    f32 at_60 = area.y1 - static_cast<f32>((1.0 / 60) / GRAPH_FULL_SCALE) * height; // the 60 Hz budget
    put_box(v, {area.x0, at_60, area.x1, at_60 + 1});

    bind(graph.shader);
    uniform(&graph.shader, U_TARGET,
            Vector2{static_cast<f32>(renderer.width), static_cast<f32>(renderer.height)});
    glBindVertexArray(graph.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, graph.buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
    uniform(&graph.shader, U_COLOR, GRAPH_BAR_COLOR);
    glDrawArrays(GL_TRIANGLES, 0, GRAPH_SAMPLES * 6);
    uniform(&graph.shader, U_COLOR, rgb8(240, 90, 80));
    glDrawArrays(GL_TRIANGLES, GRAPH_SAMPLES * 6, 6);
    // Nothing later may record attribute state into our vertex array.
    glBindVertexArray(0);
}

static void draw_graph() {
    label("custom pass: frame time"_s, GRAPH_PANEL.x0, GRAPH_PANEL.y0 - 12);
    ui_draw_rect(GRAPH_PANEL, rgb8(26, 30, 38), 0, 1, 6);
    graph.seconds[graph.next] = static_cast<f32>(window.last_frame_time);
    graph.next = (graph.next + 1) % GRAPH_SAMPLES;
    if (graph.shader.id) custom_render_pass(draw_graph_pass, nullptr);
}

// ---- Start-up and the frame loop ---------------------------------------------------

int main(int argc, char **argv) {
    bool freeze = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--freeze") == 0) {
            freeze = true;
        } else {
            fprintf(stderr, "usage: tessera-panels [--freeze]\n");
            return 2;
        }
    }

    App_Config config;
    config.title = "tessera-panels"_s;
    config.width = WINDOW_WIDTH;
    config.height = WINDOW_HEIGHT;
    config.clear_color = BACKGROUND;
    if (!app_start(config)) return 1;
    // The font is built in: a failure is logged where it happens.
    if (!init(&font, EMBEDDED_FONT, 32, 2) || !make_atlas(&font, true)) return 1;
    init_graph();

    bool frost = true;
    s128 start = os_monotonic_time();
    while (app_frame_begin()) {
        f64 t = freeze ? FROZEN_TIME : femtoseconds_to_seconds(os_monotonic_time() - start);
        if (key_pressed(Key::F, true, false)) frost = !frost;
        scroll_list();

        draw_spotlight();
        draw_showcase();
        draw_stage(t);
        if (frost) draw_frost();
        draw_list();
        draw_fading(t);
        draw_graph();
        app_frame_end();
    }
    deinit(&graph.shader);
    deinit(&font);
    return 0;
}
