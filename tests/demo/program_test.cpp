// The demo's frame driven in process: the real window, GL context, font,
// picture and (silent) audio device, with GL entries wrapped where a test
// needs to see what a frame sent.
#include "program.h"

#include <tessera/base/context.h>
#include <tessera/base/logger.h>
#include <tessera/desktop/glfw_window.h>
#include <tessera/gl/gl.h>
#include <tessera/renderer/renderer.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tessera {
namespace {

// Every GL call of a scope, counted; glBufferSubData's vertex uploads kept.
s64 gl_calls = 0;
// Each upload is kept as a copy of its vertices, so it stays readable after the frame's buffers
// change.
std::vector<std::vector<Standard_Vertex>> vertex_uploads;

// There is one Counter per tag and function type, so two GL entries with the same signature each
// get their own saved pointer.
template <typename Tag, typename F>
struct Counter;
template <typename Tag, typename R, typename... A>
struct Counter<Tag, R (*)(A...)> {
    // Holds the real entry point, which Counting_Scope's destructor puts back.
    static inline R (*saved)(A...) = nullptr;
    static R call(A... a) {
        gl_calls++;
        // Forwarding to the real entry leaves the frame's rendering unchanged while the call is
        // counted.
        return saved(a...);
    }
};
// Declares an empty tag type for each GL entry that TESSERA_GL_PROCS lists.
#define COUNTER_TAG_(name, type)                                                                             \
    struct Tag_##name {};
TESSERA_GL_PROCS(COUNTER_TAG_)

void (*saved_buffer_sub_data)(GLenum, GLintptr, GLsizeiptr, const void *) = nullptr;
void recording_buffer_sub_data(GLenum target, GLintptr offset, GLsizeiptr size, const void *data) {
    // Standard passes, whichever program draws them, read the standard layout.
    GLint vertex_array = 0;
    // The vertex array bound at upload time tells standard-layout uploads apart from every other
    // buffer upload.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    if (target == GL_ARRAY_BUFFER && static_cast<u32>(vertex_array) == renderer.standard_va) {
        const auto *v = static_cast<const Standard_Vertex *>(data);
        // size is in bytes, so dividing by the vertex size gives the vertex count; a quad's upload
        // yields 4 vertices.
        vertex_uploads.emplace_back(v, v + size / static_cast<GLsizeiptr>(sizeof(Standard_Vertex)));
    }
    // The upload still reaches GL, so the frame draws as usual.
    saved_buffer_sub_data(target, offset, size, data);
}

// Wraps every GL entry for the scope's lifetime and resets gl_calls. Scopes must not nest: a
// nested scope would save the counting wrappers as the real entries, and each call would then
// forward to itself.
struct Counting_Scope {
    Counting_Scope() {
        gl_calls = 0;
#define COUNTER_INSTALL_(name, type)                                                                         \
    Counter<Tag_##name, type>::saved = tessera::name;                                                        \
    if (tessera::name) tessera::name = &Counter<Tag_##name, type>::call;
        TESSERA_GL_PROCS(COUNTER_INSTALL_)
    }
    ~Counting_Scope() {
#define COUNTER_RESTORE_(name, type)                                                                         \
    if (Counter<Tag_##name, type>::saved) tessera::name = Counter<Tag_##name, type>::saved;
        TESSERA_GL_PROCS(COUNTER_RESTORE_)
    }
};

// Only glBufferSubData is wrapped. Its saved pointer is one global, so only one Upload_Scope may
// be live at a time.
struct Upload_Scope {
    Upload_Scope() {
        vertex_uploads.clear();
        saved_buffer_sub_data = glBufferSubData;
        glBufferSubData = recording_buffer_sub_data;
    }
    ~Upload_Scope() { glBufferSubData = saved_buffer_sub_data; }
};

void set_events(std::initializer_list<Window_Event> events) {
    // Clearing first makes the new events replace whatever the last poll left, not add to it.
    window.events.count = 0;
    for (const Window_Event &e : events) push_event(e);
}

Window_Event key_event(Key key, Key_Action action) {
    Window_Event e = {};
    e.kind = Window_Event_Kind::KEY;
    e.key = key;
    e.action = action;
    return e;
}

struct Program : testing::Test {
    static void SetUpTestSuite() {
        // No sound here: the dummy driver plays the track into nothing.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // One started app, with its window, GL context and loaded assets, serves every test in the
        // suite.
        ASSERT_TRUE(app_start(program_app_config()));
        program_startup();
    }
    void SetUp() override {
        // Each test starts from a visible, unresized window with no queued events or per-frame log
        // lines, whatever the previous test left.
        window.is_minimized = false;
        window.resized_last_frame = false;
        window.events.count = 0;
        frame_log_buffer.count = 0;
    }
    // Polls until `done` holds or two seconds pass.
    template <typename F>
    static bool poll_until(F done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            // Window state changes only when events are polled, so a resize shows up only through
            // this loop.
            window_poll_events(false);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

bool same(const Matrix4 &a, const Matrix4 &b) {
    // The comparison is bytewise: the matrices must be identical, with no tolerance for rounding.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(Program, StartupLeavesWhatTheFramesUse) {
    EXPECT_EQ(renderer.width, 800);
    EXPECT_EQ(renderer.height, 600);
    // window_projection must build exactly the matrix that startup stored.
    EXPECT_TRUE(same(renderer.projection_matrix, window_projection(800, 600)));
    EXPECT_EQ(default_font.base.base_size, 64u);
    EXPECT_NE(get_glyph(&default_font.base, 'H'), nullptr);
    EXPECT_NE(default_font.atlas, nullptr) << "the atlas pixels are kept";
    EXPECT_EQ(demo_picture.width, 1920);
    EXPECT_EQ(demo_picture.height, 1080);
    // Opaque BGRA: the layout a software rasteriser copies from.
    EXPECT_EQ(demo_picture.channels, 4u);
    EXPECT_EQ(demo_picture.internal_format, TEXTURE_FORMAT_BGRA);
    EXPECT_TRUE(mixer_state.device_open);
    // Window pixels to clip space: the corners land on the corners.
    const Matrix4 &m = renderer.projection_matrix;
    auto clip = [&](f32 x, f32 y) {
        // Applies the matrix's first two rows to the point (x, y, 0, 1).
        return Vector2{m._11 * x + m._12 * y + m._14, m._21 * x + m._22 * y + m._24};
    };
    EXPECT_EQ(clip(0, 0).x, -1);
    // Pixel (0, 0), the top-left, maps to clip y = 1, so y is flipped because window rows grow
    // downward.
    EXPECT_EQ(clip(0, 0).y, 1);
    EXPECT_EQ(clip(800, 600).x, 1);
    EXPECT_EQ(clip(800, 600).y, -1);
}

TEST_F(Program, MinimizedFrameDrawsNothingAndIsNotPaced) {
    window.is_minimized = true;
    log_per_frame("kept for the next frame drawn");
    // Recorded before the frame, so the check below can show that a minimized frame does no pacing
    // work.
    s128 last_update = window.last_update_time;
    {
        Counting_Scope count;
        program_update();
    }
    EXPECT_EQ(gl_calls, 0);
    EXPECT_EQ(window.last_update_time, last_update) << "no pacing";
    // The queued line survives the skipped frame.
    EXPECT_EQ(frame_log_buffer.count, 1);
}

TEST_F(Program, QueuedLinesSitAboveTheBottomEdge) {
    ASSERT_EQ(window.rect.height, 600);
    const Glyph *h = get_glyph(&default_font.base, 'H');
    ASSERT_NE(h, nullptr);
    log_per_frame("H");
    // Three ways of producing the text H, each queued as its own line.
    log_per_frame("H%", "");
    log_per_frame("%", "H");
    {
        Upload_Scope uploads;
        program_update();
    }
    EXPECT_EQ(frame_log_buffer.count, 0) << "the queue empties after the frame";
    // Two flushes: the picture's quad, then every glyph in one pass.
    ASSERT_EQ(vertex_uploads.size(), 2u);
    EXPECT_EQ(vertex_uploads[0].size(), 4u);
    const std::vector<Standard_Vertex> &text = vertex_uploads[1];
    // Glyph metrics are stored at the font's base size of 64, so they scale by PROGRAM_TEXT_SIZE /
    // 64.
    f32 scale = PROGRAM_TEXT_SIZE / 64;
    std::vector<f32> baselines;
    for (size_t q = 0; q + 3 < text.size(); q += 4) {
        const Standard_Vertex &top_left = text[q];
        if (top_left.position.x >= 10) continue; // the frame-rate figure
        EXPECT_FLOAT_EQ(top_left.position.x, 5 + h->bearing_left * scale);
        // Adding the scaled top bearing back to the quad's top edge recovers the line's baseline.
        baselines.push_back(top_left.position.y + h->bearing_top * scale);
    }
    ASSERT_EQ(baselines.size(), 3u);
    // Lines sit 22 pixels apart, and the last baseline is 22 pixels above the 600-pixel bottom
    // edge: 534, 556, 578.
    EXPECT_FLOAT_EQ(baselines[0], 534);
    EXPECT_FLOAT_EQ(baselines[1], 556);
    EXPECT_FLOAT_EQ(baselines[2], 578);
}

TEST_F(Program, FrameRateFigureIsDrawnAtItsPosition) {
    {
        Upload_Scope uploads;
        program_update();
    }
    ASSERT_EQ(vertex_uploads.size(), 2u);
    const std::vector<Standard_Vertex> &text = vertex_uploads[1];
    ASSERT_GE(text.size(), 4u);
    // The first digit's quad: bearings at size 22 from the pen at (15, 32).
    const Standard_Vertex &first = text[0];
    f32 scale = PROGRAM_TEXT_SIZE / 64;
    bool matched = false;
    // The first digit depends on the measured frame rate, so any digit whose bearings fit the pen
    // position counts.
    for (u32 digit = '0'; digit <= '9'; digit++) {
        const Glyph *g = get_glyph(&default_font.base, digit);
        if (first.position.x == 15 + g->bearing_left * scale &&
            first.position.y == 32 - g->bearing_top * scale)
            matched = true;
    }
    EXPECT_TRUE(matched) << first.position.x << ", " << first.position.y;
    for (const Standard_Vertex &v : text) EXPECT_EQ(v.color.x, 1.0f) << "white";
}

TEST_F(Program, FirstFrameKeepsTheProjectionAndAResizeRebuildsIt) {
    Matrix4 marker = MATRIX4_IDENTITY;
    // The identity matrix marks the projection: a rebuild would replace it, so an unchanged marker
    // shows that none happened.
    renderer.projection_matrix = marker;
    program_update();
    EXPECT_TRUE(same(renderer.projection_matrix, marker)) << "no resize, no rebuild";

    glfwSetWindowSize(window_get_handle(), 640, 480);
    // The resize arrives from the window system only through polling, so the test waits until the
    // window reports it.
    ASSERT_TRUE(poll_until([] { return window.resized_last_frame; }));
    ASSERT_EQ(window.rect.width, 640);
    program_update();
    EXPECT_TRUE(same(renderer.projection_matrix, window_projection(640, 480)));
    EXPECT_EQ(renderer.width, 640);
    EXPECT_EQ(renderer.height, 480);
    // The viewport must follow the new size too, not only the projection.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);

    // Restoring 800 by 600 keeps later tests, which expect that size, unaffected.
    glfwSetWindowSize(window_get_handle(), 800, 600);
    ASSERT_TRUE(poll_until([] { return window.resized_last_frame; }));
    program_update();
    EXPECT_TRUE(same(renderer.projection_matrix, window_projection(800, 600)));
}

TEST_F(Program, HeldF11TogglesOnce) {
    bool before = window.wants_fullscreen;
    // PRESS flips the fullscreen wish; the REPEAT and RELEASE frames after it must leave that wish
    // alone.
    set_events({key_event(Key::F11, Key_Action::PRESS)});
    program_update();
    EXPECT_NE(window.wants_fullscreen, before);
    for (int frame = 0; frame < 3; frame++) {
        set_events({key_event(Key::F11, Key_Action::REPEAT), key_event(Key::F11, Key_Action::REPEAT)});
        program_update();
        EXPECT_NE(window.wants_fullscreen, before) << "frame " << frame;
    }
    set_events({key_event(Key::F11, Key_Action::RELEASE)});
    program_update();
    EXPECT_NE(window.wants_fullscreen, before);
    window.wants_fullscreen = before; // never switched: no poll ran
    window.events.count = 0;
}

TEST_F(Program, TheTrackPlaysAsMusicThroughTheMixer) {
    EXPECT_TRUE(mixer_state.initialised);
    ASSERT_NE(music.stream, nullptr);
    EXPECT_EQ(music.channels, 2u);
    EXPECT_EQ(music.sample_rate, 48000u);
    EXPECT_TRUE(voice_playing(music_voice));
    // The mixer's clock runs on the device's thread: a frame's mixer_update
    // never has to.
    u64 before = mixer_frames();
    // The frame count must rise while the test only polls window events and never calls
    // mixer_update.
    EXPECT_TRUE(poll_until([&] { return mixer_frames() > before; }));
    EXPECT_TRUE(voice_playing(music_voice));
}

} // namespace
} // namespace tessera
