// The minimal example as a user builds it, out of tree against the installed
// package, checked from outside: its window shows the embedded picture and its
// line of text, closes on WM_DELETE_WINDOW, and `--frames N` ends it by itself.
// scripts/run-tests builds the program and runs this with TESSERA_MINIMAL set
// to its path; CTest does not run it (the program is not part of the tree).
#include <gtest/gtest.h>

#include "demo_process.h"
#include "files.h"
#include "x11_client.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using tessera::e2e::Clock;
using tessera::e2e::Demo;
namespace x11 = tessera::x11;

const char TITLE[] = "tessera-minimal";

// Where main.cpp draws, in window pixels: the picture into [80, 720) x [60, 420),
// the text's pen at (80, 500) on its baseline, 32 pixels high, white; the
// default clear colour around them.
struct Box {
    int x0, y0, x1, y1;
};
constexpr Box PICTURE_BOX = {80, 60, 720, 420};
constexpr Box TEXT_BOX = {80, 470, 420, 510};
constexpr uint8_t CLEAR_RGB[3] = {23, 31, 38}; // {0.09, 0.12, 0.15} in bytes

std::string program_path() {
    const char *p = getenv("TESSERA_MINIMAL");
    return p ? p : "";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows top to bottom; empty when the file cannot be read
};

// res/picture.jpg as the program decodes it (load_texture: libjpeg-turbo's
// default decoding), as RGB.
const Picture &picture() {
    static Picture p = [] {
        Picture r;
        std::vector<uint8_t> jpeg = tessera::test::file_bytes(TESSERA_RES_DIR "/picture.jpg");
        tjhandle h = tjInitDecompress();
        int subsampling = 0, colour_space = 0;
        if (!jpeg.empty() &&
            tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &r.width, &r.height, &subsampling, &colour_space) == 0) {
            r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
            if (tjDecompress2(h, jpeg.data(), jpeg.size(), r.rgb.data(), r.width, r.width * 3, r.height, TJPF_RGB, 0) != 0)
                r.rgb.clear();
        }
        tjDestroy(h);
        return r;
    }();
    return p;
}

using Screen = x11::Screen;

// The texel nearest to the centre of pixel i of `size` pixels over `texels`.
// The program samples its picture linearly, but at a third of its size each
// pixel centre falls on a texel's centre, so that texel is what shows.
int nearest_texel(int i, int size, int texels) {
    return static_cast<int>(int64_t{2 * i + 1} * texels / (int64_t{2} * size));
}

bool near(const uint8_t *got, const uint8_t *want, int tolerance = 1) {
    for (int i = 0; i < 3; i++) {
        if (abs(got[i] - want[i]) > tolerance) return false;
    }
    return true;
}

// Linear sampling at a texel's centre, as the rasteriser computes the centre
// (to a float's precision) and weighs neighbours (in a few fixed-point bits),
// takes a sliver of the next texel: a few levels across the grid's edges.
constexpr int LINEAR_AT_CENTRE_TOLERANCE = 3;

std::string rgb_text(const uint8_t *c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// Empty when the window at `g` shows what the program draws; otherwise the first
// thing that differs.
std::string check_frame(const Screen &s, x11::Geometry g) {
    if (g.x < 0 || g.y < 0 || g.x + g.width > s.width || g.y + g.height > s.height)
        return "window off screen";
    const Picture &p = picture();
    int pw = PICTURE_BOX.x1 - PICTURE_BOX.x0, ph = PICTURE_BOX.y1 - PICTURE_BOX.y0;
    for (int y = 0; y < ph; y++) {
        for (int x = 0; x < pw; x++) {
            int tx = nearest_texel(x, pw, p.width), ty = nearest_texel(y, ph, p.height);
            const uint8_t *want = &p.rgb[(static_cast<size_t>(ty) * p.width + tx) * 3];
            const uint8_t *got = s.at(g.x + PICTURE_BOX.x0 + x, g.y + PICTURE_BOX.y0 + y);
            if (!near(got, want, LINEAR_AT_CENTRE_TOLERANCE)) {
                return "picture pixel (" + std::to_string(PICTURE_BOX.x0 + x) + ", " +
                       std::to_string(PICTURE_BOX.y0 + y) + ") is " + rgb_text(got) + ", texel " +
                       rgb_text(want);
            }
        }
    }
    // The text: white glyph pixels over the clear colour, nothing else.
    int white = 0;
    for (int y = TEXT_BOX.y0; y < TEXT_BOX.y1; y++) {
        for (int x = TEXT_BOX.x0; x < TEXT_BOX.x1; x++) {
            const uint8_t *c = s.at(g.x + x, g.y + y);
            if (c[0] >= 235 && c[1] >= 235 && c[2] >= 235) white++;
        }
    }
    if (white < 200) return "only " + std::to_string(white) + " white text pixels";
    // Around both: the clear colour.
    const int background[][2] = {{40, 300}, {760, 300}, {400, 30}, {400, 450}, {400, 560}, {600, 490}};
    for (auto [x, y] : background) {
        const uint8_t *c = s.at(g.x + x, g.y + y);
        if (!near(c, CLEAR_RGB)) {
            return "background (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + rgb_text(c);
        }
    }
    return "";
}

// The screen may not show a frame yet: look again until it matches or
// `timeout_ms` passes.
std::string wait_for_frame(Display *display, x11::Geometry g, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string why;
    do {
        Screen s;
        s.rgb = x11::screenshot_rgb(display, &s.width, &s.height);
        why = check_frame(s, g);
        if (why.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return why;
}

struct Display_Closer {
    Display *display;
    ~Display_Closer() {
        if (display) XCloseDisplay(display);
    }
};

TEST(Minimal, ShowsThePictureAndTheTextAndClosesOnDelete) {
    ASSERT_FALSE(program_path().empty()) << "TESSERA_MINIMAL names the program to check";
    ASSERT_EQ(picture().width, 1920);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Display_Closer closer{display};
    Demo program;
    ASSERT_TRUE(program.start_program(program_path(), {}, {}));
    ::Window w = x11::wait_for_window(display, TITLE, 20000);
    ASSERT_NE(w, 0u) << program.err;
    x11::Geometry g = x11::window_geometry(display, w);
    ASSERT_EQ(g.width, 800);
    ASSERT_EQ(g.height, 600);

    EXPECT_EQ(wait_for_frame(display, g, 10000), "");

    ASSERT_TRUE(x11::send_delete_window(display, w));
    int status = program.wait_exit(10000);
    ASSERT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
    ASSERT_TRUE(WIFEXITED(status)) << program.err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << program.err;
    EXPECT_EQ(program.err, "");
}

TEST(Minimal, EndsByItselfAfterTheFramesAsked) {
    ASSERT_FALSE(program_path().empty()) << "TESSERA_MINIMAL names the program to check";
    Demo program;
    ASSERT_TRUE(program.start_program(program_path(), {"--frames", "30"}, {}));
    int status = program.wait_exit(30000);
    ASSERT_NE(status, -1) << "still running 30 s after --frames 30";
    ASSERT_TRUE(WIFEXITED(status)) << program.err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << program.err;
}

} // namespace
