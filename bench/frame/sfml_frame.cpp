// The whole-frame benchmark's SFML program: the scenes of scene.h drawn with
// SFML 2.5's graphics module the way an SFML program usually does it: one
// sf::Sprite per sprite, drawn one by one, and sf::Text for text. No ui
// scene: SFML has no rounded rectangles, soft circles or blur.
#include "scene.h"

#include <SFML/Graphics.hpp>

#include <cstdio>

namespace {

using namespace frame_bench;

sf::Color to_sf(Color c) {
    return {c.r, c.g, c.b, c.a};
}

int fail(const char *what) {
    fprintf(stderr, "sfml_frame: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return 2;
    if (o.scene == Scene::UI) {
        fprintf(stderr, "sfml_frame: no ui scene\n");
        return 2;
    }

    sf::RenderWindow window(sf::VideoMode(static_cast<unsigned>(o.width), static_cast<unsigned>(o.height)),
                            "sfml_frame", sf::Style::Titlebar | sf::Style::Close);
    window.setVerticalSyncEnabled(false);
    // SFML centres the window on what it takes for the desktop, which under
    // Xvfb leaves part of it off screen, where nothing is presented; the
    // other programs' windows sit at the corner.
    window.setPosition({0, 0});
    sf::Font font;
    if (!font.loadFromFile(FRAME_BENCH_FONT)) return fail("could not load the font");
    // sf::Text puts the baseline one character size below its position.
    unsigned text_size = static_cast<unsigned>(o.scene == Scene::DEMO ? FPS_TEXT_SIZE : TEXT_SIZE);

    sf::Texture picture;
    sf::Sprite background;
    sf::Text fps_text("", font, text_size);
    Fps_Counter fps;
    sf::Texture sprite_textures[SPRITE_TEXTURE_COUNT];
    std::vector<Sprite> sprites;
    std::vector<sf::Sprite> shapes;
    std::vector<sf::Text> lines;
    if (o.scene == Scene::DEMO) {
        if (!picture.loadFromFile(FRAME_BENCH_PICTURE)) return fail("could not load the picture");
        picture.setSmooth(false);
        background.setTexture(picture);
        background.setScale(static_cast<float>(o.width) / static_cast<float>(picture.getSize().x),
                            static_cast<float>(o.height) / static_cast<float>(picture.getSize().y));
        fps_text.setFillColor(to_sf(TEXT_COLOR));
        fps_text.setPosition(FPS_TEXT_X, FPS_TEXT_BASELINE - static_cast<float>(text_size));
    } else {
        for (int i = 0; i < SPRITE_TEXTURE_COUNT; i++) {
            std::vector<uint8_t> pixels = make_sprite_texture(i);
            if (!sprite_textures[i].create(SPRITE_TEXTURE_SIZE, SPRITE_TEXTURE_SIZE))
                return fail("could not create a sprite texture");
            sprite_textures[i].update(pixels.data());
            sprite_textures[i].setSmooth(false);
        }
        sprites = make_sprites(o.count, o.width, o.height);
        constexpr float scale = static_cast<float>(SPRITE_SIZE) / SPRITE_TEXTURE_SIZE;
        shapes.resize(sprites.size());
        for (size_t i = 0; i < sprites.size(); i++) {
            shapes[i].setTexture(sprite_textures[i % SPRITE_TEXTURE_COUNT]);
            shapes[i].setScale(scale, scale);
            shapes[i].setColor(to_sf(sprites[i].tint));
        }
        std::vector<std::string> text = make_text_lines();
        for (int i = 0; i < TEXT_LINE_COUNT; i++) {
            lines.emplace_back(text[i], font, text_size);
            lines.back().setFillColor(to_sf(TEXT_COLOR));
            lines.back().setPosition(TEXT_X, text_line_baseline(i) - static_cast<float>(text_size));
        }
    }

    Frame_Timer timer;
    frame_timer_init(&timer, o);
    sf::Color clear = to_sf(CLEAR_COLOR);
    while (window.isOpen()) {
        window.clear(clear);
        if (o.scene == Scene::DEMO) {
            window.draw(background);
            char text[32];
            snprintf(text, sizeof text, "%d", fps_counter_update(&fps, clock_ns(CLOCK_MONOTONIC)));
            fps_text.setString(text);
            window.draw(fps_text);
        } else {
            update_sprites(&sprites, o.width, o.height);
            for (size_t i = 0; i < sprites.size(); i++) {
                shapes[i].setPosition(sprites[i].x, sprites[i].y);
                window.draw(shapes[i]);
            }
            for (const sf::Text &line : lines) window.draw(line);
        }
        window.display();
        if (!frame_timer_presented(&timer)) break;
        sf::Event e;
        while (window.pollEvent(e)) {
            if (e.type == sf::Event::Closed) window.close();
        }
    }
    if (timer.measure_end_ns == 0) return fail("the window closed before the measurement ended");
    print_result("sfml", timer);
    return 0;
}
