// Starting a program on the engine, and running its frames: what every program
// that draws into one window does the same way.
//
//     App_Config config;
//     config.title = "my program"_s;
//     if (!app_start(config)) return 1;
//     while (app_frame_begin()) {
//         draw_quad(...); draw_text(...);
//         app_frame_end();
//     }
//
// app_start sets the logger (the console logger unless the config names one;
// TESSERA_LOG_LEVEL=1 or 2 for more), starts the window system, runs the
// config's preload (if any) on a thread of its own while it opens the window
// and makes the GL context, loads the GL entry points, turns on debug output, starts the
// renderer and sets its projection to window pixels (origin top-left, y down),
// and last starts the mixer unless the config says not to (TESSERA_AUDIO=0
// keeps it silent without a device).
// app_frame_begin handles the window's events and starts a frame: projection
// and viewport follow the window's size, the frame is cleared. app_frame_end
// draws what was recorded, paces and swaps, and releases the frame's scratch
// storage. Main thread only; one window per process.
#pragma once

#include "base/context.h"
#include "base/string.h"
#include "base/types.h"

namespace tessera {

struct App_Config {
    s32 width = 800; // window size, pixels
    s32 height = 600;
    String title = {};                              // window title; "tessera" when empty
    bool vsync = true;                              // pace to the display; false draws as fast as it can
    Vector4 clear_color = {0.09f, 0.12f, 0.15f, 1}; // what each frame starts from
    Logger_Proc logger = nullptr;                   // the context's logger; null: the console logger
    bool audio = true; // start the mixer (audio/mixer.h) and its device; app_frame_end then runs mixer_update

    // Work that needs no GL, such as decoding pictures or rasterising a font's
    // glyphs, that app_start runs on a thread of its own while it makes the
    // window and the GL context (some tens of milliseconds), and waits for
    // before it returns, whether or not the window then opened. The thread
    // starts once the window system has (whose start-up must not run beside
    // other threads; when it fails the preload never runs), with this config's
    // logger and the main thread's log level; its scratch storage is released
    // when it ends. It must not touch GL, the window or the renderer. Null:
    // nothing runs.
    void (*preload)(void *data) = nullptr;
    void *preload_data = nullptr; // passed to preload
};

inline constexpr char APP_WINDOW_FAILED[] = "app_start: the window could not be opened";

// Everything up to the first frame (see the manual above). False, with the
// window system's reason logged and APP_WINDOW_FAILED, when no window or GL
// context can be made.
bool app_start(const App_Config &config);

// The window's events, then a new frame. While the window is minimized it
// waits for events instead of drawing (waking now and then). False once the
// window is asked to close: the loop ends, nothing is to be drawn.
bool app_frame_begin();

// The frame's end: flush, frame pacing, swap, the mixer's mixer_update, scratch
// storage released.
void app_frame_end();

// The parts of a frame, for a program that orders them itself (the demo draws
// first and handles events after). app_clear_frame follows the window's size
// and clears; app_handle_events applies the pointer shape and then polls, or
// waits up to a tenth of a second while minimized.
void app_clear_frame();
void app_handle_events();

// Window pixels (origin top-left, y down) to clip space for a width by height
// target, and the renderer's projection and size set to it.
Matrix4 window_projection(s32 width, s32 height);
void set_window_projection(s32 width, s32 height);

// TESSERA_LOG_LEVEL: "1" VERBOSE, "2" VERY_VERBOSE, anything else NORMAL.
Log_Level log_level_from_environment();

} // namespace tessera
