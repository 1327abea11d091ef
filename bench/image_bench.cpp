// Pictures: decoding 1920x1080 files, and loading them into a texture, beside
// stb_image and SDL_image, in one run on the same bytes.
//
//   decode/*       the file's bytes (already in memory) to pixels: ours to
//                  BGRA (decode_image), stb_image to RGBA
//                  (stbi_load_from_memory), SDL_image to its own surface
//                  (IMG_Load_RW over the bytes: RGB for an opaque file).
//   load_upload/*  bytes to a texture a renderer can draw, finished: ours with
//                  load_texture on a GLFW context; SDL_image's IMG_Load_RW and
//                  SDL_CreateTextureFromSurface on an SDL renderer of the
//                  "opengl" driver. glFinish closes every iteration, and the
//                  texture is deleted in it, both sides alike.
//
// The files come from scripts/run-image-bench (res/picture.jpg as it is, the
// same picture as PNG, a flat UI-like PNG with alpha), in the folder named by
// TESSERA_BENCH_IMAGE_DIR. Needs a display (tests/support/with-display gives
// one); llvmpipe is the GL on the benchmark machine.
#include <tessera/gl/gl.h>
#include <tessera/image/image.h>
#include <tessera/renderer/texture.h>

#include "gl_fixture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tessera {
namespace {

using Bytes = std::vector<u8>;

// The named file of the benchmark folder, read once; empty when missing.
const Bytes &file(const std::string &name) {
    static std::map<std::string, Bytes> files;
    auto found = files.find(name);
    if (found != files.end()) return found->second;
    const char *dir = getenv("TESSERA_BENCH_IMAGE_DIR");
    std::ifstream f(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    return files.emplace(name, std::move(bytes)).first->second;
}

#define TESSERA_BENCH_FILE(bytes, name)                                                                      \
    const Bytes &bytes = file(name);                                                                         \
    if (bytes.empty()) {                                                                                     \
        state.SkipWithError("missing file: run scripts/run-image-bench");                                    \
        return;                                                                                              \
    }

Array_View<u8> view(const Bytes &b) {
    return {static_cast<s64>(b.size()), const_cast<u8 *>(b.data())};
}

void count_pixels(benchmark::State &state, s64 pixels) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(pixels) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Decoding -----------------------------------------------------------------------

void decode_tessera(benchmark::State &state, const char *name) {
    TESSERA_BENCH_FILE(bytes, name);
    s64 pixels = 0;
    for (auto _ : state) {
        Image image;
        if (!decode_image(view(bytes), from_c_string(name), &image)) {
            state.SkipWithError("decode_image refused the file");
            return;
        }
        pixels = s64{image.width} * image.height;
        benchmark::DoNotOptimize(image.pixels);
        deinit(&image);
    }
    count_pixels(state, pixels);
}

void decode_stb(benchmark::State &state, const char *name) {
    TESSERA_BENCH_FILE(bytes, name);
    s64 pixels = 0;
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        u8 *p = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
        if (!p) {
            state.SkipWithError("stb_image refused the file");
            return;
        }
        pixels = s64{w} * h;
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    count_pixels(state, pixels);
}

bool sdl_image_ready() {
    static bool ready = [] {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        int wanted = IMG_INIT_PNG | IMG_INIT_JPG;
        return (IMG_Init(wanted) & wanted) == wanted;
    }();
    return ready;
}

SDL_Surface *sdl_load(const Bytes &bytes) {
    return IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
}

void decode_sdl_image(benchmark::State &state, const char *name) {
    TESSERA_BENCH_FILE(bytes, name);
    if (!sdl_image_ready()) {
        state.SkipWithError("SDL_image did not start");
        return;
    }
    s64 pixels = 0;
    for (auto _ : state) {
        SDL_Surface *s = sdl_load(bytes);
        if (!s) {
            state.SkipWithError("SDL_image refused the file");
            return;
        }
        pixels = s64{s->w} * s->h;
        benchmark::DoNotOptimize(s->pixels);
        SDL_FreeSurface(s);
    }
    count_pixels(state, pixels);
}

BENCHMARK_CAPTURE(decode_tessera, png_photo, "photo.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stb, png_photo, "photo.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_sdl_image, png_photo, "photo.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tessera, png_ui, "ui.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stb, png_ui, "ui.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_sdl_image, png_ui, "ui.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tessera, jpeg_photo, "photo.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_stb, jpeg_photo, "photo.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_sdl_image, jpeg_photo, "photo.jpg")->Unit(benchmark::kMillisecond);

// ---- Loading into a texture ----------------------------------------------------------------

void load_upload_tessera(benchmark::State &state, const char *name) {
    TESSERA_BENCH_FILE(bytes, name);
    if (!test::gl_test_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    // GLFW believes its context is still current after SDL made its own
    // current: make it current for real.
    glfwMakeContextCurrent(test::gl_test_window());
    for (auto _ : state) {
        Texture t;
        if (!load_texture(&t, view(bytes), from_c_string(name))) {
            state.SkipWithError("load_texture refused the file");
            return;
        }
        glFinish();
        deinit(&t);
    }
}

struct Sdl_Renderer {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_GLContext context = nullptr;
};

// A hidden window with an SDL renderer of the "opengl" driver; null renderer
// when either cannot be made.
Sdl_Renderer &sdl_renderer() {
    static Sdl_Renderer r = [] {
        Sdl_Renderer s;
        if (!sdl_image_ready()) return s;
        s.window = SDL_CreateWindow("image bench", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
        if (!s.window) return s;
        s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_ACCELERATED);
        SDL_RendererInfo info;
        if (s.renderer && (SDL_GetRendererInfo(s.renderer, &info) != 0 || std::string(info.name) != "opengl")) {
            SDL_DestroyRenderer(s.renderer);
            s.renderer = nullptr;
        }
        s.context = SDL_GL_GetCurrentContext();
        return s;
    }();
    return r;
}

void load_upload_sdl_image(benchmark::State &state, const char *name) {
    TESSERA_BENCH_FILE(bytes, name);
    if (!test::gl_test_context()) { // the GL entry points, for glFinish
        state.SkipWithError("no GL context");
        return;
    }
    Sdl_Renderer &r = sdl_renderer();
    if (!r.renderer || !r.context) {
        state.SkipWithError("no SDL renderer on OpenGL");
        return;
    }
    // SDL too believes its context is current after GLFW's was made current.
    SDL_GL_MakeCurrent(r.window, nullptr);
    SDL_GL_MakeCurrent(r.window, r.context);
    for (auto _ : state) {
        SDL_Surface *s = sdl_load(bytes);
        if (!s) {
            state.SkipWithError("SDL_image refused the file");
            return;
        }
        SDL_Texture *t = SDL_CreateTextureFromSurface(r.renderer, s);
        SDL_FreeSurface(s);
        if (!t) {
            state.SkipWithError("SDL_CreateTextureFromSurface failed");
            return;
        }
        glFinish();
        SDL_DestroyTexture(t);
    }
}

BENCHMARK_CAPTURE(load_upload_tessera, png_photo, "photo.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_upload_sdl_image, png_photo, "photo.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_upload_tessera, png_ui, "ui.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_upload_sdl_image, png_ui, "ui.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_upload_tessera, jpeg_photo, "photo.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_upload_sdl_image, jpeg_photo, "photo.jpg")->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessera

BENCHMARK_MAIN();
