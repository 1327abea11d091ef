// The entry point: the engine's start-up (logger, window, OpenGL, renderer),
// the demo's own, then the frame loop until the window is asked to close.
#include "program.h"
#include <tessera/app.h>
#include <tessera/base/assert.h>
#include <tessera/base/log.h>
#include <tessera/window/window.h>

#include <ctime>

using namespace tessera;

static s64 clock_ns(clockid_t clock) {
    timespec ts = {};
    clock_gettime(clock, &ts);
    return s64{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int main() {
    // The picture decodes while the window and the GL context are made
    // (program_app_config names program_preload).
    bool success = app_start(program_app_config());
    ASSERT(success, "Could not open the window.");
    program_startup();

    // The test sits at the end: an iteration that has begun always runs all three steps.
    s64 frames = 0;
    s64 loop_cpu_start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    do {
        program_update();
        // Start-up cost as a benchmark sees it from outside: the monotonic clock
        // is the one a parent process can read too.
        if (frames == 0) {
            log("First frame swapped at % ns (monotonic).", clock_ns(CLOCK_MONOTONIC),
                Log_Flags::VERBOSE_ONLY);
        }
        app_handle_events();
        frames++;
    } while (!window.should_close);
    s64 loop_cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID) - loop_cpu_start;

    log("Frame loop ended after % frames.", frames, Log_Flags::VERBOSE_ONLY);
    // This thread only: a driver's own threads (llvmpipe rasterises on several)
    // are not counted. Tenths of a microsecond are enough.
    log("Main thread CPU time per frame: % us.", static_cast<f64>(loop_cpu / frames / 100) / 10,
        Log_Flags::VERBOSE_ONLY);
    program_shutdown();
    return 0;
}
