// Where tessera-mixer puts things, in window pixels of its 800x600 window
// (top-left origin, y down), and what its controls do with a click. Shared by
// the program and its end-to-end test, so neither guesses the other.
#pragma once

#include <tessera/base/types.h>
#include <tessera/renderer/rect.h>

namespace mixer_board {

using tessera::f32;
using tessera::Rect;
using tessera::Vector4;

inline constexpr int WINDOW_WIDTH = 800;
inline constexpr int WINDOW_HEIGHT = 600;

constexpr Vector4 rgb8(int r, int g, int b, f32 a = 1) {
    return {static_cast<f32>(r) / 255, static_cast<f32>(g) / 255, static_cast<f32>(b) / 255, a};
}
inline constexpr Vector4 BACKGROUND = rgb8(22, 25, 32);
inline constexpr Vector4 BUTTON_COLOR = rgb8(64, 100, 180);
inline constexpr Vector4 BUTTON_PLAYING_COLOR = rgb8(90, 170, 110);

// ---- One row per sound file (the folder's files in name order, music.* aside) ----
inline constexpr int MAX_SOUNDS = 8;
inline constexpr f32 ROWS_TOP = 60;
inline constexpr f32 ROW_PITCH = 52;
inline constexpr f32 BUTTON_X0 = 20, BUTTON_X1 = 200, BUTTON_HEIGHT = 40, BUTTON_RADIUS = 10;
// Sliders: a click or drag at x sets (x - x0) / (x1 - x0), clamped to 0..1.
// Volume is that value (0..1); pan is 2 * value - 1 (-1 left .. 1 right).
inline constexpr f32 VOLUME_X0 = 230, VOLUME_X1 = 430;
inline constexpr f32 PAN_X0 = 460, PAN_X1 = 660;
inline constexpr f32 SLIDER_HEIGHT = 16;
inline constexpr f32 METER_X0 = 690, METER_X1 = 780, METER_HEIGHT = 16; // the sound's last voice

inline constexpr Rect button_rect(int row) {
    return {BUTTON_X0, ROWS_TOP + row * ROW_PITCH, BUTTON_X1, ROWS_TOP + row * ROW_PITCH + BUTTON_HEIGHT};
}
inline constexpr Rect slider_rect(int row, f32 x0, f32 x1) {
    f32 y = ROWS_TOP + row * ROW_PITCH + (BUTTON_HEIGHT - SLIDER_HEIGHT) / 2;
    return {x0, y, x1, y + SLIDER_HEIGHT};
}
inline constexpr Rect volume_rect(int row) {
    return slider_rect(row, VOLUME_X0, VOLUME_X1);
}
inline constexpr Rect pan_rect(int row) {
    return slider_rect(row, PAN_X0, PAN_X1);
}
inline constexpr Rect meter_rect(int row) {
    return slider_rect(row, METER_X0, METER_X1);
}

// ---- The music and everything --------------------------------------------------------
inline constexpr f32 MUSIC_Y0 = 490, MUSIC_Y1 = 530;
inline constexpr Rect MUSIC_PLAY = {20, MUSIC_Y0, 120, MUSIC_Y1};  // plays from the start
inline constexpr Rect MUSIC_PAUSE = {130, MUSIC_Y0, 230, MUSIC_Y1}; // holds the music, or lets it go on
inline constexpr Rect MUSIC_LOOP = {240, MUSIC_Y0, 340, MUSIC_Y1};  // loop on or off
inline constexpr Rect MUSIC_METER = {360, MUSIC_Y0 + 12, 560, MUSIC_Y1 - 12};
inline constexpr Rect PAUSE_ALL = {20, 545, 220, 585};              // mixer_pause / mixer_resume
inline constexpr Rect MASTER_METER = {360, 557, 780, 573};
inline constexpr Vector4 METER_COLOR = rgb8(80, 220, 120);

inline constexpr f32 center_x(Rect r) {
    return (r.x0 + r.x1) / 2;
}
inline constexpr f32 center_y(Rect r) {
    return (r.y0 + r.y1) / 2;
}

} // namespace mixer_board
