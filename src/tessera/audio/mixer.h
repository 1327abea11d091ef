// The mixer: every sound a program plays, summed into the default playback
// device.
//
//     mixer_init();                               // app_start does this
//     Sound click;  load_sound(&click, "click.wav"_s);
//     Music theme;  open_music(&theme, "theme.ogg"_s);
//     play_music(&theme, {.volume = 0.5f, .loop = true});
//     Voice v = play_sound(&click, {.pan = -0.5f, .pitch = 1.2f});
//     fade_to(v, 0, 0.25f);
//     ...each frame: mixer_update();               // app_frame_end does this
//
// Threads. The mixer runs on the device's own thread: each period (MIXER_PERIOD_
// FRAMES frames) it takes the commands the main thread queued, mixes, and
// publishes what the main thread may ask (which voices still play, their
// levels). The main thread talks to it only through a lock-free queue of
// commands and atomics: no call here waits for the device thread, and the
// device thread never waits for the main thread, allocates, locks or logs.
// Music is decoded ahead on a streaming thread of the mixer's (see Music). The
// procedures here are for the main thread.
//
// Sound. A Sound is decoded whole when it loads and converted once to the
// mixer's rate (libsamplerate, medium-quality sinc); it keeps its own channel
// count (mono or stereo) as 32-bit float. Playing it reads those samples in
// place. Before mixer_init the rate is MIXER_DEFAULT_RATE: a sound or music
// opened then, played by a mixer that chose another rate, goes through the
// pitch converter at the right speed.
//
// Mixing. MIXER_VOICES voices, each summed in float into the period's stereo
// buffer: out += sample * gain. Gains: volume (1 = as recorded) times the pan
// law times any fade; then the master volume; then each sample is clamped to
// -1..1, once, at the output (a hard clamp, not a limiter: what is within range
// passes bit for bit). A voice at pitch 1 reads its samples directly; any other
// pitch goes through the voice's own libsamplerate converter (linear, varying
// ratio).
//
// Pan. Mono sources: equal power, left = cos(a), right = sin(a) with
// a = (pan + 1) * pi / 4, so the centre gain is sqrt(1/2) (-3 dB) on each side
// and full left or right is 1 on that side. Stereo sources: a balance on the
// same curve, scaled so that the centre is 1 on both sides (a stereo recording
// plays as recorded at pan 0): pan < 0 keeps the left at 1 and the right at
// sqrt(2) * sin(a); pan > 0 the mirror.
//
// Voices. play_sound and play_music return a Voice: a slot index and that
// slot's generation. A voice that ended, was stopped, or whose slot was reused
// no longer matches its slot: every call on it does nothing and voice_playing
// says false. When all slots are busy the quietest voice that is not music
// gives way (lowest volume times fade; the oldest of equals); music voices are
// never taken. Stopping or stealing cuts the voice off at the period boundary.
//
// The device. The default playback device, stereo 32-bit float, at the rate it
// prefers (48000 when it does not say), MIXER_PERIOD_FRAMES frames a period.
// When it is lost (unplugged, sound server gone) mixer_update notices within a
// frame, logs MIXER_DEVICE_LOST once, and from then on runs the mixer on the
// main thread at the wall clock's pace, writing nowhere, so every voice keeps its
// time (fades go on, sounds end, music moves on); once a second it asks for the
// default device again, and when one answers (MIXER_DEVICE_BACK) playback goes
// on from where it would have been. No device at start: MIXER_NO_DEVICE once,
// silence, and the same polling. TESSERA_AUDIO=0 opens no device at all (and
// never polls): the mixer keeps time on the main thread, silently.
//
// Costs: mixer_init allocates the voices' converters (a few KB each) and two
// periods of mixing scratch; loading a sound allocates its samples; a Music
// holds its decoder and a ring of MUSIC_RING_FRAMES frames (256 KB stereo). A
// voice costs about 0.7 ns per frame at pitch 1 and 8 ns more at any other
// pitch (the converter); docs/benchmarks.md has the figures.

#pragma once

#include "../base/array.h"
#include "../base/string.h"
#include "../base/types.h"

namespace tessera {

inline constexpr s32 MIXER_VOICES = 64;
inline constexpr u32 MIXER_PERIOD_FRAMES = 1024;
inline constexpr u32 MIXER_DEFAULT_RATE = 48000;
inline constexpr u32 MUSIC_RING_FRAMES = 32768;
// The most a sound may decode to, and the most per byte of its file: a few
// hundred bytes of hostile header cannot ask for gigabytes.
inline constexpr s64 SOUND_MAX_BYTES = s64{1} << 30;
inline constexpr s64 SOUND_MAX_EXPANSION = 4096;

// A decoded sound, at the mixer's rate. Owns its samples; deinit hands them to
// the mixer, which frees them once no voice reads them.
struct Sound {
    f32 *samples = nullptr; // frames * channels, interleaved; null: nothing loaded
    s64 frames = 0;
    u32 channels = 0;    // 1 or 2
    u32 sample_rate = 0; // the mixer's rate when it loaded
};

struct Music_Stream;

// A track streamed from its file (or borrowed bytes) while it plays. The record
// may move; the stream behind it stays put until deinit.
struct Music {
    Music_Stream *stream = nullptr; // null: nothing open
    u32 channels = 0;               // the track's, 1 or 2
    u32 sample_rate = 0;            // the track's own rate
    s64 frames = -1;                // the track's length as its header declares; -1 unknown
};

// A playing voice: slot index and generation. Voice{} is no voice.
struct Voice {
    u32 index = 0;
    u32 generation = 0; // 0: none
};

struct Play_Options {
    f32 volume = 1;         // linear gain; 1 = as recorded
    f32 pan = 0;            // -1 left .. 0 centre .. 1 right (see the pan law above)
    f32 pitch = 1;          // playback rate; 1 = as recorded, 2 = an octave up and twice as fast
    bool loop = false;      // start over at the end until stopped
    s64 delay_frames = 0;   // silence before the first sample, in the mixer's frames
};

inline constexpr char MIXER_NO_DEVICE[] =
    "Audio: no playback device (%); the program runs silently and plays as soon as one appears";
inline constexpr char MIXER_DEVICE_LOST[] =
    "Audio: the playback device was lost; playing on silently until one answers again";
inline constexpr char MIXER_DEVICE_BACK[] = "Audio: playing through the default device again (%)";
inline constexpr char MIXER_OFF[] = "Audio: TESSERA_AUDIO=0, no sound";
inline constexpr char MIXER_QUEUE_FULL[] =
    "Audio: the mixer's command queue is full; commands are dropped until it drains";
inline constexpr char SOUND_TOO_LARGE[] = "it decodes to more than % bytes";
inline constexpr char SOUND_RESAMPLE_FAILED[] = "converting to % frames per second failed: %";
inline constexpr char SOUND_NO_FRAMES[] = "it holds no audio";
inline constexpr char MUSIC_DECODING_STOPPED[] = "Music \"%\": decoding stopped; the track ends there";

// What the mixer shows the main thread. Read-only outside the mixer.
struct Mixer_State {
    bool initialised = false;
    bool enabled = false;     // TESSERA_AUDIO was not 0
    bool device_open = false; // a device is playing; false while there is none
    u32 sample_rate = 0;      // the mixer's rate: every sound is converted to it
    f32 master_volume = 1;
    bool paused = false;
};
extern Mixer_State mixer_state;

// Starts the mixer, its streaming thread and the device (see the manual). False
// only when the mixer cannot run at all (its converters cannot be made); having
// no device is not a failure. A second call does nothing and returns true.
bool mixer_init();

// Stops the device and the streaming thread and frees what the mixer holds.
// Sounds and music must be deinit'ed first (or not used again).
void mixer_deinit();

// Once a frame, on the main thread: frees what the device thread let go of,
// notices a lost device, keeps time while there is none, and polls for one once a
// second (each poll is one attempt to open the default device: a few
// milliseconds at most). Cheap when the device plays.
void mixer_update();

// Loads and decodes a whole file (read with read_entire_file) or the bytes
// given (`name` in messages), converted to the mixer's rate. A sound the record
// holds is released first only on success: on failure one error names the
// file and the reason, and the record is left as it was.
bool load_sound(Sound *sound, String path);
bool load_sound(Sound *sound, Array_View<u8> bytes, String name = "memory"_s);

// Stops the voices that play it and releases its samples (once the device
// thread has let go); zeroes the record. A zeroed record is fine.
void deinit(Sound *sound);

// Opens a track to be streamed: the file stays open and is read a little ahead
// of playing. The bytes overload borrows `bytes`, which must outlive the music.
// The first MUSIC_RING_FRAMES / 2 frames are decoded here. On failure one
// error, false, the record as it was.
bool open_music(Music *music, String path);
bool open_music(Music *music, Array_View<u8> bytes, String name = "memory"_s);

// Stops it and releases the stream; zeroes the record. A zeroed record is fine.
void deinit(Music *music);

// Starts `sound` on a free voice (or the quietest one: see Voices). Voice{} when
// the sound is empty or the mixer is not running.
Voice play_sound(const Sound *sound, Play_Options options = {});

// Plays the music from its start; a music plays on one voice at a time, so a
// voice it already had stops. Voice{} as for play_sound.
Voice play_music(Music *music, Play_Options options = {});

void set_volume(Voice voice, f32 volume);
void set_pan(Voice voice, f32 pan);
void set_pitch(Voice voice, f32 pitch); // clamped to 1/64..64
void set_loop(Voice voice, bool loop);
void set_paused(Voice voice, bool paused); // a paused voice holds its place and plays nothing
void stop(Voice voice);
// From the current volume to `volume` in a straight line over `seconds`;
// a fade to 0 does not stop the voice.
void fade_to(Voice voice, f32 volume, f32 seconds);

// True from play until the voice ends or is stopped or replaced, paused or not.
bool voice_playing(Voice voice);

// The loudest sample of the voice's share in the last period (after its gains,
// before the master volume), and of the output (after the master volume,
// before the clamp). 0 for a voice that is not playing.
f32 voice_level(Voice voice);
f32 master_level();

void set_master_volume(f32 volume);
// Pauses everything: voices hold their places, the device plays silence.
void mixer_pause();
void mixer_resume();

// Frames mixed since mixer_init (on the device's thread, or on the main thread
// while there is no device): the mixer's clock.
u64 mixer_frames();

} // namespace tessera
