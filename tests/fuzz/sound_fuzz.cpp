// Arbitrary bytes as a sound file of one container (FUZZ_CONTAINER: WAV, FLAC,
// OGG or MP3; one target each), through one of the ways the mixer reads files,
// as the input's last byte picks: whole (load_sound: decode, convert to the
// mixer's rate), streamed (open_music: the stream's first steps), or the
// reader itself to the end in odd pieces.
// The container's signature is written over the input's first bytes, so every
// input reaches that container's decoder rather than the format check.
//
// Besides the sanitizers, for any bytes: a sound that loads has 1 or 2
// channels, frames, and only finite samples, and no more bytes than the budget
// its size allows; a refused one leaves the record as it was; no read returns
// more frames than asked or writes past them; at the end reads stay at 0.
#include "fuzz_support.h"
#include <tessera/audio/mixer.h>
#include <tessera/audio/source.h>
#include <tessera/base/context.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace tessera;

namespace {

constexpr s64 CHUNKS[] = {1, 17, 577, 1152, 4093, 255};
constexpr f32 CANARY = -12345.0f;

void sign(std::vector<u8> &b) {
    const char *magic = nullptr;
    switch (Audio_Container::FUZZ_CONTAINER) {
    case Audio_Container::WAV:
        if (b.size() < 12) b.resize(12);
        memcpy(b.data(), "RIFF", 4);
        memcpy(b.data() + 8, "WAVE", 4);
        return;
    case Audio_Container::FLAC:
        magic = "fLaC";
        break;
    case Audio_Container::OGG:
        magic = "OggS";
        break;
    case Audio_Container::MP3:
        // An ID3 tag or a frame header: the input's own bytes choose.
        if (b.size() < 4) b.resize(4);
        if (b[0] != 'I' && b[0] != 0xff) b[0] = 0xff;
        if (b[0] == 0xff) b[1] |= 0xe0;
        return;
    default:
        return;
    }
    if (b.size() < 4) b.resize(4);
    memcpy(b.data(), magic, 4);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    context().logger = fuzz::quiet_logger;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    // The last byte picks the path (a third of the inputs each), so that each
    // input costs one decode: the reader, the whole sound, or the stream.
    int path = size ? data[size - 1] % 3 : 0;
    std::vector<u8> bytes(data, data + size);
    sign(bytes);
    Array_View<u8> view = {static_cast<s64>(bytes.size()), bytes.data()};

    // Whole.
    Sound sound;
    if (path != 1) {
    } else if (load_sound(&sound, view, "fuzz"_s)) {
        FUZZ_CHECK(sound.channels == 1 || sound.channels == 2);
        FUZZ_CHECK(sound.frames > 0);
        FUZZ_CHECK(sound.frames * sound.channels * 4 <=
                   SOUND_MAX_EXPANSION * view.count + (s64{1} << 20) + 64 * 1024 * 8);
        for (s64 i = 0; i < sound.frames * sound.channels; i++) FUZZ_CHECK(std::isfinite(sound.samples[i]));
        deinit(&sound);
    } else {
        FUZZ_CHECK(sound.samples == nullptr && sound.frames == 0);
    }

    // Streamed.
    Music music;
    if (path != 2) {
    } else if (open_music(&music, view, "fuzz"_s)) {
        FUZZ_CHECK(music.channels == 1 || music.channels == 2);
        deinit(&music);
    } else {
        FUZZ_CHECK(music.stream == nullptr);
    }

    // The reader alone, in odd pieces, to its end.
    if (path != 0) return 0;
    Audio_Source source;
    if (!open(&source, view, "fuzz"_s)) {
        FUZZ_CHECK(source.container == Audio_Container::UNKNOWN);
        return 0;
    }
    FUZZ_CHECK(source.container == Audio_Container::FUZZ_CONTAINER);
    u32 channels = source.channels;
    FUZZ_CHECK(channels == 1 || channels == 2);
    std::vector<f32> buffer((CHUNKS[4] + 1) * channels);
    s64 total = 0;
    for (u64 i = 0;; i++) {
        s64 want = CHUNKS[i % std::size(CHUNKS)];
        for (f32 &s : buffer) s = CANARY;
        s64 got = read_frames(&source, buffer.data(), want);
        FUZZ_CHECK(got >= 0 && got <= want);
        for (size_t s = static_cast<size_t>(want) * channels; s < buffer.size(); s++) FUZZ_CHECK(buffer[s] == CANARY);
        total += got;
        // A FLAC of constant frames can legitimately give tens of thousands of
        // frames per byte; the reader is only read as far as a sound would be.
        if (got == 0 || total * channels * 4 > SOUND_MAX_EXPANSION * view.count + (s64{1} << 20)) break;
    }
    if (source.finished) {
        f32 after[8];
        FUZZ_CHECK(read_frames(&source, after, 4) == 0);
    }
    close(&source);
    return 0;
}
