// tessera-view's geometry and zoom steps, shared with its end-to-end test: where
// a picture lands for a zoom and a pan, and where the panel and messages go.
#pragma once

#include <tessera/base/types.h>
#include <tessera/renderer/rect.h>

#include <cmath>

namespace view {

using tessera::f32;
using tessera::Rect;
using tessera::Vector4;

constexpr Vector4 rgb8(int r, int g, int b, f32 a = 1) {
    return {static_cast<f32>(r) / 255, static_cast<f32>(g) / 255, static_cast<f32>(b) / 255, a};
}

inline constexpr Vector4 BACKGROUND = rgb8(24, 26, 30);
inline constexpr Vector4 PANEL_COLOR = rgb8(10, 12, 16, 0.78f);
inline constexpr Vector4 PANEL_TEXT = rgb8(225, 230, 240);
inline constexpr Vector4 PANEL_SECOND_LINE = rgb8(160, 170, 185);
inline constexpr Vector4 ERROR_PANEL = rgb8(90, 24, 28);
inline constexpr Vector4 ERROR_TEXT = rgb8(255, 215, 210);

inline constexpr int WINDOW_WIDTH = 800;
inline constexpr int WINDOW_HEIGHT = 600;

// The zoom steps below 1 are fractions (drawn with linear filtering); from 1 up
// they are whole numbers, drawn with nearest sampling so each picture pixel is a
// square of whole window pixels.
inline constexpr f32 MIN_ZOOM = 1.0f / 16;
inline constexpr f32 MAX_ZOOM = 64;

// The next step above `zoom`: halves below 1 (1/16, 1/8, ..., 1/2), then 1, 2,
// 3, and so on. From a fitted zoom between steps, the nearest step above.
inline f32 zoom_in(f32 zoom) {
    if (zoom < 1) {
        f32 step = MIN_ZOOM;
        while (step <= zoom * 1.0001f) step *= 2;
        return step > 1 ? 1 : step;
    }
    f32 next = std::floor(zoom * 1.0001f) + 1;
    return next > MAX_ZOOM ? MAX_ZOOM : next;
}

// The next step below `zoom`.
inline f32 zoom_out(f32 zoom) {
    if (zoom > 1.0001f) return std::ceil(zoom * 0.9999f) - 1;
    f32 step = 1;
    while (step >= zoom * 0.9999f && step > MIN_ZOOM) step /= 2;
    return step;
}

// The zoom that fits a picture into the window, never above 1: a small
// picture is shown at its own size.
inline f32 fit_zoom(int width, int height, int window_width, int window_height) {
    f32 zx = static_cast<f32>(window_width) / static_cast<f32>(width);
    f32 zy = static_cast<f32>(window_height) / static_cast<f32>(height);
    f32 z = zx < zy ? zx : zy;
    return z > 1 ? 1 : z;
}

// Where the picture is drawn: centred, moved by the pan, its corner on a whole
// pixel so that whole-number zooms put each picture pixel on a whole square.
inline Rect picture_rect(int width, int height, f32 zoom, f32 pan_x, f32 pan_y, int window_width,
                         int window_height) {
    f32 w = static_cast<f32>(width) * zoom, h = static_cast<f32>(height) * zoom;
    f32 x = std::floor((static_cast<f32>(window_width) - w) / 2 + pan_x);
    f32 y = std::floor((static_cast<f32>(window_height) - h) / 2 + pan_y);
    return {x, y, x + w, y + h};
}

// The panel with the file's name, size and format: bottom-left, rounded.
inline constexpr f32 PANEL_MARGIN = 12;
inline constexpr f32 PANEL_HEIGHT = 54;
inline constexpr f32 PANEL_RADIUS = 10;
inline constexpr f32 PANEL_TEXT_SIZE = 17;

inline Rect panel_rect(f32 text_width, int window_height) {
    f32 y1 = static_cast<f32>(window_height) - PANEL_MARGIN;
    return {PANEL_MARGIN, y1 - PANEL_HEIGHT, PANEL_MARGIN + text_width + 28, y1};
}

// A file that could not be read: its error on a panel across the window's middle.
inline Rect error_rect(int window_width, int window_height) {
    f32 mid = static_cast<f32>(window_height) / 2;
    return {40, mid - 60, static_cast<f32>(window_width) - 40, mid + 60};
}

} // namespace view
