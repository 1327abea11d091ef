#include "source.h"

#include "../base/assert.h"
#include "../base/file.h"
#include "../base/log.h"

#include <ogg/ogg.h>
#include <sndfile.h>
#include <vorbis/codec.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace tessera {

// ---- Telling the formats apart ---------------------------------------------------

static u32 read_le32(const u8 *p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// An MPEG audio frame header: sync, a version, a layer, a bit rate and a sample
// rate that are not the reserved values.
static bool is_mpeg_frame_header(const u8 *p) {
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return false;
    if (((p[1] >> 3) & 3) == 1 || ((p[1] >> 1) & 3) == 0) return false;
    if ((p[2] >> 4) == 0xf || (p[2] >> 4) == 0 || ((p[2] >> 2) & 3) == 3) return false;
    return true;
}

Audio_Container detect_container(Array_View<u8> b) {
    if (b.count >= 12 && !memcmp(b.data, "RIFF", 4) && !memcmp(b.data + 8, "WAVE", 4)) return Audio_Container::WAV;
    if (b.count >= 4 && !memcmp(b.data, "fLaC", 4)) return Audio_Container::FLAC;
    if (b.count >= 4 && !memcmp(b.data, "OggS", 4)) return Audio_Container::OGG;
    if (b.count >= 10 && !memcmp(b.data, "ID3", 3)) return Audio_Container::MP3;
    if (b.count >= 4 && is_mpeg_frame_header(b.data)) return Audio_Container::MP3;
    return Audio_Container::UNKNOWN;
}

// ---- Bytes from memory or from the file ------------------------------------------

static s64 read_at(Audio_Source *s, void *out, s64 count, s64 offset) {
    if (offset < 0 || offset >= s->size || count <= 0) return 0;
    count = min_of(count, s->size - offset);
    if (s->file >= 0) return read_file_at(s->file, out, count, offset);
    memcpy(out, s->memory.data + offset, static_cast<size_t>(count));
    return count;
}

static sf_count_t vio_length(void *user) {
    return static_cast<Audio_Source *>(user)->size;
}

static sf_count_t vio_seek(sf_count_t offset, int whence, void *user) {
    Audio_Source *s = static_cast<Audio_Source *>(user);
    s64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->size : -1;
    s64 target;
    if (base < 0 || __builtin_add_overflow(base, static_cast<s64>(offset), &target)) return -1;
    if (target < 0 || target > s->size) return -1;
    s->position = target;
    return target;
}

static sf_count_t vio_read(void *out, sf_count_t count, void *user) {
    Audio_Source *s = static_cast<Audio_Source *>(user);
    s64 n = read_at(s, out, count, s->position);
    if (n < 0) return 0;
    s->position += n;
    return n;
}

static sf_count_t vio_write(const void *, sf_count_t, void *) {
    return 0;
}

static sf_count_t vio_tell(void *user) {
    return static_cast<Audio_Source *>(user)->position;
}

// ---- Checks of our own -----------------------------------------------------------

// libsndfile accepts a WAV whose data chunk claims more bytes than the file has
// and plays what is there; such a file is cut short or lies, and is refused.
// The format tag is checked here too, so that only plain integer and float
// samples reach libsndfile: its ADPCM, GSM and other codec readers never see a
// stranger's bytes. Walks the chunks up to "data": at most size / 8 steps.
// True to go on; false with the reason's text in *reason.
static bool check_wav_chunks(Audio_Source *s, String *reason) {
    s64 offset = 12;
    u8 header[8];
    while (offset + 8 <= s->size) {
        if (read_at(s, header, 8, offset) != 8) return true; // the library reports the read
        s64 chunk = read_le32(header + 4);
        if (!memcmp(header, "fmt ", 4) && chunk >= 16) {
            u8 fmt[26] = {};
            read_at(s, fmt, min_of<s64>(chunk, sizeof fmt), offset + 8);
            u32 tag = u32{fmt[0]} | u32{fmt[1]} << 8;
            // WAVE_FORMAT_EXTENSIBLE names the real one in its sub-format GUID.
            if (tag == 0xfffe && chunk >= 26) tag = u32{fmt[24]} | u32{fmt[25]} << 8;
            if (tag != 1 && tag != 3) {
                *reason = format(SOURCE_BAD_ENCODING, hex(tag), "WAV"_s);
                return false;
            }
        }
        if (!memcmp(header, "data", 4)) {
            s64 rest = s->size - offset - 8;
            if (chunk > rest) {
                *reason = format(SOURCE_WAV_DATA_TOO_LONG, chunk, rest);
                return false;
            }
            return true;
        }
        offset += 8 + chunk + (chunk & 1);
    }
    return true; // no data chunk: libsndfile says so
}

// libsndfile 1.2.0 leaks its vorbis_info when a Vorbis stream's header
// packets do not parse (an Ogg cut inside its headers, or one with a damaged
// setup header): 11 KB a file. The same parser (libvorbis) reads the three
// header packets of the first logical stream here first, on state that is
// always released, so libsndfile only ever opens a Vorbis stream whose headers
// parse. Opus streams are left to libsndfile. The file is read at most once,
// in pieces. True to go on; false with the reason's text in *reason.
static bool check_vorbis_headers(Audio_Source *s, String *reason) {
    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    ogg_sync_init(&sync);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool stream_open = false, done = false, ok = false;
    int packets = 0;
    s64 offset = 0;
    const char *why = "its Vorbis headers end early";
    while (!done && offset < s->size) {
        char *buffer = ogg_sync_buffer(&sync, 8192);
        s64 got = buffer ? read_at(s, buffer, 8192, offset) : -1;
        if (got <= 0) break;
        offset += got;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        ogg_page page;
        while (!done && ogg_sync_pageout(&sync, &page) == 1) {
            if (!stream_open) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                stream_open = true;
            }
            if (ogg_page_serialno(&page) != stream.serialno) continue;
            if (ogg_stream_pagein(&stream, &page) != 0) continue;
            ogg_packet packet;
            while (!done && ogg_stream_packetout(&stream, &packet) == 1) {
                if (packets == 0 && packet.bytes >= 8 && !memcmp(packet.packet, "OpusHead", 8)) {
                    ok = done = true; // Opus: libsndfile's
                } else if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
                    why = "its Vorbis headers do not parse";
                    done = true;
                } else if (++packets == 3) {
                    ok = done = true;
                }
            }
        }
    }
    if (stream_open) ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    if (!ok) *reason = from_c_string(why);
    return ok;
}

static bool encoding_is_read(int format) {
    int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
        return sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 ||
               sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    case SF_FORMAT_FLAC:
        return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24;
    case SF_FORMAT_OGG:
        return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS;
    default:
        return false;
    }
}

static int expected_major(Audio_Container c) {
    switch (c) {
    case Audio_Container::WAV:
        return SF_FORMAT_WAV;
    case Audio_Container::FLAC:
        return SF_FORMAT_FLAC;
    case Audio_Container::OGG:
        return SF_FORMAT_OGG;
    default:
        return 0;
    }
}

// ---- Opening ---------------------------------------------------------------------

static void set_name(Audio_Source *s, String name) {
    s->name_count = min_of<s64>(name.count, SOURCE_NAME_BYTES);
    if (s->name_count) memcpy(s->name_bytes, name.data, static_cast<size_t>(s->name_count));
}

// The decoder for the container the first bytes name. Logs the one failure.
static bool open_decoder(Audio_Source *s) {
    String name = source_name(s);
    u8 first[16] = {};
    s64 got = read_at(s, first, sizeof first, 0);
    if (got < 0) {
        log_error(SOURCE_FAILED, name, get_error_string());
        return false;
    }
    s->container = detect_container({got, first});
    switch (s->container) {
    case Audio_Container::UNKNOWN:
        log_error(SOURCE_FAILED, name, s->size ? SOURCE_UNKNOWN_FORMAT : SOURCE_EMPTY);
        return false;

    case Audio_Container::MP3: {
        // The decoder's own message becomes the reason in ours.
        Log_Capture capture;
        bool opened = s->file >= 0 ? init_from_file(&s->mp3, s->file, s->size) : init(&s->mp3, s->memory);
        if (!opened) {
            String reason = capture.last_message();
            capture.discard();
            log_error(SOURCE_FAILED, name, reason);
            return false;
        }
        s->channels = s->mp3.output_channels;
        s->sample_rate = s->mp3.output_sample_rate;
        return true;
    }

    case Audio_Container::WAV:
    case Audio_Container::FLAC:
    case Audio_Container::OGG:
        break;
    }

    if (s->container == Audio_Container::WAV) {
        String reason = {};
        if (!check_wav_chunks(s, &reason)) {
            log_error(SOURCE_FAILED, name, reason);
            return false;
        }
    }
    if (s->container == Audio_Container::OGG) {
        String reason = {};
        if (!check_vorbis_headers(s, &reason)) {
            log_error(SOURCE_FAILED, name, reason);
            return false;
        }
    }
    SF_VIRTUAL_IO io = {vio_length, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info = {};
    s->position = 0;
    s->sndfile = sf_open_virtual(&io, SFM_READ, &info, s);
    if (!s->sndfile) {
        log_error(SOURCE_FAILED, name, from_c_string(sf_strerror(nullptr)));
        return false;
    }
    int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != expected_major(s->container) || !encoding_is_read(info.format)) {
        log_error(SOURCE_FAILED, name,
                  format(SOURCE_BAD_ENCODING, hex(info.format & SF_FORMAT_SUBMASK), hex(major)));
        return false;
    }
    if (info.channels != 1 && info.channels != 2) {
        log_error(SOURCE_FAILED, name, format(SOURCE_BAD_CHANNELS, info.channels));
        return false;
    }
    if (info.samplerate < 1000 || info.samplerate > 768000) {
        log_error(SOURCE_FAILED, name, format(SOURCE_BAD_RATE, info.samplerate));
        return false;
    }
    // Integers scaled by 2^(bits-1); floats as they are (no clipping).
    sf_command(s->sndfile, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command(s->sndfile, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    s->channels = static_cast<u32>(info.channels);
    s->sample_rate = static_cast<u32>(info.samplerate);
    // libsndfile says "unknown" with its largest count.
    s->declared_frames = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    return true;
}

bool open(Audio_Source *source, Array_View<u8> bytes, String name) {
    close(source);
    set_name(source, name);
    source->memory = bytes;
    source->size = bytes.data ? max_of<s64>(bytes.count, 0) : 0;
    if (!open_decoder(source)) {
        close(source);
        return false;
    }
    return true;
}

bool open_file(Audio_Source *source, String path) {
    close(source);
    int fd = open_file(path, O_RDONLY);
    if (fd < 0) return false;
    set_name(source, path);
    source->file = fd;
    source->size = file_size(fd);
    if (source->size < 0) {
        log_error(SOURCE_FAILED, path, get_error_string());
        close(source);
        return false;
    }
    if (!open_decoder(source)) {
        close(source);
        return false;
    }
    return true;
}

// ---- Reading ---------------------------------------------------------------------

s64 read_frames(Audio_Source *s, f32 *out, s64 frame_count) {
    if (s->container == Audio_Container::UNKNOWN || s->finished || frame_count <= 0) return 0;
    s64 got = 0;
    if (s->container == Audio_Container::MP3) {
        Log_Capture capture;
        got = static_cast<s64>(read_pcm_frames(&s->mp3, out, static_cast<u64>(frame_count)));
        if (got < frame_count) {
            s->finished = true;
            String reason = capture.last_message();
            if (reason.count) {
                capture.discard();
                s->failed = true;
                log_error(SOURCE_READ_FAILED, source_name(s), s->frames_read + got, reason);
            }
        }
    } else {
        got = sf_readf_float(s->sndfile, out, frame_count);
        if (got < 0) got = 0;
        if (got < frame_count) {
            s->finished = true;
            int error = sf_error(s->sndfile);
            s64 total = s->frames_read + got;
            if (error != SF_ERR_NO_ERROR) {
                s->failed = true;
                log_error(SOURCE_READ_FAILED, source_name(s), total, from_c_string(sf_error_number(error)));
            } else if (s->declared_frames >= 0 && total < s->declared_frames &&
                       s->container != Audio_Container::OGG) {
                s->failed = true;
                log_error(SOURCE_TRUNCATED, source_name(s), total, s->declared_frames);
            }
        }
    }
    s->frames_read += got;
    return got;
}

bool rewind(Audio_Source *s) {
    if (s->container == Audio_Container::UNKNOWN) return false;
    if (s->container == Audio_Container::MP3) {
        if (!rewind(&s->mp3)) return false;
    } else if (sf_seek(s->sndfile, 0, SEEK_SET) != 0) {
        log_error(SOURCE_READ_FAILED, source_name(s), s->frames_read, from_c_string(sf_strerror(s->sndfile)));
        return false;
    }
    s->frames_read = 0;
    s->finished = false;
    s->failed = false;
    return true;
}

void close(Audio_Source *source) {
    if (source->sndfile) sf_close(source->sndfile);
    uninit(&source->mp3);
    close_file(source->file);
    *source = Audio_Source{};
}

} // namespace tessera
