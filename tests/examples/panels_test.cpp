// tessera-panels, started frozen (--freeze) and driven as a user drives it:
// the pointer, the wheel and the F key through XTest, and what reaches the
// screen read back from the root window. layout.h says where things are.
#include <gtest/gtest.h>

#include "blur_model.h"
#include "demo_process.h"
#include "layout.h"
#include "x11_client.h"
#include <tessera/renderer/flush.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

namespace {

using tessera::Blur_Plan;
using tessera::e2e::Clock;
using tessera::e2e::Demo;
namespace x11 = tessera::x11;
using namespace panels;

const std::string TITLE = "tessera-panels";

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
    int sum() const { return r + g + b; }
};

std::ostream &operator<<(std::ostream &os, Rgb c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb rgb_of(Vector4 c) {
    return {static_cast<int>(std::lround(c.x * 255)), static_cast<int>(std::lround(c.y * 255)),
            static_cast<int>(std::lround(c.z * 255))};
}

// The program's window, cut out of a screenshot of the root window.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows top to bottom
    Rgb at(int x, int y) const {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Shot shoot(Display *display, x11::Geometry g) {
    int sw = 0, sh = 0;
    std::vector<uint8_t> screen = x11::screenshot_rgb(display, &sw, &sh);
    Shot s;
    s.width = g.width;
    s.height = g.height;
    s.rgb.resize(static_cast<size_t>(g.width) * g.height * 3);
    for (int y = 0; y < g.height; y++) {
        if (g.y + y < 0 || g.y + y >= sh) continue;
        for (int x = 0; x < g.width; x++) {
            if (g.x + x < 0 || g.x + x >= sw) continue;
            memcpy(&s.rgb[(static_cast<size_t>(y) * g.width + x) * 3],
                   &screen[(static_cast<size_t>(g.y + y) * sw + g.x + x) * 3], 3);
        }
    }
    return s;
}

// The pixels of `r` (window pixels, edges truncated) in row order.
std::vector<Rgb> region(const Shot &s, Rect r) {
    std::vector<Rgb> out;
    for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1); y++)
        for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1); x++) out.push_back(s.at(x, y));
    return out;
}

struct Display_Closer {
    Display *display;
    ~Display_Closer() {
        if (display) XCloseDisplay(display);
    }
};

// A running, frozen tessera-panels with its first frame on the screen.
class Panels : public testing::Test {
protected:
    Display *display = nullptr;
    Display_Closer closer{nullptr};
    Demo program;
    ::Window window = 0;
    x11::Geometry g = {};

    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        closer.display = display;
        ASSERT_TRUE(program.start_program(TESSERA_EXAMPLE_PATH, {"--freeze"}, {}));
        window = x11::wait_for_window(display, TITLE, 10000);
        ASSERT_NE(window, 0u) << program.err;
        g = x11::window_geometry(display, window);
        ASSERT_EQ(g.width, WINDOW_WIDTH);
        ASSERT_EQ(g.height, WINDOW_HEIGHT);
        // The list's panel is one flat colour: once it shows, a frame has.
        Rgb panel = rgb_of(LIST_PANEL_COLOR);
        Shot s = wait_for([&](const Shot &s) { return s.at(575, 200) == panel; }, 10000);
        ASSERT_EQ(s.at(575, 200), panel) << program.err;
    }

    void TearDown() override {
        if (!window) return;
        ASSERT_TRUE(x11::send_delete_window(display, window));
        int status = program.wait_exit(5000);
        ASSERT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
        ASSERT_TRUE(WIFEXITED(status)) << program.err;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(program.err, "");
    }

    // Screenshots until `done` holds or `timeout_ms` passes; the last one.
    Shot wait_for(const std::function<bool(const Shot &)> &done, int timeout_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        Shot s;
        for (;;) {
            program.drain(0);
            s = shoot(display, g);
            if (done(s) || Clock::now() >= deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Screenshots until `r` holds the same pixels twice running and `done`
    // holds for them: the program has drawn what the last input asked for.
    Shot wait_for_settled(Rect r, const std::function<bool(const Shot &)> &done, int timeout_ms = 5000) {
        std::vector<Rgb> last;
        return wait_for(
            [&](const Shot &s) {
                std::vector<Rgb> now = region(s, r);
                bool same = now == last;
                last = std::move(now);
                return same && done(s);
            },
            timeout_ms);
    }

    void move_pointer(int x, int y) {
        x11::move_pointer(display, g.x + x, g.y + y);
        XSync(display, False);
    }
};

TEST_F(Panels, OpensTitledAtItsSizeAndTheCustomPassDrawsTheGraph) {
    EXPECT_EQ(x11::find_windows(display, TITLE).size(), 1u);
    // The bars are drawn by the program's own GL calls inside the flush, in a
    // colour nothing else on the screen has.
    Rgb bar = rgb_of(GRAPH_BAR_COLOR);
    Shot s = shoot(display, g);
    int bars = 0;
    for (int y = static_cast<int>(GRAPH_PANEL.y0); y < static_cast<int>(GRAPH_PANEL.y1); y++)
        for (int x = static_cast<int>(GRAPH_PANEL.x0); x < static_cast<int>(GRAPH_PANEL.x1); x++)
            bars += s.at(x, y) == bar;
    EXPECT_GE(bars, 100) << "frame-time bars in the graph panel";
}

// ---- Spotlight -------------------------------------------------------------------------

// Where the brightest pixels of the box of half-size `half` around `c` are
// (their centroid), and how bright (r + g + b).
struct Peak {
    double x = 0, y = 0;
    int level = 0;
};

Peak brightest(const Shot &s, int cx, int cy, int half) {
    Peak p;
    for (int y = cy - half; y <= cy + half; y++)
        for (int x = cx - half; x <= cx + half; x++) p.level = std::max(p.level, s.at(x, y).sum());
    // Near the top the cone's r + g + b falls by about two levels per pixel:
    // within three of the maximum is a small disc around the centre.
    double n = 0;
    for (int y = cy - half; y <= cy + half; y++)
        for (int x = cx - half; x <= cx + half; x++)
            if (s.at(x, y).sum() >= p.level - 3) {
                p.x += x + 0.5;
                p.y += y + 0.5;
                n++;
            }
    p.x /= n;
    p.y /= n;
    return p;
}

TEST_F(Panels, SpotlightFollowsThePointer) {
    // Two spots on the bare backdrop, further apart than the light reaches;
    // nothing else is drawn within 50 pixels of either.
    struct Spot {
        int x, y;
    } spots[] = {{470, 130}, {410, 510}};
    const int half = 50;
    int background = rgb_of(BACKGROUND).sum();
    for (int i = 0; i < 2; i++) {
        Spot at = spots[i], other = spots[1 - i];
        SCOPED_TRACE("pointer at " + std::to_string(at.x) + ", " + std::to_string(at.y));
        move_pointer(at.x, at.y);
        Shot s = wait_for(
            [&](const Shot &s) {
                // A flat box has its centroid at the centre too: lit first.
                Peak p = brightest(s, at.x, at.y, half);
                return p.level >= background + 200 && std::hypot(p.x - at.x, p.y - at.y) < 2;
            },
            5000);
        // The light is centred on the pointer's position, the corner between
        // four pixels; rounding in the cone may tilt the disc a little.
        Peak lit = brightest(s, at.x, at.y, half);
        EXPECT_NEAR(lit.x, at.x, 2);
        EXPECT_NEAR(lit.y, at.y, 2);
        EXPECT_GE(lit.level, background + 200) << "the spotlight's centre";
        Peak dark = brightest(s, other.x, other.y, half);
        EXPECT_EQ(dark.level, background) << "the other spot is out of reach of the light";
    }
}

// ---- Frosted panel -------------------------------------------------------------------
//
// The model repeats the flush's blur in double precision (the same pipeline as
// the flush test's reference: the 2:1 read-back, the further downsampling, the
// two Gaussian passes with the blur program's weights and paired fetches, the
// composite's bilinear lookup), fed with the screen as it is with the panel
// turned off; then the glass is blended over it. The frozen scene is the same
// in both screenshots, and nothing drawn after the blur reaches the region it
// reads.

// What the blur composites at each window pixel of the plan's rectangle, from
// `scene` (the window without the panel); rows top to bottom, RGB.
std::vector<double> model_blur(const Shot &scene, const Blur_Plan &plan) {
    tessera::test::Blur_Image blurred =
        tessera::test::blurred_for(plan, scene.height, [&](int x, int y, int c) {
            Rgb p = scene.at(x, y);
            return static_cast<double>(c == 0 ? p.r : c == 1 ? p.g : p.b);
        });
    const Rect &r = plan.rect;
    std::vector<double> out(static_cast<size_t>(scene.width) * scene.height * 3);
    for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1); y++)
        for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1); x++)
            for (int c = 0; c < 3; c++)
                out[(static_cast<size_t>(y) * scene.width + x) * 3 + c] =
                    tessera::test::composited_at(blurred, plan, x, y, c);
    return out;
}

TEST_F(Panels, FrostedPanelIsABlurOfTheMovingSceneBehindIt) {
    // The pointer stays put: the spotlight is part of the scene behind.
    move_pointer(410, 510);
    Blur_Plan plan = tessera::blur_plan(FROST, FROST_BLUR_RADIUS, WINDOW_WIDTH, WINDOW_HEIGHT);
    ASSERT_TRUE(plan.run);
    Rect read = plan.padded_rect; // everything the blur reads
    auto always = [](const Shot &) { return true; };
    Shot frosted = wait_for_settled(read, always);

    x11::tap_key(display, XK_f);
    std::vector<Rgb> before = region(frosted, read);
    Shot bare = wait_for_settled(read, [&](const Shot &s) { return region(s, read) != before; });
    ASSERT_NE(region(bare, read), before) << "F did not turn the frosted panel off";

    // Frozen, the panel comes back exactly as it was.
    x11::tap_key(display, XK_f);
    Shot again = wait_for_settled(read, [&](const Shot &s) { return region(s, read) == before; });
    EXPECT_EQ(region(again, read), before) << "the frozen scene changed between frames";

    std::vector<double> blurred = model_blur(bare, plan);
    // The interior: clear of the rounded corners and the soft edges of the
    // blur's composite and of the glass (whose border ring is at the edge).
    Rect inner = pad(FROST, -FROST_CORNER_RADIUS - 8);
    double a = FROST_TINT.w, tint[3] = {FROST_TINT.x * 255, FROST_TINT.y * 255, FROST_TINT.z * 255};
    double max_error = 0, total_error = 0, total_unblurred = 0, total_bare = 0;
    long compared = 0;
    for (int y = static_cast<int>(inner.y0); y < static_cast<int>(inner.y1); y++)
        for (int x = static_cast<int>(inner.x0); x < static_cast<int>(inner.x1); x++) {
            Rgb got = frosted.at(x, y), under = bare.at(x, y);
            int got_c[3] = {got.r, got.g, got.b}, under_c[3] = {under.r, under.g, under.b};
            for (int c = 0; c < 3; c++) {
                double b = blurred[(static_cast<size_t>(y) * frosted.width + x) * 3 + c];
                double want = tint[c] * a + b * (1 - a);
                double e = std::abs(got_c[c] - want);
                max_error = std::max(max_error, e);
                total_error += e;
                // The same glass over the scene without a blur, and the bare scene.
                total_unblurred += std::abs(got_c[c] - (tint[c] * a + under_c[c] * (1 - a)));
                total_bare += std::abs(got_c[c] - under_c[c]);
                compared++;
            }
        }
    ASSERT_GT(compared, 0);
    double mean_error = total_error / compared;
    // Tolerance: the flush test holds the blur alone to 3 levels (of 255) at a
    // pixel and 0.75 on average against this model; the glass passes three
    // quarters of that (2.25, 0.56) and adds the rounding of its own 8-bit
    // blend, up to one level (half on average). llvmpipe gives about 1.5 and
    // 0.36.
    EXPECT_LE(max_error, 3.5);
    EXPECT_LE(mean_error, 1.1);
    // The panel is not the scene, nor the glass over the unblurred scene: the
    // lines and circles behind it are smoothed, by far more than the error.
    EXPECT_GE(total_bare / compared, 10.0);
    EXPECT_GE(total_unblurred / compared, 4 * mean_error + 2);
    RecordProperty("max_error", std::to_string(max_error));
    RecordProperty("mean_error", std::to_string(mean_error));
    RecordProperty("mean_difference_unblurred", std::to_string(total_unblurred / compared));
    RecordProperty("mean_difference_bare", std::to_string(total_bare / compared));
}

// ---- Scrolling list ------------------------------------------------------------------

// The column of pixels through the rows, clear of their text and corners.
std::vector<Rgb> row_column(const Shot &s) {
    std::vector<Rgb> out;
    for (int y = static_cast<int>(LIST_CLIP.y0); y < static_cast<int>(LIST_CLIP.y1); y++)
        out.push_back(s.at(static_cast<int>(LIST_CLIP.x0) + 8, y));
    return out;
}

// Every pixel just outside the clip shows the list's panel; just inside, the
// rows (wider than the clip, and cut at both ends) reach each edge.
void expect_clipped(const Shot &s) {
    Rgb panel = rgb_of(LIST_PANEL_COLOR);
    int x0 = static_cast<int>(LIST_CLIP.x0), y0 = static_cast<int>(LIST_CLIP.y0);
    int x1 = static_cast<int>(LIST_CLIP.x1), y1 = static_cast<int>(LIST_CLIP.y1);
    struct Edge {
        const char *name;
        int outside_x, outside_y, inside_x, inside_y, dx, dy, length;
    } edges[] = {
        {"top", x0, y0 - 1, x0, y0, 1, 0, x1 - x0},
        {"bottom", x0, y1, x0, y1 - 1, 1, 0, x1 - x0},
        {"left", x0 - 1, y0, x0, y0, 0, 1, y1 - y0},
        {"right", x1, y0, x1 - 1, y0, 0, 1, y1 - y0},
    };
    for (const Edge &e : edges) {
        int outside_wrong = 0, inside_rows = 0;
        Rgb first_wrong;
        for (int i = 0; i < e.length; i++) {
            Rgb out = s.at(e.outside_x + e.dx * i, e.outside_y + e.dy * i);
            if (out != panel && outside_wrong++ == 0) first_wrong = out;
            inside_rows += s.at(e.inside_x + e.dx * i, e.inside_y + e.dy * i) != panel;
        }
        EXPECT_EQ(outside_wrong, 0) << e.name << " edge: first " << first_wrong << ", panel " << panel;
        EXPECT_GT(inside_rows, 0) << e.name << " edge: no row reaches it";
    }
}

TEST_F(Panels, WheelScrollsTheListWhichStaysInsideItsClip) {
    move_pointer(680, 220);
    auto always = [](const Shot &) { return true; };
    Shot before = wait_for_settled(LIST_PANEL, always);
    {
        SCOPED_TRACE("before scrolling");
        expect_clipped(before);
    }

    // Two notches down: the rows move up by two steps.
    const int notches = 2;
    for (int i = 0; i < notches; i++) {
        x11::button(display, 5, true);
        x11::button(display, 5, false);
    }
    XSync(display, False);
    std::vector<Rgb> was = row_column(before);
    Shot after = wait_for_settled(LIST_PANEL, [&](const Shot &s) { return row_column(s) != was; });
    std::vector<Rgb> now = row_column(after);
    ASSERT_NE(now, was) << "the wheel did not move the list";

    const int shift = notches * static_cast<int>(LIST_SCROLL_STEP);
    int mismatched = 0, first = -1;
    for (size_t y = 0; y + shift < was.size(); y++) {
        if (now[y] != was[y + shift] && mismatched++ == 0) first = static_cast<int>(y);
    }
    EXPECT_EQ(mismatched, 0) << "rows did not move up by " << shift << " pixels; first difference " << first
                             << " pixels below the clip's top";
    {
        SCOPED_TRACE("after scrolling");
        expect_clipped(after);
    }
}

} // namespace
