// tessera-view on three files the test writes (a PNG, a broken PNG, a BMP),
// driven as a user drives it: keys, a drag and the wheel through XTest, what
// reaches the screen read back from the root window. The window's title names
// the file shown; view_layout.h says where the picture lands.
#include <gtest/gtest.h>

#include "demo_process.h"
#include "view_layout.h"
#include "x11_client.h"
#include <tessera/base/array.h>
#include <tessera/base/file.h>
#include <tessera/image/image.h>
#include <tessera/image/png_write.h>

#include <X11/keysym.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessera::e2e::Clock;
using tessera::e2e::Demo;
namespace x11 = tessera::x11;
using namespace view;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

std::ostream &operator<<(std::ostream &os, Rgb c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb rgb_of(tessera::Vector4 c) {
    return {static_cast<int>(std::lround(c.x * 255)), static_cast<int>(std::lround(c.y * 255)),
            static_cast<int>(std::lround(c.z * 255))};
}

// A picture whose every pixel differs from its neighbours: any scale or offset
// error shows. Opaque, so what the screen shows is the picture itself.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgb at(int x, int y) const {
        const uint8_t *p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

Picture pattern(int width, int height, int seed) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t *q = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
            q[0] = static_cast<uint8_t>(x * 37 + y * 11 + seed);
            q[1] = static_cast<uint8_t>(y * 53 + x * 7 + 2 * seed);
            q[2] = static_cast<uint8_t>((x ^ y) * 29 + 3 * seed);
            q[3] = 255;
        }
    return p;
}

tessera::String string_of(const std::string &s) {
    return {static_cast<tessera::s64>(s.size()), reinterpret_cast<tessera::u8 *>(const_cast<char *>(s.data()))};
}

// A 24-bit bottom-up BMP of the picture, written by hand.
void write_bmp(const std::string &path, const Picture &p) {
    int row = (p.width * 3 + 3) & ~3;
    std::vector<uint8_t> b(54 + static_cast<size_t>(row) * p.height);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(p.width));
    put32(22, static_cast<uint32_t>(p.height));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            Rgb c = p.at(x, y);
            uint8_t *q = &b[54 + static_cast<size_t>(p.height - 1 - y) * row + x * 3];
            q[0] = static_cast<uint8_t>(c.b);
            q[1] = static_cast<uint8_t>(c.g);
            q[2] = static_cast<uint8_t>(c.r);
        }
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Shot shoot(Display *display, const x11::Geometry &g) {
    x11::Screen screen = x11::screenshot(display);
    Shot s{g.width, g.height, std::vector<uint8_t>(static_cast<size_t>(g.width) * g.height * 3)};
    for (int y = 0; y < g.height; y++)
        memcpy(&s.rgb[static_cast<size_t>(y) * g.width * 3], screen.at(g.x, g.y + y),
               static_cast<size_t>(g.width) * 3);
    return s;
}

// Every picture pixel covers a zoom by zoom square of window pixels at the
// picture's corner, all of its colour. The first mismatch, or "".
std::string squares_mismatch(const Shot &s, const Picture &p, int zoom, int x0, int y0) {
    for (int y = 0; y < p.height * zoom; y++)
        for (int x = 0; x < p.width * zoom; x++) {
            Rgb want = p.at(x / zoom, y / zoom), got = s.at(x0 + x, y0 + y);
            if (!(want == got)) {
                std::ostringstream o;
                o << "window (" << x0 + x << ", " << y0 + y << ") is " << got << ", picture pixel (" << x / zoom
                  << ", " << y / zoom << ") is " << want;
                return o.str();
            }
        }
    return "";
}

class View : public testing::Test {
protected:
    std::string dir;
    Picture first = pattern(40, 30, 1), third = pattern(33, 21, 2);
    std::string first_path, broken_path, third_path;
    Display *display = nullptr;
    Demo program;
    ::Window window = 0;
    x11::Geometry g = {};

    void SetUp() override {
        char name[] = "/tmp/tessera-view-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        first_path = dir + "/first.png";
        broken_path = dir + "/broken.png";
        third_path = dir + "/third.bmp";
        ASSERT_TRUE(tessera::save_png(string_of(first_path), first.width, first.height, first.rgba.data()));
        // A PNG signature, then nothing a PNG needs.
        FILE *f = fopen(broken_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("\x89PNG\r\n\x1a\nthis is no picture", f);
        fclose(f);
        ASSERT_NO_FATAL_FAILURE(write_bmp(third_path, third));

        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(program.start_program(TESSERA_EXAMPLE_PATH, {first_path, broken_path, third_path}, {}));
        window = x11::wait_for_window(display, "first.png - tessera-view", 10000);
        ASSERT_NE(window, 0u) << program.err;
        g = x11::window_geometry(display, window);
        ASSERT_EQ(g.width, WINDOW_WIDTH);
        ASSERT_EQ(g.height, WINDOW_HEIGHT);
        // Keys go to the window under the pointer: there is no window manager.
        x11::move_pointer(display, g.x + g.width / 2, g.y + g.height / 2);
        XSync(display, False);
        // Small pictures are shown at their own size, pixel for pixel; once the
        // first is, the program takes input.
        ASSERT_EQ(shows(first, 1), "") << program.err;
    }

    void TearDown() override {
        if (window) {
            EXPECT_TRUE(x11::send_delete_window(display, window));
            int status = program.wait_exit(5000);
            EXPECT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.err;
        }
        if (display) XCloseDisplay(display);
        std::filesystem::remove_all(dir);
    }

    Shot wait_for(const std::function<bool(const Shot &)> &done, int timeout_ms = 5000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        Shot s;
        for (;;) {
            program.drain(0);
            s = shoot(display, g);
            if (done(s) || Clock::now() >= deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Waits until the picture is drawn whole at `zoom` with its corner where
    // view_layout.h puts it for that zoom and pan; the mismatch if it never is.
    std::string shows(const Picture &p, int zoom, float pan_x = 0, float pan_y = 0) {
        tessera::Rect r = picture_rect(p.width, p.height, static_cast<float>(zoom), pan_x, pan_y, g.width,
                                       g.height);
        std::string why;
        wait_for([&](const Shot &s) {
            why = squares_mismatch(s, p, zoom, static_cast<int>(r.x0), static_cast<int>(r.y0));
            return why.empty();
        });
        return why;
    }

    void tap(KeySym key) {
        x11::tap_key(display, key);
        XSync(display, False);
    }

    bool title_is(const std::string &title) { return x11::wait_for_window(display, title, 5000) == window; }
};

TEST_F(View, FilesInTurnWithWholeNumberZoomStepsAndABrokenFileNamedInTheWindow) {
    tap(XK_equal);
    EXPECT_EQ(shows(first, 2), "");
    tap(XK_equal);
    EXPECT_EQ(shows(first, 3), "");
    tap(XK_minus);
    EXPECT_EQ(shows(first, 2), "");
    tap(XK_0);
    EXPECT_EQ(shows(first, 1), "");

    // The broken file: its name in the title, its error on a panel where the
    // picture was, the error in the program's log naming the file.
    tap(XK_Right);
    ASSERT_TRUE(title_is("broken.png - tessera-view"));
    Rect e = error_rect(g.width, g.height);
    const Rgb panel = rgb_of(ERROR_PANEL);
    const int px = static_cast<int>(e.x0) + 8, py = static_cast<int>(e.y1) - 8; // inside, clear of the text
    Shot s = wait_for([&](const Shot &s) { return s.at(px, py) == panel; });
    EXPECT_EQ(s.at(px, py), panel);
    program.drain(200);
    EXPECT_NE(program.err.find(broken_path), std::string::npos) << program.err;
    program.err.clear();

    // The next one still opens; the wheel goes back and forth too.
    tap(XK_Right);
    ASSERT_TRUE(title_is("third.bmp - tessera-view"));
    EXPECT_EQ(shows(third, 1), "");
    x11::button(display, 4, true); // wheel up: the one before
    x11::button(display, 4, false);
    ASSERT_TRUE(title_is("broken.png - tessera-view"));
    x11::button(display, 5, true);
    x11::button(display, 5, false);
    ASSERT_TRUE(title_is("third.bmp - tessera-view"));
    EXPECT_EQ(shows(third, 1), "");
    program.err.clear(); // the broken file's error, logged again
}

TEST_F(View, ADragPansByExactlyThePointersMove) {
    // Apart: the window system takes two presses of one key within the same
    // millisecond for one (an input method's duplicate).
    tap(XK_equal);
    ASSERT_EQ(shows(first, 2), "");
    tap(XK_equal);
    ASSERT_EQ(shows(first, 3), "");
    tessera::Rect r = picture_rect(first.width, first.height, 3, 0, 0, g.width, g.height);
    int x = g.x + static_cast<int>(r.x0) + 10, y = g.y + static_cast<int>(r.y0) + 10;
    // At a hand's pace: the program reads the pointer once a frame, so the
    // press is seen before the pointer moves on.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    x11::move_pointer(display, x, y);
    XSync(display, False);
    pause();
    x11::button(display, 1, true);
    XSync(display, False);
    pause();
    for (int i = 1; i <= 4; i++) {
        x11::move_pointer(display, x + 10 * i, y + 6 * i);
        XSync(display, False);
        pause();
    }
    x11::button(display, 1, false);
    XSync(display, False);
    EXPECT_EQ(shows(first, 3, 40, 24), "");
}

TEST_F(View, SavesAScreenshotBesideTheFileEqualToTheScreen) {
    tap(XK_equal);
    ASSERT_EQ(shows(first, 2), "");
    Shot before = shoot(display, g);
    tap(XK_s);
    std::string saved = dir + "/first.screenshot.png";
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (access(saved.c_str(), F_OK) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tessera::Array<tessera::u8> bytes;
    ASSERT_TRUE(tessera::read_entire_file(string_of(saved), 1 << 26, &bytes));
    tessera::Image image;
    ASSERT_TRUE(tessera::decode_image(tessera::view_of(bytes), string_of(saved), &image));
    tessera::array_free(&bytes);
    ASSERT_EQ(image.width, g.width);
    ASSERT_EQ(image.height, g.height);
    EXPECT_EQ(image.format, tessera::Image_Format::PNG);
    int differing = 0;
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++) {
            const tessera::u8 *p = image.pixels + (static_cast<size_t>(y) * g.width + x) * 4; // BGRA
            Rgb got{p[2], p[1], p[0]};
            differing += !(got == before.at(x, y)) || p[3] != 255;
        }
    EXPECT_EQ(differing, 0);
    tessera::deinit(&image);
    // No temporary file is left beside it.
    EXPECT_NE(access((saved + ".saving").c_str(), F_OK), 0);
}

} // namespace
