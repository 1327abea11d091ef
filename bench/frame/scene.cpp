/*
 * Implements the shared helpers declared in scene.h: whole-file reading, the demo's frame-rate
 * average, the fixed text lines, the ui rectangles and panel, command-line parsing, and frame
 * timing with the result line. A program calls parse_options first, builds its scene with the
 * make_ functions, calls frame_timer_init before its loop and frame_timer_presented after each
 * present, then calls print_result once that returns false. make_text_lines and make_ui_rects each
 * start a fresh Lcg from a constant seed, so the same arguments give the same tables in every
 * program.
 */
#include "scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace frame_bench {

// Reads in 64 KiB chunks until fread returns 0; a file that cannot be opened gives the same empty
// vector as an empty file.
std::vector<unsigned char> read_file(const char *path) {
    std::vector<unsigned char> bytes;
    FILE *f = fopen(path, "rb");
    if (!f) return bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

int fps_counter_update(Fps_Counter *c, int64_t now_ns) {
    int64_t last = c->last_ns;
    c->last_ns = now_ns;
    // The first call only stores the time, because no interval exists yet.
    if (last == 0) return 0;
    // The interval in seconds goes into a ring of 60 slots, with next wrapping back to 0 after
    // slot 59.
    c->history[c->next] = static_cast<double>(now_ns - last) * 1e-9;
    c->next = (c->next + 1) % Fps_Counter::HISTORY;
    double sum = 0;
    int filled = 0;
    // Slots still at zero have not been filled and are skipped, so early averages cover only the
    // frames seen: three intervals of 0.016 s give 3 / 0.048 = 62.5, which lround makes 63.
    for (double d : c->history) {
        if (d > 0) {
            sum += d;
            filled++;
        }
    }
    // Keeps the division from running when no positive interval has been stored.
    if (sum <= 0) return 0;
    return static_cast<int>(std::lround(filled / sum));
}

// ---- sprites --------------------------------------------------------------------

// Seeds differ per table (the sprites' is in sprite_scene.cpp), so that
// changing one scene's size leaves the others alone.
static constexpr uint32_t TEXT_SEED = 0x5eed0002;
static constexpr uint32_t UI_SEED = 0x5eed0003;

std::vector<std::string> make_text_lines() {
    Lcg g = {TEXT_SEED};
    std::vector<std::string> lines(TEXT_LINE_COUNT);
    for (std::string &line : lines) {
        line.resize(TEXT_LINE_LENGTH);
        // All lines draw from one generator in order, so changing TEXT_LINE_LENGTH changes every
        // line after the first.
        for (char &c : line) c = static_cast<char>(lcg_range(&g, 32, 126));
    }
    return lines;
}

// ---- ui -------------------------------------------------------------------------

Color average_color(const Color corners[4]) {
    // Sums are kept in int so four channels of 255 (1020) fit; the division truncates, so 255,
    // 255, 255, 254 average to 254.
    int r = 0, g = 0, b = 0, a = 0;
    for (int i = 0; i < 4; i++) {
        r += corners[i].r;
        g += corners[i].g;
        b += corners[i].b;
        a += corners[i].a;
    }
    return {static_cast<uint8_t>(r / 4), static_cast<uint8_t>(g / 4), static_cast<uint8_t>(b / 4),
            static_cast<uint8_t>(a / 4)};
}

std::vector<Ui_Rect> make_ui_rects(int count, int width, int height) {
    Lcg g = {UI_SEED};
    // A negative count gives an empty vector instead of a huge size_t.
    std::vector<Ui_Rect> rects(static_cast<size_t>(count < 0 ? 0 : count));
    for (Ui_Rect &r : rects) {
        // The draw order (size, position, four corners, border, radius, thickness) fixes every
        // later rectangle, so reordering these calls changes the whole table; x and y are drawn
        // after w and h so that a rectangle ends inside a window larger than it.
        int w = lcg_range(&g, 24, 120), h = lcg_range(&g, 16, 72);
        int x = lcg_range(&g, 0, width - w), y = lcg_range(&g, 0, height - h);
        r.x0 = static_cast<float>(x);
        r.y0 = static_cast<float>(y);
        r.x1 = static_cast<float>(x + w);
        r.y1 = static_cast<float>(y + h);
        for (Color &c : r.corners) {
            c = {static_cast<uint8_t>(lcg_range(&g, 40, 255)), static_cast<uint8_t>(lcg_range(&g, 40, 255)),
                 static_cast<uint8_t>(lcg_range(&g, 40, 255)), 230};
        }
        uint8_t light = static_cast<uint8_t>(lcg_range(&g, 200, 255));
        r.border = {light, light, light, 255};
        r.radius = static_cast<float>(lcg_range(&g, 2, 12));
        r.border_thickness = static_cast<float>(lcg_range(&g, 1, 3));
    }
    return rects;
}

// For 800 by 600 the panel spans x 440 to 760 and y 270 to 560, in the lower right.
Ui_Panel make_ui_panel(int width, int height) {
    Ui_Panel p = {};
    p.x0 = static_cast<float>(width) * 0.55f;
    p.y0 = static_cast<float>(height) * 0.45f;
    p.x1 = static_cast<float>(width) - 40;
    p.y1 = static_cast<float>(height) - 40;
    p.radius = 14;
    p.blur_radius = 12;
    p.fill = {255, 255, 255, 40};
    p.border = {255, 255, 255, 170};
    p.border_thickness = 2;
    return p;
}

// ---- Command line and report ------------------------------------------------------

const char *scene_name(Scene scene) {
    switch (scene) {
    case Scene::DEMO:
        return "demo";
    case Scene::SPRITES:
        return "sprites";
    case Scene::UI:
        return "ui";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

static void print_usage(const char *program) {
    fprintf(stderr,
            "usage: %s [--scene demo|sprites|ui] [--width W] [--height H] [--count N]\n"
            "          [--seconds S] [--warmup W]\n",
            program);
}

bool parse_options(int argc, char **argv, Options *options) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const char *name = argv[i];
        // Every name must be followed by a value; a name left alone at the end is rejected.
        if (i + 1 >= argc) {
            print_usage(argv[0]);
            return false;
        }
        const char *value = argv[++i];
        char *end = nullptr;
        if (!strcmp(name, "--scene")) {
            if (!strcmp(value, "demo"))
                o.scene = Scene::DEMO;
            else if (!strcmp(value, "sprites"))
                o.scene = Scene::SPRITES;
            else if (!strcmp(value, "ui"))
                o.scene = Scene::UI;
            else
                end = const_cast<char *>(value);
        } else if (!strcmp(name, "--width")) {
            // strtol leaves end at the first character that is not part of the number, so "800x"
            // leaves "x" and fails the check below.
            o.width = static_cast<int>(strtol(value, &end, 10));
        } else if (!strcmp(name, "--height")) {
            o.height = static_cast<int>(strtol(value, &end, 10));
        } else if (!strcmp(name, "--count")) {
            o.count = static_cast<int>(strtol(value, &end, 10));
        } else if (!strcmp(name, "--seconds")) {
            o.seconds = strtod(value, &end);
        } else if (!strcmp(name, "--warmup")) {
            o.warmup = strtod(value, &end);
        } else {
            end = const_cast<char *>(value);
        }
        // Anything left over in a number, or an unknown name or scene, is an error.
        if (end && *end) {
            fprintf(stderr, "%s: bad argument %s %s\n", argv[0], name, value);
            print_usage(argv[0]);
            return false;
        }
    }
    // The count is checked only after this, so an explicit -1 or any other negative count asks for
    // the scene's default.
    if (o.width < 64 || o.height < 64 || o.seconds <= 0 || o.warmup < 0) {
        print_usage(argv[0]);
        return false;
    }
    if (o.count < 0) o.count = o.scene == Scene::SPRITES ? 10000 : o.scene == Scene::UI ? 2000 : 0;
    *options = o;
    return true;
}

// Resets every field, so a reused timer starts over from its first present.
void frame_timer_init(Frame_Timer *t, const Options &options) {
    *t = {};
    t->options = options;
}

bool frame_timer_presented(Frame_Timer *t) {
    int64_t now = clock_ns(CLOCK_MONOTONIC);
    // The call order gives three phases: the first present is stamped, the warm-up is timed from
    // it, and the first present past the warm-up starts the measurement without being counted.
    if (t->first_present_ns == 0) {
        t->first_present_ns = now;
        return true;
    }
    if (!t->measuring) {
        if (static_cast<double>(now - t->first_present_ns) * 1e-9 < t->options.warmup) return true;
        t->measuring = true;
        t->measure_start_ns = now;
        t->thread_cpu_start_ns = clock_ns(CLOCK_THREAD_CPUTIME_ID);
        t->process_cpu_start_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
        return true;
    }
    // Counted before the check, so the present that ends the measurement is included in frames.
    t->frames++;
    if (static_cast<double>(now - t->measure_start_ns) * 1e-9 < t->options.seconds) return true;
    t->measure_end_ns = now;
    t->thread_cpu_end_ns = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    t->process_cpu_end_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    return false;
}

void print_result(const char *program, const Frame_Timer &t) {
    const Options &o = t.options;
    double frames = static_cast<double>(t.frames);
    double wall = static_cast<double>(t.measure_end_ns - t.measure_start_ns) * 1e-9;
    // Per-frame CPU: for example, 2.5e9 ns of thread CPU over 500 frames gives 5 ms.
    double main_cpu_ms = static_cast<double>(t.thread_cpu_end_ns - t.thread_cpu_start_ns) * 1e-6 / frames;
    double all_cpu_ms = static_cast<double>(t.process_cpu_end_ns - t.process_cpu_start_ns) * 1e-6 / frames;
    double startup_ms = NAN;
    // startup_ms stays NaN unless the variable is a whole decimal number, and printf then prints
    // nan.
    const char *t0 = getenv("FRAME_BENCH_T0_NS");
    if (t0 && *t0) {
        char *end = nullptr;
        long long v = strtoll(t0, &end, 10);
        if (!*end) startup_ms = static_cast<double>(t.first_present_ns - v) * 1e-6;
    }
    printf("result program=%s scene=%s width=%d height=%d count=%d frames=%lld fps=%.2f main_cpu_ms=%.3f "
           "all_cpu_ms=%.3f startup_ms=%.1f\n",
           program, scene_name(o.scene), o.width, o.height, o.count, static_cast<long long>(t.frames),
           frames / wall, main_cpu_ms, all_cpu_ms, startup_ms);
    // Flushed so the line reaches a pipe before the process exits.
    fflush(stdout);
}

} // namespace frame_bench
