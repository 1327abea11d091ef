// The smallest program on Tessera: a window with the embedded picture and a line
// of text in the embedded font. It runs until the window is closed; with
// `--frames N` it ends by itself after N frames.
#include <tessera/app.h>
#include <tessera/assets.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/texture.h>
#include <tessera/text/text.h>

#include <cstdlib>
#include <cstring>

using namespace tessera;

int main(int argc, char **argv) {
    long frames = argc == 3 && strcmp(argv[1], "--frames") == 0 ? atol(argv[2]) : -1;
    App_Config config;
    config.title = "tessera-minimal"_s;
    if (!app_start(config)) return 1;

    Dynamic_Font font; // rasterised at 32 pixels, 2 pixels apart in its atlas
    if (!init(&font, EMBEDDED_FONT, 32, 2) || !make_atlas(&font, true)) return 1;

    Texture picture; // the picture is a JPEG in memory: decoded and uploaded in one call
    if (!load_texture(&picture, EMBEDDED_PICTURE)) return 1;

    for (long frame = 0; frame != frames && app_frame_begin(); frame++) {
        // Window pixels, origin top-left: the whole texture into 640x360 at (80, 60).
        draw_quad(picture.id, Rect{0, 0, 1, 1}, Rect{80, 60, 720, 420}, Vector4{1, 1, 1, 1});
        draw_text(&font.base, "Hello from Tessera"_s, 32, Vector2{80, 500}, Vector4{1, 1, 1, 1});
        app_frame_end();
    }
    return 0;
}
