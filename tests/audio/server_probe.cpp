// tessera_mixer_probe MUSIC SECONDS: a program's frame loop with sound and
// nothing else, for tests that take its sound server away. It starts the mixer
// (whatever SDL_AUDIODRIVER and the environment say), plays MUSIC once as music,
// and runs 60 frames a second for SECONDS, each calling mixer_update. The
// engine's messages go to standard output; at the end one line:
//   frames N worst_frame_ms W device_open D
#include <tessera/app.h>
#include <tessera/audio/mixer.h>
#include <tessera/base/context.h>
#include <tessera/base/log.h>
#include <tessera/base/logger.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace tessera;

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tessera_mixer_probe MUSIC SECONDS\n");
        return 2;
    }
    context().logger = logger_proc;
    context().log_level = log_level_from_environment();
    if (!mixer_init()) return 1;
    Music music;
    String path = {static_cast<s64>(strlen(argv[1])), reinterpret_cast<u8 *>(argv[1])};
    if (!open_music(&music, path)) return 1;
    Voice voice = play_music(&music);
    log("Probe: playing at % frames per second", mixer_state.sample_rate);

    using Clock = std::chrono::steady_clock;
    const auto frame = std::chrono::microseconds(16667);
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(atof(argv[2]) * 1000));
    auto next = Clock::now();
    s64 frames = 0;
    f64 worst_ms = 0;
    while (Clock::now() < end) {
        auto begin = Clock::now();
        mixer_update();
        reset_temporary_storage();
        f64 ms = std::chrono::duration<f64, std::milli>(Clock::now() - begin).count();
        if (ms > worst_ms) worst_ms = ms;
        if (ms > 10) log("Probe: frame % took % ms", frames, ms, Log_Flags::VERBOSE_ONLY);
        frames++;
        if (frames % 60 == 0) {
            log("Probe: % s, mixer clock % frames, device %", frames / 60, mixer_frames(),
                mixer_state.device_open ? "open"_s : "absent"_s, Log_Flags::VERBOSE_ONLY);
        }
        next += frame;
        std::this_thread::sleep_until(next);
    }
    printf("frames %lld worst_frame_ms %.3f device_open %d playing %d\n", static_cast<long long>(frames), worst_ms,
           mixer_state.device_open ? 1 : 0, voice_playing(voice) ? 1 : 0);
    fflush(stdout);
    deinit(&music);
    mixer_deinit();
    return 0;
}
