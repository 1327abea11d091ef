// The sprite scene shared by tessera-sprites and the frame benchmark: where
// sprites are made and added, that motion keeps them inside the window (a
// shrinking one too), and the textures' promise the end-to-end test relies on.
#include <gtest/gtest.h>

#include "sprite_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace sprite_scene;

// Whole inside a width by height window, moving at an allowed speed, opaque
// tint in range.
void expect_valid(const Sprite &s, int width, int height) {
    float max_x = std::max(0, width - SPRITE_SIZE), max_y = std::max(0, height - SPRITE_SIZE);
    EXPECT_GE(s.x, 0);
    EXPECT_LE(s.x, max_x);
    EXPECT_GE(s.y, 0);
    EXPECT_LE(s.y, max_y);
    for (float v : {s.vx, s.vy}) {
        EXPECT_GE(std::fabs(v), SPRITE_MIN_SPEED);
        EXPECT_LT(std::fabs(v), SPRITE_MAX_SPEED);
    }
    for (uint8_t c : {s.tint.r, s.tint.g, s.tint.b}) EXPECT_GE(c, SPRITE_MIN_TINT);
    EXPECT_EQ(s.tint.a, 255);
}

TEST(SpriteScene, MakeSpritesIsTheSameEveryTimeAndInsideTheWindow) {
    std::vector<Sprite> a = make_sprites(2000, 800, 600), b = make_sprites(2000, 800, 600);
    ASSERT_EQ(a.size(), 2000u);
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(Sprite)), 0);
    for (const Sprite &s : a) expect_valid(s, 800, 600);
    // Both directions on both axes occur.
    int left = 0, up = 0;
    for (const Sprite &s : a) left += s.vx < 0, up += s.vy < 0;
    EXPECT_GT(left, 800);
    EXPECT_LT(left, 1200);
    EXPECT_GT(up, 800);
    EXPECT_LT(up, 1200);
    EXPECT_TRUE(make_sprites(-1, 800, 600).empty());
}

TEST(SpriteScene, AddedSpritesStartCentredOnThePointMovedInsideTheWindow) {
    struct Case {
        float x, y;           // the point
        float want_x, want_y; // the sprites' top-left corner
    } cases[] = {
        {400, 300, 392, 292}, // centred
        {3, 2, 0, 0},         // near the top-left corner
        {799, 599, 784, 584}, // near the bottom-right corner
        {-50, 1000, 0, 584},  // outside (a pointer that left the window)
    };
    Lcg g = {7};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        std::vector<Sprite> sprites = make_sprites(5, 800, 600);
        add_sprites(&sprites, &g, 100, c.x, c.y, 800, 600);
        ASSERT_EQ(sprites.size(), 105u);
        for (size_t i = 5; i < sprites.size(); i++) {
            EXPECT_EQ(sprites[i].x, c.want_x);
            EXPECT_EQ(sprites[i].y, c.want_y);
            expect_valid(sprites[i], 800, 600);
        }
        // Each its own speed and tint: they spread out from the point.
        EXPECT_NE(sprites[5].vx, sprites[6].vx);
    }
    std::vector<Sprite> sprites;
    add_sprites(&sprites, &g, -3, 10, 10, 800, 600);
    EXPECT_TRUE(sprites.empty());
}

TEST(SpriteScene, MotionBouncesAndKeepsEverySpriteInsideAsTheWindowShrinks) {
    std::vector<Sprite> sprites = make_sprites(500, 800, 600);
    // At the full size, many frames: each step is one move or a bounce, speed kept.
    for (int frame = 0; frame < 600; frame++) {
        std::vector<Sprite> before = sprites;
        update_sprites(&sprites, 800, 600);
        for (size_t i = 0; i < sprites.size(); i++) {
            ASSERT_EQ(std::fabs(sprites[i].vx), std::fabs(before[i].vx));
            ASSERT_EQ(std::fabs(sprites[i].vy), std::fabs(before[i].vy));
            ASSERT_LE(std::fabs(sprites[i].x - before[i].x), std::fabs(before[i].vx) + 1e-3f);
            ASSERT_LE(std::fabs(sprites[i].y - before[i].y), std::fabs(before[i].vy) + 1e-3f);
        }
    }
    for (const Sprite &s : sprites) expect_valid(s, 800, 600);

    // Smaller windows, down to one narrower than a sprite: inside after one frame,
    // and still inside later (no sprite thrown further out each frame).
    struct Size {
        int width, height;
    } sizes[] = {{300, 200}, {40, 600}, {10, 5}};
    for (Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        for (int frame = 0; frame < 3; frame++) {
            update_sprites(&sprites, size.width, size.height);
            for (const Sprite &s : sprites) expect_valid(s, size.width, size.height);
        }
    }
}

TEST(SpriteScene, TexturesAreGreyShapesWithTransparentPixels) {
    std::vector<uint8_t> textures[SPRITE_TEXTURE_COUNT];
    for (int i = 0; i < SPRITE_TEXTURE_COUNT; i++) {
        SCOPED_TRACE(i);
        textures[i] = make_sprite_texture(i);
        const std::vector<uint8_t> &t = textures[i];
        ASSERT_EQ(t.size(), size_t{SPRITE_TEXTURE_SIZE} * SPRITE_TEXTURE_SIZE * 4);
        int opaque = 0, clear = 0;
        for (size_t p = 0; p < t.size(); p += 4) {
            if (t[p + 3] == 0) {
                clear++;
                continue;
            }
            ASSERT_EQ(t[p + 3], 255);
            opaque++;
            // Grey and light: a tint shows as itself, never near black.
            EXPECT_EQ(t[p], t[p + 1]);
            EXPECT_EQ(t[p], t[p + 2]);
            EXPECT_GE(t[p], 160);
        }
        EXPECT_GT(opaque, 200);
        EXPECT_GT(clear, 100);
        for (int j = 0; j < i; j++) EXPECT_NE(textures[j], t) << "texture " << j;
    }
}

} // namespace
