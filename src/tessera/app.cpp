#include "app.h"

#include "audio/mixer.h"
#include "base/log.h"
#include "base/logger.h"
#include "desktop/glfw_window.h"
#include "gl/gl.h"
#include "renderer/flush.h"
#include "renderer/renderer.h"
#include "window/window.h"

#include <cstdlib>
#include <thread>

namespace tessera {

static Vector4 clear_color;

// The longest a minimized window's loop sleeps between iterations.
static constexpr f64 MINIMIZED_WAIT_SECONDS = 0.1;

Log_Level log_level_from_environment() {
    const char *v = getenv("TESSERA_LOG_LEVEL");
    if (v && v[0] == '1' && !v[1]) return Log_Level::VERBOSE;
    if (v && v[0] == '2' && !v[1]) return Log_Level::VERY_VERBOSE;
    return Log_Level::NORMAL;
}

Matrix4 window_projection(s32 width, s32 height) {
    // Orthographic: left 0, right width, bottom height, top 0, near -1, far 1.
    f32 l = 0, r = static_cast<f32>(width), b = static_cast<f32>(height), t = 0, n = -1, f = 1;
    // clang-format off
    return {2 / (r - l), 0, 0, -(r + l) / (r - l),
            0, 2 / (t - b), 0, -(t + b) / (t - b),
            0, 0, -2 / (f - n), -(f + n) / (f - n),
            0, 0, 0, 1};
    // clang-format on
}

void set_window_projection(s32 width, s32 height) {
    renderer.height = height;
    renderer.width = width;
    renderer.projection_matrix = window_projection(width, height);
}

// What the window system gave us, for diagnosis (verbose only).
static void log_gl_context_description() {
    GLint profile = 0, flags = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    log("OpenGL %.% %, %.", gl_info.major, gl_info.minor,
        (profile & GL_CONTEXT_CORE_PROFILE_BIT) ? "core profile" : "compatibility profile",
        (flags & GL_CONTEXT_FLAG_DEBUG_BIT) ? "debug context" : "no debug context", Log_Flags::VERBOSE_ONLY);
}

// The config's preload on a thread of its own, with the main thread's logger
// and verbosity.
static std::thread start_preload(const App_Config &config) {
    if (!config.preload) return {};
    Logger_Proc logger = context().logger;
    Log_Level level = context().log_level;
    return std::thread([logger, level, preload = config.preload, data = config.preload_data] {
        context().logger = logger;
        context().log_level = level;
        preload(data);
    });
}

bool app_start(const App_Config &config) {
    context().logger = config.logger ? config.logger : logger_proc;
    context().log_level = log_level_from_environment();
    // The window system first, while the process has only this thread.
    bool started = window_system_init();
    std::thread preload = started ? start_preload(config) : std::thread{};
    bool opened =
        started && window_init(config.width, config.height, config.title.count ? config.title : "tessera"_s);
    if (preload.joinable()) preload.join();
    if (!opened) {
        log_error(APP_WINDOW_FAILED);
        return false;
    }
    gl_load();
    gl_enable_debug_output();
    log_gl_context_description();
    glViewport(0, 0, window.rect.width, window.rect.height);
    set_vsync(config.vsync);
    renderer_init();
    set_window_projection(window.rect.width, window.rect.height);
    clear_color = config.clear_color;
    // Last: the device's first periods are silence until something plays.
    if (config.audio) mixer_init();
    return true;
}

void app_clear_frame() {
    window_process_mod_keys();
    s32 width = window.rect.width, height = window.rect.height;
    if (window.resized_last_frame) set_window_projection(width, height);
    glViewport(0, 0, width, height);
    glClearColor(clear_color.x, clear_color.y, clear_color.z, clear_color.w);
    glClear(GL_COLOR_BUFFER_BIT);
}

void app_handle_events() {
    apply_mouse_pointer();
    if (window.is_minimized) {
        // Nothing is drawn: sleep until an event (a restore, a close) instead
        // of spinning, waking now and then all the same.
        window_wait_events(MINIMIZED_WAIT_SECONDS);
    } else {
        window_poll_events(false);
    }
}

bool app_frame_begin() {
    do {
        app_handle_events();
        if (window.should_close) return false;
    } while (window.is_minimized);
    app_clear_frame();
    return true;
}

void app_frame_end() {
    flush();
    window_end_frame();
    swap_buffers();
    mixer_update();
    reset_temporary_storage();
}

} // namespace tessera
