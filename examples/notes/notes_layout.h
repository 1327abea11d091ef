// Where tessera-notes draws, in window pixels (origin top-left, y down). Its
// end-to-end tests read the screen by the same numbers.
#pragma once

#include <tessera/base/types.h>

#include <cmath>

namespace notes {

inline constexpr tessera::f32 MARGIN = 16;           // left and right of the text
inline constexpr tessera::f32 BAR_TEXT_SIZE = 18;    // the title and the status line
inline constexpr tessera::f32 TITLE_BAR_HEIGHT = 36; // the title, on its own band at the top
inline constexpr tessera::f32 TEXT_TOP = 44;         // the top of the first visible text line
inline constexpr tessera::f32 STATUS_BAR_HEIGHT = 30;

// Text lines are spaced 1.4 em apart; each line's baseline lies 1.05 em below
// its top, whole pixels both.
inline tessera::f32 line_height(tessera::f32 font_size) {
    return std::round(font_size * 1.4f);
}
inline tessera::f32 baseline_offset(tessera::f32 font_size) {
    return std::round(font_size * 1.05f);
}

} // namespace notes
