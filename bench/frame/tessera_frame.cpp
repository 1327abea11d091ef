// The whole-frame benchmark's Tessera program: the scenes of scene.h drawn
// with the engine's public drawing calls, started up as the demo starts
// (demo/main_desktop.cpp, demo/program.cpp) minus the audio.
//
// Log lines go to standard error: standard output carries the one result line.
#include "scene.h"

#include <tessera/app.h>
#include <tessera/base/context.h>
#include <tessera/desktop/glfw_window.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/renderer/texture.h>
#include <tessera/text/text.h>
#include <tessera/image/image.h>
#include <tessera/window/window.h>

#include <cstdio>
#include <utility>


namespace tessera {
namespace {

using namespace frame_bench;

// The ordinary level only, every line to standard error.
void stderr_logger(String message, void *, Log_Info info) {
    if (message.count == 0) return;
    u32 quiet = static_cast<u32>(Log_Flags::VERBOSE_ONLY | Log_Flags::VERY_VERBOSE_ONLY);
    if (static_cast<u32>(info.common_flags) & quiet) return;
    fwrite(message.data, 1, static_cast<size_t>(message.count), stderr);
    if (message.data[message.count - 1] != '\n') fputc('\n', stderr);
}

Vector4 to_vector4(Color c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

String view(const std::string &s) {
    return {static_cast<s64>(s.size()), reinterpret_cast<u8 *>(const_cast<char *>(s.data()))};
}

constexpr Rect WHOLE_TEXTURE = {0, 0, 1, 1};
constexpr Vector4 WHITE = {1, 1, 1, 1};

struct State {
    Options options;
    std::vector<unsigned char> font_bytes;
    Dynamic_Font font;
    Texture picture;
    Texture sprite_textures[SPRITE_TEXTURE_COUNT];
    std::vector<Sprite> sprites;
    std::vector<std::string> lines;
    std::vector<Ui_Rect> rects;
    Ui_Panel panel;
    Fps_Counter fps;
};

// What start-up prepares while the window and the GL context are made, as the
// demo does (App_Config::preload): the font's atlas, FreeType's part of it
// (build_atlas: no GL), then for the demo scene the picture, read and decoded
// to BGRA.
struct Preload {
    State *state = nullptr;
    bool font_built = false;
    Atlas_Image atlas;
    bool picture_decoded = false;
    Image picture; // BGRA; from the heap
};

void preload(void *data) {
    Preload *p = static_cast<Preload *>(data);
    State *s = p->state;
    const Options &o = s->options;
    s->font_bytes = read_file(FRAME_BENCH_FONT);
    // The demo's font (base size 64, drawn at 22) for the frame rate; the
    // sprites' text is drawn at the size it is rasterised at, as a program
    // showing small text would make it.
    s32 base_size = o.scene == Scene::SPRITES ? static_cast<s32>(TEXT_SIZE) : 64;
    Array_View<u8> bytes = {static_cast<s64>(s->font_bytes.size()), s->font_bytes.data()};
    p->font_built =
        bytes.count > 0 && init(&s->font, bytes, base_size, 4) && build_atlas(&s->font, &p->atlas);
    if (o.scene != Scene::DEMO) return;

    // The engine's picture reader, as a program of its own would load it:
    // libjpeg-turbo, straight to opaque BGRA, the layout a software
    // rasteriser copies from.
    std::vector<unsigned char> jpeg = read_file(FRAME_BENCH_PICTURE);
    p->picture_decoded = decode_image({static_cast<s64>(jpeg.size()), jpeg.data()}, "the picture"_s,
                                      &p->picture, IMAGE_ANY_DIMENSION, heap_allocator);
}

bool load(State *s, Preload *preloaded) {
    const Options &o = s->options;
    if (!preloaded->font_built || !upload_atlas(&s->font, preloaded->atlas, false)) return false;

    if (o.scene == Scene::DEMO) {
        if (!preloaded->picture_decoded) return false;
        Image &picture = preloaded->picture;
        bool ok = init(&s->picture, picture.width, picture.height, 4, picture.pixels, TEXTURE_FORMAT_BGRA,
                       GL_NEAREST, GL_MIRRORED_REPEAT);
        deinit(&picture);
        if (!ok) return false;
    } else if (o.scene == Scene::SPRITES) {
        for (s32 i = 0; i < SPRITE_TEXTURE_COUNT; i++) {
            std::vector<uint8_t> pixels = make_sprite_texture(i);
            if (!init(&s->sprite_textures[i], SPRITE_TEXTURE_SIZE, SPRITE_TEXTURE_SIZE, 4, pixels.data(), 0,
                      GL_NEAREST, GL_CLAMP_TO_EDGE))
                return false;
        }
        s->sprites = make_sprites(o.count, o.width, o.height);
        s->lines = make_text_lines();
    } else {
        s->rects = make_ui_rects(o.count, o.width, o.height);
        s->panel = make_ui_panel(o.width, o.height);
    }
    return true;
}

void draw_demo(State *s) {
    f32 w = static_cast<f32>(s->options.width), h = static_cast<f32>(s->options.height);
    draw_quad(s->picture.id, WHOLE_TEXTURE, {0, 0, w, h}, WHITE);
    char text[32];
    snprintf(text, sizeof text, "%d", fps_counter_update(&s->fps, clock_ns(CLOCK_MONOTONIC)));
    draw_text(&s->font.base, from_c_string(text), FPS_TEXT_SIZE, {FPS_TEXT_X, FPS_TEXT_BASELINE}, WHITE);
}

void draw_sprites(State *s) {
    update_sprites(&s->sprites, s->options.width, s->options.height);
    u32 ids[SPRITE_TEXTURE_COUNT];
    for (s32 i = 0; i < SPRITE_TEXTURE_COUNT; i++) ids[i] = s->sprite_textures[i].id;
    constexpr f32 size = SPRITE_SIZE;
    for (size_t i = 0; i < s->sprites.size(); i++) {
        const Sprite &sp = s->sprites[i];
        draw_quad(ids[i % SPRITE_TEXTURE_COUNT], WHOLE_TEXTURE, {sp.x, sp.y, sp.x + size, sp.y + size},
                  to_vector4(sp.tint));
    }
    Vector4 tint = to_vector4(TEXT_COLOR);
    for (s32 i = 0; i < TEXT_LINE_COUNT; i++)
        draw_text(&s->font.base, view(s->lines[i]), TEXT_SIZE, {TEXT_X, text_line_baseline(i)}, tint);
}

void draw_ui(State *s) {
    for (const Ui_Rect &r : s->rects) {
        Rect dst = {r.x0, r.y0, r.x1, r.y1};
        UI_Vertex *fill = ui_draw_rect(dst, to_vector4(r.corners[0]), 0, UI_EDGE_SOFTNESS, r.radius);
        for (s32 i = 1; i < 4; i++) fill->colors[i] = to_vector4(r.corners[i]);
        ui_draw_rect(dst, to_vector4(r.border), r.border_thickness, UI_EDGE_SOFTNESS, r.radius);
    }

    // The flush reads the spotlight's centre from the pointer position.
    window.mouse_position = {SPOTLIGHT_X, SPOTLIGHT_Y};
    Rect spot = {SPOTLIGHT_X - SPOTLIGHT_RADIUS, SPOTLIGHT_Y - SPOTLIGHT_RADIUS,
                 SPOTLIGHT_X + SPOTLIGHT_RADIUS, SPOTLIGHT_Y + SPOTLIGHT_RADIUS};
    ui_draw_rect(spot, to_vector4(SPOTLIGHT_COLOR), 0, 0, 0)->gradient_radius = SPOTLIGHT_RADIUS;

    const Ui_Panel &p = s->panel;
    Rect panel = {p.x0, p.y0, p.x1, p.y1};
    Blur_Pass *blur = blur_pass(panel, p.blur_radius, UI_EDGE_SOFTNESS);
    for (f32 &radius : blur->corner_radii) radius = p.radius;
    ui_draw_rect(panel, to_vector4(p.fill), 0, UI_EDGE_SOFTNESS, p.radius);
    ui_draw_rect(panel, to_vector4(p.border), p.border_thickness, UI_EDGE_SOFTNESS, p.radius);
}

int run(int argc, char **argv) {
    context().logger = stderr_logger;
    static State s;
    if (!parse_options(argc, argv, &s.options)) return 2;
    const Options &o = s.options;

    Preload preloaded;
    preloaded.state = &s;
    App_Config config;
    config.width = o.width;
    config.height = o.height;
    config.title = "tessera_frame"_s;
    config.vsync = false;
    config.logger = stderr_logger;
    config.preload = preload;
    config.preload_data = &preloaded;
    if (!app_start(config)) {
        fprintf(stderr, "tessera_frame: could not open the window\n");
        return 1;
    }
    if (!load(&s, &preloaded)) {
        fprintf(stderr, "tessera_frame: could not load the font, picture or textures\n");
        return 1;
    }
    log_renderer_info();

    Frame_Timer timer;
    frame_timer_init(&timer, o);
    Color c = CLEAR_COLOR;
    do {
        glViewport(0, 0, o.width, o.height);
        glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        switch (o.scene) {
        case Scene::DEMO:
            draw_demo(&s);
            break;
        case Scene::SPRITES:
            draw_sprites(&s);
            break;
        case Scene::UI:
            draw_ui(&s);
            break;
        }
        flush();
        swap_buffers();
        reset_temporary_storage();
        if (!frame_timer_presented(&timer)) break;
        window_poll_events(false);
    } while (!window.should_close);

    if (timer.measure_end_ns == 0) {
        fprintf(stderr, "tessera_frame: the window closed before the measurement ended\n");
        return 1;
    }
    print_result("tessera", timer);
    return 0;
}

} // namespace
} // namespace tessera

int main(int argc, char **argv) {
    return tessera::run(argc, argv);
}
