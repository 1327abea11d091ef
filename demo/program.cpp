#include "program.h"

#include <tessera/assets.h>
#include <tessera/base/assert.h>
#include <tessera/base/context.h>
#include <tessera/base/log.h>
#include <tessera/base/logger.h>
#include <tessera/base/utils.h>
#include <tessera/desktop/glfw_window.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tessera {

Dynamic_Font default_font;
Texture demo_picture;
Music music;
Voice music_voice;
Array<String> frame_log_buffer;

static constexpr Vector4 WHITE = {1, 1, 1, 1};

// RGBA pixels to BGRA, in place.
static void swap_red_and_blue(u8 *pixels, s64 count) {
    for (s64 i = 0; i < count; i++) {
        u8 *p = pixels + i * 4;
        u8 r = p[0];
        p[0] = p[2];
        p[2] = r;
    }
}

// ---- The picture, decoded ahead ----------------------------------------------

struct Decoded_Picture {
    u8 *pixels = nullptr; // BGRA, from stb_image's allocator; null on failure
    int width = 0, height = 0;
    const char *failure = nullptr; // stb_image's reason, when pixels is null
};

// Opaque BGRA: the layout a software rasteriser copies from on its fast path.
static Decoded_Picture decode_picture() {
    Decoded_Picture d;
    int channels = 0;
    d.pixels = stbi_load_from_memory(EMBEDDED_PICTURE.data, static_cast<int>(EMBEDDED_PICTURE.count),
                                     &d.width, &d.height, &channels, 4);
    if (!d.pixels) {
        d.failure = stbi_failure_reason();
        return d;
    }
    swap_red_and_blue(d.pixels, s64{d.width} * d.height);
    return d;
}

// What start-up prepares while the window and the GL context are made: the
// font's atlas as far as FreeType goes (build_atlas: no GL), then the picture.
struct Preloaded {
    bool done = false;
    bool font_built = false;
    Atlas_Image atlas;
    Decoded_Picture picture;
};

static Preloaded preloaded;

void program_preload(void *) {
    // It touches nothing but the embedded bytes, FreeType, stb_image,
    // default_font and its own result, all of which the main thread leaves
    // alone until app_start has waited for it.
    preloaded.font_built =
        init(&default_font, EMBEDDED_FONT, 64, 4) && build_atlas(&default_font, &preloaded.atlas);
    preloaded.picture = decode_picture();
    preloaded.done = true;
}

App_Config program_app_config() {
    App_Config c;
    c.width = 800;
    c.height = 600;
    c.title = "output"_s;
    c.vsync = true;
    c.clear_color = {PROGRAM_CLEAR_COLOR[0], PROGRAM_CLEAR_COLOR[1], PROGRAM_CLEAR_COLOR[2],
                     PROGRAM_CLEAR_COLOR[3]};
    c.preload = program_preload;
    return c;
}

void program_startup() {
    // The track first: the device already plays silence, and the track starts at
    // the next period.
    ASSERT(open_music(&music, EMBEDDED_MUSIC, "music.mp3"_s), PROGRAM_DECODER_FAILED);
    music_voice = play_music(&music);

    if (!preloaded.done) program_preload(nullptr);
    bool success = preloaded.font_built && upload_atlas(&default_font, preloaded.atlas, false);
    ASSERT(success, PROGRAM_FONT_FAILED);

    Decoded_Picture picture = preloaded.picture;
    ASSERT(picture.pixels != nullptr, PROGRAM_PICTURE_FAILED, from_c_string(picture.failure));
    success = init(&demo_picture, picture.width, picture.height, 4, picture.pixels, TEXTURE_FORMAT_BGRA,
                   GL_NEAREST, GL_MIRRORED_REPEAT);
    ASSERT(success, PROGRAM_PICTURE_TEXTURE_FAILED);
    stbi_image_free(picture.pixels);

    log_renderer_info();

    log(PROGRAM_PLAYING);
}

void program_update() {
    // Minimized: nothing is drawn, paced or swapped.
    if (window.is_minimized) return;
    app_clear_frame();
    f32 width = static_cast<f32>(window.rect.width), height = static_cast<f32>(window.rect.height);

    // Held keys repeat; only the press toggles.
    if (key_pressed(Key::F11, false, false)) toggle_fullscreen();

    draw_quad(demo_picture.id, {0, 0, 1, 1}, {0, 0, width, height}, WHITE);
    flush();

    // The block of queued lines grows upwards from the bottom edge.
    s64 start_pos = s64{window.rect.height} - frame_log_buffer.count * PROGRAM_LOG_LINE_SPACING;
    for (s64 i = 0; i < frame_log_buffer.count; i++) {
        Vector2 at = {PROGRAM_LOG_LINE_X,
                      static_cast<f32>(start_pos) + PROGRAM_TEXT_SIZE * static_cast<f32>(i)};
        draw_text(&default_font.base, frame_log_buffer.data[i], PROGRAM_TEXT_SIZE, at, WHITE);
    }
    draw_text(&default_font.base, format("%", smooth_fps()), PROGRAM_TEXT_SIZE, PROGRAM_FPS_POSITION, WHITE);
    frame_log_buffer.count = 0;
    // Nothing formatted during a frame outlives it: the lines go with the
    // frame's scratch storage.
    app_frame_end();
}

void program_shutdown() {
    log("Shutting down.", Log_Flags::VERBOSE_ONLY);
}

} // namespace tessera
