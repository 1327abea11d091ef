// tessera-sprites, started as a user starts it and driven with real input
// (XTest): what the buttons and keys do is read off the screen. Sprite pixels
// are the window's pixels outside the panel that are not the clear colour; the
// count shown is measured by how far right its white text reaches, which moves
// by a digit's width when the count gains or loses a digit.
#include <gtest/gtest.h>

#include "demo_process.h"
#include "sprite_scene.h"
#include "x11_client.h"

#include <X11/keysym.h>

#include <functional>
#include <thread>

namespace {

using tessera::e2e::Clock;
using tessera::e2e::Demo;
namespace x11 = tessera::x11;

const char TITLE[] = "tessera-sprites";

// The program's panel (sprites.cpp): x0, y0, x1, y1 in window pixels, and the
// rows and columns of the count's line inside its border.
constexpr int PANEL_X1 = 230, PANEL_Y1 = 74;
constexpr int COUNT_X0 = 14, COUNT_X1 = 226, COUNT_Y0 = 16, COUNT_Y1 = 43;

using Screen = x11::Screen;

using x11::screenshot;

// What the screen shows of the program: sprite pixels and the count's extent.
struct Seen {
    long sprite_pixels = 0;
    int count_right = -1; // rightmost column of the count's text; -1: no text
};

Seen look(const Screen &s, x11::Geometry g) {
    Seen seen;
    // Every sprite pixel is at least 160/255 of a tint of 64 or more per
    // channel, so it stands clear of the clear colour (23, 31, 38).
    sprite_scene::Color bg = sprite_scene::CLEAR_COLOR;
    for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) {
            if (x <= PANEL_X1 + 2 && y <= PANEL_Y1 + 2) continue;
            const uint8_t *c = s.at(g.x + x, g.y + y);
            if (std::abs(c[0] - bg.r) + std::abs(c[1] - bg.g) + std::abs(c[2] - bg.b) > 6)
                seen.sprite_pixels++;
        }
    }
    // White text on the panel's opaque dark fill.
    for (int y = COUNT_Y0; y <= COUNT_Y1; y++) {
        for (int x = COUNT_X0; x <= COUNT_X1; x++) {
            const uint8_t *c = s.at(g.x + x, g.y + y);
            if (c[0] > 160 && c[1] > 160 && c[2] > 160) seen.count_right = std::max(seen.count_right, x);
        }
    }
    return seen;
}

// Looks until `done` holds for what is on the screen, or `timeout_ms` passes;
// keeps the program's output flowing meanwhile. Returns the last look.
Seen look_until(Display *display, x11::Geometry g, Demo *demo, int timeout_ms,
                const std::function<bool(const Seen &)> &done) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Seen seen;
    for (;;) {
        seen = look(screenshot(display), g);
        if (done(seen) || Clock::now() >= deadline) return seen;
        demo->drain(50);
    }
}

// The count logged at exit; -1 when the line is missing.
long long count_at_exit(const std::string &out) {
    const std::string prefix = "tessera-sprites: ", suffix = " sprites at exit\n";
    size_t at = out.find(prefix), end = out.find(suffix);
    if (at == std::string::npos || end == std::string::npos || end <= at + prefix.size()) return -1;
    std::string digits = out.substr(at + prefix.size(), end - at - prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(digits);
}

struct Display_Closer {
    Display *display;
    ~Display_Closer() {
        if (display) XCloseDisplay(display);
    }
};

// The program running, its window found and its first frames on the screen.
class Sprites : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        closer.display = display;
        ASSERT_TRUE(program.start_program(TESSERA_EXAMPLE_PATH, {}, {}));
        w = x11::wait_for_window(display, TITLE, 10000);
        ASSERT_NE(w, 0u) << program.err;
        g = x11::window_geometry(display, w);
        ASSERT_EQ(g.width, 800);
        ASSERT_EQ(g.height, 600);
        ASSERT_GE(g.x, 0);
        ASSERT_GE(g.y, 0);
        start = look_until(display, g, &program, 10000,
                           [](const Seen &s) { return s.count_right >= 0 && s.sprite_pixels > 0; });
        ASSERT_GE(start.count_right, 0) << "no count on the panel";
        // 1,000 sprites of about 140 opaque pixels each, overlapping.
        ASSERT_GT(start.sprite_pixels, 20000);
        ASSERT_LT(start.sprite_pixels, 800 * 600 / 2);
    }

    // Holds `button` with the pointer at the window's centre until `done`.
    Seen hold(unsigned int button, const std::function<bool(const Seen &)> &done) {
        x11::move_pointer(display, g.x + g.width / 2, g.y + g.height / 2);
        x11::button(display, button, true);
        Seen seen = look_until(display, g, &program, 20000, done);
        x11::button(display, button, false);
        return seen;
    }

    // Closes the window as a window manager would; the exit status, -1 when
    // it did not exit in time.
    int close() {
        if (!x11::send_delete_window(display, w)) return -1;
        return program.wait_exit(10000);
    }

    Display *display = nullptr;
    Display_Closer closer{nullptr};
    Demo program;
    ::Window w = 0;
    x11::Geometry g = {};
    Seen start;
};

TEST_F(Sprites, HoldingTheLeftButtonAddsSpritesAndRaisesTheCountShown) {
    // 1,000 a frame: past 9,999 the count has a fifth digit.
    Seen held = hold(1, [&](const Seen &s) { return s.count_right > start.count_right + 4; });
    EXPECT_GT(held.count_right, start.count_right + 4) << "the count shown did not grow";

    // They start at the pointer and spread over the window.
    Seen spread = look_until(display, g, &program, 20000,
                             [&](const Seen &s) { return s.sprite_pixels > start.sprite_pixels * 3 / 2; });
    EXPECT_GT(spread.sprite_pixels, start.sprite_pixels * 3 / 2);

    int status = close();
    ASSERT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
    ASSERT_TRUE(WIFEXITED(status)) << program.err;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    long long count = count_at_exit(program.out);
    EXPECT_GE(count, 10000) << program.out;
    EXPECT_EQ(count % 1000, 0);
}

TEST_F(Sprites, HoldingTheRightButtonRemovesThemAndRStartsOver) {
    Seen none = hold(3, [](const Seen &s) { return s.sprite_pixels == 0; });
    EXPECT_EQ(none.sprite_pixels, 0);
    // "0 sprites" ends left of "1000 sprites".
    none = look_until(display, g, &program, 5000,
                      [&](const Seen &s) { return s.count_right < start.count_right; });
    EXPECT_LT(none.count_right, start.count_right);
    EXPECT_GE(none.count_right, 0);

    x11::tap_key(display, XK_r);
    Seen again = look_until(display, g, &program, 10000, [&](const Seen &s) {
        return s.count_right == start.count_right && s.sprite_pixels > start.sprite_pixels / 2;
    });
    EXPECT_EQ(again.count_right, start.count_right) << "the count shown is not 1000 again";
    EXPECT_GT(again.sprite_pixels, start.sprite_pixels / 2);

    int status = close();
    ASSERT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
    ASSERT_TRUE(WIFEXITED(status)) << program.err;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(count_at_exit(program.out), 1000) << program.out;
}

TEST_F(Sprites, ClosesOnDeleteWithStatusZeroAndNothingOnStandardError) {
    int status = close();
    ASSERT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
    ASSERT_TRUE(WIFEXITED(status)) << program.err;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(count_at_exit(program.out), 1000) << program.out;
    EXPECT_EQ(program.err, "");
    EXPECT_TRUE(x11::find_windows(display, TITLE).empty());
}

} // namespace
