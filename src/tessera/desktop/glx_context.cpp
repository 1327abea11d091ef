#include "glx_context.h"

#include "../base/log.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tessera {

s64 choose_glx_config(Array_View<Glx_Config_Info> configs, u64 default_visual, s32 default_depth,
                      bool context_buffers) {
    auto bare = [](const Glx_Config_Info &c) {
        return c.depth_bits == 0 && c.stencil_bits == 0 && c.samples == 0;
    };
    for (s64 i = 0; i < configs.count; i++)
        if (configs[i].visual_id == default_visual && bare(configs[i])) return i;
    if (context_buffers)
        for (s64 i = 0; i < configs.count; i++)
            if (configs[i].visual_depth == default_depth && bare(configs[i])) return i;
    for (s64 i = 0; i < configs.count; i++)
        if (configs[i].visual_id == default_visual && configs[i].samples == 0) return i;
    return -1;
}

namespace {

using Create_Context_Attribs = GLXContext (*)(Display *, GLXFBConfig, GLXContext, Bool, const int *);
using Swap_Interval_Ext = void (*)(Display *, GLXDrawable, int);
using Swap_Interval_Mesa = int (*)(unsigned);

struct Glx_State {
    std::thread worker;
    Display *display = nullptr; // the worker's connection, kept for the context's lifetime
    GLXContext context = nullptr;
    ::Window window = 0; // GLFW's
    bool attached = false;
    const char *failure = nullptr; // set by the worker, logged by glx_context_finish
    Swap_Interval_Ext swap_interval_ext = nullptr;
    Swap_Interval_Mesa swap_interval_mesa = nullptr;
    XErrorHandler previous_handler = nullptr;
};

Glx_State glx;

// The handler may run on the main thread (GLFW's connection) while the worker
// opens its own, so what it reads is atomic.
std::atomic<Display *> trapped_display = nullptr;
std::atomic<int> x_errors = 0; // on trapped_display while the handler is installed

// Counts errors on the worker's connection; any other goes to the handler that
// was there before (Xlib's own exits, as it would have).
int error_handler(Display *display, XErrorEvent *event) {
    if (display == trapped_display.load()) {
        x_errors++;
        return 0;
    }
    return glx.previous_handler ? glx.previous_handler(display, event) : 0;
}

// Runs `f` with errors on the worker's connection counted instead of ending
// the process, waits for the server's answers, and returns how many came.
template <typename F>
int trapping_errors(F f) {
    x_errors = 0;
    glx.previous_handler = XSetErrorHandler(error_handler);
    f();
    XSync(glx.display, False);
    XSetErrorHandler(glx.previous_handler);
    return x_errors.load();
}

bool has_token(const char *list, const char *token) {
    size_t n = strlen(token);
    for (const char *p = list; p && (p = strstr(p, token)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

auto lookup(const char *name) {
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name));
}

// The configuration for the window, by choose_glx_config among those that are
// RGBA8, double-buffered, window-capable and TrueColor; null when none suits.
GLXFBConfig pick_config(Display *d, int screen) {
    // clang-format off
    const int wanted[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                          GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                          GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    // clang-format on
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(d, screen, wanted, &count);
    if (!configs) return nullptr;
    Array<Glx_Config_Info> infos = {};
    array_reserve(&infos, count);
    for (int i = 0; i < count; i++) {
        Glx_Config_Info info;
        int value = 0;
        glXGetFBConfigAttrib(d, configs[i], GLX_VISUAL_ID, &value);
        info.visual_id = static_cast<u64>(value);
        glXGetFBConfigAttrib(d, configs[i], GLX_DEPTH_SIZE, &info.depth_bits);
        glXGetFBConfigAttrib(d, configs[i], GLX_STENCIL_SIZE, &info.stencil_bits);
        glXGetFBConfigAttrib(d, configs[i], GLX_SAMPLES, &info.samples);
        if (XVisualInfo *visual = glXGetVisualFromFBConfig(d, configs[i])) {
            info.visual_depth = visual->depth;
            XFree(visual);
        }
        array_add(&infos, info);
    }
    const char *vendor = glXGetClientString(d, GLX_VENDOR);
    s64 chosen = choose_glx_config({infos.count, infos.data}, XVisualIDFromVisual(DefaultVisual(d, screen)),
                                   DefaultDepth(d, screen), vendor && strstr(vendor, "Mesa"));
    array_free(&infos);
    GLXFBConfig config = chosen >= 0 ? configs[chosen] : nullptr;
    XFree(configs);
    return config;
}

// The worker's failures are static texts, logged later on the main thread.
const char *make_context() {
    glx.display = XOpenDisplay(nullptr);
    if (!glx.display) return "the X display could not be opened";
    trapped_display = glx.display;
    Display *d = glx.display;
    int screen = DefaultScreen(d);
    int major = 0, minor = 0;
    if (!glXQueryExtension(d, nullptr, nullptr) || !glXQueryVersion(d, &major, &minor) ||
        major * 10 + minor < 13)
        return "the X server has no GLX 1.3";
    if (!has_token(glXQueryExtensionsString(d, screen), "GLX_ARB_create_context_profile"))
        return "GLX cannot make core-profile contexts";
    auto create = reinterpret_cast<Create_Context_Attribs>(lookup("glXCreateContextAttribsARB"));
    if (!create) return "glXCreateContextAttribsARB is missing";

    GLXFBConfig config = pick_config(d, screen);
    if (!config) return "no GLX configuration suits the default visual";

    // clang-format off
    const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                              GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                              GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_DEBUG_BIT_ARB, None};
    // clang-format on
    glx.context = create(d, config, nullptr, True, attributes);
    XSync(d, False);
    if (!glx.context || x_errors) return "the 3.3 core context could not be made";
    const char *extensions = glXQueryExtensionsString(d, screen);
    if (has_token(extensions, "GLX_EXT_swap_control"))
        glx.swap_interval_ext = reinterpret_cast<Swap_Interval_Ext>(lookup("glXSwapIntervalEXT"));
    else if (has_token(extensions, "GLX_MESA_swap_control"))
        glx.swap_interval_mesa = reinterpret_cast<Swap_Interval_Mesa>(lookup("glXSwapIntervalMESA"));
    return nullptr;
}

} // namespace

bool glx_context_start() {
    const char *setting = getenv("TESSERA_GLX_CONTEXT");
    if (setting && strcmp(setting, "0") == 0) return false;
    const char *display = getenv("DISPLAY");
    if (!display || !display[0]) return false;
    // The worker's Xlib calls and GLFW's must not race on Xlib's globals; the
    // error handler is process-wide, so it is set here, before either starts.
    XInitThreads();
    glx_context_release();
    x_errors = 0;
    glx.previous_handler = XSetErrorHandler(error_handler);
    glx.worker = std::thread([] { glx.failure = make_context(); });
    return true;
}

bool glx_context_finish() {
    if (!glx.worker.joinable()) return false;
    glx.worker.join();
    XSetErrorHandler(glx.previous_handler);
    if (!glx.failure) return true;
    log("The engine's GLX context was not made (%); GLFW makes one.", glx.failure, Log_Flags::VERBOSE_ONLY);
    glx_context_release();
    return false;
}

bool glx_context_attach(unsigned long x11_window) {
    if (!glx.context) return false;
    bool ok = false;
    int errors = trapping_errors([&] { ok = glXMakeCurrent(glx.display, x11_window, glx.context); });
    if (!ok || errors) {
        log("The engine's GLX context could not be made current on the window; GLFW makes one.",
            Log_Flags::VERBOSE_ONLY);
        glx_context_release();
        return false;
    }
    glx.window = x11_window;
    glx.attached = true;
    return true;
}

bool glx_context_active() {
    return glx.attached;
}

void glx_context_swap_buffers() {
    glXSwapBuffers(glx.display, glx.window);
}

void glx_context_set_swap_interval(s32 interval) {
    if (glx.swap_interval_ext) {
        glx.swap_interval_ext(glx.display, glx.window, interval);
    } else if (glx.swap_interval_mesa) {
        glx.swap_interval_mesa(static_cast<unsigned>(interval));
    }
}

void glx_context_make_current(bool current) {
    if (current) {
        glXMakeCurrent(glx.display, glx.window, glx.context);
    } else {
        glXMakeCurrent(glx.display, None, nullptr);
    }
}

void (*glx_context_get_proc_address(const char *name))() {
    return lookup(name);
}

void glx_context_release() {
    if (glx.worker.joinable()) glx.worker.join();
    if (glx.display) {
        // A drawable half made by a failed attach fails again as it goes.
        trapping_errors([] {
            glXMakeCurrent(glx.display, None, nullptr);
            if (glx.context) glXDestroyContext(glx.display, glx.context);
        });
        XCloseDisplay(glx.display);
    }
    trapped_display = nullptr;
    glx = Glx_State{}; // the worker is joined: nothing of the last attempt is left
}

} // namespace tessera
