/*
 * Exercises the renderer's flush, which replays the recorded passes (textured and coloured quads,
 * UI rectangles, blurs and custom procedures) into GL calls on an 800 by 600 offscreen target. The
 * tests check results in two ways: by reading pixels back from the target, and by inspecting the
 * GL call stream. A Tapping_Scope captures that stream by swapping each loaded GL function pointer
 * for a recording trampoline. A parameterised suite compares the blur with the CPU model from
 * blur_model.h. The renderer and window are process-wide, so the fixture initialises them once,
 * gives each test a fresh cleared target, and flushes and checks for GL errors in TearDown.
 */
#include <tessera/renderer/flush.h>

#include <tessera/gl/gl.h>
#include <tessera/renderer/framebuffer.h>
#include <tessera/renderer/primitives.h>
#include <tessera/renderer/renderer.h>
#include <tessera/window/window.h>

#include "blur_model.h"
#include "gl_fixture.h"
#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessera {
namespace {

// Size of both the target and the renderer. The projection in SetUp and every window-pixel
// coordinate below assume these values.
constexpr s32 W = 800;
constexpr s32 H = 600;

// ---- Recording GL calls ----------------------------------------------------------

struct Call {
    std::string name;
    // One entry per parameter in GL's own order, so args[0] is the first parameter, for example a
    // uniform's location or glBindTexture's target.
    std::vector<double> args; // arithmetic arguments; pointers read as 0
};

// Shared by every trampoline. It is cleared when a Tapping_Scope is built and read after the scope
// has closed.
std::vector<Call> calls;

// Keeps the argument count fixed whatever the parameter types are. A pointer argument becomes 0
// rather than being dropped, so indexes into args stay aligned with the parameters.
template <typename T>
double as_number(T v) {
    if constexpr (std::is_arithmetic_v<T>)
        return static_cast<double>(v);
    else
        return 0;
}

// Only the plain function-pointer specialisation below is defined, so a procedure type of any
// other shape fails to compile.
template <typename Tag, typename F>
struct Tap;

// There is one instantiation per tag and signature. Because each GL name has its own tag, two
// procedures with the same signature still get separate saved slots.
template <typename Tag, typename R, typename... A>
struct Tap<Tag, R (*)(A...)> {
    // The real entry point, stored by Tapping_Scope before the trampoline is installed. The
    // trampoline forwards to it.
    static inline R (*saved)(A...) = nullptr;
    static R call(A... a) {
        // The call is recorded before it is forwarded, so entries in calls appear in the order the
        // flush issued them.
        calls.push_back({Tag::label, {as_number(a)...}});
        return saved(a...);
    }
};

// Declares one tag per GL procedure. Its label is the stringised name, which is what named() and
// uniform_calls() match against.
#define TAP_TAG_(name, type)                                                                                 \
    struct Tag_##name {                                                                                      \
        static constexpr const char *label = #name;                                                          \
    };
TESSERA_GL_PROCS(TAP_TAG_)

// Every GL entry records its calls into `calls` while a Tapping_Scope lives.
struct Tapping_Scope {
    // Clears calls first, so each scope records only the flush it wraps.
    Tapping_Scope() {
        calls.clear();
#define TAP_INSTALL_(name, type)                                                                             \
    Tap<Tag_##name, type>::saved = tessera::name;                                                            \
    if (tessera::name) tessera::name = &Tap<Tag_##name, type>::call;
        // Procedures that were never loaded stay null and are not tapped. Their saved slot holds
        // null, so the destructor leaves them alone.
        TESSERA_GL_PROCS(TAP_INSTALL_)
    }
    // Restores the real pointers, so GL calls made after the scope (such as the queries in the
    // tests' checks) are not recorded.
    ~Tapping_Scope() {
#define TAP_RESTORE_(name, type)                                                                             \
    if (Tap<Tag_##name, type>::saved) tessera::name = Tap<Tag_##name, type>::saved;
        TESSERA_GL_PROCS(TAP_RESTORE_)
    }
};

// Returns the matching calls in issue order, so tests can use front(), back() and indexes to mean
// first, last and nth.
std::vector<Call> named(const char *name) {
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.name == name) out.push_back(c);
    return out;
}

// glUniform* calls of the given shader's uniform: calls made while that
// program was in use, to its location.
std::vector<Call> uniform_calls(const Shader &shader, const char *uniform_name) {
    // In every test the scope has already closed when this runs, so this lookup is not itself
    // recorded.
    GLint location = glGetUniformLocation(shader.id, uniform_name);
    std::vector<Call> out;
    // Stays at -1 until the first glUseProgram, so uniform calls made before any program is bound
    // are never attributed to a shader.
    double program = -1;
    for (const Call &c : calls) {
        if (c.name == "glUseProgram") program = c.args[0];
        // The rfind at position 0 is a prefix test that matches every glUniform variant. For all
        // of them args[0] is the location, and the remaining args are the values, so args[1] is
        // the first component.
        if (c.name.rfind("glUniform", 0) == 0 && program == shader.id && c.args[0] == location)
            out.push_back(c);
    }
    return out;
}

// The general programs alone, as the flush draws where no variant applies:
// the call sequences below are theirs.
struct General_Programs_Scope {
    // The member initialiser runs before the constructor body, so the flag is captured before it
    // is cleared and can be restored on destruction.
    bool saved = renderer.use_variants;
    General_Programs_Scope() { renderer.use_variants = false; }
    ~General_Programs_Scope() { renderer.use_variants = saved; }
};

// ---- Fixture ---------------------------------------------------------------------

struct Pixel {
    // Signed ints rather than u8, so EXPECT_NEAR compares numbers and the differences cannot wrap.
    int r, g, b, a;
};

struct Flush_Test : test::GL_Test {
    // The framebuffer every test draws into. RestoresClearColourAndFramebufferBinding expects it
    // to be the one still bound after a flush.
    Render_Texture target;

    void SetUp() override {
        GL_Test::SetUp();
        // renderer_init and the program builds run once per process because the renderer is
        // global. Later SetUps only reset the size and projection that a test may have touched.
        static bool initialised = false;
        if (!initialised) {
            renderer.width = W;
            renderer.height = H;
            renderer_init();
            // Built now, so that the calls watched below are the flush's own.
            standard_program();
            ui_program();
            blur_program();
            initialised = true;
        }
        renderer.width = W;
        renderer.height = H;
        // Window pixels, top-left origin.
        renderer.projection_matrix = {2.0f / W, 0, 0, -1, 0, -2.0f / H, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        // No initial data is passed, so the contents are undefined until the glClear below.
        ASSERT_TRUE(init(&target.tx, W, H, 4, nullptr, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
        init(&target.fb);
        attach(&target.fb, target.tx, GL_COLOR_ATTACHMENT0);
        ASSERT_TRUE(check(&target.fb));
        glViewport(0, 0, W, H);
        // Opaque black is the "not drawn" colour that many expectations compare against.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    void TearDown() override {
        // Draws whatever a test queued but did not flush, for example after an early ASSERT, so
        // the next test starts with an empty renderer.
        flush();
        // Every size and rectangle the flush handed GL was valid.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Unbinds before the framebuffer is deleted, so nothing is left bound to a deleted name.
        framebuffer_bind(0);
        deinit(&target.fb);
        deinit(&target.tx);
    }

    // The pixel at (x, y) in window pixels (top-left origin) of the target.
    static Pixel pixel(s32 x, s32 y) {
        u8 p[4] = {};
        // GL reads from a bottom-left origin, so window row y is GL row H − 1 − y. For example,
        // pixel(0, 0) reads GL row 599.
        glReadPixels(x, H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
};

void expect_pixel(Pixel got, Pixel want, const char *where) {
    // Allows 2 levels out of 255 per channel. The trace names the checked spot in any failure.
    SCOPED_TRACE(where);
    EXPECT_NEAR(got.r, want.r, 2);
    EXPECT_NEAR(got.g, want.g, 2);
    EXPECT_NEAR(got.b, want.b, 2);
    EXPECT_NEAR(got.a, want.a, 2);
}

u32 make_texture_2x2() {
    // Rows top to bottom: red, green / blue, white.
    const u8 data[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // Only the name is returned, and the caller deletes it with glDeleteTextures.
    Texture t;
    EXPECT_TRUE(init(&t, 2, 2, 4, data));
    return t.id;
}

// ---- Pixels ----------------------------------------------------------------------

TEST_F(Flush_Test, DrawsTexturedQuadAndRoundedRectangle) {
    u32 tex = make_texture_2x2();
    // Each texel covers a 100 by 100 pixel block of the quad, so the sample points at 150 and 250
    // fall in the middle of the four texels.
    draw_quad(tex, {0, 0, 1, 1}, {100, 100, 300, 300}, {1, 1, 1, 1});
    // Arguments after the colour are border, softness and corner radius, which are 0, 0 and 40
    // here.
    ui_draw_rect({400, 100, 600, 300}, {1, 0, 0, 1}, 0, 0, 40);
    flush();

    expect_pixel(pixel(150, 150), {255, 0, 0, 255}, "top-left texel");
    expect_pixel(pixel(250, 150), {0, 255, 0, 255}, "top-right texel");
    expect_pixel(pixel(150, 250), {0, 0, 255, 255}, "bottom-left texel");
    expect_pixel(pixel(250, 250), {255, 255, 255, 255}, "bottom-right texel");
    expect_pixel(pixel(99, 150), {0, 0, 0, 255}, "left of the quad");
    expect_pixel(pixel(500, 200), {255, 0, 0, 255}, "rectangle centre");
    expect_pixel(pixel(500, 101), {255, 0, 0, 255}, "top edge, middle");
    // The corner's arc is centred at (440, 140). (402, 102) lies about 53.7 pixels from that
    // centre, outside the radius of 40, so it stays black.
    expect_pixel(pixel(402, 102), {0, 0, 0, 255}, "rounded-off corner");
    glDeleteTextures(1, &tex);
}

TEST_F(Flush_Test, AppliesClipAndOpacityPerPass) {
    // A clip is x, y, width and height in window pixels, so this covers x 10 to 110 and y 20 to
    // 70.
    push_clip(Clip{10, 20, 100, 50});
    draw_quad({0, 0, 200, 200}, {0, 1, 0, 1});
    pop_clip();
    push_opacity(0.5f);
    ui_draw_rect({300, 400, 400, 500}, {1, 1, 1, 1}, 0, 0, 0);
    pop_opacity();
    ui_draw_rect({500, 400, 600, 500}, {1, 1, 1, 1}, 0, 0, 0);
    flush();

    expect_pixel(pixel(50, 40), {0, 255, 0, 255}, "inside the clip");
    expect_pixel(pixel(5, 40), {0, 0, 0, 255}, "left of the clip");
    // Row 75 lies past the clip's bottom at 20 + 50 = 70.
    expect_pixel(pixel(50, 75), {0, 0, 0, 255}, "below the clip");
    // Alpha blends with the same factors: 0.5 * 0.5 + 1 * 0.5.
    expect_pixel(pixel(350, 450), {128, 128, 128, 191}, "half opacity");
    expect_pixel(pixel(550, 450), {255, 255, 255, 255}, "opacity back to 1");
}

// order grows by one entry per call, so its size counts the invocations. scissor_on starts true,
// so the scissor check only passes if the procedure really ran and saw the test disabled.
struct Custom_Record {
    std::vector<int> order;
    Pixel seen = {};
    bool scissor_on = true;
};

// Runs during the flush with the pointer given to custom_render_pass. It reads the target at that
// moment, so it sees what earlier passes drew but not later ones.
void custom_proc(void *data) {
    auto *r = static_cast<Custom_Record *>(data);
    r->order.push_back(static_cast<int>(r->order.size()));
    r->seen = Flush_Test::pixel(20, 30);
    r->scissor_on = glIsEnabled(GL_SCISSOR_TEST);
}

TEST_F(Flush_Test, CustomPassRunsInOrderWithItsData) {
    Custom_Record first, second;
    // The clip is still pushed when the first custom pass is recorded, yet the procedure must find
    // the scissor off.
    push_clip(Clip{0, 0, 100, 100});
    draw_quad({0, 0, 100, 100}, {1, 0, 0, 1});
    custom_render_pass(custom_proc, &first);
    pop_clip();
    // Both quads cover (20, 30), so the second procedure can only see blue if the passes ran in
    // recorded order.
    draw_quad({0, 0, 100, 100}, {0, 0, 1, 1});
    custom_render_pass(custom_proc, &second);
    flush();

    ASSERT_EQ(first.order.size(), 1u);
    ASSERT_EQ(second.order.size(), 1u);
    expect_pixel(first.seen, {255, 0, 0, 255}, "first procedure sees the red quad");
    expect_pixel(second.seen, {0, 0, 255, 255}, "second procedure sees the blue quad");
    EXPECT_FALSE(first.scissor_on) << "a custom pass runs without the scissor";
    expect_pixel(pixel(20, 30), {0, 0, 255, 255}, "final picture");
}

TEST_F(Flush_Test, BlurSoftensAnEdgeInsideItsRectangleOnly) {
    // White fills x 0 to 400, so the blur rectangle, which spans x 300 to 500, straddles a hard
    // edge at x = 400.
    draw_quad({0, 0, 400, 600}, {1, 1, 1, 1});
    blur_pass({300, 100, 500, 300}, 4, 0);
    flush();
    Pixel at_edge = pixel(400, 200);
    // A value strictly between the extremes shows that the edge was mixed.
    EXPECT_GT(at_edge.r, 40);
    EXPECT_LT(at_edge.r, 215);
    // These points are 90 pixels from the edge, far beyond radius 4, so they keep their colours.
    expect_pixel(pixel(310, 200), {255, 255, 255, 255}, "far inside the white part");
    expect_pixel(pixel(490, 200), {0, 0, 0, 255}, "far inside the black part");
    // Row 400 lies below the blur's bottom at 300, so the edge there stays sharp on both sides.
    expect_pixel(pixel(399, 400), {255, 255, 255, 255}, "outside the blur");
    expect_pixel(pixel(401, 400), {0, 0, 0, 255}, "outside the blur");
}

TEST_F(Flush_Test, PerCornerColoursAndRotation) {
    // Corners top-left, top-right, bottom-right, bottom-left.
    standard_draw_quad({100, 100, 300, 300}, {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                       {1, 1, 1, 1}, 0);
    // The 2 by 2 texture turned a quarter clockwise about (600, 200): its
    // top-left texel (red) ends up top-right, its bottom-left (blue) top-left.
    u32 tex = make_texture_2x2();
    // This quad is given relative to its origin (600, 200), so after the turn it still covers 550
    // to 650 by 150 to 250. The sample points sit 25 pixels into each quarter.
    standard_draw_quad({-50, -50, 50, 50}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                       {1, 1, 1, 1}, {600, 200}, static_cast<f32>(M_PI / 2), tex);
    // A square turned by 45 degrees about (400, 450) is a diamond.
    standard_draw_quad({-50, -50, 50, 50}, {0, 0, 0, 0}, {1, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, 1},
                       {1, 1, 0, 1}, {400, 450}, static_cast<f32>(M_PI / 4), 0);
    flush();

    // Pixel centres lie half a pixel inside the corner vertex, so the interpolated corner colour
    // falls just short of full, which gives 254.
    expect_pixel(pixel(100, 100), {254, 0, 0, 255}, "top-left corner");
    expect_pixel(pixel(299, 100), {0, 254, 0, 255}, "top-right corner");
    expect_pixel(pixel(299, 299), {0, 0, 254, 255}, "bottom-right corner");
    expect_pixel(pixel(100, 299), {254, 254, 254, 255}, "bottom-left corner");
    // The quad is two triangles split along 0-2: the centre lies on that
    // diagonal, halfway between the top-left and bottom-right colours.
    expect_pixel(pixel(200, 200), {128, 0, 128, 255}, "centre");

    expect_pixel(pixel(575, 175), {0, 0, 255, 255}, "rotated: top-left shows blue");
    expect_pixel(pixel(625, 175), {255, 0, 0, 255}, "rotated: top-right shows red");
    expect_pixel(pixel(625, 225), {0, 255, 0, 255}, "rotated: bottom-right shows green");
    expect_pixel(pixel(575, 225), {255, 255, 255, 255}, "rotated: bottom-left shows white");

    expect_pixel(pixel(400, 450 - 65), {255, 255, 0, 255}, "diamond: near the top vertex");
    expect_pixel(pixel(400 + 65, 450), {255, 255, 0, 255}, "diamond: near the right vertex");
    // In the diamond |dx| + |dy| must stay under about 70.7. At this point the sum is 45 + 45 =
    // 90, which is outside, so the pixel stays black.
    expect_pixel(pixel(400 + 45, 450 - 45), {0, 0, 0, 255}, "diamond: where the square's corner was");
    glDeleteTextures(1, &tex);
}

// The two corner orders name the same corners on screen: a quad's colours go
// round it, a UI rectangle's row by row, and each is set here by its name.
TEST_F(Flush_Test, BothCornerOrdersNameTheSameCornersOnScreen) {
    struct Corner {
        const char *name;
        Quad_Corner quad;
        UI_Corner ui;
        f32 x, y; // 0: the left or top edge, 1: the right or bottom one
        Vector4 color;
    };
    // Each colour is written through its corner's enum rather than by storage position, so a wrong
    // mapping puts a colour on the wrong corner on screen.
    const Corner corners[] = {
        {"top-left", Quad_Corner::TOP_LEFT, UI_Corner::TOP_LEFT, 0, 0, {1, 0, 0, 1}},
        {"top-right", Quad_Corner::TOP_RIGHT, UI_Corner::TOP_RIGHT, 1, 0, {0, 1, 0, 1}},
        {"bottom-right", Quad_Corner::BOTTOM_RIGHT, UI_Corner::BOTTOM_RIGHT, 1, 1, {0, 0, 1, 1}},
        {"bottom-left", Quad_Corner::BOTTOM_LEFT, UI_Corner::BOTTOM_LEFT, 0, 1, {1, 1, 1, 1}},
    };
    struct Shape {
        const char *name;
        Rect rect;
    };
    const Shape quad_shape = {"quad", {100, 100, 300, 300}},
                ui_shape = {"UI rectangle", {400, 100, 600, 300}};
    // Zero-initialised, so any corner the loop failed to name would show as transparent black.
    Quad_Corners<Vector4> quad = {};
    for (const Corner &c : corners) quad[c.quad] = c.color;
    standard_draw_quad(quad_shape.rect, {}, quad.top_left, quad.top_right, quad.bottom_right,
                       quad.bottom_left, 0);
    // The returned vertex is the one the flush will upload. Writing its colours after recording
    // therefore changes what is drawn, which is why the colour argument can be left empty.
    UI_Vertex *v = ui_draw_rect(ui_shape.rect, {}, 0, 0, 0);
    for (const Corner &c : corners) corner(v->colors, c.ui) = c.color;
    flush();

    for (const Corner &c : corners) {
        SCOPED_TRACE(c.name);
        // The components are 0 or 1, so the expected channel is 0 or 254, the same half-pixel
        // shortfall as in PerCornerColoursAndRotation.
        Pixel want = {static_cast<int>(c.color.x * 254), static_cast<int>(c.color.y * 254),
                      static_cast<int>(c.color.z * 254), 255};
        for (const Shape &shape : {quad_shape, ui_shape}) {
            // The pixel just inside the corner.
            const Rect &r = shape.rect;
            // With c.x = 1 this is the last column. For the quad's right side, that is 100 + 1 ·
            // (300 − 100 − 1) = 299.
            s32 x = static_cast<s32>(r.x0 + c.x * (r.x1 - r.x0 - 1));
            s32 y = static_cast<s32>(r.y0 + c.y * (r.y1 - r.y0 - 1));
            expect_pixel(pixel(x, y), want, shape.name);
        }
    }
}

TEST_F(Flush_Test, BorderedAndSoftEdgedRectangles) {
    // The arguments are border 10, softness 1 and radius 0. The second rectangle uses no border
    // with softness 10.
    ui_draw_rect({100, 100, 300, 300}, {1, 1, 1, 1}, 10, 1, 0);
    ui_draw_rect({400, 100, 600, 300}, {1, 1, 1, 1}, 0, 10, 0);
    flush();

    // Border 10 with softness 1: the inner edge sits at 10 + 2 pixels and fades
    // over 2 more.
    expect_pixel(pixel(105, 200), {255, 255, 255, 255}, "in the border");
    expect_pixel(pixel(200, 200), {0, 0, 0, 255}, "inside the border: not drawn");
    // Row 125 is 25 pixels in from the top edge, beyond the 14 pixels where the border has faded
    // out.
    expect_pixel(pixel(200, 125), {0, 0, 0, 255}, "just inside the inner edge");
    expect_pixel(pixel(99, 200), {0, 0, 0, 255}, "outside");

    // Softness 10: the shape is inset by 20 pixels and fades out over 20 more,
    // so alpha runs from 0 at the edge to 1 at 20 pixels in (half at 10).
    expect_pixel(pixel(500, 200), {255, 255, 255, 255}, "soft rectangle: centre");
    expect_pixel(pixel(425, 200), {255, 255, 255, 255}, "soft rectangle: past the fade");
    Pixel half = pixel(410, 200);
    EXPECT_GT(half.r, 100);
    EXPECT_LT(half.r, 155);
    // One pixel in from the edge, alpha is still near 0.
    EXPECT_LT(pixel(401, 200).r, 20);
    Pixel corner = pixel(410, 110); // the corner fades in both directions
    EXPECT_LT(corner.r, half.r);
}

// No softness: hard edges, with rounded corners and borders alike (the shader
// must not ask smoothstep for a ramp of zero width, which GLSL leaves undefined).
TEST_F(Flush_Test, RectanglesWithoutSoftnessHaveHardEdges) {
    ui_draw_rect({100, 100, 200, 200}, {1, 0, 0, 1}, 0, 0, 20);  // filled, rounded
    ui_draw_rect({300, 100, 400, 200}, {0, 1, 0, 1}, 6, 0, 20);  // bordered, rounded
    // The returned pass is edited after recording to give it a rounded corner. Its pixels are not
    // checked here, but it still runs through the flush and TearDown's GL-error check.
    blur_pass({500, 100, 600, 200}, 4, 0)->corner_radii[0] = 20; // a blur outline, rounded
    flush();

    struct Case {
        s32 x, y;
        Pixel want;
        const char *where;
    } cases[] = {
        {150, 150, {255, 0, 0, 255}, "filled: centre"},
        {150, 100, {255, 0, 0, 255}, "filled: first row of the straight edge"},
        {100, 150, {255, 0, 0, 255}, "filled: first column"},
        {103, 103, {0, 0, 0, 255}, "filled: outside the corner's arc"},
        {107, 107, {255, 0, 0, 255}, "filled: inside the corner's arc"},
        {350, 102, {0, 255, 0, 255}, "bordered: in the border"},
        {350, 150, {0, 0, 0, 255}, "bordered: inside the border"},
        {350, 107, {0, 0, 0, 255}, "bordered: past the border's inner edge"},
        {303, 103, {0, 0, 0, 255}, "bordered: outside the corner's arc"},
    };
    for (const Case &c : cases) expect_pixel(pixel(c.x, c.y), c.want, c.where);
}

TEST_F(Flush_Test, SoftCircleFollowsTheMousePosition) {
    for (Vector2 mouse : {Vector2{200, 150}, Vector2{600, 420}}) {
        SCOPED_TRACE(testing::Message() << "mouse at " << mouse.x << ", " << mouse.y);
        // Cleared for each position, so the second circle is drawn over black and the final check
        // can see the first one gone.
        glClear(GL_COLOR_BUFFER_BIT);
        window.mouse_position = mouse;
        UI_Vertex *v = ui_draw_rect({0, 0, W, H}, {1, 1, 1, 1}, 0, 0, 0);
        // Set on the recorded vertex. The circle's centre comes from window.mouse_position as read
        // at flush time.
        v->gradient_radius = 100;
        flush();
        // Alpha falls linearly from 1 at the pointer to 0 at 100 pixels; the
        // pixel centre is half a pixel off the pointer.
        EXPECT_GT(pixel(s32(mouse.x), s32(mouse.y)).r, 250);
        Pixel halfway = pixel(s32(mouse.x) + 50, s32(mouse.y));
        EXPECT_NEAR(halfway.r, 127, 3);
        // These points are 110 and 120 pixels from the pointer, beyond the radius of 100.
        EXPECT_EQ(pixel(s32(mouse.x), s32(mouse.y) + 110).r, 0);
        EXPECT_EQ(pixel(s32(mouse.x) - 120, s32(mouse.y)).r, 0);
    }
    // The first circle is gone from where the pointer no longer is.
    EXPECT_EQ(pixel(200, 150).r, 0);
    // Reset, so later tests that read the pointer start from the origin.
    window.mouse_position = {};
}

TEST_F(Flush_Test, ZeroClipDrawsEverywhereAndZeroWidthClipNothing) {
    // A clip of all zeros means no clip, so the full-window quad covers every corner of the
    // target.
    push_clip(Clip{0, 0, 0, 0});
    draw_quad({0, 0, W, H}, {0, 1, 0, 1});
    pop_clip();
    flush();
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {400, 300}})
        expect_pixel(pixel(x, y), {0, 255, 0, 255}, "zero clip: everywhere");

    glClear(GL_COLOR_BUFFER_BIT);
    // A zero-width clip draws nothing at all, even at the clip's own origin (10, 20) and for both
    // the quad and the UI rectangle.
    push_clip(Clip{10, 20, 0, 50});
    draw_quad({0, 0, W, H}, {0, 1, 0, 1});
    ui_draw_rect({0, 0, W, H}, {0, 1, 0, 1}, 0, 0, 0);
    pop_clip();
    flush();
    for (auto [x, y] : {std::pair{10, 20}, {10, 40}, {0, 0}, {400, 300}})
        expect_pixel(pixel(x, y), {0, 0, 0, 255}, "zero-width clip: nowhere");
}

TEST_F(Flush_Test, OpacityPushedTwiceIsNotMultiplied) {
    push_opacity(0.5f);
    push_opacity(0.5f);
    ui_draw_rect({300, 400, 400, 500}, {1, 1, 1, 1}, 0, 0, 0);
    pop_opacity();
    pop_opacity();
    flush();
    // The expectation is the single-push result from AppliesClipAndOpacityPerPass, so the inner
    // 0.5 replaced the outer one instead of giving 0.25.
    expect_pixel(pixel(350, 450), {128, 128, 128, 191}, "drawn at 0.5");
}

// ---- Blur against a CPU model --------------------------------------------------------
// (tests/support/blur_model.h)

// The scene under the blur: 8 by 8 cells of varied colours, drawn with a
// nearest-filtered texture so the target holds exactly these bytes.
std::vector<u8> scene_bytes() {
    // Rows run top to bottom, matching how the texture is uploaded and how the model indexes the
    // scene.
    std::vector<u8> rgba(static_cast<size_t>(W) * H * 4);
    for (s32 y = 0; y < H; y++)
        for (s32 x = 0; x < W; x++) {
            // x / 8 and y / 8 are the same across each 8 by 8 block, so red depends on the block
            // alone. The u32 products wrap and are then masked to a byte.
            u32 cell = static_cast<u32>((x / 8) * 7919 + (y / 8) * 104729);
            u8 *p = &rgba[(static_cast<size_t>(y) * W + x) * 4];
            p[0] = static_cast<u8>((cell * 37) & 0xff);
            // Green also varies with x, so it changes inside a block as well as between blocks.
            p[1] = static_cast<u8>((cell * 91 + x) & 0xff);
            // Bit 4 of x ^ y flips every 16 pixels, which gives blue bands alternating between 230
            // and 20.
            p[2] = static_cast<u8>(((x ^ y) & 16) ? 230 : 20);
            p[3] = 255;
        }
    return rgba;
}

struct Blur_Case {
    Rect rect;
    f32 radius;
};

// gtest uses this overload to describe a parameter in failure messages and test names.
void PrintTo(const Blur_Case &c, std::ostream *os) {
    *os << "(" << c.rect.x0 << ", " << c.rect.y0 << ", " << c.rect.x1 << ", " << c.rect.y1 << ") radius "
        << c.radius;
}

class Blur_Reference_Test : public Flush_Test, public testing::WithParamInterface<Blur_Case> {};

TEST_P(Blur_Reference_Test, MatchesTheCpuModel) {
    const Blur_Case &bc = GetParam();
    std::vector<u8> scene = scene_bytes(); // rows top to bottom
    Texture tex;
    ASSERT_TRUE(init(&tex, W, H, 4, scene.data()));
    // The scene covers the whole target, so every pixel read back below has a known source byte.
    draw_quad(tex.id, {0, 0, 1, 1}, {0, 0, W, H}, {1, 1, 1, 1});
    blur_pass(bc.rect, bc.radius, 0);
    flush();

    std::vector<u8> got(static_cast<size_t>(W) * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, got.data()); // rows bottom to top

    // The model.
    Blur_Plan plan = blur_plan(bc.rect, bc.radius, W, H);
    // Every listed case must actually run. Otherwise there would be nothing to compare against the
    // model.
    ASSERT_TRUE(plan.run);
    // The lambda exposes the scene to the model as channel c at (x, y) with a top-left origin.
    test::Blur_Image blurred = test::blurred_for(plan, H, [&](int x, int y, int c) {
        return static_cast<double>(scene[(static_cast<size_t>(y) * W + x) * 4 + c]);
    });

    const Rect &r = plan.rect;
    double max_error = 0, total_error = 0;
    s64 compared = 0;
    for (s32 y = 0; y < H; y++)
        for (s32 x = 0; x < W; x++) {
            // got holds rows bottom to top, so window row y is stored at row H − 1 − y.
            const u8 *g = &got[(static_cast<size_t>(H - 1 - y) * W + x) * 4];
            // Uses plan.rect, not the requested rectangle, as the region where blurred values are
            // expected.
            bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
            // Only red, green and blue are compared. Alpha is not compared.
            for (s32 c = 0; c < 3; c++) {
                if (!inside) {
                    // Everything outside the rectangle is the scene, untouched.
                    ASSERT_EQ(g[c], scene[(static_cast<size_t>(y) * W + x) * 4 + c]) << x << ", " << y;
                    continue;
                }
                double want = test::composited_at(blurred, plan, x, y, c);
                // The u8 is promoted and subtracted from a double, so the error keeps its
                // fraction.
                double e = std::abs(g[c] - want);
                max_error = std::max(max_error, e);
                total_error += e;
                compared++;
            }
        }
    // Guards the mean below against division by zero.
    ASSERT_GT(compared, 0);
    // Tolerance: 3 levels (of 255) at any one pixel, 0.75 on average; llvmpipe
    // stays under 2 and 0.45.
    EXPECT_LE(max_error, 3.0);
    EXPECT_LE(total_error / compared, 0.75);
    // Adds the measured errors to the test report even when the test passes.
    RecordProperty("max_error", std::to_string(max_error));
    RecordProperty("mean_error", std::to_string(total_error / compared));
    deinit(&tex);
}

// The cases are a whole-pixel rectangle, a fractional one matching BlurOfTheWorkedExample, the
// entire target, and a small region near the bottom-right edges with a large radius.
INSTANTIATE_TEST_SUITE_P(Regions, Blur_Reference_Test,
                         testing::Values(Blur_Case{{300, 100, 500, 300}, 4},
                                         Blur_Case{{100.7f, 50.2f, 300.4f, 150.9f}, 12},
                                         Blur_Case{{0, 0, 800, 600}, 6},
                                         Blur_Case{{650, 480, 790, 590}, 20}));

TEST_F(Flush_Test, CustomPassWithoutProcedureStops) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary
    // instead of a bare fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            custom_render_pass(nullptr, nullptr);
            flush();
        },
        "Assertion failed");
}

// ---- Calls -----------------------------------------------------------------------

TEST_F(Flush_Test, EmptyFlushMakesNoGlCallAndKeepsTheStacks) {
    // TearDown's flush of the previous test leaves no passes behind.
    ASSERT_EQ(renderer.passes.count, 0);
    array_add(&renderer.clip_stack, Clip{1, 2, 3, 4});
    {
        Tapping_Scope tap;
        flush();
    }
    // gtest builds the streamed message only when the check fails, and calls is non-empty whenever
    // it fails, so front() is only evaluated when it is valid.
    EXPECT_TRUE(calls.empty()) << calls.front().name;
    EXPECT_EQ(renderer.clip_stack.count, 1);
    // Cleared by hand because the empty flush left the entry in place. Without this, the next test
    // would start with a stale clip.
    renderer.clip_stack.count = 0;
}

TEST_F(Flush_Test, SetsUpUiStateOnceAndOpacityOnlyOnChange) {
    General_Programs_Scope general;
    window.mouse_position = {12, 34};
    draw_quad({0, 0, 10, 10}, {1, 1, 1, 1});
    ui_draw_rect({0, 0, 10, 10}, {1, 1, 1, 1}, 0, 0, 0);
    // This starts a separate UI pass even though the opacity is unchanged, so the test can check
    // that equal opacity is not re-sent.
    push_opacity(1); // a new UI pass of equal opacity
    ui_draw_rect({0, 0, 10, 10}, {1, 1, 1, 1}, 0, 0, 0);
    push_opacity(0.25f);
    ui_draw_rect({0, 0, 10, 10}, {1, 1, 1, 1}, 0, 0, 0);
    {
        Tapping_Scope tap;
        flush();
    }
    std::vector<Call> programs = named("glUseProgram");
    // There is one bind for the standard pass and one for the three UI passes together, so the UI
    // program is not rebound between them.
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].args[0], renderer.standard_shader.id);
    EXPECT_EQ(programs[1].args[0], renderer.ui_shader.id);
    std::vector<Call> arrays = named("glBindVertexArray");
    ASSERT_EQ(arrays.size(), 2u);
    EXPECT_EQ(arrays[1].args[0], renderer.ui_va);

    EXPECT_EQ(uniform_calls(renderer.ui_shader, "u_projection").size(), 1u);
    std::vector<Call> soft = uniform_calls(renderer.ui_shader, "u_soft_circle_position");
    ASSERT_EQ(soft.size(), 1u);
    // For glUniform2f, args[1] and args[2] are the two components, here the pointer's x and y.
    EXPECT_EQ(soft[0].args[1], 12);
    EXPECT_EQ(soft[0].args[2], 34);
    std::vector<Call> opacity = uniform_calls(renderer.ui_shader, "u_opacity");
    ASSERT_EQ(opacity.size(), 2u);
    EXPECT_EQ(opacity[0].args[1], 1.0);
    EXPECT_EQ(opacity[1].args[1], 0.25);
    // One instanced draw per UI pass, while the single standard pass draws elements.
    EXPECT_EQ(named("glDrawArraysInstanced").size(), 3u);
    EXPECT_EQ(named("glDrawElements").size(), 1u);
    window.mouse_position = {};
}

// The blur's composite borrows the UI program without the pass uniforms: a UI
// pass after it sets them again, the pointer's position included.
TEST_F(Flush_Test, AUiPassAfterABlurSetsItsUniformsAgain) {
    General_Programs_Scope general;
    window.mouse_position = {56, 78};
    blur_pass({0, 0, 100, 100}, 4, 0);
    ui_draw_rect({0, 0, 10, 10}, {1, 1, 1, 1}, 0, 0, 0);
    {
        Tapping_Scope tap;
        flush();
    }
    std::vector<Call> soft = uniform_calls(renderer.ui_shader, "u_soft_circle_position");
    ASSERT_FALSE(soft.empty());
    // The last position set must still be the pointer's, after the blur's composite has borrowed
    // the UI program.
    EXPECT_EQ(soft.back().args[1], 56);
    EXPECT_EQ(soft.back().args[2], 78);
    window.mouse_position = {};
}

TEST_F(Flush_Test, ComparesTextureListsByIdentity) {
    General_Programs_Scope general;
    u32 tex = make_texture_2x2();
    draw_quad(tex, {0, 0, 1, 1}, {0, 0, 10, 10}, {1, 1, 1, 1});
    push_opacity(1);
    // push_opacity splits the draws into separate passes, so this quad gets its own texture list
    // holding the same name.
    draw_quad(tex, {0, 0, 1, 1}, {0, 0, 10, 10}, {1, 1, 1, 1}); // same name, its own list
    push_opacity(1);
    draw_quad({0, 0, 10, 10}, {1, 1, 1, 1}); // untextured: binds nothing
    {
        Tapping_Scope tap;
        flush();
    }
    std::vector<Call> binds = named("glBindTexture");
    ASSERT_EQ(binds.size(), 2u);
    // args[1] is the texture name. Both binds use the same name, yet there are two of them, so
    // lists are compared by identity, not by contents.
    for (const Call &c : binds) EXPECT_EQ(c.args[1], tex);
    EXPECT_EQ(named("glDrawElements").size(), 3u);
    glDeleteTextures(1, &tex);
}

TEST_F(Flush_Test, ScissorBoxIsFlippedAndTheTestSwitchedOnlyOnChange) {
    push_clip(Clip{10, 20, 100, 50});
    draw_quad({0, 0, 10, 10}, {1, 1, 1, 1});
    // This inner clip is pushed on top of the first one and stays unmatched.
    push_clip(Clip{0, 32000, 10, 40000}); // y + h beyond 16 bits
    draw_quad({0, 0, 10, 10}, {1, 1, 1, 1});
    {
        Tapping_Scope tap;
        flush();
    }
    std::vector<Call> boxes = named("glScissor");
    ASSERT_EQ(boxes.size(), 2u);
    // The box's y is flipped to GL's bottom-left origin: 600 − 20 − 50 = 530.
    EXPECT_EQ(boxes[0].args, (std::vector<double>{10, 530, 100, 50}));
    // That is 600 − 72000 = −71400, computed without 16-bit truncation.
    EXPECT_EQ(boxes[1].args, (std::vector<double>{0, 600 - 32000 - 40000, 10, 40000}));
    int enables = 0, disables = 0;
    for (const Call &c : calls) {
        if (c.name == "glEnable" && c.args[0] == GL_SCISSOR_TEST) enables++;
        if (c.name == "glDisable" && c.args[0] == GL_SCISSOR_TEST) disables++;
    }
    // Both passes are clipped, so the test is enabled only once and only the box changes between
    // them.
    EXPECT_EQ(enables, 1);
    EXPECT_EQ(disables, 2); // set-up, then the wind-down
}

TEST_F(Flush_Test, RestoresClearColourAndFramebufferBinding) {
    // A non-default clear colour makes it visible whether the flush restores what it found.
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    draw_quad({0, 0, 10, 10}, {1, 1, 1, 1});
    // The blur works through other framebuffers, so the target's binding has to be put back
    // afterwards.
    blur_pass({0, 0, 100, 100}, 4, 0);
    {
        Tapping_Scope tap;
        flush();
    }
    f32 color[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
    EXPECT_EQ(color[0], 0.25f);
    EXPECT_EQ(color[1], 0.5f);
    EXPECT_EQ(color[2], 0.75f);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(target.fb.id));
    ASSERT_FALSE(calls.empty());
    // Rebinding the target is the flush's final GL call.
    EXPECT_EQ(calls.back().name, "glBindFramebuffer");
    EXPECT_EQ(calls.back().args, (std::vector<double>{GL_FRAMEBUFFER, static_cast<double>(target.fb.id)}));
    // Back to the fixture's black for later tests.
    glClearColor(0, 0, 0, 1);
}

TEST_F(Flush_Test, BlurOfTheWorkedExample) {
    blur_pass({100.7f, 50.2f, 300.4f, 150.9f}, 12, 0);
    {
        Tapping_Scope tap;
        flush();
    }
    std::vector<Call> blits = named("glBlitFramebuffer");
    ASSERT_EQ(blits.size(), 2u);
    // The first blit reads the padded rectangle in GL rows: 600 − 152 = 448 to 600 − 48 = 552. It
    // writes into a 102 by 52 region.
    EXPECT_EQ(blits[0].args,
              (std::vector<double>{100, 448, 304, 552, 0, 0, 102, 52, GL_COLOR_BUFFER_BIT, GL_LINEAR}));
    EXPECT_EQ(blits[1].args,
              (std::vector<double>{0, 0, 102, 52, 0, 0, 50, 25, GL_COLOR_BUFFER_BIT, GL_LINEAR}));
    std::vector<Call> radius = uniform_calls(renderer.blur_shader, "u_radius");
    ASSERT_EQ(radius.size(), 1u);
    EXPECT_EQ(radius[0].args[1], 3);
    std::vector<Call> res = uniform_calls(renderer.blur_shader, "u_src_res");
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].args[1], 50);
    EXPECT_EQ(res[0].args[2], 25);
    std::vector<Call> direction = uniform_calls(renderer.blur_shader, "u_direction");
    ASSERT_EQ(direction.size(), 2u);
    // The two blur passes differ in u_direction's first component, 0 then 1.
    EXPECT_EQ(direction[0].args[1], 0);
    EXPECT_EQ(direction[1].args[1], 1);
    for (const Render_Texture &c : renderer.caches) {
        EXPECT_EQ(c.tx.width, 50);
        EXPECT_EQ(c.tx.height, 25);
    }
    // The composite samples cache 1.
    std::vector<Call> binds = named("glBindTexture");
    ASSERT_FALSE(binds.empty());
    EXPECT_EQ(binds.back().args[1], renderer.caches[1].tx.id);
    std::vector<Call> uploads = named("glBufferSubData");
    ASSERT_EQ(uploads.size(), 1u);
    // There is one upload, and args[2] is its size in bytes.
    EXPECT_EQ(uploads[0].args[2], 128);

    Blur_Plan plan = blur_plan({100.7f, 50.2f, 300.4f, 150.9f}, 12, W, H);
    EXPECT_EQ(plan.downsampling_passes, 2);
    EXPECT_EQ(plan.fb_dim.x, 204);
    EXPECT_EQ(plan.fb_dim.y, 104);
    EXPECT_EQ(plan.padded_rect.x0, 100);
    EXPECT_EQ(plan.padded_rect.y0, 48);
    EXPECT_EQ(plan.padded_rect.x1, 304);
    EXPECT_EQ(plan.padded_rect.y1, 152);
    EXPECT_FLOAT_EQ(plan.sample_uvs.x0, 0);
    // v runs from 102/104 at the top to 2/104 at the bottom. The flip maps top-left window rows
    // onto GL texture rows.
    EXPECT_FLOAT_EQ(plan.sample_uvs.y0, 102.0f / 104);
    EXPECT_FLOAT_EQ(plan.sample_uvs.x1, 200.0f / 204);
    EXPECT_FLOAT_EQ(plan.sample_uvs.y1, 2.0f / 104);
}

TEST_F(Flush_Test, BlurPlanEdgeCases) {
    struct Case {
        const char *what;
        Rect rect;
        f32 radius;
        bool run;
        s32 k;
    };
    const f32 nan = std::nanf("");
    const Case cases[] = {
        {"radius 0.5 still runs", {0, 0, 100, 100}, 0.5f, true, 1},
        {"radius 7", {0, 0, 100, 100}, 7, true, 1},
        {"radius 8", {0, 0, 100, 100}, 8, true, 2},
        {"radius 16", {0, 0, 100, 100}, 16, true, 3},
        {"huge radius saturates", {0, 0, 100, 100}, 1e20f, true, 30},
        {"negative radius", {0, 0, 100, 100}, -3, false, 0},
        {"NaN radius", {0, 0, 100, 100}, nan, false, 0},
        {"inverted rectangle", {100, 100, 0, 0}, 4, false, 0},
        {"NaN rectangle", {nan, 0, 100, 100}, 4, false, 0},
        {"infinite rectangle", {-INFINITY, 0, INFINITY, 100}, 4, false, 0},
        {"far outside the target", {1e30f, 1e30f, 2e30f, 2e30f}, 4, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Blur_Plan p = blur_plan(c.rect, c.radius, W, H);
        EXPECT_EQ(p.run, c.run);
        if (!p.run) continue;
        EXPECT_EQ(p.downsampling_passes, c.k);
        // The read-back region always lies inside the target.
        EXPECT_GE(p.padded_rect.x0, 0);
        EXPECT_GE(p.padded_rect.y0, 0);
        EXPECT_LE(p.padded_rect.x1, W);
        EXPECT_LE(p.padded_rect.y1, H);
        EXPECT_LE(p.fb_dim.x, W);
        EXPECT_LE(p.fb_dim.y, H);
    }
    // Partly outside: only the part inside is read back.
    Blur_Plan p = blur_plan({700, 500, 900, 700}, 4, W, H);
    // The rectangle spans x 700 to 900 but is clamped at the target's right edge, so the width is
    // 800 − 598 = 202.
    EXPECT_EQ(p.fb_dim.x, 202);
    EXPECT_EQ(p.padded_rect.x0, 598);
    EXPECT_EQ(p.padded_rect.y0, 398);
    EXPECT_EQ(p.padded_rect.x1, 800);
    EXPECT_EQ(p.padded_rect.y1, 600);
}

TEST_F(Flush_Test, BlurOfRadiusHalfRunsWithZeroRadiusUniform) {
    blur_pass({0, 0, 100, 100}, 0.5f, 0);
    draw_quad({0, 0, 10, 10}, {1, 1, 1, 1}); // consecutive blur calls would share one pass
    // A radius of 0 records nothing that runs, so u_radius is set once, by the 0.5 blur, where it
    // truncates to 0.
    blur_pass({0, 0, 100, 100}, 0, 0);       // skipped
    {
        Tapping_Scope tap;
        flush();
    }
    std::vector<Call> radius = uniform_calls(renderer.blur_shader, "u_radius");
    ASSERT_EQ(radius.size(), 1u);
    EXPECT_EQ(radius[0].args[1], 0);
    EXPECT_EQ(named("glBlitFramebuffer").size(), 1u); // k = 1: no downsampling step
}

TEST_F(Flush_Test, BlurOfOversizedRectanglesStaysWithinTheTarget) {
    // The three rectangles are partly outside, enclosing the whole target, and entirely outside.
    const Rect rects[] = {{700, 500, 900, 700}, {-1e9f, -1e9f, 1e9f, 1e9f}, {2000, 2000, 2100, 2100}};
    for (const Rect &r : rects) {
        // Labels each iteration by the rectangle's left edge.
        SCOPED_TRACE(r.x0);
        draw_quad({0, 0, 1, 1}, {1, 1, 1, 1}); // keeps the blur calls apart
        blur_pass(r, 6, 0);
        {
            Tapping_Scope tap;
            flush();
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        std::vector<Call> blits = named("glBlitFramebuffer");
        ASSERT_EQ(blits.size(), 1u);
        const std::vector<double> &a = blits[0].args;
        // The blit's source box comes first in its arguments. It must lie within the target and be
        // non-empty on both axes.
        EXPECT_GE(a[0], 0);
        EXPECT_GE(a[1], 0);
        EXPECT_LE(a[2], W);
        EXPECT_LE(a[3], H);
        EXPECT_LT(a[0], a[2]);
        EXPECT_LT(a[1], a[3]);
        for (const Render_Texture &c : renderer.caches) {
            EXPECT_LE(c.tx.width, W);
            EXPECT_LE(c.tx.height, H);
        }
    }
}

// ---- After the flush ---------------------------------------------------------------

TEST_F(Flush_Test, EmptiesEverythingAndKeepsTheFrameStatistics) {
    // The opacity is also left unmatched, and after the flush both stacks must be empty.
    push_clip(Clip{0, 0, 50, 50}); // left unmatched: the flush discards it
    push_opacity(0.5f);
    draw_quad({0, 0, 10, 10}, {1, 1, 1, 1});
    ui_draw_rect({0, 0, 10, 10}, {1, 1, 1, 1}, 0, 0, 0);
    blur_pass({0, 0, 100, 100}, 4, 0);
    Custom_Record record;
    custom_render_pass(custom_proc, &record);
    flush();
    // Checks, through the recording renderer's helper, that nothing of the frame remains queued.
    test::expect_recorded_frame_empty();

    const Frame_Stats &s = last_frame_stats;
    EXPECT_EQ(s.passes[static_cast<s32>(Pass_Kind::STANDARD)], 1);
    EXPECT_EQ(s.passes[static_cast<s32>(Pass_Kind::UI)], 1);
    EXPECT_EQ(s.passes[static_cast<s32>(Pass_Kind::BLUR)], 1);
    EXPECT_EQ(s.passes[static_cast<s32>(Pass_Kind::CUSTOM)], 1);
    EXPECT_EQ(s.draw_calls, 1 + 1 + 3); // blur: two passes and the composite
    // This sums to 160 + 12 + 128 + 128 = 428 bytes for the whole frame.
    EXPECT_EQ(s.bytes_uploaded, 4 * 40 + 6 * 2 + 128 + 128);
    EXPECT_EQ(s.program_binds, 4); // standard, UI, blur, UI for the composite
    EXPECT_EQ(s.blur_passes_run, 1);
    EXPECT_EQ(s.texture_binds, 3); // the blur's two reads and the composite
    // On + box (quad), box (UI), off (blur), on + box (composite), off (custom).
    EXPECT_EQ(s.scissor_changes, 7);
    // The quad reuses the slot the stack operations closed.
    EXPECT_EQ(s.pass_begin_reasons[static_cast<s32>(Pass_Begin_Reason::CLIP_OR_OPACITY_CHANGE)], 1);
    EXPECT_EQ(s.pass_begin_reasons[static_cast<s32>(Pass_Begin_Reason::KIND_CHANGE)], 3);

    // The running counters are zeroed by the flush, while last_frame_stats keeps the flushed
    // frame's totals.
    for (s64 v : frame_stats.passes) EXPECT_EQ(v, 0);
    for (s64 v : frame_stats.pass_begin_reasons) EXPECT_EQ(v, 0);
    EXPECT_EQ(frame_stats.draw_calls, 0);
}

} // namespace
} // namespace tessera
