#include "sprite_scene.h"

#include <algorithm>
#include <cmath>

namespace sprite_scene {

// The benchmark's sprites come from this seed; its other tables have their own,
// so that changing one scene's size leaves the others alone.
static constexpr uint32_t SPRITE_SEED = 0x5eed0001;

static float random_speed(Lcg *g) {
    float s = lcg_float(g, SPRITE_MIN_SPEED, SPRITE_MAX_SPEED);
    return (lcg_next(g) >> 31) ? -s : s;
}

// Velocity and tint, in this order of draws from `g` (the benchmark's sprites
// depend on it).
static void randomize_motion_and_tint(Sprite *s, Lcg *g) {
    s->vx = random_speed(g);
    s->vy = random_speed(g);
    s->tint = {static_cast<uint8_t>(lcg_range(g, SPRITE_MIN_TINT, 255)),
               static_cast<uint8_t>(lcg_range(g, SPRITE_MIN_TINT, 255)),
               static_cast<uint8_t>(lcg_range(g, SPRITE_MIN_TINT, 255)), 255};
}

std::vector<Sprite> make_sprites(int count, int width, int height) {
    Lcg g = {SPRITE_SEED};
    std::vector<Sprite> sprites(static_cast<size_t>(count < 0 ? 0 : count));
    float max_x = static_cast<float>(width - SPRITE_SIZE), max_y = static_cast<float>(height - SPRITE_SIZE);
    for (Sprite &s : sprites) {
        s.x = lcg_float(&g, 0, max_x);
        s.y = lcg_float(&g, 0, max_y);
        randomize_motion_and_tint(&s, &g);
    }
    return sprites;
}

void add_sprites(std::vector<Sprite> *sprites, Lcg *g, int count, float x, float y, int width, int height) {
    if (count <= 0) return;
    float max_x = std::max(0.0f, static_cast<float>(width - SPRITE_SIZE));
    float max_y = std::max(0.0f, static_cast<float>(height - SPRITE_SIZE));
    Sprite s = {};
    s.x = std::clamp(x - SPRITE_SIZE / 2.0f, 0.0f, max_x);
    s.y = std::clamp(y - SPRITE_SIZE / 2.0f, 0.0f, max_y);
    sprites->reserve(sprites->size() + static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        randomize_motion_and_tint(&s, g);
        sprites->push_back(s);
    }
}

// Reflects the coordinate back inside [0, max] and turns the velocity round.
// A step is far shorter than the window, so one reflection lands inside; the
// clamp is for a coordinate the window left outside when it shrank, which would
// otherwise be thrown from one side to the other, further each frame.
static void bounce(float *p, float *v, float max) {
    *p += *v;
    if (*p < 0) {
        *p = -*p;
        *v = -*v;
    } else if (*p > max) {
        *p = 2 * max - *p;
        *v = -*v;
    }
    *p = std::clamp(*p, 0.0f, max);
}

void update_sprites(std::vector<Sprite> *sprites, int width, int height) {
    float max_x = std::max(0.0f, static_cast<float>(width - SPRITE_SIZE));
    float max_y = std::max(0.0f, static_cast<float>(height - SPRITE_SIZE));
    for (Sprite &s : *sprites) {
        bounce(&s.x, &s.vx, max_x);
        bounce(&s.y, &s.vy, max_y);
    }
}

std::vector<uint8_t> make_sprite_texture(int index) {
    constexpr int N = SPRITE_TEXTURE_SIZE;
    std::vector<uint8_t> pixels(N * N * 4, 0);
    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x++) {
            // Pixel centres relative to the texture's centre.
            float dx = static_cast<float>(x) + 0.5f - N / 2.0f, dy = static_cast<float>(y) + 0.5f - N / 2.0f;
            float r = std::sqrt(dx * dx + dy * dy);
            uint8_t v = 0, a = 0;
            switch (index & 3) {
            case 0: // a disc, darker towards its rim
                if (r < 15) v = static_cast<uint8_t>(255 - static_cast<int>(r * 6)), a = 255;
                break;
            case 1: // a checkerboard of 8-pixel cells, every other cell empty
                if (((x / 8) + (y / 8)) % 2 == 0) v = (x % 8 == 0 || y % 8 == 0) ? 160 : 255, a = 255;
                break;
            case 2: // a diamond with a light centre line
                if (std::fabs(dx) + std::fabs(dy) < 15) v = (std::fabs(dx) < 1.5f) ? 255 : 200, a = 255;
                break;
            default: // a ring crossed by two bars
                if ((r > 9 && r < 15) || std::fabs(dx) < 2 || std::fabs(dy) < 2) v = 230, a = 255;
                break;
            }
            uint8_t *p = &pixels[static_cast<size_t>(y * N + x) * 4];
            p[0] = v;
            p[1] = v;
            p[2] = v;
            p[3] = a;
        }
    }
    return pixels;
}

} // namespace sprite_scene
