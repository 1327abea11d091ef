/*
 * Formats a log call and hands the result to the thread context's logger. Log_Capture swaps that
 * logger for hold_message, which copies each message into the capture's fixed slots. The
 * destructor then replays the held messages, unless discard() has dropped them.
 */
#include "log.h"

#include <cstring>

namespace tessera {

void log_args(String fmt, const Format_Arg *args, s64 arg_count, Log_Flags extra_flags) {
    Log_Flags flags = extra_flags;
    // Only the last argument is checked for flags; they are added to extra_flags and are not
    // counted as a format argument.
    if (arg_count > 0 && args[arg_count - 1].kind == Format_Kind::LOG_FLAGS) {
        flags |= static_cast<Log_Flags>(args[arg_count - 1].u);
        arg_count--;
    }
    // The formatted text is released when the logger returns, so a logger must copy it to keep it.
    Temporary_Scope scratch;
    String message = format_args(fmt, args, arg_count);
    Context &c = context();
    if (c.logger) c.logger(message, c.logger_data, Log_Info{flags});
}

// ---- Log_Capture ------------------------------------------------------------------------

static void hold_message(String message, void *data, Log_Info info) {
    Log_Capture *c = static_cast<Log_Capture *>(data);
    // Past the last slot, the newest message replaces the one there: the last
    // one is the one a failure is reported with.
    s32 slot = c->count < LOG_CAPTURE_MESSAGES ? c->count++ : LOG_CAPTURE_MESSAGES - 1;
    Log_Capture::Held *h = &c->held[slot];
    h->count = static_cast<s32>(message.count < LOG_CAPTURE_BYTES ? message.count : LOG_CAPTURE_BYTES);
    if (h->count > 0) memcpy(h->text, message.data, static_cast<size_t>(h->count));
    h->info = info;
}

Log_Capture::Log_Capture() {
    Context &c = context();
    previous = c.logger;
    previous_data = c.logger_data;
    c.logger = hold_message;
    c.logger_data = this;
}

Log_Capture::~Log_Capture() {
    // After discard(), logger_data no longer names this capture, so nothing is replayed.
    if (context().logger_data != this) return; // discarded
    discard();
    for (s32 i = 0; i < count; i++) {
        if (previous) previous({held[i].count, held[i].text}, previous_data, held[i].info);
    }
}

String Log_Capture::last_message() const {
    if (count == 0) return {};
    const Held &h = held[count - 1];
    String s = {h.count, const_cast<u8 *>(h.text)};
    while (s.count > 0 && (s.data[s.count - 1] == '\n' || s.data[s.count - 1] == ' ')) s.count--;
    return s;
}

void Log_Capture::discard() {
    Context &c = context();
    c.logger = previous;
    c.logger_data = previous_data;
}

} // namespace tessera
