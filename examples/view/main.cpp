// tessera-view FILE...: a small picture viewer on the engine's picture loader.
//
// Each file named on the command line in turn, fitted to the window at first.
// - Right, Page Down, Space or the wheel down: the next file; Left, Page Up,
//   Backspace or the wheel up: the one before.
// - + (the = key) and -, or Ctrl with the wheel: zoom in steps (1/16 ... 1/2,
//   then 1, 2, 3, ...), around the window's middle or the pointer. Whole-number
//   steps are drawn with nearest sampling: every picture pixel a square of
//   whole window pixels. 0 fits the picture to the window again.
// - Drag with the left button to pan.
// - S saves what the window shows as NAME.screenshot.png beside the file.
// - A file that cannot be read shows its error in the window instead; the
//   others still open.
// The file's name, size and format are on a rounded panel at the bottom left;
// the window's title names the file too.
#include "view_layout.h"
#include <tessera/app.h>
#include <tessera/assets.h>
#include <tessera/base/file.h>
#include <tessera/base/format.h>
#include <tessera/base/log.h>
#include <tessera/desktop/glfw_window.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/gl/gl.h>
#include <tessera/image/image.h>
#include <tessera/renderer/clip.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/render_target.h>
#include <tessera/renderer/texture.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

using namespace tessera;
using namespace view;

static constexpr Vector4 WHITE = {1, 1, 1, 1};
// No picture file may be larger than its decoded pixels may be.
static constexpr s64 MAX_FILE_BYTES = IMAGE_PIXEL_BUDGET;

struct Shown {
    std::string path;
    Texture texture;
    Image_Format format = Image_Format::UNKNOWN;
    std::string error;   // why the file is not shown; empty when it is
    f32 zoom = 0;        // 0: fitted to the window
    f32 pan_x = 0, pan_y = 0;
    s32 filter = 0;      // the texture's current filter
    std::string note;    // a line after the panel's (the last screenshot)
};

static Dynamic_Font font;

static String string_of(const std::string &s) {
    return {static_cast<s64>(s.size()), reinterpret_cast<u8 *>(const_cast<char *>(s.data()))};
}

static std::string file_name(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads and uploads the file; on failure keeps the one error the loader
// logged (it still reaches the terminal) to show in the window.
static void open(Shown *shown, const std::string &path) {
    deinit(&shown->texture);
    *shown = {};
    shown->path = path;
    Log_Capture capture;
    Array<u8> bytes;
    if (read_entire_file(string_of(path), MAX_FILE_BYTES, &bytes)) {
        if (load_texture(&shown->texture, view_of(bytes), string_of(path)))
            shown->format = detect_image_format(view_of(bytes));
        array_free(&bytes);
    }
    Temporary_Scope scratch;
    window_set_title(format("% - tessera-view", string_of(file_name(path))));
    if (shown->texture.id == 0) {
        String why = capture.last_message();
        shown->error.assign(reinterpret_cast<const char *>(why.data), static_cast<size_t>(why.count));
    }
}

static f32 current_zoom(const Shown &s) {
    if (s.zoom > 0) return s.zoom;
    return fit_zoom(s.texture.width, s.texture.height, window.rect.width, window.rect.height);
}

// Zooms to `zoom`, keeping the picture point under `anchor` (window pixels) in place.
static void zoom_to(Shown *s, f32 zoom, Vector2 anchor) {
    f32 old = current_zoom(*s);
    Rect r = picture_rect(s->texture.width, s->texture.height, old, s->pan_x, s->pan_y, window.rect.width,
                          window.rect.height);
    f32 px = (anchor.x - r.x0) / old, py = (anchor.y - r.y0) / old; // picture pixels
    f32 w = static_cast<f32>(s->texture.width) * zoom, h = static_cast<f32>(s->texture.height) * zoom;
    s->pan_x = anchor.x - px * zoom - (static_cast<f32>(window.rect.width) - w) / 2;
    s->pan_y = anchor.y - py * zoom - (static_cast<f32>(window.rect.height) - h) / 2;
    s->zoom = zoom;
}

static void set_filter(Shown *s, s32 filter) {
    if (s->filter == filter) return;
    texture_bind(s->texture.id, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    s->filter = filter;
}

static void draw_picture(Shown *s) {
    f32 zoom = current_zoom(*s);
    // Whole-number zooms sample the nearest pixel: squares, not blur.
    bool whole = zoom >= 1 && zoom == static_cast<f32>(static_cast<s32>(zoom));
    set_filter(s, whole ? GL_NEAREST : GL_LINEAR);
    Rect r = picture_rect(s->texture.width, s->texture.height, zoom, s->pan_x, s->pan_y, window.rect.width,
                          window.rect.height);
    draw_quad(s->texture.id, Rect{0, 0, 1, 1}, r, WHITE);
}

// Layout draws only glyphs the atlas holds: those of a name in any script, and
// the panel's separators, are added to it first.
// Each code point is tried once: one the font lacks is warned about once.
static void load_glyphs(String text) {
    static std::unordered_set<u32> tried;
    for (s64 i = 0; i < text.count;) {
        Utf8_Decoded d = decode_utf8(text, i);
        if (!table_find(&font.base.glyphs, d.code_point) && tried.insert(d.code_point).second)
            font.base.load_glyph_proc(&font.base, d.code_point);
        i += d.length;
    }
}

static void draw_panel(const Shown &s, s64 index, s64 count) {
    Temporary_Scope scratch;
    String line = s.error.empty()
                      ? format("%  ·  % × %  ·  %  ·  % %%", string_of(file_name(s.path)), s.texture.width,
                               s.texture.height, s.format, static_cast<s32>(current_zoom(s) * 100 + 0.5f))
                      : format("%", string_of(file_name(s.path)));
    String counter = format("% of %", index + 1, count);
    String note = string_of(s.note);
    load_glyphs(line);
    load_glyphs(note);
    f32 w = get_text_width(&font.base, line) * PANEL_TEXT_SIZE / static_cast<f32>(font.base.base_size);
    Rect p = panel_rect(w, window.rect.height);
    ui_draw_rect(p, PANEL_COLOR, 0, 1, PANEL_RADIUS);
    draw_text(&font.base, line, PANEL_TEXT_SIZE, {p.x0 + 14, p.y0 + 23}, PANEL_TEXT);
    String second = note.count ? format("%  ·  %", counter, note) : counter;
    draw_text(&font.base, second, PANEL_TEXT_SIZE * 0.8f, {p.x0 + 14, p.y0 + 44}, PANEL_SECOND_LINE);
}

static void draw_error(const Shown &s) {
    Rect r = error_rect(window.rect.width, window.rect.height);
    ui_draw_rect(r, ERROR_PANEL, 0, 1, PANEL_RADIUS);
    push_clip(Rect{r.x0 + 16, r.y0, r.x1 - 16, r.y1});
    draw_text(&font.base, "Cannot show this file"_s, 22, {r.x0 + 20, r.y0 + 40}, ERROR_TEXT);
    load_glyphs(string_of(s.error));
    draw_text(&font.base, string_of(s.error), 15, {r.x0 + 20, r.y0 + 72}, ERROR_TEXT, 0, r.x1 - 20,
              0, r.y1 - 8, true);
    pop_clip();
}

static std::string screenshot_path(const std::string &path) {
    size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot)
                           : path;
    return stem + ".screenshot.png";
}

int main(int argc, char **argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) {
        fprintf(stderr, "usage: tessera-view FILE...\n");
        return 2;
    }

    App_Config config;
    config.title = "tessera-view"_s;
    config.width = WINDOW_WIDTH;
    config.height = WINDOW_HEIGHT;
    config.clear_color = BACKGROUND;
    if (!app_start(config)) return 1;
    // The font is built in: a failure is logged where it happens.
    if (!init(&font, EMBEDDED_FONT, 32, 2) || !make_atlas(&font, true)) return 1;

    s64 index = 0;
    Shown shown;
    open(&shown, files[0]);
    bool dragging = false;
    Vector2 drag_from = {};

    while (app_frame_begin()) {
        // Every event in order: two quick presses of + zoom twice, even when
        // they reach one frame.
        bool save = false;
        Vector2 middle = {static_cast<f32>(window.rect.width) / 2, static_cast<f32>(window.rect.height) / 2};
        for (const Window_Event &e : window.events) {
            s64 step = 0;
            bool control = mod_key_down(Modifiers::CONTROL);
            if (e.kind == Window_Event_Kind::SCROLL && e.scroll.y != 0) {
                if (!control) {
                    step = e.scroll.y < 0 ? 1 : -1;
                } else if (shown.texture.id) {
                    f32 z = current_zoom(shown);
                    zoom_to(&shown, e.scroll.y > 0 ? zoom_in(z) : zoom_out(z), window.mouse_position);
                }
            } else if (e.kind == Window_Event_Kind::KEY && e.action == Key_Action::RELEASE) {
                if (e.key == Key::MOUSE_LEFT) dragging = false;
            } else if (e.kind == Window_Event_Kind::KEY) {
                bool press = e.action == Key_Action::PRESS;
                switch (e.key) {
                case Key::RIGHT:
                case Key::PAGE_DOWN:
                case Key::SPACE: step = 1; break;
                case Key::LEFT:
                case Key::PAGE_UP:
                case Key::BACKSPACE: step = -1; break;
                case Key::EQUAL:
                    if (shown.texture.id) zoom_to(&shown, zoom_in(current_zoom(shown)), middle);
                    break;
                case Key::MINUS:
                    if (shown.texture.id) zoom_to(&shown, zoom_out(current_zoom(shown)), middle);
                    break;
                case Key::N0:
                    shown.zoom = 0;
                    shown.pan_x = shown.pan_y = 0;
                    break;
                case Key::S: save = save || press; break;
                case Key::MOUSE_LEFT:
                    if (press) {
                        dragging = true;
                        drag_from = window.mouse_position;
                    }
                    break;
                default: break;
                }
            }
            if (step != 0 && files.size() > 1) {
                index = (index + step + static_cast<s64>(files.size())) % static_cast<s64>(files.size());
                open(&shown, files[static_cast<size_t>(index)]);
                dragging = false;
            }
        }
        if (dragging && shown.texture.id) {
            if (shown.zoom == 0) shown.zoom = current_zoom(shown); // a fitted picture moved is fitted no more
            shown.pan_x += window.mouse_position.x - drag_from.x;
            shown.pan_y += window.mouse_position.y - drag_from.y;
            drag_from = window.mouse_position;
        }

        if (shown.texture.id) {
            draw_picture(&shown);
        } else {
            draw_error(shown);
        }
        draw_panel(shown, index, static_cast<s64>(files.size()));
        if (save) {
            // What the frame has drawn so far: the picture and the panel.
            std::string out = screenshot_path(shown.path);
            shown.note = save_screenshot(string_of(out)) ? "saved " + file_name(out) : "could not save";
        }
        app_frame_end();
    }
    deinit(&shown.texture);
    deinit(&font);
    return 0;
}
