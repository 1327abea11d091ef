// The whole-frame benchmark's SDL2 program: the scenes of scene.h drawn with
// SDL2's 2D renderer on its OpenGL driver, the picture loaded by SDL_image and
// text rendered by SDL_ttf, each the way an SDL2 program usually does it. No
// ui scene: SDL's renderer has no rounded rectangles, soft circles or blur.
#include "scene.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace frame_bench;

// A line of text rendered once into a texture.
struct Text_Texture {
    SDL_Texture *texture = nullptr;
    int w = 0, h = 0;
};

bool make_text(SDL_Renderer *renderer, TTF_Font *font, const char *text, Text_Texture *out) {
    SDL_Color white = {TEXT_COLOR.r, TEXT_COLOR.g, TEXT_COLOR.b, TEXT_COLOR.a};
    SDL_Surface *surface = TTF_RenderUTF8_Blended(font, text, white);
    if (!surface) return false;
    if (out->texture) SDL_DestroyTexture(out->texture);
    out->texture = SDL_CreateTextureFromSurface(renderer, surface);
    out->w = surface->w;
    out->h = surface->h;
    SDL_FreeSurface(surface);
    return out->texture != nullptr;
}

int fail(const char *what, const char *why) {
    fprintf(stderr, "sdl2_frame: %s: %s\n", what, why);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return 2;
    if (o.scene == Scene::UI) {
        fprintf(stderr, "sdl2_frame: no ui scene\n");
        return 2;
    }

    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // Asking for a driver by name turns batching off unless it is asked for
    // too; this program never calls GL itself, so it may batch.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("SDL_Init", SDL_GetError());
    // At the screen's corner, as the other programs' windows: a window partly
    // off screen would present fewer pixels.
    SDL_Window *window = SDL_CreateWindow("sdl2_frame", 0, 0, o.width, o.height, 0);
    if (!window) return fail("SDL_CreateWindow", SDL_GetError());
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) return fail("SDL_CreateRenderer", SDL_GetError());
    SDL_RendererInfo info = {};
    SDL_GetRendererInfo(renderer, &info);
    if (strcmp(info.name, "opengl") != 0) return fail("renderer", info.name);
    if (TTF_Init() != 0) return fail("TTF_Init", TTF_GetError());

    float text_size = o.scene == Scene::DEMO ? FPS_TEXT_SIZE : TEXT_SIZE;
    TTF_Font *font = TTF_OpenFont(FRAME_BENCH_FONT, static_cast<int>(text_size));
    if (!font) return fail("TTF_OpenFont", TTF_GetError());
    int ascent = TTF_FontAscent(font);

    SDL_Texture *picture = nullptr;
    Text_Texture fps_text;
    int shown_fps = -1;
    Fps_Counter fps;
    SDL_Texture *sprite_textures[SPRITE_TEXTURE_COUNT] = {};
    std::vector<Sprite> sprites;
    std::vector<Text_Texture> lines;
    if (o.scene == Scene::DEMO) {
        if ((IMG_Init(IMG_INIT_JPG) & IMG_INIT_JPG) == 0) return fail("IMG_Init", IMG_GetError());
        picture = IMG_LoadTexture(renderer, FRAME_BENCH_PICTURE);
        if (!picture) return fail("IMG_LoadTexture", IMG_GetError());
    } else {
        for (int i = 0; i < SPRITE_TEXTURE_COUNT; i++) {
            std::vector<uint8_t> pixels = make_sprite_texture(i);
            SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                               SPRITE_TEXTURE_SIZE, SPRITE_TEXTURE_SIZE);
            if (!t || SDL_UpdateTexture(t, nullptr, pixels.data(), SPRITE_TEXTURE_SIZE * 4) != 0)
                return fail("sprite texture", SDL_GetError());
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
            sprite_textures[i] = t;
        }
        sprites = make_sprites(o.count, o.width, o.height);
        for (const std::string &line : make_text_lines()) {
            lines.emplace_back();
            if (!make_text(renderer, font, line.c_str(), &lines.back())) return fail("text", TTF_GetError());
        }
    }

    Frame_Timer timer;
    frame_timer_init(&timer, o);
    bool open = true;
    while (open) {
        SDL_SetRenderDrawColor(renderer, CLEAR_COLOR.r, CLEAR_COLOR.g, CLEAR_COLOR.b, 255);
        SDL_RenderClear(renderer);
        if (o.scene == Scene::DEMO) {
            SDL_RenderCopy(renderer, picture, nullptr, nullptr);
            // SDL_ttf renders whole strings: a new texture only when the figure changes.
            int value = fps_counter_update(&fps, clock_ns(CLOCK_MONOTONIC));
            if (value != shown_fps) {
                char text[32];
                snprintf(text, sizeof text, "%d", value);
                if (!make_text(renderer, font, text, &fps_text)) return fail("text", TTF_GetError());
                shown_fps = value;
            }
            SDL_FRect at = {FPS_TEXT_X, FPS_TEXT_BASELINE - static_cast<float>(ascent),
                            static_cast<float>(fps_text.w), static_cast<float>(fps_text.h)};
            SDL_RenderCopyF(renderer, fps_text.texture, nullptr, &at);
        } else {
            update_sprites(&sprites, o.width, o.height);
            for (size_t i = 0; i < sprites.size(); i++) {
                const Sprite &s = sprites[i];
                SDL_Texture *t = sprite_textures[i % SPRITE_TEXTURE_COUNT];
                SDL_SetTextureColorMod(t, s.tint.r, s.tint.g, s.tint.b);
                SDL_FRect dst = {s.x, s.y, SPRITE_SIZE, SPRITE_SIZE};
                SDL_RenderCopyF(renderer, t, nullptr, &dst);
            }
            for (int i = 0; i < TEXT_LINE_COUNT; i++) {
                SDL_FRect at = {TEXT_X, text_line_baseline(i) - static_cast<float>(ascent),
                                static_cast<float>(lines[i].w), static_cast<float>(lines[i].h)};
                SDL_RenderCopyF(renderer, lines[i].texture, nullptr, &at);
            }
        }
        SDL_RenderPresent(renderer);
        if (!frame_timer_presented(&timer)) break;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) open = false;
        }
    }
    if (timer.measure_end_ns == 0) return fail("window", "closed before the measurement ended");
    print_result("sdl2", timer);
    return 0;
}
