// The mixer: commands from the main thread, voices mixed on the device's thread
// (or on the main thread while there is no device), the device kept open.
#include "mixer_internal.h"

#include "../base/allocator.h"
#include "../base/assert.h"
#include "../base/log.h"
#include "device.h"

#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessera {

using namespace detail;

Mixer_State mixer_state;

// The converter a voice's pitch goes through: linear interpolation, varying
// ratio (docs/design.md says why not a sinc).
static constexpr int PITCH_CONVERTER = SRC_LINEAR;
static constexpr f32 MIN_PITCH = 1.0f / 64, MAX_PITCH = 64;
static constexpr u32 QUEUE_SIZE = 4096; // commands; a power of two
static constexpr f64 DEVICE_POLL_SECONDS = 1.0;
// The longest stretch the main thread mixes at once while there is no device:
// a frame that stalled for longer than this loses the rest of that time.
static constexpr f64 MAX_CATCH_UP_SECONDS = 60.0;

// ---- Commands ------------------------------------------------------------------------

#define TESSERA_MIXER_COMMAND_LIST(X)                                                                        \
    X(PLAY_SOUND, 0)                                                                                         \
    X(PLAY_MUSIC, 1)                                                                                         \
    X(STOP, 2)                                                                                               \
    X(SET_VOLUME, 3)                                                                                         \
    X(SET_PAN, 4)                                                                                            \
    X(SET_PITCH, 5)                                                                                          \
    X(SET_LOOP, 6)                                                                                           \
    X(SET_PAUSED, 7)                                                                                         \
    X(FADE, 8)                                                                                               \
    X(MASTER_VOLUME, 9)                                                                                      \
    X(PAUSE_ALL, 10)                                                                                         \
    X(RESUME_ALL, 11)                                                                                        \
    X(RELEASE_SOUND, 12)                                                                                     \
    X(RELEASE_MUSIC, 13)
TESSERA_ENUM(Command_Kind, u32, TESSERA_MIXER_COMMAND_LIST)

struct Command {
    Command_Kind kind;
    u32 slot;
    u32 generation;
    f32 value;
    s64 frames; // FADE: its length; PLAY_SOUND: the sound's frames
    const f32 *samples;
    u32 channels;
    Music_Stream *stream;
    Play_Options options;
};

// Single producer (main thread), single consumer (the mixing side).
struct Command_Queue {
    Command commands[QUEUE_SIZE];
    std::atomic<u64> head{0}; // next to write; main thread stores
    std::atomic<u64> tail{0}; // next to read; mixing side stores
};

// ---- Voices, as the mixing side holds them --------------------------------------------

struct Voice_State {
    bool active = false;
    bool paused = false;
    bool loop = false;
    u32 generation = 0;
    u32 channels = 0;
    const f32 *samples = nullptr; // a sound's
    s64 frames = 0;
    s64 position = 0;             // the sound's next frame
    Music_Stream *stream = nullptr;
    bool waiting_for_seek = false;
    bool sounded = false; // has played a frame since it (re)started: only then is a lack of data owed
    u32 seek_request = 0;
    s64 delay = 0;
    f32 volume = 1;
    f32 fade_from = 1, fade_target = 1, fade_step = 0; // volume = from + step * done, then target
    s64 fade_left = 0, fade_done = 0;
    f32 pan = 0;
    f32 pan_left = 1, pan_right = 1;
    f32 pitch = 1;
    bool resampling = false;
    SRC_STATE *converters[2] = {}; // mono, stereo; made at init
};

// What the mixing side publishes per slot.
struct Slot_Report {
    std::atomic<u32> ended_generation{0};
    std::atomic<u64> level{0}; // the voice's generation (high half) and its last peak (f32 bits, low half)
    std::atomic<f32> gain{0};
};

static u64 pack_level(u32 generation, f32 level) {
    u32 bits;
    memcpy(&bits, &level, 4);
    return u64{generation} << 32 | bits;
}

// What the main thread keeps per slot.
struct Slot {
    u32 generation = 0;
    bool in_use = false;
    bool music = false;
    u64 order = 0;
};

struct Pending_Release {
    u64 serial; // freed once the mixing side has taken this command
    f32 *samples;
    Music_Stream *stream;
};

#define TESSERA_DEVICE_PHASE_LIST(X)                                                                         \
    X(OFF, 0)     /* TESSERA_AUDIO=0: never opened */                                                        \
    X(PLAYING, 1) /* the device thread mixes */                                                              \
    X(ABSENT, 2)  /* no device: the main thread keeps time */
TESSERA_ENUM(Device_Phase, u32, TESSERA_DEVICE_PHASE_LIST)

struct Mixer {
    // Mixing side.
    Voice_State voices[MIXER_VOICES];
    f32 *scratch = nullptr; // MIXER_PERIOD_FRAMES stereo frames: a converter's output
    f32 *discard = nullptr; // MIXER_PERIOD_FRAMES stereo frames: mixing with no device
    f32 master = 1;
    bool paused = false;

    // Shared.
    Command_Queue queue;
    Slot_Report reports[MIXER_VOICES];
    std::atomic<f32> master_level{0};
    std::atomic<u64> processed{0}; // commands taken so far (the tail)
    std::atomic<u64> frames{0};
    std::atomic<s64> last_mix_ns{0};

    // Main thread.
    Slot slots[MIXER_VOICES];
    u32 next_generation = 0;
    u64 next_order = 0;
    bool queue_full_reported = false;
    Array<Pending_Release> releases;
    Audio_Device device;
    Device_Phase phase = Device_Phase::OFF;
    s64 absent_since_ns = 0;  // when the main thread took over the clock
    s64 absent_frames = 0;    // frames it has mixed since
    s64 next_poll_ns = 0;
};

static Mixer *m = nullptr;

// The voice each music plays on (main thread), so a second play stops the first.
struct Music_Voice {
    Music_Stream *stream;
    Voice voice;
};
static Music_Voice music_voices[MIXER_VOICES];

static s64 now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- The pan law ------------------------------------------------------------------------

static void pan_gains(f32 pan, u32 channels, f32 *left, f32 *right) {
    pan = pan < -1 ? -1 : pan > 1 ? 1 : pan;
    if (channels == 2 && pan == 0) {
        *left = *right = 1;
        return;
    }
    f64 a = (f64(pan) + 1) * M_PI / 4;
    if (channels == 1) {
        *left = static_cast<f32>(std::cos(a));
        *right = static_cast<f32>(std::sin(a));
    } else if (pan < 0) {
        *left = 1;
        *right = static_cast<f32>(M_SQRT2 * std::sin(a));
    } else {
        *left = static_cast<f32>(M_SQRT2 * std::cos(a));
        *right = 1;
    }
    // cos(pi / 2) is 6e-17 in floating point: hard right is silent on the left.
    if (*left < 1e-7f) *left = 0;
    if (*right < 1e-7f) *right = 0;
}

// ---- The mixing side: commands -------------------------------------------------------

static void end_voice(u32 slot) {
    Voice_State *v = &m->voices[slot];
    if (!v->active) return;
    v->active = false;
    v->stream = nullptr;
    v->samples = nullptr;
    m->reports[slot].level.store(0, std::memory_order_relaxed);
    m->reports[slot].ended_generation.store(v->generation, std::memory_order_release);
}

static void set_pitch_of(Voice_State *v, f32 pitch) {
    bool was = v->resampling;
    v->pitch = pitch;
    v->resampling = pitch != 1;
    if (v->resampling && !was) src_reset(v->converters[v->channels - 1]);
}

static void start_voice(u32 slot, const Command &c) {
    end_voice(slot); // a stolen slot: its voice ends here
    Voice_State *v = &m->voices[slot];
    v->active = true;
    v->paused = false;
    v->generation = c.generation;
    v->loop = c.options.loop;
    v->delay = c.options.delay_frames > 0 ? c.options.delay_frames : 0;
    v->volume = c.options.volume;
    v->fade_left = 0;
    v->pan = c.options.pan;
    v->position = 0;
    v->resampling = false;
    v->waiting_for_seek = false;
    v->sounded = false;
    if (c.kind == Command_Kind::PLAY_MUSIC) {
        Music_Stream *s = c.stream;
        v->stream = s;
        v->samples = nullptr;
        v->channels = s->channels;
        s->loop.store(v->loop, std::memory_order_relaxed);
        s->owed = 0;
        if (s->played) {
            // From the start again: the streaming thread rewinds.
            v->seek_request = s->seek_request.load(std::memory_order_relaxed) + 1;
            s->seek_request.store(v->seek_request, std::memory_order_release);
            v->waiting_for_seek = true;
        }
        s->played = true;
    } else {
        v->stream = nullptr;
        v->samples = c.samples;
        v->frames = c.frames;
        v->channels = c.channels;
    }
    pan_gains(v->pan, v->channels, &v->pan_left, &v->pan_right);
    set_pitch_of(v, c.options.pitch);
}

static void run_command(const Command &c) {
    if (c.kind == Command_Kind::MASTER_VOLUME) {
        m->master = c.value;
        return;
    }
    if (c.kind == Command_Kind::PAUSE_ALL || c.kind == Command_Kind::RESUME_ALL) {
        m->paused = c.kind == Command_Kind::PAUSE_ALL;
        return;
    }
    if (c.kind == Command_Kind::RELEASE_SOUND || c.kind == Command_Kind::RELEASE_MUSIC) {
        for (u32 i = 0; i < MIXER_VOICES; i++) {
            Voice_State *v = &m->voices[i];
            if (v->active && ((c.samples && v->samples == c.samples) || (c.stream && v->stream == c.stream))) {
                end_voice(i);
            }
        }
        return;
    }
    if (c.kind == Command_Kind::PLAY_SOUND || c.kind == Command_Kind::PLAY_MUSIC) {
        start_voice(c.slot, c);
        return;
    }
    // The rest act on one voice, if it is still the one meant.
    Voice_State *v = &m->voices[c.slot];
    if (!v->active || v->generation != c.generation) return;
    switch (c.kind) {
    case Command_Kind::STOP:
        end_voice(c.slot);
        break;
    case Command_Kind::SET_VOLUME:
        v->volume = c.value;
        v->fade_left = 0;
        break;
    case Command_Kind::SET_PAN:
        v->pan = c.value;
        pan_gains(v->pan, v->channels, &v->pan_left, &v->pan_right);
        break;
    case Command_Kind::SET_PITCH:
        set_pitch_of(v, c.value);
        break;
    case Command_Kind::SET_LOOP:
        v->loop = c.value != 0;
        if (v->stream) v->stream->loop.store(v->loop, std::memory_order_relaxed);
        break;
    case Command_Kind::SET_PAUSED:
        v->paused = c.value != 0;
        break;
    case Command_Kind::FADE:
        v->fade_target = c.value;
        v->fade_left = c.frames;
        v->fade_done = 0;
        v->fade_from = v->volume;
        if (c.frames <= 0) {
            v->volume = c.value;
        } else {
            v->fade_step = (c.value - v->volume) / static_cast<f32>(c.frames);
        }
        break;
    default:
        break;
    }
}

static void take_commands() {
    Command_Queue *q = &m->queue;
    u64 tail = q->tail.load(std::memory_order_relaxed);
    u64 head = q->head.load(std::memory_order_acquire);
    for (; tail != head; tail++) run_command(q->commands[tail & (QUEUE_SIZE - 1)]);
    q->tail.store(tail, std::memory_order_release);
    m->processed.store(tail, std::memory_order_release);
}

// ---- The mixing side: reading a voice's source --------------------------------------

// Up to `want` frames of the voice's source at its pitch: a pointer to them (into
// the sound, the ring, or the scratch buffer) and their count. 0 when there is
// nothing now: the voice ended (inactive then) or its music is not ready.
static s64 pull_sound(Voice_State *v, s64 want, const f32 **out) {
    for (int tries = 0; tries < 3; tries++) {
        if (v->position >= v->frames) {
            if (!v->loop || v->frames == 0) return 0;
            v->position = 0;
        }
        if (!v->resampling) {
            s64 n = min_of(want, v->frames - v->position);
            *out = v->samples + v->position * v->channels;
            v->position += n;
            return n;
        }
        SRC_DATA d = {};
        d.data_in = v->samples + v->position * v->channels;
        d.input_frames = v->frames - v->position;
        d.data_out = m->scratch;
        d.output_frames = want;
        d.src_ratio = 1.0 / v->pitch;
        d.end_of_input = !v->loop;
        if (src_process(v->converters[v->channels - 1], &d) != 0) return 0;
        v->position += d.input_frames_used;
        if (d.output_frames_gen > 0) {
            *out = m->scratch;
            return d.output_frames_gen;
        }
        if (v->position < v->frames) return 0; // no progress on input that is there: give up
    }
    return 0;
}

static s64 pull_music(Voice_State *v, s64 want, const f32 **out, bool *starved) {
    Music_Stream *s = v->stream;
    if (v->waiting_for_seek) {
        if (s->seek_done.load(std::memory_order_acquire) != v->seek_request) {
            *starved = true;
            return 0;
        }
        s->read = s->seek_position.load(std::memory_order_relaxed);
        v->waiting_for_seek = false;
        if (v->resampling) src_reset(v->converters[v->channels - 1]);
    }
    u64 written = s->write_position.load(std::memory_order_acquire);
    if (s->owed) {
        u64 skip = min_of<u64>(s->owed, written - s->read);
        s->read += skip;
        s->owed -= skip;
    }
    u64 available = written - s->read;
    u64 at = s->read & (MUSIC_RING_FRAMES - 1);
    s64 contiguous = static_cast<s64>(min_of<u64>(available, MUSIC_RING_FRAMES - at));
    const f32 *from = s->ring + at * s->channels;
    bool ended = s->ended.load(std::memory_order_acquire);
    bool last = ended && s->read + contiguous >= s->end_position.load(std::memory_order_relaxed);
    s64 made = 0;
    if (!v->resampling) {
        made = min_of(want, contiguous);
        *out = from;
        s->read += made;
    } else if (contiguous > 0 || last) {
        SRC_DATA d = {};
        d.data_in = from;
        d.input_frames = contiguous;
        d.data_out = m->scratch;
        d.output_frames = want;
        d.src_ratio = 1.0 / v->pitch;
        d.end_of_input = last;
        if (src_process(v->converters[v->channels - 1], &d) == 0) {
            s->read += d.input_frames_used;
            made = d.output_frames_gen;
            *out = m->scratch;
        }
    }
    if (made > 0) return made;
    if (ended && s->read >= s->end_position.load(std::memory_order_relaxed)) {
        end_voice(static_cast<u32>(v - m->voices));
    } else {
        *starved = true;
    }
    return 0;
}

// ---- The mixing side: summing -----------------------------------------------------

// The larger of a running peak and |x|.
static inline f32 peak_of(f32 peak, f32 x) {
    f32 a = std::fabs(x);
    return a > peak ? a : peak;
}

// The largest |x[i]|. Eight running maxima side by side, which the compiler
// makes vector max instructions; one running maximum stays a chain of scalar
// compares (a float max reduction is not reassociated without -ffast-math).
static f32 peak_abs(const f32 *x, s64 n) {
    f32 lanes[8] = {};
    s64 i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; k++) {
            f32 a = std::fabs(x[i + k]);
            lanes[k] = a > lanes[k] ? a : lanes[k];
        }
    }
    f32 peak = 0;
    for (; i < n; i++) peak = peak_of(peak, x[i]);
    for (f32 l : lanes) peak = l > peak ? l : peak;
    return peak;
}

// Adds `n` frames of the voice's source to the stereo buffer; returns the
// loudest sample it added. The constant-gain loops are the hot path: plain
// multiply-adds and maxima over contiguous floats, which vectorise.
static f32 accumulate(Voice_State *v, f32 *__restrict dst, const f32 *__restrict src, s64 n) {
    if (v->fade_left == 0) {
        f32 gl = v->volume * v->pan_left, gr = v->volume * v->pan_right;
        f32 peak_in = 0;
        if (v->channels == 1) {
            for (s64 i = 0; i < n; i++) {
                f32 s = src[i];
                dst[2 * i] += s * gl;
                dst[2 * i + 1] += s * gr;
            }
        } else {
            for (s64 i = 0; i < 2 * n; i += 2) {
                dst[i] += src[i] * gl;
                dst[i + 1] += src[i + 1] * gr;
            }
        }
        peak_in = peak_abs(src, n * v->channels);
        f32 g = gl > gr ? gl : gr;
        return peak_in * (g < 0 ? -g : g);
    }
    // A fade: the volume moves by its step each frame (from its start, so no
    // error accumulates) and lands on the target.
    f32 peak = 0;
    u32 ch = v->channels;
    for (s64 i = 0; i < n; i++) {
        if (v->fade_left > 0) {
            v->fade_left--;
            v->fade_done++;
            v->volume = v->fade_left == 0 ? v->fade_target
                                          : v->fade_from + v->fade_step * static_cast<f32>(v->fade_done);
        }
        f32 l = src[i * ch], r = src[i * ch + ch - 1];
        f32 gl = v->volume * v->pan_left, gr = v->volume * v->pan_right;
        dst[2 * i] += l * gl;
        dst[2 * i + 1] += r * gr;
        peak = peak_of(peak_of(peak, l * gl), r * gr);
    }
    return peak;
}

static void mix_voice(u32 slot, f32 *out, s64 n) {
    Voice_State *v = &m->voices[slot];
    s64 at = 0;
    if (v->delay > 0) {
        at = min_of(v->delay, n);
        v->delay -= at;
    }
    f32 peak = 0;
    bool starved = false;
    while (at < n && v->active && !starved) {
        const f32 *src = nullptr;
        s64 got = v->stream ? pull_music(v, n - at, &src, &starved) : pull_sound(v, n - at, &src);
        if (got == 0) {
            if (!v->stream) end_voice(slot);
            break;
        }
        f32 p = accumulate(v, out + 2 * at, src, got);
        peak = p > peak ? p : peak;
        at += got;
    }
    if (v->stream) {
        Music_Stream *s = v->stream;
        // Music that ran dry keeps its time: what it could not play is skipped
        // once the stream catches up.
        if (at > 0) v->sounded = true;
        if (starved && v->sounded) s->owed += static_cast<u64>(std::ceil((n - at) * v->pitch));
        s->read_position.store(s->read, std::memory_order_release);
    }
    if (v->active) {
        m->reports[slot].level.store(pack_level(v->generation, peak), std::memory_order_relaxed);
        m->reports[slot].gain.store(v->volume, std::memory_order_relaxed);
    }
}

// Mixes `frames` stereo frames into `out` (cleared by the caller): the commands
// first, then each voice, then the master volume and the clamp.
static void mix(f32 *out, s64 frames) {
    take_commands();
    m->last_mix_ns.store(now_ns(), std::memory_order_relaxed);
    if (m->paused) {
        m->master_level.store(0, std::memory_order_relaxed);
        m->frames.fetch_add(static_cast<u64>(frames), std::memory_order_release);
        return;
    }
    f32 peak = 0;
    for (s64 done = 0; done < frames;) {
        s64 n = min_of<s64>(frames - done, MIXER_PERIOD_FRAMES);
        f32 *block = out + 2 * done;
        for (u32 i = 0; i < MIXER_VOICES; i++) {
            if (m->voices[i].active && !m->voices[i].paused) mix_voice(i, block, n);
        }
        f32 master = m->master;
        if (master != 1) {
            for (s64 i = 0; i < 2 * n; i++) block[i] *= master;
        }
        f32 p = peak_abs(block, 2 * n);
        peak = p > peak ? p : peak;
        // A NaN (a volume of infinity times a silent sample) plays as silence.
        for (s64 i = 0; i < 2 * n; i++) {
            f32 s = block[i];
            s = s < -1 ? -1 : s > 1 ? 1 : s;
            block[i] = s == s ? s : 0;
        }
        done += n;
    }
    m->master_level.store(peak, std::memory_order_relaxed);
    m->frames.fetch_add(static_cast<u64>(frames), std::memory_order_release);
}

static void device_callback(Audio_Device *, void *output, const void *, u32 frame_count) {
    mix(static_cast<f32 *>(output), frame_count);
}

// ---- The device, from the main thread -----------------------------------------------

static bool open_device(bool first) {
    Audio_Device_Config config = {};
    config.format = Audio_Format::F32;
    config.channels = 2;
    config.sample_rate = first ? 0 : mixer_state.sample_rate;
    config.data_callback = device_callback;
    config.fallback = false;
    bool opened;
    String reason;
    {
        Log_Capture capture;
        opened = init(&m->device, &config);
        if (opened) opened = start(&m->device);
        reason = format("%", capture.last_message());
        capture.discard();
    }
    if (!opened) {
        uninit(&m->device);
        if (first) log(MIXER_NO_DEVICE, reason, Log_Flags::WARNING);
        return false;
    }
    return true;
}

// The main thread takes the clock over from `since_ns`.
static void take_over_clock(s64 since_ns) {
    m->phase = Device_Phase::ABSENT;
    mixer_state.device_open = false;
    m->absent_since_ns = since_ns;
    m->absent_frames = 0;
    m->next_poll_ns = now_ns() + static_cast<s64>(DEVICE_POLL_SECONDS * 1e9);
}

// While there is no device: mix, into nothing, the frames the wall clock says
// have passed.
static void keep_time() {
    s64 now = now_ns();
    s64 due = static_cast<s64>(f64(now - m->absent_since_ns) * mixer_state.sample_rate / 1e9);
    s64 todo = due - m->absent_frames;
    s64 cap = static_cast<s64>(MAX_CATCH_UP_SECONDS * mixer_state.sample_rate);
    if (todo > cap) {
        m->absent_frames += todo - cap;
        todo = cap;
    }
    while (todo > 0) {
        s64 n = min_of<s64>(todo, MIXER_PERIOD_FRAMES);
        memset(m->discard, 0, static_cast<size_t>(n) * 2 * sizeof(f32));
        mix(m->discard, n);
        todo -= n;
        m->absent_frames += n;
    }
    // Commands sent since are taken now, so stops and plays show at once.
    take_commands();
}

// ---- Start and stop ---------------------------------------------------------------

bool mixer_init() {
    if (mixer_state.initialised) return true;
    m = new (allocate(sizeof(Mixer), heap_allocator)) Mixer();
    m->releases.allocator = heap_allocator;
    for (Voice_State &v : m->voices) {
        for (int c = 0; c < 2; c++) {
            int error = 0;
            v.converters[c] = src_new(PITCH_CONVERTER, c + 1, &error);
            if (!v.converters[c]) {
                log_error("Audio: the pitch converter could not be made: %", from_c_string(src_strerror(error)));
                mixer_state.initialised = true;
                mixer_deinit();
                return false;
            }
        }
    }
    m->scratch = allocate_array<f32>(2 * MIXER_PERIOD_FRAMES, heap_allocator);
    m->discard = allocate_array<f32>(2 * MIXER_PERIOD_FRAMES, heap_allocator);

    mixer_state = Mixer_State{};
    mixer_state.initialised = true;
    const char *env = getenv("TESSERA_AUDIO");
    mixer_state.enabled = !(env && env[0] == '0' && env[1] == 0);
    mixer_state.sample_rate = MIXER_DEFAULT_RATE;
    if (!mixer_state.enabled) {
        log(MIXER_OFF, Log_Flags::VERBOSE_ONLY);
        m->phase = Device_Phase::OFF;
        m->absent_since_ns = now_ns();
    } else if (open_device(true)) {
        mixer_state.sample_rate = m->device.config.sample_rate;
        mixer_state.device_open = true;
        m->phase = Device_Phase::PLAYING;
    } else {
        take_over_clock(now_ns());
    }
    streaming_start();
    return true;
}

void mixer_deinit() {
    if (!mixer_state.initialised || !m) return;
    uninit(&m->device); // the device thread is done after this
    streaming_stop();
    for (s64 i = 0; i < m->releases.count; i++) {
        deallocate(m->releases.data[i].samples, heap_allocator);
        destroy_stream(m->releases.data[i].stream);
    }
    array_free(&m->releases);
    for (Voice_State &v : m->voices) {
        for (SRC_STATE *c : v.converters) {
            if (c) src_delete(c);
        }
    }
    deallocate(m->scratch, heap_allocator);
    deallocate(m->discard, heap_allocator);
    for (Music_Voice &mv : music_voices) mv = {};
    m->~Mixer();
    deallocate(m, heap_allocator);
    m = nullptr;
    mixer_state = Mixer_State{};
}

void mixer_update() {
    if (!m) return;
    // What the mixing side has let go of.
    u64 processed = m->processed.load(std::memory_order_acquire);
    for (s64 i = 0; i < m->releases.count;) {
        Pending_Release r = m->releases.data[i];
        if (r.serial > processed) {
            i++;
            continue;
        }
        deallocate(r.samples, heap_allocator);
        destroy_stream(r.stream);
        m->releases.data[i] = m->releases.data[--m->releases.count];
    }

    switch (m->phase) {
    case Device_Phase::PLAYING:
        if (!device_lost(&m->device)) return;
        log(MIXER_DEVICE_LOST, Log_Flags::WARNING);
        {
            s64 last = m->last_mix_ns.load(std::memory_order_relaxed);
            uninit(&m->device); // the device thread has stopped when this returns
            take_over_clock(last ? last : now_ns());
        }
        keep_time();
        return;
    case Device_Phase::OFF:
        keep_time();
        return;
    case Device_Phase::ABSENT:
        keep_time();
        if (now_ns() < m->next_poll_ns) return;
        if (open_device(false)) {
            m->phase = Device_Phase::PLAYING;
            mixer_state.device_open = true;
            log(MIXER_DEVICE_BACK, m->device.driver);
        } else {
            m->next_poll_ns = now_ns() + static_cast<s64>(DEVICE_POLL_SECONDS * 1e9);
        }
        return;
    }
}

u64 mixer_frames() {
    return m ? m->frames.load(std::memory_order_acquire) : 0;
}

// ---- The main thread's side of the queue ----------------------------------------

// The serial of the command queued, or 0 when the queue is full.
static u64 send(const Command &c) {
    Command_Queue *q = &m->queue;
    u64 head = q->head.load(std::memory_order_relaxed);
    if (head - q->tail.load(std::memory_order_acquire) >= QUEUE_SIZE) {
        if (!m->queue_full_reported) log_error(MIXER_QUEUE_FULL);
        m->queue_full_reported = true;
        return 0;
    }
    m->queue_full_reported = false;
    q->commands[head & (QUEUE_SIZE - 1)] = c;
    q->head.store(head + 1, std::memory_order_release);
    return head + 1;
}

static bool voice_is_current(Voice voice) {
    if (!m || voice.generation == 0 || voice.index >= MIXER_VOICES) return false;
    const Slot &s = m->slots[voice.index];
    return s.in_use && s.generation == voice.generation;
}

static bool slot_free(u32 i) {
    const Slot &s = m->slots[i];
    return !s.in_use || m->reports[i].ended_generation.load(std::memory_order_acquire) == s.generation;
}

// A free slot, or the quietest non-music one (the oldest of equals); -1 when every
// slot plays music.
static s32 take_slot(bool music, f32 volume) {
    s32 best = -1;
    for (u32 i = 0; i < MIXER_VOICES; i++) {
        if (slot_free(i)) {
            best = static_cast<s32>(i);
            break;
        }
    }
    if (best < 0) {
        f32 best_gain = 0;
        for (u32 i = 0; i < MIXER_VOICES; i++) {
            if (m->slots[i].music) continue;
            f32 gain = std::fabs(m->reports[i].gain.load(std::memory_order_relaxed));
            if (best < 0 || gain < best_gain ||
                (gain == best_gain && m->slots[i].order < m->slots[best].order)) {
                best = static_cast<s32>(i);
                best_gain = gain;
            }
        }
    }
    if (best < 0) return -1;
    Slot &s = m->slots[best];
    s.generation = ++m->next_generation ? m->next_generation : ++m->next_generation;
    s.in_use = true;
    s.music = music;
    s.order = ++m->next_order;
    m->reports[best].gain.store(volume, std::memory_order_relaxed);
    return best;
}

static Voice play(Command c, bool music) {
    s32 slot = take_slot(music, c.options.volume);
    if (slot < 0) return {};
    c.slot = static_cast<u32>(slot);
    c.generation = m->slots[slot].generation;
    if (c.options.pitch != c.options.pitch) c.options.pitch = 1;
    c.options.pitch = c.options.pitch < MIN_PITCH ? MIN_PITCH : c.options.pitch > MAX_PITCH ? MAX_PITCH : c.options.pitch;
    if (!send(c)) {
        m->slots[slot].in_use = false;
        return {};
    }
    return {c.slot, c.generation};
}

Voice play_sound(const Sound *sound, Play_Options options) {
    if (!m || !sound->samples || sound->frames <= 0) return {};
    Command c = {};
    c.kind = Command_Kind::PLAY_SOUND;
    c.samples = sound->samples;
    c.frames = sound->frames;
    c.channels = sound->channels;
    c.options = options;
    // A sound loaded at another rate (before the mixer chose its own) plays
    // through the pitch converter at the right speed.
    if (sound->sample_rate && sound->sample_rate != mixer_state.sample_rate) {
        c.options.pitch *= static_cast<f32>(f64(sound->sample_rate) / mixer_state.sample_rate);
    }
    return play(c, false);
}


Voice play_music(Music *music, Play_Options options) {
    if (!m || !music->stream) return {};
    for (Music_Voice &mv : music_voices) {
        if (mv.stream == music->stream) {
            stop(mv.voice);
            mv = {};
        }
    }
    Command c = {};
    c.kind = Command_Kind::PLAY_MUSIC;
    c.stream = music->stream;
    c.options = options;
    if (music->stream->ring_rate != mixer_state.sample_rate) {
        c.options.pitch *= static_cast<f32>(f64(music->stream->ring_rate) / mixer_state.sample_rate);
    }
    Voice v = play(c, true);
    if (v.generation) music_voices[v.index] = {music->stream, v};
    return v;
}

static void send_to_voice(Voice voice, Command_Kind kind, f32 value, s64 frames = 0) {
    if (!voice_is_current(voice)) return;
    Command c = {};
    c.kind = kind;
    c.slot = voice.index;
    c.generation = voice.generation;
    c.value = value;
    c.frames = frames;
    send(c);
}

void set_volume(Voice voice, f32 volume) {
    send_to_voice(voice, Command_Kind::SET_VOLUME, volume);
}

void set_pan(Voice voice, f32 pan) {
    send_to_voice(voice, Command_Kind::SET_PAN, pan);
}

void set_pitch(Voice voice, f32 pitch) {
    if (pitch != pitch) return;
    send_to_voice(voice, Command_Kind::SET_PITCH, pitch < MIN_PITCH ? MIN_PITCH : pitch > MAX_PITCH ? MAX_PITCH : pitch);
}

void set_loop(Voice voice, bool loop) {
    send_to_voice(voice, Command_Kind::SET_LOOP, loop ? 1.0f : 0.0f);
}

void set_paused(Voice voice, bool paused) {
    send_to_voice(voice, Command_Kind::SET_PAUSED, paused ? 1.0f : 0.0f);
}

void fade_to(Voice voice, f32 volume, f32 seconds) {
    s64 frames = seconds > 0 ? static_cast<s64>(std::llround(f64(seconds) * mixer_state.sample_rate)) : 0;
    send_to_voice(voice, Command_Kind::FADE, volume, frames);
}

void stop(Voice voice) {
    if (!voice_is_current(voice)) return;
    send_to_voice(voice, Command_Kind::STOP, 0);
    m->slots[voice.index].in_use = false;
}

bool voice_playing(Voice voice) {
    return voice_is_current(voice) &&
           m->reports[voice.index].ended_generation.load(std::memory_order_acquire) != voice.generation;
}

f32 voice_level(Voice voice) {
    if (!voice_playing(voice)) return 0;
    // The level of this voice only: a slot's previous voice may publish once more.
    u64 packed = m->reports[voice.index].level.load(std::memory_order_relaxed);
    if (packed >> 32 != voice.generation) return 0;
    u32 bits = static_cast<u32>(packed);
    f32 level;
    memcpy(&level, &bits, 4);
    return level;
}

f32 master_level() {
    return m ? m->master_level.load(std::memory_order_relaxed) : 0;
}

static void send_global(Command_Kind kind, f32 value = 0) {
    if (!m) return;
    Command c = {};
    c.kind = kind;
    c.value = value;
    send(c);
}

void set_master_volume(f32 volume) {
    if (volume != volume) return;
    mixer_state.master_volume = volume;
    send_global(Command_Kind::MASTER_VOLUME, volume);
}

void mixer_pause() {
    mixer_state.paused = true;
    send_global(Command_Kind::PAUSE_ALL);
}

void mixer_resume() {
    mixer_state.paused = false;
    send_global(Command_Kind::RESUME_ALL);
}

// ---- Releasing ------------------------------------------------------------------------

void deinit(Sound *sound) {
    if (sound->samples) {
        u64 serial = 0;
        if (m) {
            Command c = {};
            c.kind = Command_Kind::RELEASE_SOUND;
            c.samples = sound->samples;
            serial = send(c);
        }
        if (serial) {
            array_add(&m->releases, {serial, sound->samples, nullptr});
        } else if (!m) {
            deallocate(sound->samples, heap_allocator);
        } else {
            // A full queue: kept until the mixer stops rather than freed under a voice.
            array_add(&m->releases, {~0ull, sound->samples, nullptr});
        }
    }
    *sound = Sound{};
}

void deinit(Music *music) {
    if (music->stream) {
        Music_Stream *s = music->stream;
        if (m) {
            streaming_remove(s);
            for (Music_Voice &mv : music_voices) {
                if (mv.stream == s) mv = {};
            }
            Command c = {};
            c.kind = Command_Kind::RELEASE_MUSIC;
            c.stream = s;
            u64 serial = send(c);
            array_add(&m->releases, {serial ? serial : ~0ull, nullptr, s});
        } else {
            streaming_remove(s);
            destroy_stream(s);
        }
    }
    *music = Music{};
}

} // namespace tessera
