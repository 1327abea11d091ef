// The engine's own GLX context against GLFW's, on a real virtual display: the
// configuration rule, which context the window gets and what it is, that frames
// reach the window, and that a context which cannot be attached is let go.
// GoogleTest before X11: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "x11_client.h"
#include <tessera/base/logger.h>
#include <tessera/desktop/glfw_window.h>
#include <tessera/desktop/glx_context.h>
#include <tessera/gl/gl.h>
#include <tessera/window/window.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tessera;

namespace {

// ---- The configuration rule ------------------------------------------------------

constexpr u64 DEFAULT_VISUAL = 0x21;
constexpr s32 DEFAULT_DEPTH = 24;

Glx_Config_Info config(u64 visual, s32 visual_depth, s32 depth_bits, s32 stencil_bits, s32 samples) {
    Glx_Config_Info c;
    c.visual_id = visual;
    c.visual_depth = visual_depth;
    c.depth_bits = depth_bits;
    c.stencil_bits = stencil_bits;
    c.samples = samples;
    return c;
}

struct Choice_Case {
    const char *name;
    std::vector<Glx_Config_Info> configs;
    bool context_buffers;
    s64 expected;
};

TEST(Glx_Config, TheDefaultVisualWithoutExtraBuffersComesFirst) {
    const std::vector<Glx_Config_Info> depth_first = {config(DEFAULT_VISUAL, 24, 24, 8, 0),
                                                      config(0x50, 32, 0, 0, 0), config(0x51, 24, 0, 0, 0)};
    const Choice_Case cases[] = {
        {"the default visual bare, after others",
         {config(0x40, 24, 0, 0, 0), config(DEFAULT_VISUAL, 24, 24, 8, 0),
          config(DEFAULT_VISUAL, 24, 0, 0, 0)},
         true,
         2},
        {"under Mesa, a bare one of the default depth, not another depth", depth_first, true, 2},
        {"elsewhere, the default visual's own, depth buffer and all", depth_first, false, 0},
        {"a stencil buffer alone is an extra buffer",
         {config(DEFAULT_VISUAL, 24, 0, 8, 0), config(0x51, 24, 0, 0, 0)},
         true,
         1},
        {"multisampled ones never",
         {config(DEFAULT_VISUAL, 24, 0, 0, 4), config(0x51, 24, 0, 0, 4)},
         true,
         -1},
        {"another visual, and no leniency", {config(0x51, 24, 0, 0, 0)}, false, -1},
        {"none at all", {}, true, -1},
    };
    for (const Choice_Case &c : cases) {
        SCOPED_TRACE(c.name);
        Array_View<Glx_Config_Info> view = {static_cast<s64>(c.configs.size()),
                                            const_cast<Glx_Config_Info *>(c.configs.data())};
        EXPECT_EQ(choose_glx_config(view, DEFAULT_VISUAL, DEFAULT_DEPTH, c.context_buffers), c.expected);
    }
}

// ---- The window's context ---------------------------------------------------------

struct Context_Case {
    const char *setting; // TESSERA_GLX_CONTEXT, null for unset
    bool engine_context;
};

// Waits for the pixel at the window's centre to be `rgb` as the server sees it.
bool window_centre_becomes(Display *display, const u8 rgb[3]) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<::Window> found = x11::find_windows(display, "glx test");
        if (found.size() == 1) {
            x11::Geometry g = x11::window_geometry(display, found[0]);
            x11::Screen s = x11::screenshot(display);
            const uint8_t *p = s.at(g.x + g.width / 2, g.y + g.height / 2);
            if (p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2]) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Glx_Context, TheWindowGetsACoreDebugContextWithoutDepthAndItsFramesShow) {
    context().logger = logger_proc;
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Context_Case cases[] = {{nullptr, true}, {"1", true}, {"0", false}};
    for (const Context_Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting) {
            setenv("TESSERA_GLX_CONTEXT", c.setting, 1);
        } else {
            unsetenv("TESSERA_GLX_CONTEXT");
        }
        ASSERT_TRUE(window_init(240, 160, "glx test"_s));
        EXPECT_EQ(glx_context_active(), c.engine_context);
        ASSERT_EQ(gl_load(), 0);

        EXPECT_GE(gl_info.major * 10 + gl_info.minor, 33);
        GLint profile = 0, flags = 0, depth = -1, stencil = -1; // attachment object types
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
        EXPECT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                              &depth);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &stencil);
        EXPECT_EQ(depth, GL_NONE);
        EXPECT_EQ(stencil, GL_NONE);

        // Two colours in turn, so a frame left over from the other case cannot pass.
        const u8 colours[2][3] = {{51, 153, 204}, {204, 102, 0}};
        for (const u8 *rgb : colours) {
            glViewport(0, 0, 240, 160);
            glClearColor(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            swap_buffers();
            EXPECT_TRUE(window_centre_becomes(display, rgb))
                << int{rgb[0]} << " " << int{rgb[1]} << " " << int{rgb[2]};
        }
        window_deinit();
    }
    unsetenv("TESSERA_GLX_CONTEXT");
    XCloseDisplay(display);
}

// A window that is gone makes glXMakeCurrent fail with an X error: the error
// is caught rather than ending the process, and the context is let go.
TEST(Glx_Context, AttachingToAWindowThatIsGoneFailsAndLetsTheContextGo) {
    context().logger = logger_proc;
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ::Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);

    ASSERT_TRUE(glx_context_start());
    ASSERT_TRUE(glx_context_finish());
    EXPECT_FALSE(glx_context_attach(gone));
    EXPECT_FALSE(glx_context_active());
    glx_context_release(); // a second release is harmless
    XCloseDisplay(display);
}

TEST(Glx_Context, TurnedOffOrWithoutADisplayNothingStarts) {
    const char *display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    setenv("TESSERA_GLX_CONTEXT", "0", 1);
    EXPECT_FALSE(glx_context_start());
    unsetenv("TESSERA_GLX_CONTEXT");
    unsetenv("DISPLAY");
    EXPECT_FALSE(glx_context_start());
    EXPECT_FALSE(glx_context_finish()) << "nothing to wait for";
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
