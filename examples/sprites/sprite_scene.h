// The bouncing-sprite scene: what tessera-sprites draws and what the
// whole-frame benchmark's sprites scene draws (bench/frame/scene.h), in Tessera
// and in the peer programs alike, so that the example shows the scene that was
// measured.
//
// - Sprites are 16x16 on screen, from four procedural 32x32 RGBA textures
//   (sprite i uses texture i % 4), each with its own opaque tint, bouncing off
//   the window's edges.
// - Random numbers come from one fixed-seed integer generator, so every program
//   makes the same sprites in the same order.
//
// Plain C++ over std::vector and no engine types: the peers never link the
// engine. Positions are window pixels, top-left origin, y down; colours are
// 8-bit RGBA. Nothing here is thread-safe beyond what std::vector is.
#pragma once

#include <cstdint>
#include <vector>

namespace sprite_scene {

// ---- Random numbers -------------------------------------------------------------

// A 32-bit linear congruential generator (Numerical Recipes' constants). Its
// sequence is the same on every machine and in every program, unlike rand().
struct Lcg {
    uint32_t state = 1;
};

// The next 32-bit value: the high bits, which are the better ones.
inline uint32_t lcg_next(Lcg *g) {
    g->state = g->state * 1664525u + 1013904223u;
    return g->state;
}

// A value in [lo, hi] (inclusive); hi >= lo.
inline int32_t lcg_range(Lcg *g, int32_t lo, int32_t hi) {
    uint32_t span = static_cast<uint32_t>(hi - lo) + 1;
    return lo + static_cast<int32_t>((lcg_next(g) >> 8) % span);
}

// A float in [lo, hi), in steps of 1/65536 of the span.
inline float lcg_float(Lcg *g, float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(lcg_next(g) >> 16) / 65536.0f;
}

// ---- Colours --------------------------------------------------------------------

struct Color {
    uint8_t r, g, b, a;
};

// What every frame is cleared to before the sprites are drawn.
inline constexpr Color CLEAR_COLOR = {23, 31, 38, 255};

// ---- Sprites --------------------------------------------------------------------

inline constexpr int SPRITE_SIZE = 16;         // drawn, pixels
inline constexpr int SPRITE_TEXTURE_SIZE = 32; // each texture's side
inline constexpr int SPRITE_TEXTURE_COUNT = 4;

// Each axis's speed is drawn from this range, in pixels a frame, either sign.
inline constexpr float SPRITE_MIN_SPEED = 0.5f;
inline constexpr float SPRITE_MAX_SPEED = 3.0f;
// Each tint channel is drawn from this range; alpha is always 255.
inline constexpr int SPRITE_MIN_TINT = 64;

struct Sprite {
    float x, y;   // top-left corner
    float vx, vy; // pixels per frame
    Color tint;   // opaque
};

// `count` sprites spread over a width by height window, from a generator of
// its own with a fixed seed: the same sprites on every call.
std::vector<Sprite> make_sprites(int count, int width, int height);

// Appends `count` sprites centred on (x, y), moved inside a width by height
// window where that point is too near an edge, with random speeds and tints
// from `g`. A negative count adds none.
void add_sprites(std::vector<Sprite> *sprites, Lcg *g, int count, float x, float y, int width, int height);

// One frame's move: every sprite advances by its velocity and bounces off the
// window's edges, so it always lies whole inside the window. A sprite left
// outside (the window shrank) is brought back to the nearest edge; in a window
// smaller than a sprite, sprites stay at its top-left corner.
void update_sprites(std::vector<Sprite> *sprites, int width, int height);

// Texture `index` (0..3): 32x32 RGBA, rows top to bottom, a different light
// pattern each, with transparent pixels around or inside the shape, so tints
// and blending both show. Every opaque pixel has its three channels equal and
// at least 160, so a tinted sprite pixel is never darker than 160/255 of its
// tint.
std::vector<uint8_t> make_sprite_texture(int index);

} // namespace sprite_scene
