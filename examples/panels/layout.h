// Where tessera-panels puts things, in window pixels of its 800x600 window
// (top-left origin, y down), and the few colours and steps its end-to-end test
// reads back. Shared by the program and the test, so neither guesses the other.
#pragma once

#include <tessera/base/types.h>
#include <tessera/renderer/rect.h>

namespace panels {

using tessera::f32;
using tessera::Rect;
using tessera::Vector4;

inline constexpr int WINDOW_WIDTH = 800;
inline constexpr int WINDOW_HEIGHT = 600;

// A colour given in 8-bit levels, so that what reaches the screen is exactly
// these bytes.
constexpr Vector4 rgb8(int r, int g, int b, f32 a = 1) {
    return {static_cast<f32>(r) / 255, static_cast<f32>(g) / 255, static_cast<f32>(b) / 255, a};
}

inline constexpr Vector4 BACKGROUND = rgb8(20, 23, 30);

// ---- Spotlight ---------------------------------------------------------------------
// One rectangle over the whole window, lit only within SPOTLIGHT_RADIUS of the
// pointer; everything else is drawn over it.
inline constexpr Vector4 SPOTLIGHT_COLOR = rgb8(255, 236, 190, 0.5f);
inline constexpr f32 SPOTLIGHT_RADIUS = 150;

// ---- ui_draw_rect showcase -----------------------------------------------------------
inline constexpr Rect SHOWCASE = {20, 50, 376, 150}; // four cards side by side

// ---- Frosted panel over moving content -------------------------------------------------
inline constexpr Rect STAGE = {40, 250, 500, 410}; // where the content moves
inline constexpr Rect FROST = {140, 280, 400, 380};
inline constexpr f32 FROST_BLUR_RADIUS = 12;
inline constexpr f32 FROST_EDGE_SOFTNESS = 1;
inline constexpr f32 FROST_CORNER_RADIUS = 16;
inline constexpr Vector4 FROST_TINT = rgb8(235, 242, 255, 0.25f); // the glass over the blur

// ---- Scrolling list --------------------------------------------------------------------
inline constexpr Rect LIST_PANEL = {570, 50, 790, 390};
inline constexpr Rect LIST_CLIP = {580, 60, 780, 380};
inline constexpr Vector4 LIST_PANEL_COLOR = rgb8(34, 38, 50);
inline constexpr int LIST_ROWS = 30;
inline constexpr f32 LIST_ROW_PITCH = 40;    // a row and the gap below it
inline constexpr f32 LIST_ROW_HEIGHT = 36;   // starts 2 pixels into its pitch
inline constexpr f32 LIST_ROW_OVERHANG = 12; // rows are this much wider than the clip on each side
inline constexpr f32 LIST_SCROLL_START = 20; // half a row: the clip cuts rows at both ends
inline constexpr f32 LIST_SCROLL_STEP = 24;  // per wheel notch

// ---- Fading panel and frame-time graph -------------------------------------------------
inline constexpr Rect FADE_PANEL = {20, 440, 260, 580};
inline constexpr Rect GRAPH_PANEL = {560, 440, 780, 580};
inline constexpr Vector4 GRAPH_BAR_COLOR = rgb8(80, 220, 120);

// ---- Freezing ------------------------------------------------------------------------
// --freeze stops the animation clock at this many seconds:
inline constexpr double FROZEN_TIME = 3.25; // four circles behind the glass, the fading panel at 0.61

} // namespace panels
