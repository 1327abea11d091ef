// Internal to text drawing: draw_text written plainly, a scalar pen walk that
// records each glyph through the plain quad writer (renderer/plain_recording.h).
// It records the same bytes as draw_text; the recording differential test
// compares the two, and with TESSERA_PLAIN_RECORDING=1 draw_text is this.
#pragma once

#include "../base/string.h"
#include "../base/types.h"
#include "../renderer/rect.h"

namespace tessera {

struct Font;

namespace detail {

Vector2 plain_draw_text(const Font *font, String text, f32 size, Vector2 position, Vector4 tint, f32 min_x,
                        f32 max_x, f32 min_y, f32 max_y, bool multiline, Vector4 *escape_color_in_out);

} // namespace detail
} // namespace tessera
