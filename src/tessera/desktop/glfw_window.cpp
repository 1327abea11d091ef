/*
 * Binds the single GLFW window to the shared window record. Callbacks either write window fields
 * directly (focus, size, position, mouse position) or build a Window_Event and push it inside
 * window.callback_context. The file keeps only the handle, the cursor array and the last applied
 * pointer. window_system_init must run before create_window, because the platform hint counts only
 * at glfwInit. Each frame, process_events clears per-frame fields before GLFW runs the callbacks
 * and applies a pending full-screen switch after them.
 */
#include "glfw_window.h"

#include "../base/assert.h"
#include "../base/log.h"
#include "../window/window.h"
#include "mouse_pointers.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>

// The platform hint and query arrived with GLFW 3.4.
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
#define TESSERA_GLFW_HAS_PLATFORMS 1
#else
#define TESSERA_GLFW_HAS_PLATFORMS 0
#endif

namespace tessera {

static GLFWwindow *handle = nullptr;
// One cursor per Mouse_Pointer, filled by load_mouse_pointers; an entry is null when GLFW could
// not create it.
static GLFWcursor *pointers[MOUSE_POINTER_COUNT];
// The pointer last handed to GLFW. It starts at ARROW, so glfwSetCursor is first called only when
// window.mouse_pointer becomes something else.
static Mouse_Pointer old_mouse_pointer = Mouse_Pointer::ARROW;

// Window-system values are doubles; converting one outside float's range is undefined.
static f32 to_f32(double v) {
    // v == v is false only for NaN. The bounds sit just inside float's largest finite value, so
    // 1e300 becomes 3.4e38f.
    if (!(v == v)) return 0;
    if (v > 3.4e38) return 3.4e38f;
    if (v < -3.4e38) return -3.4e38f;
    return static_cast<f32>(v);
}

// ---- Callbacks -------------------------------------------------------------------

void error_callback(int error_code, const char *description) {
    // GLFW calls this outside the engine's code, so logging runs under the context saved by
    // window_system_init; an error code of 0 logs without the error flag.
    with_callback_context([&] {
        log("GLFW (%): %\n", error_code, description ? description : "",
            error_code ? Log_Flags::ERROR : Log_Flags::NONE);
    });
}

void close_callback(GLFWwindow *) {
    window.should_close = true;
}
void focus_callback(GLFWwindow *, int value) {
    window.is_focused = value != 0;
}

void position_callback(GLFWwindow *, int pos_x, int pos_y) {
    window.rect.x = pos_x;
    window.rect.y = pos_y;
}

void size_callback(GLFWwindow *, int size_w, int size_h) {
    window.rect.height = size_h;
    window.rect.width = size_w;
    // Cleared at the start of the next process_events, so it stays true for the frame whose poll
    // saw the resize.
    window.resized_last_frame = true;
}

void minimize_callback(GLFWwindow *, int value) {
    window.is_minimized = value != 0;
}
void maximize_callback(GLFWwindow *, int value) {
    window.is_maximized = value != 0;
}

void key_callback(GLFWwindow *, int key, int, int action, int) {
    // The GLFW key code is cast straight to Key, so codes below 0 (unknown keys) and above
    // Key::MENU are dropped.
    if (key < 0 || key > static_cast<int>(Key::MENU)) return;
    // Right-hand modifiers report as the left-hand ones.
    switch (key) {
    case GLFW_KEY_RIGHT_CONTROL:
        key = static_cast<int>(Key::CONTROL);
        break;
    case GLFW_KEY_RIGHT_SHIFT:
        key = static_cast<int>(Key::SHIFT);
        break;
    case GLFW_KEY_RIGHT_ALT:
        key = static_cast<int>(Key::ALT);
        break;
    case GLFW_KEY_RIGHT_SUPER:
        key = static_cast<int>(Key::SUPER);
        break;
    default:
        break;
    }
    Window_Event e = {};
    e.kind = Window_Event_Kind::KEY;
    e.key = static_cast<Key>(key);
    // GLFW's action value (release 0, press 1, repeat 2) becomes the Key_Action with that number.
    e.action = static_cast<Key_Action>(static_cast<u8>(action));
    with_callback_context([&] { push_event(e); });
}

void char_callback(GLFWwindow *, unsigned int codepoint) {
    Window_Event e = {};
    e.kind = Window_Event_Kind::TEXT;
    e.codepoint = codepoint;
    with_callback_context([&] { push_event(e); });
}

void mouse_button_callback(GLFWwindow *, int button, int action, int) {
    if (button < 0 || button > 2) return; // left, right and middle only
    Window_Event e = {};
    e.kind = Window_Event_Kind::KEY;
    // Buttons share the key space: the right button (1) becomes Key::MOUSE_START + 1, so input
    // code handles it like a key.
    e.key = static_cast<Key>(static_cast<int>(Key::MOUSE_START) + button);
    e.action = static_cast<Key_Action>(static_cast<u8>(action));
    with_callback_context([&] { push_event(e); });
}

void cursor_position_callback(GLFWwindow *, double x, double y) {
    // Stored directly, so each call overwrites the last; no event is pushed.
    window.mouse_position = {to_f32(x), to_f32(y)};
}

void scroll_callback(GLFWwindow *, double xoffset, double yoffset) {
    Window_Event e = {};
    e.kind = Window_Event_Kind::SCROLL;
    e.scroll = {to_f32(xoffset), to_f32(yoffset)};
    with_callback_context([&] { push_event(e); });
}

void damage_callback(GLFWwindow *) {}

// ---- Start-up and tear-down --------------------------------------------------------

bool glfw_use_x11_requested(const char *value) {
    // Examples: null or "" gives false, "0" gives false, "1" and "00" give true; only the exact
    // string "0" turns it off.
    return value && value[0] && strcmp(value, "0") != 0;
}

static void choose_platform() {
    const char *value = getenv("GLFW_USE_X11");
    bool x11 = glfw_use_x11_requested(value);
#if TESSERA_GLFW_HAS_PLATFORMS
    // An init hint counts only when given before glfwInit, which is why window_system_init calls
    // this first.
    if (x11) glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
    log("GLFW_USE_X11 is %: %.", value ? value : "unset",
        x11 ? "forcing the X11 back end" : "GLFW chooses the back end", Log_Flags::VERBOSE_ONLY);
#else
    log("GLFW_USE_X11 is %: %; this GLFW has only the back end it was built with.", value ? value : "unset",
        x11 ? "X11 requested" : "no back end requested", Log_Flags::VERBOSE_ONLY);
#endif
}

static bool platform_is_wayland() {
#if TESSERA_GLFW_HAS_PLATFORMS
    // glfwGetPlatform answers only after glfwInit; window_init calls this after the window exists.
    return glfwGetPlatform() == GLFW_PLATFORM_WAYLAND;
#else
    return false;
#endif
}

// Cleared by window_deinit, so a later window_init starts GLFW again.
static bool window_system_started = false;

bool window_system_init() {
    if (window_system_started) return true;
    // Set before the error callback is installed and before glfwInit, so errors raised during
    // start-up already have a context to log with.
    window.callback_context = &context();
    glfwSetErrorCallback(error_callback);
    choose_platform();
    if (!glfwInit()) {
        glfwTerminate();
        return false;
    }
    window_system_started = true;
    return true;
}

// The window with its 3.3 core-profile debug context.
static GLFWwindow *create_window(s32 w, s32 h, String title) {
    // Resets hints left by earlier calls so each window starts from GLFW's defaults.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_TRUE);
    // Nothing here tests depth or stencil. Without those buffers a software
    // rasteriser may draw textured rectangles on its fast linear path, which a
    // depth buffer rules out even with the test disabled.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    Temporary_Scope scratch;
    // The copy lives in scratch storage until the scope ends, after glfwCreateWindow returns.
    String z = format("%\0"_s, title); // zero-terminated copy of the title
    return glfwCreateWindow(w, h, reinterpret_cast<const char *>(z.data), nullptr, nullptr);
}

void window_set_title(String title) {
    if (!handle) return;
    Temporary_Scope scratch;
    String z = format("%\0"_s, title); // zero-terminated copy
    glfwSetWindowTitle(handle, reinterpret_cast<const char *>(z.data));
}

bool window_init(s32 w, s32 h, String title) {
    // The requested size is recorded first; the size read back after creation replaces it.
    window.rect.width = w;
    window.rect.height = h;
    if (!window_system_init()) return false;

    handle = create_window(w, h, title);
    if (!handle) return false;

    // Wayland gives windows no readable position.
    if (!platform_is_wayland()) glfwGetWindowPos(handle, &window.rect.x, &window.rect.y);
    glfwGetWindowSize(handle, &window.rect.width, &window.rect.height);

    // Callbacks are installed after the initial position and size are read, so later changes
    // arrive through them.
    glfwSetWindowCloseCallback(handle, close_callback);
    glfwSetWindowFocusCallback(handle, focus_callback);
    glfwSetWindowPosCallback(handle, position_callback);
    glfwSetWindowSizeCallback(handle, size_callback);
    glfwSetWindowIconifyCallback(handle, minimize_callback);
    glfwSetWindowMaximizeCallback(handle, maximize_callback);
    glfwSetKeyCallback(handle, key_callback);
    glfwSetCharCallback(handle, char_callback);
    glfwSetMouseButtonCallback(handle, mouse_button_callback);
    glfwSetCursorPosCallback(handle, cursor_position_callback);
    glfwSetScrollCallback(handle, scroll_callback);
    glfwSetWindowRefreshCallback(handle, damage_callback);

    window.last_update_time = os_monotonic_time();
    load_mouse_pointers();
    ASSERT(handle);
    // The context must be current before set_vsync, since the swap interval applies to the current
    // context.
    make_context_current(true);
    set_vsync(true);
    return true;
}

void window_deinit() {
    if (handle) glfwDestroyWindow(handle);
    glfwTerminate();
    handle = nullptr;
    window_system_started = false;
}

GLFWwindow *window_get_handle() {
    return handle;
}

Get_Proc_Address_Proc get_get_proc_address_proc() {
    return glfwGetProcAddress;
}

// ---- Per frame -------------------------------------------------------------------

// Clears the frame's input state, lets GLFW run the callbacks through `process`,
// then carries out a pending full-screen switch.
template <typename Process>
static void process_events(Process process) {
    // Cleared before the callbacks run, so after the poll they hold only what this poll reported;
    // events left unhandled last frame are dropped.
    window.resized_last_frame = false;
    window.events.count = 0;
    process();
    // Done after the callbacks, and set_fullscreen sets resized_last_frame again after it was
    // cleared, so the frame sees the switch as a resize.
    if (window.is_fullscreen != window.wants_fullscreen) set_fullscreen(window.wants_fullscreen);
}

void window_poll_events(bool wait) {
    process_events([wait] {
        if (wait) {
            glfwWaitEvents();
        } else {
            glfwPollEvents();
        }
    });
}

void window_wait_events(f64 timeout_seconds) {
    process_events([timeout_seconds] { glfwWaitEventsTimeout(timeout_seconds); });
}

void swap_buffers() {
    glfwSwapBuffers(handle);
}

void toggle_fullscreen() {
    window.wants_fullscreen = !window.wants_fullscreen;
}

void set_fullscreen(bool fullscreen) {
    if (fullscreen) {
        GLFWmonitor *monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode *m = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!m) {
            // Stay windowed, and stop asking every frame.
            log_error(FULLSCREEN_NO_MODE_MESSAGE);
            window.wants_fullscreen = window.is_fullscreen;
            return;
        }
        // The windowed rectangle is saved so leaving full screen restores it; a 1920x1080 mode
        // makes rect {0, 0, 1920, 1080}.
        window.backed_up_rect = window.rect;
        glfwSetWindowMonitor(handle, monitor, 0, 0, m->width, m->height, m->refreshRate);
        window.rect = {0, 0, m->width, m->height};
    } else {
        const Window_Rect &r = window.backed_up_rect;
        glfwSetWindowMonitor(handle, nullptr, r.x, r.y, r.width, r.height, 60);
        window.rect = window.backed_up_rect;
    }
    window.resized_last_frame = true;
    window.is_fullscreen = fullscreen;
}

void set_vsync(bool value) {
    glfwSwapInterval(value ? 1 : 0);
}

void make_context_current(bool current) {
    glfwMakeContextCurrent(current ? handle : nullptr);
}

String get_clipboard_text() {
    // GLFW returns null when the clipboard holds no text; from_c_string turns that into an empty
    // String.
    return from_c_string(glfwGetClipboardString(handle));
}

void set_clipboard_text(String text) {
    Temporary_Scope scratch; // GLFW keeps its own copy
    String z = format("%\0"_s, text);
    glfwSetClipboardString(handle, reinterpret_cast<const char *>(z.data));
}

// ---- Pointers ----------------------------------------------------------------------

void load_mouse_pointers() {
    for (s32 i = 0; i < MOUSE_POINTER_COUNT; i++) {
        const Mouse_Pointer_Data &d = default_mouse_pointers[i];
        GLFWimage image = {d.width, d.height, d.pixels.data};
        // A cursor that cannot be created is null: GLFW then shows the default pointer.
        pointers[i] = glfwCreateCursor(&image, d.xhot, d.yhot);
    }
}

void apply_mouse_pointer() {
    if (window.mouse_pointer == old_mouse_pointer) return;
    old_mouse_pointer = window.mouse_pointer;
    // An index outside the cursor array gives a null cursor, which makes GLFW show its default
    // arrow.
    u64 index = static_cast<u64>(window.mouse_pointer);
    glfwSetCursor(handle, index < MOUSE_POINTER_COUNT ? pointers[index] : nullptr);
}

} // namespace tessera
