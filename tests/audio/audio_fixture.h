// What the audio tests share: the committed MP3 (tools/make-audio-fixtures),
// a whole-track decode, and a match of logged text against a message template.
#pragma once

#include <tessera/audio/decoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessera::test {

// One second of 48 kHz stereo: 440 Hz left, 660 Hz right, amplitude 0.5.
inline constexpr u32 SINE_RATE = 48000;
inline constexpr u32 SINE_CHANNELS = 2;
inline constexpr u64 SINE_FRAMES = 48000;
inline constexpr f64 SINE_LEFT_HZ = 440;
inline constexpr f64 SINE_RIGHT_HZ = 660;

inline std::vector<u8> read_fixture(const char *name) {
    std::string path = std::string(TESSERA_AUDIO_FIXTURES) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<u8> sine_mp3() {
    return read_fixture("sine_48k_stereo.mp3");
}

inline Array_View<u8> view_of(std::vector<u8> &bytes) {
    return {static_cast<s64>(bytes.size()), bytes.data()};
}

// Every sample an initialised decoder still has, read in one go.
inline std::vector<f32> decode_rest(Audio_Decoder *decoder, u64 max_frames = 10 * SINE_FRAMES) {
    std::vector<f32> samples(max_frames * decoder->output_channels);
    u64 frames = read_pcm_frames(decoder, samples.data(), max_frames);
    samples.resize(frames * decoder->output_channels);
    return samples;
}

// ---- WAV files made in the test -----------------------------------------------------

enum class Wav_Encoding { U8, S16, S24, S32, F32 };

inline u32 wav_bits(Wav_Encoding e) {
    switch (e) {
    case Wav_Encoding::U8: return 8;
    case Wav_Encoding::S16: return 16;
    case Wav_Encoding::S24: return 24;
    case Wav_Encoding::S32: return 32;
    case Wav_Encoding::F32: return 32;
    }
    return 0;
}

inline void put_le(std::vector<u8> &b, u64 v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// The integer an encoder stores for `x` in -1..1, and what a reader scaling by
// 2^(bits-1) gets back from it: the exact value a decoder must produce.
inline s64 wav_quantise(f32 x, Wav_Encoding e) {
    f64 scale = f64(1ull << (wav_bits(e) - 1));
    f64 q = std::floor(f64(x) * scale + 0.5);
    return static_cast<s64>(std::fmax(-scale, std::fmin(scale - 1, q)));
}
inline f32 wav_round_trip(f32 x, Wav_Encoding e) {
    if (e == Wav_Encoding::F32) return x;
    return static_cast<f32>(f64(wav_quantise(x, e)) / f64(1ull << (wav_bits(e) - 1)));
}

// A canonical RIFF/WAVE file of `samples` (interleaved, `channels`), with an
// optional data size to declare instead of the true one.
inline std::vector<u8> make_wav(const std::vector<f32> &samples, u32 channels, u32 rate, Wav_Encoding e,
                                s64 declared_data = -1) {
    u32 bytes_per_sample = wav_bits(e) / 8;
    u32 data = static_cast<u32>(samples.size() * bytes_per_sample);
    std::vector<u8> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put_le(b, 36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(b, 16, 4);
    put_le(b, e == Wav_Encoding::F32 ? 3 : 1, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    put_le(b, rate * channels * bytes_per_sample, 4);
    put_le(b, channels * bytes_per_sample, 2);
    put_le(b, wav_bits(e), 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_le(b, declared_data >= 0 ? static_cast<u64>(declared_data) : data, 4);
    for (f32 x : samples) {
        if (e == Wav_Encoding::F32) {
            u32 bits;
            memcpy(&bits, &x, 4);
            put_le(b, bits, 4);
        } else if (e == Wav_Encoding::U8) {
            put_le(b, static_cast<u64>(wav_quantise(x, e) + 128), 1);
        } else {
            put_le(b, static_cast<u64>(wav_quantise(x, e)), static_cast<int>(bytes_per_sample));
        }
    }
    return b;
}

// Interleaved test signals: channel c is a sine of `hz[c]` at `amplitude`, with
// a phase offset so that the first sample is not zero.
inline std::vector<f32> sines(u32 channels, s64 frames, u32 rate, f64 amplitude = 0.5,
                              std::vector<f64> hz = {440, 660}) {
    std::vector<f32> v(static_cast<size_t>(frames) * channels);
    for (s64 i = 0; i < frames; i++) {
        for (u32 c = 0; c < channels; c++) {
            v[i * channels + c] = static_cast<f32>(amplitude * std::sin(2 * M_PI * hz[c] * f64(i) / rate + 0.3 + c));
        }
    }
    return v;
}

// True when `text` is `message_template` with each `%` standing for any text.
inline bool matches_template(const std::string &text, const char *message_template) {
    std::string t = message_template;
    size_t ti = 0, xi = 0;
    size_t star_t = std::string::npos, star_x = 0;
    while (xi < text.size()) {
        if (ti < t.size() && t[ti] == '%') {
            star_t = ti++;
            star_x = xi;
        } else if (ti < t.size() && t[ti] == text[xi]) {
            ti++;
            xi++;
        } else if (star_t != std::string::npos) {
            ti = star_t + 1;
            xi = ++star_x;
        } else {
            return false;
        }
    }
    while (ti < t.size() && t[ti] == '%') ti++;
    return ti == t.size();
}

} // namespace tessera::test
