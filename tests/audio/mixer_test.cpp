// The mixer through SDL's disk driver: what each case plays is captured from the
// file the driver writes and compared with a reference mixed here from the
// source samples. Exact where nothing is resampled; within a stated bound where
// the pitch converter runs.
#include "audio_fixture.h"
#include "capture.h"
#include <tessera/audio/mixer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tessera;
using namespace tessera::test;

namespace {

constexpr u32 RATE = 48000;
constexpr s64 PERIOD = MIXER_PERIOD_FRAMES;

using Frames = std::vector<f32>; // interleaved stereo

template <typename F>
bool wait_for(F done, int seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each test starts the mixer on the disk driver, writing into a file of its own
// about fifty times faster than real time.
class Mixer_Test : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        char name[] = "/tmp/tessera-mixer-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        unsetenv("TESSERA_AUDIO");
        ASSERT_TRUE(mixer_init());
        ASSERT_TRUE(mixer_state.device_open);
        ASSERT_EQ(mixer_state.sample_rate, RATE);
    }
    void TearDown() override {
        mixer_deinit();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        unlink(path.c_str());
    }

    // Music is decoded on the streaming thread at its own pace: these tests run
    // the disk driver at five milliseconds a period (four times real time), where
    // the other tests' one millisecond could outrun a sinc converter.
    void slow_down() {
        mixer_deinit();
        setenv("SDL_DISKAUDIODELAY", "5", 1);
        ASSERT_TRUE(mixer_init());
    }

    // Runs until `frames` more frames are mixed.
    void run_frames(s64 frames) {
        u64 until = mixer_frames() + static_cast<u64>(frames);
        ASSERT_TRUE(wait_for([&] { return mixer_frames() >= until; }));
    }

    // Starts what `start` plays in one period (the mixer is paused while the
    // commands are queued), runs `frames` frames, and returns the capture from
    // the first frame of that period on.
    Frames play_and_capture(const std::function<void()> &start, s64 frames,
                            const std::function<void()> &middle = nullptr) {
        mixer_pause();
        start();
        mixer_resume();
        if (middle) {
            run_frames(frames / 2);
            middle();
        }
        run_frames(frames + 4 * PERIOD);
        mixer_deinit();
        std::vector<u8> bytes = read_whole(path);
        unlink(path.c_str());
        Frames all(bytes.size() / sizeof(f32) / 2 * 2);
        memcpy(all.data(), bytes.data(), all.size() * sizeof(f32));
        // The case's first period is the one holding its first sound: periods
        // before it were silence.
        size_t first = 0;
        while (first < all.size() && all[first] == 0) first++;
        size_t start_frame = first / 2 / PERIOD * PERIOD;
        Frames out(all.begin() + std::min(all.size(), start_frame * 2), all.end());
        out.resize(static_cast<size_t>(frames) * 2, 0.0f);
        return out;
    }

    static std::vector<u8> read_whole(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
    }
};

Sound sound_of(const std::vector<f32> &samples, u32 channels) {
    std::vector<u8> wav = make_wav(samples, channels, RATE, Wav_Encoding::F32);
    Sound s;
    EXPECT_TRUE(load_sound(&s, view_of(wav), "test"_s));
    return s;
}

// The pan law as the manual states it.
void pan_law(f32 pan, u32 channels, f32 *l, f32 *r) {
    f64 a = (f64(pan) + 1) * M_PI / 4;
    if (channels == 1) {
        *l = static_cast<f32>(std::cos(a));
        *r = static_cast<f32>(std::sin(a));
    } else if (pan == 0) {
        *l = *r = 1;
    } else if (pan < 0) {
        *l = 1;
        *r = static_cast<f32>(M_SQRT2 * std::sin(a));
    } else {
        *l = static_cast<f32>(M_SQRT2 * std::cos(a));
        *r = 1;
    }
    // Hard left or right is silent on the other side, not 6e-17 of it.
    if (*l < 1e-7f) *l = 0;
    if (*r < 1e-7f) *r = 0;
}

// Adds a voice to a reference mix: source frames from `start` on (looping if
// asked), at a constant volume and pan.
void add_voice(Frames *mix, const std::vector<f32> &src, u32 channels, f32 volume, f32 pan, bool loop = false,
               s64 delay = 0) {
    f32 pl, pr;
    pan_law(pan, channels, &pl, &pr);
    f32 gl = volume * pl, gr = volume * pr;
    s64 n = static_cast<s64>(src.size() / channels);
    for (s64 i = delay; i < static_cast<s64>(mix->size() / 2); i++) {
        s64 k = i - delay;
        if (k >= n) {
            if (!loop) break;
            k %= n;
        }
        (*mix)[2 * i] += src[k * channels] * gl;
        (*mix)[2 * i + 1] += src[k * channels + channels - 1] * gr;
    }
}

void clamp_all(Frames *mix, f32 master = 1) {
    for (f32 &x : *mix) {
        x = master == 1 ? x : x * master;
        x = std::fmax(-1.0f, std::fmin(1.0f, x));
    }
}

// The largest difference, and where.
struct Difference {
    f64 worst = 0;
    size_t at = 0;
};
Difference compare(const Frames &a, const Frames &b, size_t from = 0) {
    Difference d;
    for (size_t i = from; i < std::min(a.size(), b.size()); i++) {
        f64 e = std::fabs(f64(a[i]) - b[i]);
        if (e > d.worst) d = {e, i};
    }
    return d;
}

// ---- Cases without resampling: the captured samples are the reference's ----------

TEST_F(Mixer_Test, VoicesAtVolumesAndPansMatchTheReferenceExactly) {
    const std::vector<f32> mono = sines(1, 6000, RATE);
    const std::vector<f32> stereo = sines(2, 6000, RATE);
    struct Voice_Case {
        bool stereo;
        f32 volume, pan;
    };
    struct Case {
        const char *name;
        std::vector<Voice_Case> voices;
        f32 master = 1;
    } cases[] = {
        {"mono, as recorded, centre", {{false, 1, 0}}},
        {"mono, half, hard left", {{false, 0.5f, -1}}},
        {"mono, a quarter, right of centre", {{false, 0.25f, 0.5f}}},
        {"mono, hard right", {{false, 1, 1}}},
        {"stereo, as recorded", {{true, 1, 0}}},
        {"stereo, 0.8, left of centre", {{true, 0.8f, -0.3f}}},
        {"stereo, 0.3, hard right", {{true, 0.3f, 1}}},
        {"two voices summed", {{false, 0.7f, -0.5f}, {true, 0.5f, 0.2f}}},
        {"summed past full scale: clamped at the output", {{true, 1.5f, 0}, {true, 1.5f, 0}}},
        {"master volume", {{false, 1, 0.1f}, {true, 0.9f, 0}}, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!mixer_state.initialised) {
            SetUp();
        }
        Sound m = sound_of(mono, 1), s = sound_of(stereo, 2);
        Frames got = play_and_capture(
            [&] {
                set_master_volume(c.master);
                for (const Voice_Case &v : c.voices) {
                    EXPECT_NE(play_sound(v.stereo ? &s : &m, {.volume = v.volume, .pan = v.pan}).generation, 0u);
                }
            },
            8000);
        Frames want(8000 * 2, 0.0f);
        for (const Voice_Case &v : c.voices) {
            add_voice(&want, v.stereo ? stereo : mono, v.stereo ? 2 : 1, v.volume, v.pan);
        }
        clamp_all(&want, c.master);
        Difference d = compare(got, want);
        EXPECT_EQ(d.worst, 0) << "at frame " << d.at / 2 << " channel " << d.at % 2;
        deinit(&m);
        deinit(&s);
    }
}

TEST_F(Mixer_Test, ALoopedVoicePlaysOnAcrossItsEndAndDelayIsSilenceFirst) {
    // 1000 frames: the loop point falls inside a period.
    const std::vector<f32> src = sines(2, 1000, RATE, 0.5, {1000, 1500});
    Sound s = sound_of(src, 2);
    Sound m = sound_of(sines(1, 500, RATE), 1);
    Voice looped;
    Frames got = play_and_capture(
        [&] {
            looped = play_sound(&s, {.volume = 0.5f, .loop = true});
            play_sound(&m, {.delay_frames = 1500});
        },
        5000);
    Frames want(5000 * 2, 0.0f);
    add_voice(&want, src, 2, 0.5f, 0, true);
    add_voice(&want, sines(1, 500, RATE), 1, 1, 0, false, 1500);
    clamp_all(&want);
    Difference d = compare(got, want);
    EXPECT_EQ(d.worst, 0) << "at frame " << d.at / 2;
    deinit(&s);
    deinit(&m);
}

// Stop, pause and resume act at a period boundary, wherever the main thread
// happened to be: the capture is the reference up to some boundary and then
// silence (stop), or the reference with whole silent periods inserted (pause).
TEST_F(Mixer_Test, StopInTheMiddleCutsAtAPeriodBoundary) {
    const std::vector<f32> src = sines(1, 48000, RATE);
    Sound s = sound_of(src, 1);
    Voice v;
    Frames got = play_and_capture([&] { v = play_sound(&s); }, 24000, [&] {
        EXPECT_TRUE(voice_playing(v));
        stop(v);
        EXPECT_FALSE(voice_playing(v)) << "a stopped voice is not playing, at once";
    });
    Frames want(24000 * 2, 0.0f);
    add_voice(&want, src, 1, 1, 0);
    size_t cut = 0;
    while (cut < got.size() && got[cut] == want[cut]) cut++;
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, got.size()) << "never stopped";
    EXPECT_EQ(cut / 2 % PERIOD, 0u) << "cut inside a period";
    for (size_t i = cut; i < got.size(); i++) ASSERT_EQ(got[i], 0.0f) << "sound after the stop at " << i / 2;
    deinit(&s);
}

TEST_F(Mixer_Test, PauseSilencesEverythingAndResumeGoesOnFromThere) {
    const std::vector<f32> src = sines(2, 48000, RATE);
    Sound s = sound_of(src, 2);
    Frames got = play_and_capture([&] { play_sound(&s, {.volume = 0.5f}); }, 40000, [&] {
        mixer_pause();
        run_frames(6 * PERIOD);
        mixer_resume();
    });
    Frames want(40000 * 2, 0.0f);
    add_voice(&want, src, 2, 0.5f, 0);
    size_t played = 0;
    while (played < got.size() && got[played] == want[played]) played++;
    ASSERT_LT(played, got.size()) << "no pause";
    EXPECT_EQ(played / 2 % PERIOD, 0u);
    size_t silent = played;
    while (silent < got.size() && got[silent] == 0) silent++;
    size_t gap = silent / 2 - played / 2;
    EXPECT_GE(gap, 6u * PERIOD) << "the pause lasted at least as long as the main thread waited";
    EXPECT_EQ(gap % PERIOD, 0u);
    // After the gap the voice goes on from the frame it paused at.
    for (size_t i = silent / 2 * 2; i < got.size(); i++) {
        ASSERT_EQ(got[i], want[i - gap * 2]) << "frame " << i / 2 << " after the pause";
    }
    deinit(&s);
}

// ---- Cases through the pitch converter ---------------------------------------------

// A sine at pitch p is the sine at p times the frequency. Linear interpolation of
// a 440 Hz sine at 48 kHz errs by at most (2 pi f / rate)^2 / 8 of the amplitude,
// 4.1e-4 at 0.5; the bound allows twice that. The converter's output lags its
// input by one source frame (its history starts at one frame of silence, which
// the first output frames fade in from, and which are left out).
TEST_F(Mixer_Test, PitchPlaysTheSourceFasterOrSlowerWithinTheInterpolationBound) {
    for (f32 pitch : {0.5f, 2.0f}) {
        SCOPED_TRACE(pitch);
        if (!mixer_state.initialised) SetUp();
        const f64 hz = 440;
        std::vector<f32> src = sines(1, 48000, RATE, 0.5, {hz});
        Sound s = sound_of(src, 1);
        const s64 frames = 12000;
        Frames got = play_and_capture([&] { play_sound(&s, {.pan = -1, .pitch = pitch}); }, frames);
        Frames want(frames * 2, 0.0f);
        for (s64 i = 0; i < frames; i++) {
            f64 position = f64(i) * pitch - 1;
            want[2 * i] = static_cast<f32>(0.5 * std::sin(2 * M_PI * hz * position / RATE + 0.3));
        }
        Difference d = compare(got, want, 2 * 8);
        EXPECT_LT(d.worst, 1e-3) << "at frame " << d.at / 2;
        // The right channel is silent at pan -1, exactly.
        for (s64 i = 0; i < frames; i++) ASSERT_EQ(got[2 * i + 1], 0.0f);
        deinit(&s);
    }
}

// A fade's volume moves by a constant step per frame and lands on its target.
TEST_F(Mixer_Test, FadeRampsTheVolumeInAStraightLine) {
    const std::vector<f32> src = sines(2, 24000, RATE);
    Sound s = sound_of(src, 2);
    const f32 seconds = 0.05f;
    const s64 fade_frames = static_cast<s64>(seconds * RATE);
    Frames got = play_and_capture(
        [&] {
            Voice v = play_sound(&s, {.volume = 0.8f});
            fade_to(v, 0.2f, seconds);
        },
        8000);
    Frames want(8000 * 2, 0.0f);
    for (s64 i = 0; i < 8000; i++) {
        const f32 step = (0.2f - 0.8f) / static_cast<f32>(fade_frames);
        f32 g = i + 1 < fade_frames ? 0.8f + step * static_cast<f32>(i + 1) : 0.2f;
        want[2 * i] = src[2 * i] * g;
        want[2 * i + 1] = src[2 * i + 1] * g;
    }
    Difference d = compare(got, want);
    EXPECT_LT(d.worst, 1e-6) << "at frame " << d.at / 2;
    // After the fade: the target exactly.
    for (s64 i = fade_frames; i < 8000; i++) ASSERT_EQ(got[2 * i], src[2 * i] * 0.2f) << i;
    deinit(&s);
}

// ---- Music ---------------------------------------------------------------------------

struct Temp_Wav {
    std::string path;
    explicit Temp_Wav(const std::vector<u8> &bytes) {
        char name[] = "/tmp/tessera-music-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        path = name;
    }
    ~Temp_Wav() { unlink(path.c_str()); }
    String view() const { return {static_cast<s64>(path.size()), (u8 *)path.data()}; }
};

// A track longer than the stream's ring, streamed from its file while it plays,
// comes out sample for sample; looped, it goes on across its end without a gap.
TEST_F(Mixer_Test, MusicStreamsFromItsFileSampleForSampleAndLoopsWithoutAGap) {
    const s64 frames = 3 * MUSIC_RING_FRAMES / 2 + 123;
    const std::vector<f32> src = sines(2, frames, RATE, 0.5, {330, 495});
    Temp_Wav file(make_wav(src, 2, RATE, Wav_Encoding::F32));
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looped" : "once");
        if (!mixer_state.initialised) SetUp();
        slow_down();
        Music music;
        ASSERT_TRUE(open_music(&music, file.view()));
        EXPECT_EQ(music.frames, frames);
        const s64 capture = loop ? 2 * frames + 5000 : frames + 5000;
        Voice v;
        Frames got = play_and_capture([&] { v = play_music(&music, {.volume = 0.75f, .pan = 0.25f, .loop = loop}); },
                                      capture);
        Frames want(capture * 2, 0.0f);
        add_voice(&want, src, 2, 0.75f, 0.25f, loop);
        Difference d = compare(got, want);
        EXPECT_EQ(d.worst, 0) << "at frame " << d.at / 2;
        deinit(&music);
    }
}

// Music at another rate is converted on the streaming thread (sinc, medium
// quality), to within 1e-4 of the ideal tone.
TEST_F(Mixer_Test, MusicAtAnotherRateIsConvertedAsItStreams) {
    const u32 rate = 44100;
    const s64 frames = rate * 2;
    std::vector<f32> src(frames);
    for (s64 i = 0; i < frames; i++) src[i] = static_cast<f32>(0.5 * std::sin(2 * M_PI * 440 * f64(i) / rate + 0.3));
    Temp_Wav file(make_wav(src, 1, rate, Wav_Encoding::F32));
    slow_down();
    Music music;
    ASSERT_TRUE(open_music(&music, file.view()));
    EXPECT_EQ(music.sample_rate, rate);
    const s64 capture = 80000;
    Frames got = play_and_capture([&] { play_music(&music, {.pan = -1}); }, capture);
    f64 worst = 0;
    for (s64 i = 2000; i < capture; i++) {
        f64 want = 0.5 * std::sin(2 * M_PI * 440 * f64(i) / RATE + 0.3);
        worst = std::fmax(worst, std::fabs(want - got[2 * i]));
    }
    EXPECT_LT(worst, 1e-4);
    deinit(&music);
}

// Playing a music again starts it over on a new voice; the old voice ends.
TEST_F(Mixer_Test, PlayingMusicAgainStartsItOver) {
    const std::vector<f32> src = sines(1, 96000, RATE);
    Temp_Wav file(make_wav(src, 1, RATE, Wav_Encoding::F32));
    slow_down();
    Music music;
    ASSERT_TRUE(open_music(&music, file.view()));
    Voice first = play_music(&music, {.pan = -1});
    run_frames(20000);
    Voice second = play_music(&music, {.pan = 1});
    EXPECT_FALSE(voice_playing(first));
    EXPECT_TRUE(voice_playing(second));
    // Back at the start: the right channel, alone, begins with the first frames.
    run_frames(20000);
    mixer_deinit();
    std::vector<u8> bytes = read_whole(path);
    Frames all(bytes.size() / sizeof(f32));
    memcpy(all.data(), bytes.data(), all.size() * sizeof(f32));
    size_t at = 0;
    while (at < all.size() / 2 && all[2 * at + 1] == 0) at++;
    ASSERT_LT(at + 1000, all.size() / 2);
    for (size_t i = 0; i < 1000; i++) ASSERT_EQ(all[2 * (at + i) + 1], src[i]) << i;
    EXPECT_EQ(all[2 * (at + 500)], 0.0f) << "the first voice still plays on the left";
    deinit(&music);
}

// ---- Voices: all busy, handles --------------------------------------------------------

// 64 voices hold steady levels; a 65th takes the quietest one's place, and the
// output from then on is the other 63 plus the newcomer.
TEST_F(Mixer_Test, ASixtyFifthVoiceReplacesTheQuietest) {
    const std::vector<f32> dc(4000, 1.0f / 128);
    Sound hum = sound_of(dc, 1);
    const std::vector<f32> tone = sines(1, 48000, RATE);
    Sound beep = sound_of(tone, 1);
    std::vector<Voice> voices;
    const s32 quietest = 37;
    auto volume_of = [&](s32 i) { return i == quietest ? 0.05f : 0.2f + 0.01f * static_cast<f32>(i); };
    Voice newcomer;
    Frames got = play_and_capture(
        [&] {
            for (s32 i = 0; i < MIXER_VOICES; i++) {
                voices.push_back(play_sound(&hum, {.volume = volume_of(i), .pan = -1, .loop = true}));
                ASSERT_NE(voices.back().generation, 0u);
            }
        },
        20000, [&] {
            newcomer = play_sound(&beep, {.pan = 1});
            ASSERT_NE(newcomer.generation, 0u);
            EXPECT_EQ(newcomer.index, voices[quietest].index);
            EXPECT_FALSE(voice_playing(voices[quietest]));
            for (s32 i = 0; i < MIXER_VOICES; i++) {
                if (i != quietest) {
                    EXPECT_TRUE(voice_playing(voices[i])) << i;
                }
            }
            EXPECT_TRUE(voice_playing(newcomer));
        });
    f32 all = 0, without = 0;
    for (s32 i = 0; i < MIXER_VOICES; i++) {
        all += 1.0f / 128 * volume_of(i);
        if (i != quietest) without += 1.0f / 128 * volume_of(i);
    }
    // Left: the hums. Right: the beep alone, from a period boundary on.
    size_t switched = 0;
    while (switched < got.size() / 2 && got[2 * switched + 1] == 0) switched++;
    ASSERT_LT(switched, got.size() / 2) << "the 65th voice never played";
    EXPECT_EQ(switched % PERIOD, 0u);
    EXPECT_NEAR(got[0], all, 1e-5);
    EXPECT_NEAR(got[2 * (switched - 1)], all, 1e-5);
    EXPECT_NEAR(got[2 * switched], without, 1e-5);
    EXPECT_NEAR(got[2 * (got.size() / 2 - 1)], without, 1e-5);
    for (s64 i = 0; i < 1000; i++) ASSERT_EQ(got[2 * (switched + i) + 1], tone[i]) << i;
    deinit(&hum);
    deinit(&beep);
}

TEST_F(Mixer_Test, AnEndedOrReusedVoiceIsHarmless) {
    Sound s = sound_of(sines(1, 2000, RATE), 1);
    Voice first = play_sound(&s);
    ASSERT_NE(first.generation, 0u);
    EXPECT_TRUE(voice_playing(first));
    ASSERT_TRUE(wait_for([&] { return !voice_playing(first); })) << "a 2000-frame sound ended";
    // The slot is free again; a new voice there has another generation.
    Voice second = play_sound(&s, {.loop = true});
    EXPECT_NE(second.generation, first.generation);
    // Calls on the old handle touch nothing.
    stop(first);
    set_volume(first, 0);
    fade_to(first, 0, 1);
    set_pitch(first, 2);
    EXPECT_TRUE(voice_playing(second));
    EXPECT_FALSE(voice_playing(first));
    EXPECT_EQ(voice_level(first), 0.0f);
    EXPECT_TRUE(wait_for([&] { return voice_level(second) > 0; }));
    EXPECT_FALSE(voice_playing(Voice{}));
    // Releasing the sound stops what plays it.
    deinit(&s);
    EXPECT_EQ(s.samples, nullptr);
    ASSERT_TRUE(wait_for([&] { return !voice_playing(second); }));
    mixer_update(); // frees the samples now that the device thread let go
}

} // namespace

namespace {

// Without a device (none answers, or TESSERA_AUDIO=0) the main thread keeps the
// mixer's time in mixer_update: voices end when they would have, at the wall
// clock's pace. No device is one warning; sound turned off says nothing.
TEST(Mixer_Without_Device, KeepsEveryVoicesTimeOnTheMainThread) {
    struct Case {
        const char *name, *variable, *value;
        bool warns;
    } cases[] = {
        {"no device answers", "SDL_AUDIODRIVER", "nonexistent", true},
        {"TESSERA_AUDIO=0", "TESSERA_AUDIO", "0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setenv(c.variable, c.value, 1);
        Recording_Logger logger;
        ASSERT_TRUE(mixer_init());
        EXPECT_FALSE(mixer_state.device_open);
        EXPECT_EQ(mixer_state.sample_rate, MIXER_DEFAULT_RATE);
        std::vector<Logged_Message> warnings;
        for (const Logged_Message &m : logger.messages) {
            if (has_any(m.flags, Log_Flags::WARNING | Log_Flags::ERROR)) warnings.push_back(m);
        }
        ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_TRUE(matches_template(warnings[0].text, MIXER_NO_DEVICE)) << warnings[0].text;
        }

        Sound s = sound_of(sines(1, RATE / 5, RATE), 1); // 0.2 s
        auto start = std::chrono::steady_clock::now();
        Voice v = play_sound(&s);
        auto seconds = [&] { return std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count(); };
        bool playing_at_tenth = false;
        // Past a second: the mixer has polled for a device at least once.
        while (seconds() < 1.2) {
            mixer_update();
            if (seconds() > 0.08 && seconds() < 0.12) playing_at_tenth |= voice_playing(v);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(playing_at_tenth);
        EXPECT_FALSE(voice_playing(v)) << "a 0.2 s sound still plays after 1.2 s";
        EXPECT_NEAR(f64(mixer_frames()), seconds() * RATE, 0.1 * RATE);
        deinit(&s);
        mixer_deinit();
        unsetenv(c.variable);
        // One warning only, however many frames polled for a device.
        size_t later = 0;
        for (const Logged_Message &m : logger.messages) later += has_any(m.flags, Log_Flags::WARNING);
        EXPECT_EQ(later, c.warns ? 1u : 0u);
    }
}

} // namespace
