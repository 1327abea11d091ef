// Sounds from files and memory: every WAV encoding the mixer reads decodes to the
// exact values its integers stand for; the compressed formats decode to their
// tone; other rates are converted at load; bad files are refused with one
// error naming them, the record left as it was.
#include "audio_fixture.h"
#include "capture.h"
#include <tessera/audio/mixer.h>
#include <tessera/audio/source.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <malloc.h>
#include <unistd.h>

using namespace tessera;
using namespace tessera::test;

namespace {

struct Temp_Path {
    std::string path;
    explicit Temp_Path(const std::vector<u8> &bytes, const char *suffix = ".wav") {
        char name[] = "/tmp/tessera-sound-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
        }
        path = std::string(name) + suffix;
        rename(name, path.c_str());
    }
    ~Temp_Path() { unlink(path.c_str()); }
    String view() const { return {static_cast<s64>(path.size()), (u8 *)path.data()}; }
};

std::vector<f32> samples_of(const Sound &s) {
    return std::vector<f32>(s.samples, s.samples + s.frames * s.channels);
}

// Zero crossings of one channel, per second, and its RMS: a tone's frequency
// (twice the crossings' rate) and amplitude, whatever a lossy codec did to its
// phase.
struct Tone {
    f64 hz = 0, rms = 0;
};
Tone tone_of(const Sound &s, u32 channel) {
    s64 crossings = 0;
    f64 sum = 0;
    // The edges are left out: a codec's ramp in and out.
    s64 from = s.frames / 10, to = s.frames - s.frames / 10;
    for (s64 i = from; i < to; i++) {
        f32 a = s.samples[(i - 1) * s.channels + channel], b = s.samples[i * s.channels + channel];
        if ((a < 0) != (b < 0)) crossings++;
        sum += f64(b) * b;
    }
    f64 seconds = f64(to - from) / s.sample_rate;
    return {crossings / seconds / 2, std::sqrt(sum / f64(to - from))};
}

TEST(Sound_File, EveryWavEncodingDecodesToTheValuesItsIntegersStandFor) {
    struct Case {
        Wav_Encoding encoding;
        u32 channels;
    } cases[] = {
        {Wav_Encoding::U8, 1},  {Wav_Encoding::U8, 2},  {Wav_Encoding::S16, 1}, {Wav_Encoding::S16, 2},
        {Wav_Encoding::S24, 1}, {Wav_Encoding::S24, 2}, {Wav_Encoding::S32, 1}, {Wav_Encoding::S32, 2},
        {Wav_Encoding::F32, 1}, {Wav_Encoding::F32, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << wav_bits(c.encoding) << " bits, " << c.channels << " channels");
        std::vector<f32> src = sines(c.channels, 3000, 48000, 0.9);
        src[0] = -1; // the extremes too
        src[1] = 0.99f;
        std::vector<u8> wav = make_wav(src, c.channels, 48000, c.encoding);
        Temp_Path file(wav);
        Sound s;
        Recording_Logger logger;
        ASSERT_TRUE(load_sound(&s, file.view()));
        EXPECT_TRUE(logger.messages.empty());
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.sample_rate, 48000u);
        ASSERT_EQ(s.frames, 3000);
        std::vector<f32> got = samples_of(s);
        for (size_t i = 0; i < src.size(); i++) {
            ASSERT_EQ(got[i], wav_round_trip(src[i], c.encoding)) << "sample " << i;
        }
        deinit(&s);
    }
}

// Another rate is converted once, at load, to the mixer's (48 kHz here: the
// mixer is not running). The sinc converter keeps a 440 Hz tone to within
// 1e-4 of the ideal one away from the ends.
TEST(Sound_File, OtherRatesAreConvertedAtLoad) {
    for (u32 rate : {44100u, 22050u, 96000u}) {
        SCOPED_TRACE(rate);
        const s64 frames = rate / 4;
        std::vector<f32> src(frames);
        for (s64 i = 0; i < frames; i++) src[i] = static_cast<f32>(0.5 * std::sin(2 * M_PI * 440 * f64(i) / rate));
        std::vector<u8> wav = make_wav(src, 1, rate, Wav_Encoding::F32);
        Sound s;
        ASSERT_TRUE(load_sound(&s, view_of(wav), "tone"_s));
        EXPECT_EQ(s.sample_rate, 48000u);
        EXPECT_NEAR(f64(s.frames), 12000, 2);
        f64 worst = 0;
        for (s64 i = 500; i < s.frames - 500; i++) {
            f64 want = 0.5 * std::sin(2 * M_PI * 440 * f64(i) / 48000);
            worst = std::fmax(worst, std::fabs(want - s.samples[i]));
        }
        EXPECT_LT(worst, 1e-4);
        deinit(&s);
    }
}

TEST(Sound_File, CompressedFormatsDecodeToTheirTone) {
    struct Case {
        const char *file;
        Audio_Container container;
        u32 channels;
        f64 hz[2];
        f64 tolerance; // of the RMS, relative
    } cases[] = {
        {"sine_48k_stereo.flac", Audio_Container::FLAC, 2, {440, 660}, 0.01},
        {"sine_44k_mono.ogg", Audio_Container::OGG, 1, {440, 440}, 0.05},
        {"sine_48k_stereo.opus", Audio_Container::OGG, 2, {440, 660}, 0.1},
        {"sine_48k_stereo.mp3", Audio_Container::MP3, 2, {440, 660}, 0.1},
        {"sine_22k_mono.mp3", Audio_Container::MP3, 1, {550, 550}, 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<u8> bytes = read_fixture(c.file);
        EXPECT_EQ(detect_container(view_of(bytes)), c.container);
        Sound s;
        Recording_Logger logger;
        // From the file, and from memory.
        std::string path = std::string(TESSERA_AUDIO_FIXTURES) + "/" + c.file;
        ASSERT_TRUE(load_sound(&s, String{static_cast<s64>(path.size()), reinterpret_cast<u8 *>(path.data())}));
        deinit(&s);
        ASSERT_TRUE(load_sound(&s, view_of(bytes), from_c_string(c.file)));
        EXPECT_TRUE(logger.messages.empty());
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.sample_rate, 48000u);
        for (u32 ch = 0; ch < c.channels; ch++) {
            Tone t = tone_of(s, ch);
            EXPECT_NEAR(t.hz, c.hz[ch], c.hz[ch] * 0.01) << "channel " << ch;
            EXPECT_NEAR(t.rms, 0.5012 / M_SQRT2, 0.5012 / M_SQRT2 * c.tolerance) << "channel " << ch;
        }
        deinit(&s);
    }
}

// ---- Bad files -------------------------------------------------------------------------

TEST(Sound_File, BadFilesAreRefusedWithOneErrorNamingThemAndTheSoundKept) {
    std::vector<f32> tone = sines(2, 2000, 48000);
    std::vector<u8> good = make_wav(tone, 2, 48000, Wav_Encoding::S16);
    std::vector<u8> cut = good;
    cut.resize(good.size() / 2);
    std::vector<u8> claims_4gb = make_wav({}, 2, 48000, Wav_Encoding::S16, 0xffffffffll);
    std::vector<u8> three_channels = make_wav(sines(1, 3000, 48000), 3, 48000, Wav_Encoding::S16);
    std::vector<u8> adpcm = good;
    adpcm[20] = 2; // format tag: MS ADPCM
    std::vector<u8> garbage_after_header = good;
    for (size_t i = 12; i < garbage_after_header.size(); i++) garbage_after_header[i] = static_cast<u8>(i * 7919);
    std::vector<u8> flac = read_fixture("sine_48k_stereo.flac");
    std::vector<u8> flac_cut(flac.begin(), flac.begin() + flac.size() / 2);
    std::vector<u8> flac_corrupt = flac;
    for (size_t i = 200; i < flac_corrupt.size(); i += 3) flac_corrupt[i] ^= 0x5a;
    std::vector<u8> ogg = read_fixture("sine_44k_mono.ogg");
    std::vector<u8> ogg_cut(ogg.begin(), ogg.begin() + 60);
    std::vector<u8> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    std::vector<u8> mp3 = read_fixture("sine_48k_stereo.mp3");
    std::vector<u8> mp3_header_only(mp3.begin(), mp3.begin() + 4);

    struct Case {
        const char *name;
        const std::vector<u8> *bytes;
        const char *reason; // a message template the error holds
    } cases[] = {
        {"a WAV cut in half", &cut, SOURCE_WAV_DATA_TOO_LONG},
        {"a 44-byte WAV whose data chunk claims 4 GB", &claims_4gb, SOURCE_WAV_DATA_TOO_LONG},
        {"three channels", &three_channels, SOURCE_BAD_CHANNELS},
        {"a compressed WAV codec", &adpcm, SOURCE_BAD_ENCODING},
        {"garbage after the RIFF header", &garbage_after_header, nullptr},
        {"a FLAC cut in half", &flac_cut, SOURCE_READ_FAILED},
        {"a corrupt FLAC", &flac_corrupt, nullptr},
        {"an Ogg cut inside its headers", &ogg_cut, nullptr},
        {"text", &text, SOURCE_UNKNOWN_FORMAT},
        {"an MP3 frame header and nothing else", &mp3_header_only, nullptr},
        {"nothing", nullptr, SOURCE_EMPTY},
    };
    Sound kept;
    ASSERT_TRUE(load_sound(&kept, view_of(good), "good"_s));
    const Sound before = kept;
    std::vector<f32> before_samples = samples_of(kept);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Temp_Path file(c.bytes ? *c.bytes : std::vector<u8>{});
        Recording_Logger logger;
        EXPECT_FALSE(load_sound(&kept, file.view()));
        ASSERT_EQ(logger.messages.size(), 1u);
        const std::string &text = logger.messages[0].text;
        EXPECT_TRUE(has_any(logger.messages[0].flags, Log_Flags::ERROR));
        EXPECT_NE(text.find(file.path), std::string::npos) << text;
        if (c.reason) {
            std::string expected = c.reason == SOURCE_TRUNCATED || c.reason == SOURCE_READ_FAILED
                                       ? std::string(c.reason)
                                                                : std::string("Could not read audio \"%\": ") + c.reason;
            EXPECT_TRUE(matches_template(text, expected.c_str())) << text;
        }
        EXPECT_EQ(kept.samples, before.samples);
        EXPECT_EQ(kept.frames, before.frames);
        // Music refuses the same files the same way.
        Music music;
        Recording_Logger music_logger;
        EXPECT_FALSE(open_music(&music, file.view()));
        EXPECT_EQ(music_logger.messages.size(), 1u) << (music_logger.messages.empty() ? "" : music_logger.messages[0].text);
        EXPECT_EQ(music.stream, nullptr);
    }
    EXPECT_EQ(samples_of(kept), before_samples);
    deinit(&kept);

    // A file that is not there: the base layer's one error.
    Recording_Logger logger;
    Sound s;
    EXPECT_FALSE(load_sound(&s, "/nonexistent/tessera.wav"_s));
    EXPECT_EQ(logger.messages.size(), 1u);
}

// Streaming keeps a long track out of memory: an hour of stereo 16-bit WAV
// (a sparse file: 660 MB that take no disk) costs the stream's ring and buffers.
TEST(Sound_File, AnHourOfMusicCostsAFewHundredKilobytes) {
    const s64 frames = s64{48000} * 3600;
    std::vector<u8> header = make_wav({}, 2, 48000, Wav_Encoding::S16, frames * 4);
    Temp_Path file(header);
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(header.size() + frames * 4)), 0);
    size_t before = mallinfo2().uordblks;
    Music music;
    ASSERT_TRUE(open_music(&music, file.view()));
    size_t used = mallinfo2().uordblks - before;
    EXPECT_EQ(music.frames, frames);
    EXPECT_LT(used, 512u * 1024) << "bytes held by an open hour-long track";
    RecordProperty("music_bytes", static_cast<int>(used));
    printf("an open hour-long track holds %zu bytes of heap\n", used);
    deinit(&music);
}

} // namespace
