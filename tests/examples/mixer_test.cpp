// tessera-mixer driven as a user drives it: clicks through XTest on its
// buttons and sliders, and what it plays read from the file SDL's disk driver
// writes (in real time, as a sound card would take it). layout.h says where the
// controls are; the test decodes the shipped blip itself to know its samples.
#include <gtest/gtest.h>

#include "demo_process.h"
#include "layout.h"
#include "x11_client.h"
#include <tessera/audio/mixer.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using tessera::e2e::Demo;
namespace x11 = tessera::x11;
using namespace mixer_board;
using tessera::f32;

const std::string TITLE = "tessera-mixer";
constexpr f32 CENTRE_GAIN = 0.70710677f; // a mono sound at pan 0: sqrt(1/2) on each side

struct Display_Closer {
    Display *display;
    ~Display_Closer() {
        if (display) XCloseDisplay(display);
    }
};

// The shipped blip, decoded here as the program decodes it (48 kHz mono WAV:
// no conversion).
std::vector<f32> blip() {
    tessera::Sound s;
    EXPECT_TRUE(tessera::load_sound(&s, tessera::String{static_cast<tessera::s64>(strlen(TESSERA_MIXER_SOUNDS "/blip.wav")),
                                                        (tessera::u8 *)TESSERA_MIXER_SOUNDS "/blip.wav"}));
    std::vector<f32> v(s.samples, s.samples + s.frames);
    tessera::deinit(&s);
    return v;
}

class Mixer_Board : public testing::Test {
protected:
    Display *display = nullptr;
    Display_Closer closer{nullptr};
    Demo program;
    ::Window window = 0;
    x11::Geometry g = {};
    std::string capture;

    void SetUp() override {
        char name[] = "/tmp/tessera-mixer-e2e-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        capture = name;
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        closer.display = display;
        ASSERT_TRUE(program.start_program(TESSERA_EXAMPLE_PATH, {},
                                          {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture}));
        window = x11::wait_for_window(display, TITLE, 10000);
        ASSERT_NE(window, 0u) << program.err;
        g = x11::window_geometry(display, window);
        ASSERT_TRUE(program.wait_for_output("4 sounds", 10000)) << program.out << program.err;
        // A few frames, so the window takes input.
        program.run_for(300);
    }

    void TearDown() override {
        if (window) {
            ASSERT_TRUE(x11::send_delete_window(display, window));
            int status = program.wait_exit(5000);
            ASSERT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
            ASSERT_TRUE(WIFEXITED(status)) << program.err;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(program.err, "");
        }
        unlink(capture.c_str());
    }

    void click(f32 x, f32 y) {
        x11::move_pointer(display, g.x + static_cast<int>(x), g.y + static_cast<int>(y));
        XSync(display, False);
        program.run_for(60);
        x11::button(display, 1, true);
        XSync(display, False);
        program.run_for(60);
        x11::button(display, 1, false);
        XSync(display, False);
        program.run_for(60);
    }

    // The capture so far, as stereo float frames.
    std::vector<f32> captured() {
        std::ifstream in(capture, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::vector<f32> v(bytes.size() / 8 * 2);
        memcpy(v.data(), bytes.data(), v.size() * sizeof(f32));
        return v;
    }
    size_t captured_frames() { return captured().size() / 2; }
};

// Where `sound` at `gain` on both sides starts in the capture after `from`,
// exactly; -1 if nowhere.
long find_sound(const std::vector<f32> &frames, size_t from, const std::vector<f32> &sound, f32 gain) {
    size_t lead = 0;
    while (lead < sound.size() && sound[lead] == 0) lead++;
    for (size_t f = from; f + sound.size() <= frames.size() / 2; f++) {
        if (frames[2 * f] == 0) continue;
        // The first audible frame: the sound starts `lead` frames before it.
        if (f < lead) return -1;
        size_t start = f - lead;
        for (size_t i = 0; i < sound.size(); i++) {
            f32 want = sound[i] * gain;
            if (frames[2 * (start + i)] != want || frames[2 * (start + i) + 1] != want) return -1;
        }
        return static_cast<long>(start);
    }
    return -1;
}

TEST_F(Mixer_Board, AClickOnAButtonPlaysThatSound) {
    const std::vector<f32> sound = blip();
    size_t before = captured_frames();
    // Nothing has played yet: all silence.
    for (f32 x : captured()) ASSERT_EQ(x, 0.0f);
    click(center_x(button_rect(0)), center_y(button_rect(0)));
    program.run_for(800);
    std::vector<f32> frames = captured();
    long at = find_sound(frames, before, sound, CENTRE_GAIN);
    EXPECT_GE(at, 0) << "the blip, as decoded, at the centre gain, is not in the capture";
}

TEST_F(Mixer_Board, TheVolumeSliderAtHalfHalvesTheLevel) {
    const std::vector<f32> sound = blip();
    click(VOLUME_X0 + (VOLUME_X1 - VOLUME_X0) / 2, center_y(volume_rect(0)));
    size_t before = captured_frames();
    click(center_x(button_rect(0)), center_y(button_rect(0)));
    program.run_for(800);
    std::vector<f32> frames = captured();
    long at = find_sound(frames, before, sound, 0.5f * CENTRE_GAIN);
    ASSERT_GE(at, 0) << "the blip at half volume is not in the capture";
    f32 peak = 0, source_peak = 0;
    for (size_t i = 0; i < sound.size(); i++) {
        peak = std::fmax(peak, std::fabs(frames[2 * (at + i)]));
        source_peak = std::fmax(source_peak, std::fabs(sound[i]));
    }
    EXPECT_FLOAT_EQ(peak, source_peak * CENTRE_GAIN * 0.5f);
}

TEST_F(Mixer_Board, PauseAllSilencesEverythingAndResumeBringsItBack) {
    click(center_x(MUSIC_PLAY), center_y(MUSIC_PLAY));
    click(center_x(button_rect(2)), center_y(button_rect(2))); // the pluck rings for 0.8 s
    program.run_for(300);
    auto loud = [](const std::vector<f32> &v, size_t from) {
        f32 peak = 0;
        for (size_t i = 2 * from; i < v.size(); i++) peak = std::fmax(peak, std::fabs(v[i]));
        return peak;
    };
    size_t playing_from = captured_frames();
    program.run_for(300);
    EXPECT_GT(loud(captured(), playing_from), 0.01f) << "music and pluck play";

    click(center_x(PAUSE_ALL), center_y(PAUSE_ALL));
    program.run_for(200); // what the device had taken before the click drains
    size_t paused_from = captured_frames();
    program.run_for(700);
    std::vector<f32> frames = captured();
    ASSERT_GT(frames.size() / 2, paused_from + 48000 / 2) << "the device went on taking periods";
    EXPECT_EQ(loud(frames, paused_from), 0.0f) << "sound while everything is paused";

    click(center_x(PAUSE_ALL), center_y(PAUSE_ALL));
    program.run_for(200);
    size_t resumed_from = captured_frames();
    program.run_for(400);
    EXPECT_GT(loud(captured(), resumed_from), 0.01f) << "the music again after resuming";
}

} // namespace
