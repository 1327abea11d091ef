// Sounds decoded whole, music decoded ahead on the streaming thread.
#include "mixer_internal.h"

#include "../base/allocator.h"
#include "../base/file.h"
#include "../base/log.h"

#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tessera {

using namespace detail;

// The mixer's rate, or the default before the mixer runs.
static u32 target_rate() {
    return mixer_state.sample_rate ? mixer_state.sample_rate : MIXER_DEFAULT_RATE;
}

// A hostile float file may hold NaN, infinities or 1e38; one pass makes the
// first two silence and holds the rest within +-SAMPLE_LIMIT, so nothing
// downstream (the converter's sums, the mix) can overflow to infinity.
static constexpr f32 SAMPLE_LIMIT = 65536;
static void make_finite(f32 *samples, s64 count) {
    for (s64 i = 0; i < count; i++) {
        f32 x = samples[i];
        x = x == x ? x : 0;
        samples[i] = x < -SAMPLE_LIMIT ? -SAMPLE_LIMIT : x > SAMPLE_LIMIT ? SAMPLE_LIMIT : x;
    }
}

// ---- Sounds ----------------------------------------------------------------------

// Decodes everything the source holds, growing the buffer as frames come (never
// by what a header claims), up to `budget` bytes.
static bool decode_whole(Audio_Source *source, s64 budget, Array<f32> *out) {
    s64 channels = source->channels;
    s64 step = 16384;
    for (;;) {
        if ((out->count + step * channels) * s64{sizeof(f32)} > budget) {
            log_error(SOURCE_FAILED, source_name(source), format(SOUND_TOO_LARGE, budget));
            return false;
        }
        array_reserve(out, out->count + step * channels);
        s64 got = read_frames(source, out->data + out->count, step);
        out->count += got * channels;
        if (got < step) break;
    }
    // A failed read or a cut-short file was logged by the source; the sound is
    // refused rather than played in part.
    if (source->failed) return false;
    if (out->count == 0) {
        log_error(SOURCE_FAILED, source_name(source), SOUND_NO_FRAMES);
        return false;
    }
    return true;
}

static bool sound_from_source(Sound *sound, Audio_Source *source, s64 file_bytes) {
    s64 budget = min_of(SOUND_MAX_BYTES, file_bytes * SOUND_MAX_EXPANSION + (s64{1} << 20));
    Array<f32> decoded;
    decoded.allocator = heap_allocator;
    bool ok = decode_whole(source, budget, &decoded);
    if (!ok) {
        array_free(&decoded);
        return false;
    }
    u32 channels = source->channels;
    s64 frames = decoded.count / channels;
    make_finite(decoded.data, decoded.count);

    u32 rate = target_rate();
    f32 *samples = decoded.data;
    if (source->sample_rate != rate) {
        f64 ratio = f64(rate) / source->sample_rate;
        s64 out_frames = static_cast<s64>(std::ceil(frames * ratio)) + 16;
        if (out_frames * channels * s64{sizeof(f32)} > SOUND_MAX_BYTES) {
            log_error(SOURCE_FAILED, source_name(source), format(SOUND_TOO_LARGE, SOUND_MAX_BYTES));
            array_free(&decoded);
            return false;
        }
        f32 *converted = allocate_array<f32>(out_frames * channels, heap_allocator);
        SRC_DATA data = {};
        data.data_in = decoded.data;
        data.input_frames = frames;
        data.data_out = converted;
        data.output_frames = out_frames;
        data.src_ratio = ratio;
        data.end_of_input = 1;
        int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels));
        array_free(&decoded);
        if (error || data.output_frames_gen <= 0) {
            log_error(SOURCE_FAILED, source_name(source),
                      format(SOUND_RESAMPLE_FAILED, rate, from_c_string(src_strerror(error))));
            deallocate(converted, heap_allocator);
            return false;
        }
        samples = converted;
        frames = data.output_frames_gen;
        make_finite(samples, frames * channels);
    }

    deinit(sound);
    sound->samples = samples;
    sound->frames = frames;
    sound->channels = channels;
    sound->sample_rate = rate;
    return true;
}

bool load_sound(Sound *sound, Array_View<u8> bytes, String name) {
    Audio_Source source;
    if (!open(&source, bytes, name)) return false;
    bool ok = sound_from_source(sound, &source, bytes.count);
    close(&source);
    return ok;
}

bool load_sound(Sound *sound, String path) {
    Array<u8> bytes;
    // A file can only be as large as what it may decode to.
    if (!read_entire_file(path, SOUND_MAX_BYTES, &bytes)) return false;
    Audio_Source source;
    bool ok = open(&source, {bytes.count, bytes.data}, path) && sound_from_source(sound, &source, bytes.count);
    close(&source);
    array_free(&bytes);
    return ok;
}

// ---- The music stream's producer ---------------------------------------------------

namespace detail {

static constexpr u64 RING_MASK = MUSIC_RING_FRAMES - 1;
static_assert((MUSIC_RING_FRAMES & RING_MASK) == 0, "the ring's size is a power of two");

// Copies `frames` frames into the ring at the write position and publishes them.
static void ring_write(Music_Stream *s, const f32 *frames_in, s64 frames) {
    u64 w = s->write_position.load(std::memory_order_relaxed);
    s64 done = 0;
    while (done < frames) {
        u64 at = (w + done) & RING_MASK;
        s64 n = min_of<s64>(frames - done, static_cast<s64>(MUSIC_RING_FRAMES - at));
        memcpy(s->ring + at * s->channels, frames_in + done * s->channels, n * s->channels * sizeof(f32));
        done += n;
    }
    s->write_position.store(w + frames, std::memory_order_release);
}

// Room in the ring, in frames.
static s64 ring_room(Music_Stream *s) {
    u64 w = s->write_position.load(std::memory_order_relaxed);
    u64 r = s->read_position.load(std::memory_order_acquire);
    return static_cast<s64>(MUSIC_RING_FRAMES - (w - r));
}

// The most frames one decoding step can turn into.
static s64 converted_capacity(const Music_Stream *s) {
    return static_cast<s64>(std::ceil(MUSIC_DECODE_FRAMES * s->ratio)) + 64;
}

// Decodes one step and moves it into the ring (converted when the rates differ).
// 0 at the end of the track.
static s64 decode_step(Music_Stream *s) {
    s64 got = read_frames(&s->source, s->decoded, MUSIC_DECODE_FRAMES);
    make_finite(s->decoded, got * s->channels);
    bool at_end = got < MUSIC_DECODE_FRAMES;
    if (!s->converter) {
        ring_write(s, s->decoded, got);
        return got;
    }
    SRC_DATA data = {};
    data.data_in = s->decoded;
    data.input_frames = got;
    data.data_out = s->converted;
    data.output_frames = converted_capacity(s);
    data.src_ratio = s->ratio;
    data.end_of_input = at_end && !s->loop.load(std::memory_order_relaxed);
    s64 made = 0;
    // The converter takes all of the input when the output has room for it;
    // the loop only guards against a short step.
    for (int i = 0; i < 4; i++) {
        if (src_process(s->converter, &data) != 0) break;
        made += data.output_frames_gen;
        make_finite(s->converted, data.output_frames_gen * s->channels);
        ring_write(s, s->converted, data.output_frames_gen);
        data.data_in += data.input_frames_used * s->channels;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames <= 0 && !(data.end_of_input && data.output_frames_gen > 0)) break;
    }
    return got == 0 ? 0 : max_of<s64>(made, 1);
}

s64 refill(Music_Stream *s) {
    // A restart asked for by the mixing side: back to the first frame; what the
    // ring holds before seek_position is dropped by the reader.
    u32 request = s->seek_request.load(std::memory_order_acquire);
    if (request != s->seek_done.load(std::memory_order_relaxed)) {
        rewind(&s->source);
        if (s->converter) src_reset(s->converter);
        s->seek_position.store(s->write_position.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s->ended.store(false, std::memory_order_relaxed);
        s->seek_done.store(request, std::memory_order_release);
    }
    if (s->ended.load(std::memory_order_relaxed)) return 0;

    s64 written = 0;
    s64 need = converted_capacity(s);
    while (ring_room(s) >= need) {
        s64 made = decode_step(s);
        if (made > 0) {
            written += made;
            continue;
        }
        // The end of the track, or of what could be decoded.
        if (s->source.finished && s->source.frames_read > 0 && s->loop.load(std::memory_order_relaxed) &&
            rewind(&s->source)) {
            continue;
        }
        s->end_position.store(s->write_position.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s->ended.store(true, std::memory_order_release);
        break;
    }
    return written;
}

void destroy_stream(Music_Stream *s) {
    if (!s) return;
    close(&s->source);
    if (s->converter) src_delete(s->converter);
    deallocate(s->ring, heap_allocator);
    deallocate(s->decoded, heap_allocator);
    deallocate(s->converted, heap_allocator);
    s->~Music_Stream();
    deallocate(s, heap_allocator);
}

// ---- The streaming thread ------------------------------------------------------------

// The list is the main thread's and the streaming thread's; the mixing thread
// never takes the lock. The streaming thread holds it for one pass over the
// streams (a few decoding steps), the main thread only to add or remove one.
struct Streaming {
    std::mutex lock;
    std::condition_variable wake;
    Array<Music_Stream *> streams;
    std::thread thread;
    bool quit = false;
};
// Never destroyed: a program may exit with the mixer running (the demo does),
// and a joinable thread's destructor would end the process.
static Streaming &streaming = *new Streaming();

// A pass every few milliseconds keeps a ring of hundreds of milliseconds full
// with room to spare, at any pitch up to 64 (the ring then lasts 10 ms: a very
// fast voice may starve and keeps its time through `owed`).
static constexpr auto STREAMING_PERIOD = std::chrono::milliseconds(4);

static void streaming_main() {
    std::unique_lock<std::mutex> hold(streaming.lock);
    while (!streaming.quit) {
        for (s64 i = 0; i < streaming.streams.count; i++) refill(streaming.streams.data[i]);
        streaming.wake.wait_for(hold, STREAMING_PERIOD);
        // Scratch storage taken by messages is given back each pass.
        reset_temporary_storage();
    }
}

void streaming_start() {
    if (streaming.thread.joinable()) return;
    streaming.quit = false;
    Logger_Proc logger = context().logger;
    Log_Level level = context().log_level;
    streaming.thread = std::thread([logger, level] {
        context().logger = logger;
        context().log_level = level;
        streaming_main();
    });
}

void streaming_stop() {
    if (!streaming.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(streaming.lock);
        streaming.quit = true;
    }
    streaming.wake.notify_one();
    streaming.thread.join();
    streaming.thread = std::thread();
    // The list stays: music still open is refilled again by the next start.
}

void streaming_add(Music_Stream *s) {
    {
        std::lock_guard<std::mutex> hold(streaming.lock);
        streaming.streams.allocator = heap_allocator;
        array_add(&streaming.streams, s);
    }
    streaming.wake.notify_one();
}

void streaming_remove(Music_Stream *s) {
    std::lock_guard<std::mutex> hold(streaming.lock);
    for (s64 i = 0; i < streaming.streams.count; i++) {
        if (streaming.streams.data[i] == s) {
            streaming.streams.data[i] = streaming.streams.data[streaming.streams.count - 1];
            streaming.streams.count--;
            break;
        }
    }
}

} // namespace detail

// ---- Opening music -------------------------------------------------------------------

static Music_Stream *new_stream() {
    return new (allocate(sizeof(Music_Stream), heap_allocator)) Music_Stream();
}

// Takes a stream whose source is open (in place: the MP3 decoder reads through
// its own address) and makes the music of it; destroys it on failure.
static bool music_from_stream(Music *music, Music_Stream *s) {
    s->channels = s->source.channels;
    u32 rate = target_rate();
    s->ring_rate = rate;
    s->ratio = f64(rate) / s->source.sample_rate;
    if (s->source.sample_rate != rate) {
        int error = 0;
        s->converter = src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(s->channels), &error);
        if (!s->converter) {
            log_error(SOURCE_FAILED, source_name(&s->source),
                      format(SOUND_RESAMPLE_FAILED, rate, from_c_string(src_strerror(error))));
            destroy_stream(s);
            return false;
        }
    }
    s->ring = allocate_array<f32>(s64{MUSIC_RING_FRAMES} * s->channels, heap_allocator);
    s->decoded = allocate_array<f32>(MUSIC_DECODE_FRAMES * s->channels, heap_allocator);
    s->converted = allocate_array<f32>(converted_capacity(s) * s->channels, heap_allocator);

    // The first steps here, so the music can start at once; a track that
    // yields nothing at all is refused.
    refill(s);
    // A file that already failed in its first steps is refused (the source
    // logged why); so is one that holds no audio.
    if (s->source.failed || s->write_position.load() == 0) {
        if (!s->source.failed) log_error(SOURCE_FAILED, source_name(&s->source), SOUND_NO_FRAMES);
        destroy_stream(s);
        return false;
    }

    deinit(music);
    music->stream = s;
    music->channels = s->channels;
    music->sample_rate = s->source.sample_rate;
    music->frames = s->source.declared_frames;
    // Refilled by the streaming thread while the mixer runs (also one started later).
    streaming_add(s);
    return true;
}

bool open_music(Music *music, String path) {
    Music_Stream *s = new_stream();
    if (!open_file(&s->source, path)) {
        destroy_stream(s);
        return false;
    }
    return music_from_stream(music, s);
}

bool open_music(Music *music, Array_View<u8> bytes, String name) {
    Music_Stream *s = new_stream();
    if (!open(&s->source, bytes, name)) {
        destroy_stream(s);
        return false;
    }
    return music_from_stream(music, s);
}

} // namespace tessera
