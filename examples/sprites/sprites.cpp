// tessera-sprites: the frame benchmark's sprite scene (sprite_scene.h), made
// interactive. Textured, tinted 16x16 sprites bounce off the window's edges; a
// rounded panel in the top-left corner shows how many there are and the frame
// rate.
//
//   left button, held    adds 1,000 sprites a frame at the pointer
//   right button, held   removes 1,000 sprites a frame
//   R                    back to the 1,000 sprites it starts with
//
// Closing the window ends it, with the final count logged.
#include "sprite_scene.h"

#include <tessera/app.h>
#include <tessera/assets.h>
#include <tessera/base/log.h>
#include <tessera/base/utils.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/texture.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#include <algorithm>
#include <vector>

using namespace tessera;
using namespace sprite_scene;

namespace {

constexpr int START_COUNT = 1000;
constexpr int SPRITES_PER_FRAME = 1000; // added or removed while a button is held
// A frame's quads stay well inside the renderer's vertex pool (160 bytes each).
constexpr int MAX_SPRITES = 500000;

// The panel: an opaque rounded rectangle with a light border, two lines of text.
// clang-format off
constexpr Rect      PANEL             = {10, 10, 230, 74};
constexpr f32       PANEL_RADIUS      = 8;
constexpr f32       PANEL_BORDER      = 2;
constexpr f32       PANEL_SOFTNESS    = 1;
constexpr Vector4   PANEL_FILL        = {0.05f, 0.06f, 0.08f, 1};
constexpr Vector4   PANEL_BORDER_TINT = {0.75f, 0.80f, 0.85f, 1};
constexpr Vector4   TEXT_TINT         = {1, 1, 1, 1};
constexpr s32       TEXT_SIZE         = 18; // the font is rasterised at the size it is drawn
constexpr Vector2   COUNT_AT          = {24, 36}; // first glyph's pen position on the baseline
constexpr Vector2   FPS_AT            = {24, 60};
// clang-format on

constexpr char FONT_FAILED[] = "tessera-sprites: could not load the embedded font";
constexpr char TEXTURE_FAILED[] = "tessera-sprites: could not make sprite texture %";
constexpr char EXIT_MESSAGE[] = "tessera-sprites: % sprites at exit";

constexpr Rect WHOLE_TEXTURE = {0, 0, 1, 1};

Vector4 to_vector4(Color c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

struct Scene {
    Dynamic_Font font;
    Texture textures[SPRITE_TEXTURE_COUNT];
    std::vector<Sprite> sprites;
    Lcg spawn_random = {0x5eed5eed};       // speeds and tints of the sprites the user adds
    bool adding = false, removing = false; // a button is held
};

bool load(Scene *s) {
    if (!init(&s->font, EMBEDDED_FONT, TEXT_SIZE, 2) || !make_atlas(&s->font, false)) {
        log_error(FONT_FAILED);
        return false;
    }
    for (s32 i = 0; i < SPRITE_TEXTURE_COUNT; i++) {
        std::vector<uint8_t> pixels = make_sprite_texture(i);
        if (!init(&s->textures[i], SPRITE_TEXTURE_SIZE, SPRITE_TEXTURE_SIZE, 4, pixels.data(), 0, GL_NEAREST,
                  GL_CLAMP_TO_EDGE)) {
            log_error(TEXTURE_FAILED, i);
            return false;
        }
    }
    s->sprites = make_sprites(START_COUNT, window.rect.width, window.rect.height);
    return true;
}

void unload(Scene *s) {
    for (Texture &t : s->textures) deinit(&t);
    deinit(&s->font);
}

// The buttons' state from this frame's events, in the order they came; a click
// (press and release within one frame) still acts for that frame.
void handle_input(Scene *s) {
    bool add_once = false, remove_once = false;
    for (const Window_Event &e : window.events) {
        if (e.kind != Window_Event_Kind::KEY) continue;
        bool press = e.action == Key_Action::PRESS;
        if (e.key == Key::MOUSE_LEFT) {
            s->adding = press;
            add_once |= press;
        } else if (e.key == Key::MOUSE_RIGHT) {
            s->removing = press;
            remove_once |= press;
        } else if (e.key == Key::R && press) {
            s->sprites = make_sprites(START_COUNT, window.rect.width, window.rect.height);
        }
    }
    if (s->adding || add_once) {
        int room = MAX_SPRITES - static_cast<int>(s->sprites.size());
        add_sprites(&s->sprites, &s->spawn_random, std::min(SPRITES_PER_FRAME, room), window.mouse_position.x,
                    window.mouse_position.y, window.rect.width, window.rect.height);
    }
    if (s->removing || remove_once) {
        size_t removed = std::min(s->sprites.size(), size_t{SPRITES_PER_FRAME});
        s->sprites.resize(s->sprites.size() - removed);
    }
}

void draw_sprites(const Scene *s) {
    constexpr f32 size = SPRITE_SIZE;
    for (size_t i = 0; i < s->sprites.size(); i++) {
        const Sprite &sp = s->sprites[i];
        draw_quad(s->textures[i % SPRITE_TEXTURE_COUNT].id, WHOLE_TEXTURE,
                  {sp.x, sp.y, sp.x + size, sp.y + size}, to_vector4(sp.tint));
    }
}

void draw_panel(Scene *s) {
    ui_draw_rect(PANEL, PANEL_FILL, 0, PANEL_SOFTNESS, PANEL_RADIUS);
    ui_draw_rect(PANEL, PANEL_BORDER_TINT, PANEL_BORDER, PANEL_SOFTNESS, PANEL_RADIUS);
    const Font *font = &s->font.base;
    draw_text(font, format("% sprites", static_cast<s64>(s->sprites.size())), TEXT_SIZE, COUNT_AT, TEXT_TINT);
    draw_text(font, format("% fps", smooth_fps()), TEXT_SIZE, FPS_AT, TEXT_TINT);
}

} // namespace

int main() {
    App_Config config;
    config.title = "tessera-sprites"_s;
    config.clear_color = to_vector4(CLEAR_COLOR);
    if (!app_start(config)) return 1;

    static Scene scene;
    if (!load(&scene)) return 1;
    while (app_frame_begin()) {
        handle_input(&scene);
        update_sprites(&scene.sprites, window.rect.width, window.rect.height);
        draw_sprites(&scene);
        draw_panel(&scene);
        app_frame_end();
    }
    log(EXIT_MESSAGE, static_cast<s64>(scene.sprites.size()));
    unload(&scene);
    return 0;
}
