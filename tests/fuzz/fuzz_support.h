// What every fuzz target shares: a failed property stops the run as a
// sanitizer would, and bad input's log lines go nowhere.
#pragma once

#include <tessera/base/context.h>

#include <cstdio>
#include <cstdlib>

// Any broken property is a finding: stop the way a sanitizer would.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                         \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

namespace tessera::fuzz {

// Bad bytes are logged by design; a million error lines would only slow the run.
inline void quiet_logger(String, void *, Log_Info) {}

} // namespace tessera::fuzz
