// The demo program the engine serves: start-up once, one call per frame,
// shutdown. Each frame shows the embedded picture stretched over the window,
// the lines queued with log_per_frame in the bottom-left corner and the smoothed
// frame rate near the top-left; the embedded track plays once at start, as music through the mixer
// (app_start started it).
#pragma once

#include <tessera/app.h>
#include <tessera/audio/mixer.h>
#include <tessera/base/array.h>
#include <tessera/base/format.h>
#include <tessera/base/string.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/renderer/texture.h>

namespace tessera {

// The program's state. It lives until the process exits: shutdown tears
// nothing down, the exit releases the window, the device and all memory.
extern Dynamic_Font default_font;
extern Texture demo_picture;
extern Music music;       // the embedded track, streamed through the mixer
extern Voice music_voice; // the voice it plays on
extern Array<String> frame_log_buffer; // this frame's lines, in scratch storage

inline constexpr f32 PROGRAM_CLEAR_COLOR[4] = {0.09f, 0.12f, 0.15f, 1.0f};
inline constexpr f32 PROGRAM_TEXT_SIZE = 22.0f;
inline constexpr s32 PROGRAM_LOG_LINE_SPACING = 22;
inline constexpr f32 PROGRAM_LOG_LINE_X = 5.0f;
inline constexpr Vector2 PROGRAM_FPS_POSITION = {15.0f, 32.0f};

inline constexpr char PROGRAM_FONT_FAILED[] = "Font loading failed";
inline constexpr char PROGRAM_PICTURE_FAILED[] = "The embedded picture could not be decoded: %";
inline constexpr char PROGRAM_PICTURE_TEXTURE_FAILED[] = "The picture texture could not be created";
inline constexpr char PROGRAM_DECODER_FAILED[] = "The embedded track could not be opened";
inline constexpr char PROGRAM_PLAYING[] = "Playing sound...";

// Builds the font's atlas as far as FreeType goes and decodes the embedded
// picture: no GL, so app_start runs it (as App_Config::preload) on a thread of
// its own while the window and the GL context are made. program_startup takes
// the results, or does the work itself when nothing ran it.
void program_preload(void *unused);

// The demo's window and frame: 800x600, titled "output", paced to the display,
// cleared to PROGRAM_CLEAR_COLOR, with program_preload as its preload. main
// passes it to app_start.
App_Config program_app_config();

// Every step that can fail is an assertion: the program cannot run without
// its font, picture or track. Having no sound device is not a failure: the
// mixer plays silently until one appears.
void program_startup();
void program_update();
void program_shutdown();

// Queues one line, formatted into scratch storage, for the current frame only.
template <typename... Args>
void log_per_frame(Format_String fmt, const Args &...args) {
    array_add(&frame_log_buffer, format(fmt, args...));
}

} // namespace tessera
