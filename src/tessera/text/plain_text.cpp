/*
 * Draws a string glyph by glyph with a scalar pen, recording each visible glyph as one textured
 * quad through plain_draw_quad. The pen and line offset stay in base-size pixels and are scaled by
 * size / base_size only when forming quads and the returned position. Wrapping, clipping against
 * min_x and min_y, and the colour write-back follow the same steps as draw_text.
 */
#include "plain_text.h"

#include "../base/log.h"
#include "../font/font.h"
#include "../renderer/plain_recording.h"
#include "text.h"

namespace tessera::detail {

Vector2 plain_draw_text(const Font *font, String text, f32 size, Vector2 position, Vector4 tint, f32 min_x,
                        f32 max_x, f32 min_y, f32 max_y, bool multiline, Vector4 *escape_color_in_out) {
    // A font without glyphs passes even with base_size 0; it gets scale 0 below.
    if (font->base_size == 0 && font->glyphs.count) {
        log_error(TEXT_FONT_NO_BASE_SIZE);
        return {};
    }
    f32 scale = font->base_size ? size / static_cast<f32>(font->base_size) : 0;
    f32 line_advance = static_cast<f32>(font->base_size);
    // Texture coordinates are multiplied by the reciprocal of the atlas size
    // (text.h); a font without a texture gets zeros.
    const Texture &atlas = font->texture;
    f32 inverse_width = atlas.width > 0 ? 1.0f / static_cast<f32>(atlas.width) : 0;
    f32 inverse_height = atlas.height > 0 ? 1.0f / static_cast<f32>(atlas.height) : 0;
    Vector4 color = escape_color_in_out ? *escape_color_in_out : tint;
    f32 pen = 0, line = 0; // base-size pixels
    for (s64 i = 0; i < text.count;) {
        Utf8_Decoded d = decode_utf8(text, i);
        i += d.length;
        u32 cp = d.code_point;
        if (cp == '\r') continue;
        if (cp == '\n') {
            // Without multiline a line feed is dropped and the pen keeps going on the same line.
            if (multiline) line += line_advance, pen = 0;
            continue;
        }
        const Glyph *g = get_glyph(font, cp);
        if (!g) continue;
        f32 advance = static_cast<f32>(g->advance);
        // The wrap test uses the pen after this glyph's advance. With pen 90, advance 12, scale
        // 0.5 and position.x 0 the right edge is 51, so a max_x of 50 wraps the line or ends the
        // text.
        if (position.x + (pen + advance) * scale > max_x) {
            if (!multiline) break;
            line += line_advance, pen = 0;
            if (position.y + line * scale > max_y) break;
        }
        Rect dst;
        dst.x0 = position.x + static_cast<f32>(g->bearing_left) * scale + pen * scale;
        dst.y0 = position.y - static_cast<f32>(g->bearing_top) * scale + line * scale;
        dst.x1 = dst.x0 + static_cast<f32>(g->width) * scale;
        dst.y1 = dst.y0 + static_cast<f32>(g->height) * scale;
        pen += advance;
        // The pen has already advanced, so clipped glyphs and spaces still take their width.
        if (dst.x0 < min_x || dst.y0 < min_y || cp == ' ') continue;
        f32 x0 = static_cast<f32>(g->x0), y0 = static_cast<f32>(g->y0);
        Rect src = {x0 * inverse_width, y0 * inverse_height,
                    (x0 + static_cast<f32>(g->width)) * inverse_width,
                    (y0 + static_cast<f32>(g->height)) * inverse_height};
        plain_draw_quad(font->texture.id, src, dst, color);
    }
    if (escape_color_in_out) *escape_color_in_out = color;
    // The pen's x and line offset, converted to pixels at size.
    return {pen * scale, line * scale};
}

} // namespace tessera::detail
