// Audio_Source: one reader of encoded audio, whatever the container, for sounds
// (decoded whole) and music (decoded a piece at a time).
//
// Formats, told apart by their first bytes, never by the name:
//   WAV       RIFF/WAVE with 8-bit unsigned, 16-, 24- or 32-bit integer, or 32- or
//             64-bit float samples (libsndfile)
//   FLAC      native FLAC (libsndfile over libFLAC)
//   Ogg       Vorbis or Opus (libsndfile over libvorbis / libopus)
//   MP3       MPEG audio, with or without an ID3v2 tag (Audio_Decoder, libmpg123)
// Mono and stereo only. Everything else is refused before any library parses
// it: the other formats libsndfile knows, and the compressed WAV codecs (ADPCM,
// GSM, A-law...), never reach its parsers.
//
// Output: 32-bit float, interleaved, at the source's own rate and channel count;
// integer samples are scaled by 2^(bits-1) (8-bit: centred on 128 first), float
// samples pass unchanged.
//
// Bytes come from memory (borrowed: they must outlive the source) or from an
// open file read piece by piece (the source owns the descriptor), so a long
// track costs the libraries' own buffers, not its length.
//
// Bad bytes: open refuses with one error naming the source and the reason
// (SOURCE_FAILED): an unknown format, a WAV whose data chunk declares more
// bytes than follow it, more than two channels, a library's refusal. A read
// that fails or a WAV or FLAC that ends before the frames its header declares
// logs one error (SOURCE_READ_FAILED, SOURCE_TRUNCATED) and ends the stream.
// No byte outside the given memory or the file is read.
//
// Threads: a source is used by one thread at a time.
#pragma once

#include "../base/array.h"
#include "../base/enum.h"
#include "decoder.h"

struct sf_private_tag;

namespace tessera {

#define TESSERA_AUDIO_CONTAINER_LIST(X)                                                                      \
    X(UNKNOWN, 0)                                                                                            \
    X(WAV, 1)                                                                                                \
    X(FLAC, 2)                                                                                               \
    X(OGG, 3)                                                                                                \
    X(MP3, 4)
TESSERA_ENUM(Audio_Container, u32, TESSERA_AUDIO_CONTAINER_LIST)

inline constexpr s64 SOURCE_NAME_BYTES = 200;

struct Audio_Source {
    Audio_Container container = Audio_Container::UNKNOWN; // UNKNOWN: not open
    Array_View<u8> memory;   // the bytes when from memory (borrowed); data null for a file
    int file = -1;           // the file when streamed (owned), else -1
    s64 size = 0;            // bytes in memory or in the file
    s64 position = 0;        // libsndfile's reading offset, 0..size
    Audio_Decoder mp3;       // MP3 only
    sf_private_tag *sndfile = nullptr; // WAV, FLAC, Ogg only
    u32 channels = 0;        // 1 or 2
    u32 sample_rate = 0;     // frames per second
    s64 declared_frames = -1; // frames the header declares; -1 when it does not say
    s64 frames_read = 0;     // since open or the last rewind
    bool finished = false;   // the end (or an error) was reached; reads give 0
    bool failed = false;     // an error was logged: a read failed or the file is cut short
    u8 name_bytes[SOURCE_NAME_BYTES] = {};
    s64 name_count = 0;      // name = the path or the caller's label, cut to SOURCE_NAME_BYTES
};

inline constexpr char SOURCE_FAILED[] = "Could not read audio \"%\": %";
inline constexpr char SOURCE_READ_FAILED[] = "Audio \"%\": decoding stopped after % frames: %";
inline constexpr char SOURCE_TRUNCATED[] =
    "Audio \"%\" ends after % frames, but its header declares %: the file is cut short";
inline constexpr char SOURCE_UNKNOWN_FORMAT[] = "not a WAV, FLAC, Ogg Vorbis, Ogg Opus or MP3 file";
inline constexpr char SOURCE_EMPTY[] = "no bytes";
inline constexpr char SOURCE_WAV_DATA_TOO_LONG[] = "its data chunk declares % bytes, but only % follow";
inline constexpr char SOURCE_BAD_CHANNELS[] = "% channels; only mono and stereo are played";
inline constexpr char SOURCE_BAD_ENCODING[] = "encoding % of format % is not one that is read";
inline constexpr char SOURCE_BAD_RATE[] = "a sample rate of % frames per second";

// The name messages use for the source.
inline String source_name(const Audio_Source *source) {
    return {source->name_count, const_cast<u8 *>(source->name_bytes)};
}

// What the first bytes say the container is; UNKNOWN for anything not read.
Audio_Container detect_container(Array_View<u8> first_bytes);

// Opens `bytes` (borrowed), called `name` in messages. A source the record
// already holds is closed first. False with one SOURCE_FAILED error and the
// record zeroed.
bool open(Audio_Source *source, Array_View<u8> bytes, String name);

// Opens the file at `path` to be read as it plays. False as above (a file that
// does not open logs the base layer's FILE_OPEN_FAILED instead).
bool open_file(Audio_Source *source, String path);

// Up to `frame_count` frames into `out` (room for frame_count * channels
// floats). The frames written: fewer only at the end, then 0.
s64 read_frames(Audio_Source *source, f32 *out, s64 frame_count);

// Back to the first frame. False, logged, when the stream cannot seek.
bool rewind(Audio_Source *source);

// Releases the decoder and the file; zeroes the record. A zeroed record is fine.
void close(Audio_Source *source);

} // namespace tessera
