// tessera-mixer [FOLDER]: a small sound board on the engine's mixer.
//
// Every sound file of FOLDER (WAV, FLAC, Ogg Vorbis or Opus, MP3; the sounds
// shipped beside this file when none is given) gets a row: a rounded button
// that plays it, a volume slider and a pan slider for it (they also move the
// voice it is playing on), and a level meter of its last voice. A file named
// music.* is the music: Play starts it from the top, Pause holds it (and lets
// it go on), Loop turns looping on and off, with its own meter. "Pause all"
// pauses and resumes everything; the bottom meter is the master's. Close the
// window to quit.
#include "layout.h"
#include <tessera/app.h>
#include <tessera/assets.h>
#include <tessera/audio/mixer.h>
#include <tessera/base/log.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/renderer/primitives.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace tessera;
using namespace mixer_board;

static constexpr Vector4 WHITE = {1, 1, 1, 1};
static constexpr Vector4 LABEL_COLOR = rgb8(170, 180, 200);
static constexpr Vector4 TRACK_COLOR = rgb8(45, 50, 64);
static constexpr Vector4 KNOB_COLOR = rgb8(220, 225, 235);
static constexpr f32 TEXT_SIZE = 16;

static Dynamic_Font font;

static String view(const std::string &s) {
    return {static_cast<s64>(s.size()), reinterpret_cast<u8 *>(const_cast<char *>(s.data()))};
}

static void label(String text, f32 x, f32 baseline, Vector4 color = LABEL_COLOR) {
    draw_text(&font.base, text, TEXT_SIZE, {x, baseline}, color);
}

// ---- Controls --------------------------------------------------------------------

// The left button's state through the frame's events: pressed this frame, and
// held (from a press until its release).
struct Pointer {
    bool pressed = false;
    bool held = false;
};
static Pointer pointer;

static bool clicked(Rect r) {
    return pointer.pressed && collide(window.mouse_position, r);
}

static void button(Rect r, String text, Vector4 color) {
    ui_draw_rect(r, color, 0, 1, BUTTON_RADIUS);
    label(text, r.x0 + 12, center_y(r) + 6, WHITE);
}

// A horizontal slider: a click or a drag that began on it moves it. True when
// its value changed this frame.
static bool slider(Rect r, f32 *value, bool *dragging) {
    if (clicked(r)) *dragging = true;
    if (!pointer.held) *dragging = false;
    bool changed = false;
    if (*dragging) {
        f32 v = (window.mouse_position.x - r.x0) / (r.x1 - r.x0);
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        changed = v != *value;
        *value = v;
    }
    ui_draw_rect(r, TRACK_COLOR, 0, 1, SLIDER_HEIGHT / 2);
    f32 x = r.x0 + *value * (r.x1 - r.x0);
    ui_draw_rect(Rect{x - 6, r.y0 - 3, x + 6, r.y1 + 3}, KNOB_COLOR, 0, 1, 6);
    return changed;
}

// A peak meter: 0 empty, 1 full (louder is drawn full and red).
static void meter(Rect r, f32 level) {
    ui_draw_rect(r, TRACK_COLOR, 0, 1, 4);
    f32 w = (r.x1 - r.x0) * (level < 1 ? level : 1);
    if (w >= 1) draw_quad(Rect{r.x0, r.y0 + 2, r.x0 + w, r.y1 - 2}, level > 1 ? rgb8(240, 80, 70) : METER_COLOR);
}

// ---- The board -------------------------------------------------------------------

struct Row {
    std::string name;
    Sound sound;
    Voice voice;
    f32 volume = 1;
    f32 pan_slider = 0.5f; // pan = 2 * slider - 1
    bool dragging_volume = false, dragging_pan = false;
};

struct Board {
    std::vector<Row> rows;
    Music music;
    bool has_music = false;
    Voice music_voice;
    bool music_paused = false;
    bool music_loop = true;
    bool all_paused = false;
};

static void load_folder(Board *b, const std::string &folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) log_error("tessera-mixer: cannot list \"%\": %", view(folder), view(error.message()));
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        std::string text = path.string();
        if (path.stem() == "music") {
            b->has_music = b->has_music || open_music(&b->music, view(text));
            continue;
        }
        if (static_cast<int>(b->rows.size()) >= MAX_SOUNDS) continue;
        Row row;
        row.name = path.filename().string();
        // A file that is not a sound is reported and skipped.
        if (load_sound(&row.sound, view(text))) b->rows.push_back(row);
    }
}

static void draw_rows(Board *b) {
    label("sound"_s, BUTTON_X0, ROWS_TOP - 14);
    label("volume"_s, VOLUME_X0, ROWS_TOP - 14);
    label("pan"_s, PAN_X0, ROWS_TOP - 14);
    label("level"_s, METER_X0, ROWS_TOP - 14);
    for (int i = 0; i < static_cast<int>(b->rows.size()); i++) {
        Row &row = b->rows[i];
        bool playing = voice_playing(row.voice);
        button(button_rect(i), view(row.name), playing ? BUTTON_PLAYING_COLOR : BUTTON_COLOR);
        if (clicked(button_rect(i))) {
            row.voice = play_sound(&row.sound, {.volume = row.volume, .pan = 2 * row.pan_slider - 1});
        }
        if (slider(volume_rect(i), &row.volume, &row.dragging_volume)) set_volume(row.voice, row.volume);
        if (slider(pan_rect(i), &row.pan_slider, &row.dragging_pan)) set_pan(row.voice, 2 * row.pan_slider - 1);
        meter(meter_rect(i), voice_level(row.voice));
    }
}

static void draw_music(Board *b) {
    label(b->has_music ? "music"_s : "music: no music.* in the folder"_s, MUSIC_PLAY.x0, MUSIC_Y0 - 10);
    button(MUSIC_PLAY, "Play"_s, voice_playing(b->music_voice) ? BUTTON_PLAYING_COLOR : BUTTON_COLOR);
    button(MUSIC_PAUSE, b->music_paused ? "Go on"_s : "Pause"_s, BUTTON_COLOR);
    button(MUSIC_LOOP, b->music_loop ? "Loop: on"_s : "Loop: off"_s, BUTTON_COLOR);
    if (b->has_music && clicked(MUSIC_PLAY)) {
        b->music_voice = play_music(&b->music, {.volume = 0.8f, .loop = b->music_loop});
        b->music_paused = false;
    }
    if (clicked(MUSIC_PAUSE)) {
        b->music_paused = !b->music_paused;
        set_paused(b->music_voice, b->music_paused);
    }
    if (clicked(MUSIC_LOOP)) {
        b->music_loop = !b->music_loop;
        set_loop(b->music_voice, b->music_loop);
    }
    meter(MUSIC_METER, voice_level(b->music_voice));

    button(PAUSE_ALL, b->all_paused ? "Resume all"_s : "Pause all"_s, b->all_paused ? rgb8(180, 90, 70) : BUTTON_COLOR);
    if (clicked(PAUSE_ALL)) {
        b->all_paused = !b->all_paused;
        if (b->all_paused) {
            mixer_pause();
        } else {
            mixer_resume();
        }
    }
    label("master"_s, MASTER_METER.x0 - 60 + 0, MASTER_METER.y1);
    meter(MASTER_METER, master_level());
}

int main(int argc, char **argv) {
    if (argc > 2) {
        fprintf(stderr, "usage: tessera-mixer [FOLDER]\n");
        return 2;
    }
    std::string folder = argc == 2 ? argv[1] : TESSERA_MIXER_SOUNDS;

    App_Config config;
    config.title = "tessera-mixer"_s;
    config.width = WINDOW_WIDTH;
    config.height = WINDOW_HEIGHT;
    config.clear_color = BACKGROUND;
    if (!app_start(config)) return 1;
    if (!init(&font, EMBEDDED_FONT, 32, 2) || !make_atlas(&font, true)) return 1;

    Board board;
    load_folder(&board, folder);
    log("tessera-mixer: % sounds from \"%\"%", static_cast<s64>(board.rows.size()), view(folder),
        board.has_music ? ", and music"_s : ""_s);

    while (app_frame_begin()) {
        pointer.pressed = mouse_button_pressed(Mouse_Button::LEFT, false, false);
        if (pointer.pressed) pointer.held = true;
        if (mouse_button_released(Mouse_Button::LEFT, false, false)) pointer.held = false;

        label("tessera-mixer: click a sound to play it"_s, 20, 26, WHITE);
        draw_rows(&board);
        draw_music(&board);
        app_frame_end();
    }
    for (Row &row : board.rows) deinit(&row.sound);
    deinit(&board.music);
    mixer_deinit();
    deinit(&font);
    return 0;
}
