// The OpenGL context on X11, made by the engine rather than by GLFW, on a
// worker thread while glfwInit runs on the main thread.
//
// GLFW makes its context inside glfwCreateWindow, after glfwInit, on the main
// thread: it loads the driver, reads the server's configurations (asking each
// one for each attribute, which Mesa answers by walking the whole list, so the
// choice costs time quadratic in a server's hundreds of configurations) and
// creates the context. On a software rasteriser that is some 45 ms in series
// with glfwInit's own 25 (the input method's compose table, chiefly). Here the
// worker does the same on a display connection of its own, so the two overlap
// and the window GLFW then makes has no context of its own (GLFW_NO_API).
//
// Such a window has the screen's default visual. The configuration is the one
// of that visual without depth, stencil or multisample buffers; failing that,
// under Mesa, whose drawables take their buffers from the context's
// configuration, one without them of the visual's depth (a depth buffer would
// keep a software rasteriser off its fast path for textured rectangles);
// failing that, the default visual's own. A context that cannot be made, or
// made current on the window, leaves the window to GLFW's own context: the
// caller makes the window again without GLFW_NO_API.
//
// TESSERA_GLX_CONTEXT=0 in the environment skips this and keeps GLFW's context.
// Nothing here runs on Wayland.
#pragma once

#include "../base/array.h"
#include "../base/types.h"

namespace tessera {

// What the choice reads of one configuration that matched the request (RGBA8,
// double-buffered, window-capable, TrueColor).
struct Glx_Config_Info {
    u64 visual_id = 0;
    s32 visual_depth = 0; // the X visual's depth in bits
    s32 depth_bits = 0;
    s32 stencil_bits = 0;
    s32 samples = 0;
};

// The index of the configuration to make the context with, or -1, by the rule
// above. `context_buffers` says whether the driver takes a drawable's buffers
// from the context's configuration (Mesa does).
s64 choose_glx_config(Array_View<Glx_Config_Info> configs, u64 default_visual, s32 default_depth,
                      bool context_buffers);

// Starts the worker; false when there is nothing to try (no DISPLAY, or the
// environment turned it off). Call before glfwInit.
bool glx_context_start();

// Waits for the worker; true when it made a context, false (the failure
// logged at the verbose level) otherwise.
bool glx_context_finish();

// Makes the context current on GLFW's window (an X11 Window id). On failure
// the context is released, the failure logged, and false returned.
bool glx_context_attach(unsigned long x11_window);

// Whether the engine's context is the one in use (attached and not released).
bool glx_context_active();

void glx_context_swap_buffers();
void glx_context_set_swap_interval(s32 interval);
void glx_context_make_current(bool current);
void (*glx_context_get_proc_address(const char *name))(); // no context needed

// Destroys the context and closes the worker's display connection.
void glx_context_release();

} // namespace tessera
