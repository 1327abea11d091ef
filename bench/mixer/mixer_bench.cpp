// tessera_mixer_bench: the mixer beside SDL_mixer, in one run.
//
// CPU: 64 looping voices, all panned, mixed for 10 seconds of 48 kHz stereo
// float. Both mixers run behind SDL's disk driver with no delay between
// periods (SDL_DISKAUDIODELAY=0), so each mixes as fast as it can, in 1024-frame
// periods, on SDL's device thread, the same way; the process's CPU time while
// 10 seconds of sound are written is the figure (the main thread sleeps,
// looking at the file's size every millisecond). The figure is the CPU time of
// SDL's device thread while 10 seconds of sound are written, less the same with
// no voice playing (the driver's own work); rounds alternate the mixers, and
// the least of the rounds is reported (the machine is shared).
//   tessera, half converted at load: half the voices play a 44.1 kHz sound
//     converted once at load, as SDL_mixer converts it; all at pitch 1.
//   tessera, half pitched: half the voices play at pitch 1.25 through the live
//     converter (SDL_mixer has no per-voice pitch).
//   SDL_mixer: half the chunks loaded from the 44.1 kHz file (converted at
//     load), every channel panned with Mix_SetPanning and at volume 96 of 128.
//
// Latency: play_sound on the main thread to the voice's first sample in the
// device's buffer, through the dummy driver at its real pace: the main thread
// waits a random time, calls play_sound, and spins until the voice's level is
// published, which the mixing thread does right after filling the period it
// started in. At most one period (1024 frames, 21.3 ms) is the goal.
#include <tessera/audio/mixer.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <algorithm>
#include <dirent.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace tessera;

static constexpr int VOICES = 64;
static constexpr int RATE = 48000;
static constexpr s64 SECONDS = 10;

// The CPU time of SDL's audio device thread ("SDLAudioP..."): Linux gives any
// thread of the process a CPU clock from its id. 0 when there is none.
static f64 device_thread_cpu_seconds() {
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return 0;
    f64 total = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char path[300], name[64] = {};
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        FILE *f = fopen(path, "r");
        if (!f) continue;
        size_t n = fread(name, 1, sizeof name - 1, f);
        fclose(f);
        name[n] = 0;
        if (strncmp(name, "SDLAudio", 8) != 0) continue;
        pid_t tid = static_cast<pid_t>(atoi(e->d_name));
        clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6); // a thread's CPU clock
        timespec ts;
        if (clock_gettime(clock, &ts) == 0) total += f64(ts.tv_sec) + f64(ts.tv_nsec) * 1e-9;
    }
    closedir(dir);
    return total;
}

static s64 file_frames(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<s64>(st.st_size) / 8 : 0;
}

// Two seconds of a stereo 16-bit WAV: noise-like tones, at `rate`.
static std::vector<u8> make_wav(int rate) {
    s64 frames = s64{rate} * 2;
    std::vector<u8> b(44 + frames * 4);
    auto put = [&](size_t at, u32 v, int n) {
        for (int i = 0; i < n; i++) b[at + i] = static_cast<u8>(v >> (8 * i));
    };
    memcpy(&b[0], "RIFF", 4);
    put(4, static_cast<u32>(36 + frames * 4), 4);
    memcpy(&b[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 2, 2);
    put(24, static_cast<u32>(rate), 4);
    put(28, static_cast<u32>(rate * 4), 4);
    put(32, 4, 2);
    put(34, 16, 2);
    memcpy(&b[36], "data", 4);
    put(40, static_cast<u32>(frames * 4), 4);
    for (s64 i = 0; i < frames; i++) {
        f64 t = f64(i) / rate;
        f64 l = 0.2 * std::sin(2 * M_PI * 330 * t) + 0.1 * std::sin(2 * M_PI * 1234 * t);
        f64 r = 0.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 2345 * t);
        put(44 + i * 4, static_cast<u16>(static_cast<s16>(l * 32767)), 2);
        put(46 + i * 4, static_cast<u16>(static_cast<s16>(r * 32767)), 2);
    }
    return b;
}

static f32 pan_of(int i) {
    return -0.9f + 1.8f * static_cast<f32>(i) / (VOICES - 1);
}

// Waits until SECONDS of sound more than `from` frames are in the file; the
// CPU time that took.
static f64 cpu_for_ten_seconds(const std::string &path, s64 from) {
    f64 start = device_thread_cpu_seconds();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (file_frames(path) < from + SECONDS * RATE) {
        if (std::chrono::steady_clock::now() > deadline) {
            fprintf(stderr, "no progress: %lld frames of %lld\n", static_cast<long long>(file_frames(path) - from),
                    static_cast<long long>(SECONDS * RATE));
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return device_thread_cpu_seconds() - start;
}

static void use_disk(const std::string &path) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
}

static f64 run_tessera(const std::string &path, bool pitched, const std::vector<u8> &wav48,
                       const std::vector<u8> &wav44, int voices = VOICES) {
    use_disk(path);
    if (!mixer_init()) return -1;
    Sound a, b;
    load_sound(&a, {static_cast<s64>(wav48.size()), const_cast<u8 *>(wav48.data())}, "48k"_s);
    load_sound(&b, {static_cast<s64>(wav44.size()), const_cast<u8 *>(wav44.data())}, "44k"_s);
    mixer_pause();
    for (int i = 0; i < voices; i++) {
        bool second_half = i >= VOICES / 2;
        const Sound *s = second_half && !pitched ? &b : &a;
        play_sound(s, {.volume = 0.75f, .pan = pan_of(i), .pitch = second_half && pitched ? 1.25f : 1.0f, .loop = true});
    }
    mixer_resume();
    s64 from = file_frames(path);
    f64 cpu = cpu_for_ten_seconds(path, from);
    mixer_deinit();
    deinit(&a);
    deinit(&b);
    return cpu;
}

static f64 run_sdl_mixer(const std::string &path, const std::vector<u8> &wav48, const std::vector<u8> &wav44,
                         int voices = VOICES) {
    use_disk(path);
    if (Mix_OpenAudioDevice(RATE, AUDIO_F32SYS, 2, 1024, nullptr, 0) != 0) {
        fprintf(stderr, "SDL_mixer: %s\n", Mix_GetError());
        return -1;
    }
    Mix_AllocateChannels(VOICES);
    Mix_Chunk *a = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav48.data(), static_cast<int>(wav48.size())), 1);
    Mix_Chunk *b = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav44.data(), static_cast<int>(wav44.size())), 1);
    Mix_Pause(-1);
    for (int i = 0; i < voices; i++) {
        int channel = Mix_PlayChannel(i, i >= VOICES / 2 ? b : a, -1);
        Mix_Volume(channel, 96);
        f32 p = (pan_of(i) + 1) / 2;
        Mix_SetPanning(channel, static_cast<Uint8>(255 * (1 - p)), static_cast<Uint8>(255 * p));
    }
    Mix_Resume(-1);
    s64 from = file_frames(path);
    f64 cpu = cpu_for_ten_seconds(path, from);
    Mix_HaltChannel(-1);
    Mix_FreeChunk(a);
    Mix_FreeChunk(b);
    Mix_CloseAudio();
    // Mix_OpenAudioDevice started SDL's audio subsystem; closing leaves it up,
    // with the disk driver, for whatever opens next.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return cpu;
}

// The least of the rounds: the machine is shared, and what other work adds to
// a round is never negative.
static f64 median(std::vector<f64> v) {
    std::sort(v.begin(), v.end());
    return v[0];
}

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    // Profiling one mixer: --profile tessera | pitched | sdl_mixer runs just that, `rounds` times.
    if (argc > 3 && strcmp(argv[2], "--profile") == 0) {
        std::vector<u8> a = make_wav(48000), b = make_wav(44100);
        std::string path = "/tmp/tessera-mixer-bench-profile";
        for (int r = 0; r < rounds; r++) {
            std::string which = argv[3];
            f64 cpu = which == "sdl_mixer" ? run_sdl_mixer(path, a, b) : run_tessera(path, which == "pitched", a, b);
            printf("%s: %.2f ms per second of sound\n", which.c_str(), cpu / SECONDS * 1e3);
        }
        unlink(path.c_str());
        return 0;
    }
    std::vector<u8> wav48 = make_wav(48000), wav44 = make_wav(44100);
    char name[] = "/tmp/tessera-mixer-bench-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    std::string path = name;

    // Each mixer also runs with no voice at all: what the driver, the device
    // thread and the empty mixer cost. Their difference is the mixing.
    std::vector<f64> loaded, pitched, peer, loaded_idle, peer_idle;
    for (int r = 0; r < rounds; r++) {
        loaded.push_back(run_tessera(path, false, wav48, wav44));
        peer.push_back(run_sdl_mixer(path, wav48, wav44));
        pitched.push_back(run_tessera(path, true, wav48, wav44));
        loaded_idle.push_back(run_tessera(path, false, wav48, wav44, 0));
        peer_idle.push_back(run_sdl_mixer(path, wav48, wav44, 0));
        fprintf(stderr,
                "round %d: tessera %.1f ms, pitched %.1f ms, idle %.1f ms; SDL_mixer %.1f ms, idle %.1f ms\n",
                r + 1, loaded.back() * 1e3, pitched.back() * 1e3, loaded_idle.back() * 1e3, peer.back() * 1e3,
                peer_idle.back() * 1e3);
    }
    unlink(path.c_str());
    auto ms = [](const std::vector<f64> &v) { return median(v) / SECONDS * 1e3; };
    f64 t = ms(loaded), p = ms(pitched), s = ms(peer), ti = ms(loaded_idle), si = ms(peer_idle);
    printf("CPU per second of sound, %d voices, 48 kHz stereo float, least of %d rounds (SDL's device thread;\n"
           "mixing = whole less the same mixer with no voice):\n", VOICES, rounds);
    printf("                                     whole    idle   mixing  mixing / SDL_mixer's\n");
    printf("  tessera, half converted at load  %6.2f  %6.2f  %6.2f   %.2f\n", t, ti, t - ti, (t - ti) / (s - si));
    printf("  tessera, half at pitch 1.25      %6.2f  %6.2f  %6.2f   %.2f\n", p, ti, p - ti, (p - ti) / (s - si));
    printf("  SDL_mixer, half converted at load%6.2f  %6.2f  %6.2f\n", s, si, s - si);

    // Latency through the dummy driver, at its real pace.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    mixer_init();
    printf("(latency through SDL's %s driver)\n", SDL_GetCurrentAudioDriver());
    std::vector<u8> click(make_wav(48000));
    Sound sound;
    load_sound(&sound, {static_cast<s64>(click.size()), click.data()}, "click"_s);
    std::mt19937 random(1);
    std::vector<f64> waits;
    for (int i = 0; i < 300; i++) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 25000)(random)));
        auto t0 = std::chrono::steady_clock::now();
        Voice v = play_sound(&sound);
        while (voice_level(v) == 0 && voice_playing(v)) {
        }
        waits.push_back(std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - t0).count());
        stop(v);
        mixer_update();
    }
    std::sort(waits.begin(), waits.end());
    f64 period_ms = 1024.0 * 1000 / mixer_state.sample_rate;
    printf("play_sound to its first sample in the device's buffer, %zu plays (one period: %.2f ms):\n",
           waits.size(), period_ms);
    printf("  median %.2f ms, 90th %.2f ms, 99th %.2f ms, max %.2f ms\n", waits[waits.size() / 2],
           waits[waits.size() * 9 / 10], waits[waits.size() * 99 / 100], waits.back());
    deinit(&sound);
    mixer_deinit();
    return 0;
}
