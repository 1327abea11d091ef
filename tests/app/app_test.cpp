// The engine's start-up and frame loop, as an example program uses them.
#include <tessera/app.h>

#include <tessera/base/log.h>
#include <tessera/desktop/glfw_window.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/flush.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/window/window.h>

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <clocale>
#include <cstring>
#include <string>
#include <thread>

namespace tessera {
namespace {

// What the config's preload saw of the process it ran in.
struct Preload_Record {
    std::thread::id thread;
    std::string ctype; // the locale's LC_CTYPE when it ran
    bool ran = false;
};

void record_preload(void *data) {
    Preload_Record *r = static_cast<Preload_Record *>(data);
    r->thread = std::this_thread::get_id();
    r->ctype = setlocale(LC_CTYPE, nullptr);
    r->ran = true;
}

TEST(App, StartsAFrameLoopThatDrawsInWindowPixelsAndEndsOnClose) {
    // The window system's start-up sets LC_CTYPE from the environment when the
    // program left it "C", which is not safe beside another thread: the
    // preload's thread must not exist yet then, so it sees the locale set.
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    setenv("LC_ALL", "C.UTF-8", 1);
    Preload_Record preloaded;
    App_Config config;
    config.width = 320;
    config.height = 200;
    config.title = "app test"_s;
    config.clear_color = {0, 0, 1, 1};
    config.preload = record_preload;
    config.preload_data = &preloaded;
    ASSERT_TRUE(app_start(config));
    EXPECT_TRUE(preloaded.ran) << "app_start returns after the preload";
    EXPECT_NE(preloaded.thread, std::this_thread::get_id()) << "the preload has a thread of its own";
    EXPECT_EQ(preloaded.ctype, "C.UTF-8");

    // The window is GLFW's, with GLFW's context current on it, and no depth or
    // stencil buffer (a software rasteriser's fast path needs none).
    EXPECT_EQ(glfwGetCurrentContext(), window_get_handle());
    for (GLenum buffer : {GL_DEPTH, GL_STENCIL}) {
        GLint type = -1;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, buffer, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                              &type);
        EXPECT_EQ(type, GL_NONE) << (buffer == GL_DEPTH ? "depth" : "stencil");
    }

    EXPECT_EQ(renderer.width, 320);
    EXPECT_EQ(renderer.height, 200);
    Matrix4 expected = window_projection(320, 200);
    EXPECT_EQ(std::memcmp(&renderer.projection_matrix, &expected, sizeof expected), 0);

    ASSERT_TRUE(app_frame_begin());
    // A red quad in the top-left quarter, in window pixels (y down); the rest
    // is the clear colour.
    draw_quad(Rect{0, 0, 160, 100}, Vector4{1, 0, 0, 1});
    flush();
    u8 top_left[4], bottom_right[4];
    glReadPixels(40, 200 - 1 - 40, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                 top_left); // GL rows count from the bottom
    glReadPixels(280, 40, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom_right);
    EXPECT_EQ(top_left[0], 255);
    EXPECT_EQ(top_left[2], 0);
    EXPECT_EQ(bottom_right[0], 0);
    EXPECT_EQ(bottom_right[2], 255);
    app_frame_end();
    EXPECT_EQ(renderer.passes.count, 0) << "the frame's end flushes";

    // A resize the events reported reaches the projection as the frame is
    // cleared (the part of app_frame_begin after the events).
    window.rect.width = 400;
    window.rect.height = 300;
    window.resized_last_frame = true;
    app_clear_frame();
    expected = window_projection(400, 300);
    EXPECT_EQ(std::memcmp(&renderer.projection_matrix, &expected, sizeof expected), 0);
    app_frame_end();

    window.should_close = true;
    EXPECT_FALSE(app_frame_begin());
}

TEST(App, LogLevelComesFromTheEnvironment) {
    struct Case {
        const char *value;
        Log_Level level;
    } cases[] = {{"1", Log_Level::VERBOSE}, {"2", Log_Level::VERY_VERBOSE}, {"3", Log_Level::NORMAL},
                 {"12", Log_Level::NORMAL}, {"", Log_Level::NORMAL},        {nullptr, Log_Level::NORMAL}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("TESSERA_LOG_LEVEL", c.value, 1);
        else
            unsetenv("TESSERA_LOG_LEVEL");
        EXPECT_EQ(log_level_from_environment(), c.level) << (c.value ? c.value : "unset");
    }
    unsetenv("TESSERA_LOG_LEVEL");
}

} // namespace
} // namespace tessera
