// Internal to the mixer (mixer.cpp, music.cpp): the music stream shared by the
// main thread, the streaming thread and the mixing thread. Not for callers.
//
// The ring is single-producer (the streaming thread, or the main thread before
// the stream is registered) and single-consumer (whichever thread mixes). Both
// positions count frames from the stream's opening and only grow; a frame's
// place in the ring is its position modulo MUSIC_RING_FRAMES.
#pragma once

#include "mixer.h"
#include "source.h"

#include <atomic>

struct SRC_STATE_tag;

namespace tessera {

namespace detail {
inline constexpr s64 MUSIC_DECODE_FRAMES = 4096; // one decoding step of the stream
}

// Declared in mixer.h, where Music points at it.
struct Music_Stream {
    // Producer side.
    Audio_Source source;
    SRC_STATE_tag *converter = nullptr; // track rate to mixer rate; null when they agree
    f64 ratio = 1;                      // mixer rate / track rate
    f32 *decoded = nullptr;             // MUSIC_DECODE_FRAMES frames at the track's rate
    f32 *converted = nullptr;           // what the converter made of them, before the ring
    bool reported = false;              // a decoding failure was logged

    // Shared.
    u32 channels = 0;
    u32 ring_rate = 0;                     // the rate of what the ring holds: the mixer's when opened
    f32 *ring = nullptr;                   // MUSIC_RING_FRAMES * channels
    std::atomic<u64> write_position{0};    // producer stores, consumer loads
    std::atomic<u64> read_position{0};     // consumer stores, producer loads
    std::atomic<bool> ended{false};        // no frame will follow end_position
    std::atomic<u64> end_position{0};      // stored before ended
    std::atomic<bool> loop{false};         // set by the mixing side: rewind at the end
    std::atomic<u32> seek_request{0};      // the mixing side asks for the start again
    std::atomic<u32> seek_done{0};         // the producer did, and data from the start
    std::atomic<u64> seek_position{0};     // begins at this position (stored first)

    // Consumer side.
    u64 read = 0;           // the consumer's own copy of read_position
    u64 owed = 0;           // frames the mixer played as silence for lack of data: skipped later
    bool played = false;    // a voice has read it since it was opened
};

namespace detail {

// The producer's step: decode and convert into the ring while it has room.
// Returns the frames written.
s64 refill(Music_Stream *stream);

// The streaming thread and its list of streams.
void streaming_start();
void streaming_stop();
void streaming_add(Music_Stream *stream);
void streaming_remove(Music_Stream *stream);

void destroy_stream(Music_Stream *stream);

} // namespace detail
} // namespace tessera
