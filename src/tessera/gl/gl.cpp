/*
 * Defines the entry-point variables, fills them by name through a lookup, and records the current
 * context's version and extensions in gl_info. gl_load must run first: gl_has_extension and
 * gl_enable_debug_output read only what read_gl_info stored. gl_enable_debug_output copies the
 * caller's logger into gl_debug_settings and hands that record to the driver as the callback's
 * user pointer. The callback then filters each message and logs a header line and a text line.
 */
#include "gl.h"

#include "../base/log.h"

// GLX's lookup, declared here rather than through <GL/glx.h>, which would drag
// in <GL/gl.h> beside glcorearb.h. Unlike the window backend's lookup it needs no
// current context and no window-system state.
extern "C" void (*glXGetProcAddress(const unsigned char *name))(void);

namespace tessera {

// ---- The entry-point table -------------------------------------------------------

#define TESSERA_GL_DEFINE_PROC_(name, type) type name = nullptr;
TESSERA_GL_PROCS(TESSERA_GL_DEFINE_PROC_)
#undef TESSERA_GL_DEFINE_PROC_

// ---- Loader ----------------------------------------------------------------------

GL_Info gl_info;

static void read_gl_info() {
    // Frees the previous list before the reset, so a second gl_load starts from an empty gl_info.
    // Each early return below leaves the remaining fields at zero.
    array_free(&gl_info.extensions);
    gl_info = GL_Info{};

    // Queries GL 3.0 introduced; a 3.3 core context has them.
    if (!glGetIntegerv) return;
    GLint major = 0, minor = 0, extension_count = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    gl_info.major = major;
    gl_info.minor = minor;

    // Without glGetStringi the list stays empty, so has_arb_debug_output stays false and
    // gl_has_extension answers false for every name.
    if (!glGetStringi) return;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extension_count);
    array_reserve(&gl_info.extensions, extension_count);
    for (GLint i = 0; i < extension_count; i++) {
        String name = from_c_string(reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, i)));
        // Names of length zero are not added, so the list can end up shorter than extension_count.
        if (name.count) array_add(&gl_info.extensions, name);
    }
    // This must come after the loop, because gl_has_extension scans the list the loop has just
    // built.
    gl_info.has_arb_debug_output = gl_has_extension("GL_ARB_debug_output"_s);
}

s64 gl_load(GL_Proc_Lookup lookup) {
    s64 missing = 0;
// Each entry is assigned from the lookup under its own name, overwriting any earlier value. For
// example, a lookup that hides two names makes gl_load return 2.
#define TESSERA_GL_LOAD_PROC_(name, type)                                                                    \
    name = reinterpret_cast<type>(lookup(reinterpret_cast<const unsigned char *>(#name)));                   \
    if (!name) missing++;
    TESSERA_GL_PROCS(TESSERA_GL_LOAD_PROC_)
#undef TESSERA_GL_LOAD_PROC_
    read_gl_info();
    return missing;
}

s64 gl_load() {
    return gl_load(glXGetProcAddress);
}

bool gl_has_extension(String name) {
    for (String e : gl_info.extensions) {
        if (e == name) return true;
    }
    return false;
}

// ---- Debug output ----------------------------------------------------------------

GL_Debug_Settings gl_debug_settings;

void gl_enable_debug_output() {
    gl_debug_settings.logger = context().logger;
    gl_debug_settings.logger_data = context().logger_data;

    // The check is on the version alone. For example, 4.3 or 5.0 count as core, but 4.2 or 3.3
    // fall through to the ARB installer, and only when the extension was listed.
    bool core = gl_info.major > 4 || (gl_info.major == 4 && gl_info.minor >= 3);
    if (core && glDebugMessageCallback) {
        glDebugMessageCallback(gl_debug_callback, &gl_debug_settings);
    } else if (gl_info.has_arb_debug_output && glDebugMessageCallbackARB) {
        glDebugMessageCallbackARB(gl_debug_callback, &gl_debug_settings);
    }
}

void APIENTRY gl_debug_callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                const GLchar *message, const void *user) {
    // Our own insertions, chatter and undefined-behaviour notes are not worth a line.
    if (source == GL_DEBUG_SOURCE_APPLICATION) return;
    if (type == GL_DEBUG_TYPE_OTHER || type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR) return;

    String text = {};
    // A non-negative length is taken as the exact byte count, even when the text holds a
    // terminator.
    if (message) text = length >= 0 ? make_string(message, length) : from_c_string(message);

    // Possibly a driver thread: log through a context of our own rather than
    // whatever this thread runs with.
    Context c;
    // A null user pointer or a null logger leaves c with its default logger.
    if (auto *settings = static_cast<const GL_Debug_Settings *>(user); settings && settings->logger) {
        c.logger = settings->logger;
        c.logger_data = settings->logger_data;
    }
    {
        // The inner scope pops this context before its scratch arena is released below; releasing
        // it while the context was still pushed would leave the pushed context pointing at freed
        // storage.
        Push_Context push(&c);
        log(GL_DEBUG_HEADER_MESSAGE, gl_debug_type_word(type), gl_debug_source_word(source), id,
            gl_debug_severity_word(severity), Log_Flags::NONE);
        log(GL_DEBUG_TEXT_MESSAGE, text, Log_Flags::NONE);
    }
    // Releases whatever scratch storage the two log calls took from c, so nothing is left behind
    // on a driver thread.
    arena_deinit(&c.temporary_storage);
}

String gl_debug_type_word(GLenum type) {
    switch (type) {
    case GL_DEBUG_TYPE_ERROR:
        return "error"_s;
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
        return "deprecated behavior"_s;
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
        return "undefined behavior"_s;
    case GL_DEBUG_TYPE_PORTABILITY:
        return "portability"_s;
    case GL_DEBUG_TYPE_PERFORMANCE:
        return "performance"_s;
    case GL_DEBUG_TYPE_OTHER:
        return "other"_s;
    }
    return "unknown"_s;
}

String gl_debug_source_word(GLenum source) {
    switch (source) {
    case GL_DEBUG_SOURCE_API:
        return "API"_s;
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM:
        return "window system"_s;
    case GL_DEBUG_SOURCE_SHADER_COMPILER:
        return "shader compiler"_s;
    case GL_DEBUG_SOURCE_THIRD_PARTY:
        return "third party"_s;
    case GL_DEBUG_SOURCE_APPLICATION:
        return "application"_s;
    case GL_DEBUG_SOURCE_OTHER:
        return "other"_s;
    }
    return "unknown"_s;
}

String gl_debug_severity_word(GLenum severity) {
    switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH:
        return "high"_s;
    case GL_DEBUG_SEVERITY_MEDIUM:
        return "medium"_s;
    case GL_DEBUG_SEVERITY_LOW:
        return "low"_s;
    }
    return "unknown"_s;
}

} // namespace tessera
