// log(fmt, args..., flags) and log_error(...): format with the `%` convention and
// hand the message to the context's logger. A trailing Log_Flags argument gives
// the flags (default NONE); log_error adds ERROR. Neither adds a newline: the
// logger ends the line unless the message already ends in one.
//
// The formatted text lives in scratch storage only for the logger call; logging
// leaves the scratch storage as it found it.
#pragma once

#include "context.h"
#include "format.h"

namespace tessera {

void log_args(String fmt, const Format_Arg *args, s64 arg_count, Log_Flags extra_flags);

template <typename... Args>
void log_with_flags(Log_Flags extra_flags, Format_String fmt, const Args &...args) {
    if constexpr (sizeof...(Args) == 0) {
        log_args(fmt.s, nullptr, 0, extra_flags);
    } else {
        const Format_Arg a[] = {make_format_arg(args)...};
        log_args(fmt.s, a, static_cast<s64>(sizeof...(Args)), extra_flags);
    }
}

template <typename... Args>
void log(Format_String fmt, const Args &...args) {
    log_with_flags(Log_Flags::NONE, fmt, args...);
}

template <typename... Args>
void log_error(Format_String fmt, const Args &...args) {
    log_with_flags(Log_Flags::ERROR, fmt, args...);
}

// ---- Capturing a step's messages ----------------------------------------------------

// Holds back what the calling thread logs while it lives, so that a loader can
// report a failure deep inside a library call once, as its own error naming the
// file: on failure it logs one error with last_message() as the reason and calls
// discard(); otherwise the destructor hands every held message, in order, to the
// logger that was installed before. Holds up to LOG_CAPTURE_MESSAGES messages of
// up to LOG_CAPTURE_BYTES bytes each (longer ones are cut; more are dropped,
// except that the last one is always kept). Not nestable across threads; it
// swaps the thread context's logger.
inline constexpr s32 LOG_CAPTURE_MESSAGES = 8;
inline constexpr s32 LOG_CAPTURE_BYTES = 240;

struct Log_Capture {
    struct Held {
        u8 text[LOG_CAPTURE_BYTES];
        s32 count = 0;
        Log_Info info;
    };
    Held held[LOG_CAPTURE_MESSAGES];
    s32 count = 0;
    Logger_Proc previous = nullptr;
    void *previous_data = nullptr;

    Log_Capture();
    ~Log_Capture();
    Log_Capture(const Log_Capture &) = delete;
    Log_Capture &operator=(const Log_Capture &) = delete;

    // The last message held, without its trailing newline; empty when none.
    String last_message() const;
    // Puts the previous logger back, dropping what was held.
    void discard();
};

} // namespace tessera
