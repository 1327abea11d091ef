// Files: the whole-file read that every loader of outside bytes starts with,
// the whole-file save that no reader ever meets half-written, and the few POSIX
// calls around them.
//
// Every call here is a system call on the calling thread; read_entire_file
// allocates its buffer from the context's allocator (the caller frees it with
// array_free). Errors are logged once, here, with the path and the system's
// reason; callers return false without logging again.
//
// save_file writes the bytes to PATH.saving beside PATH, then renames that file
// onto PATH: until the rename, PATH is what it was (absent, or the old file);
// after it, PATH is the whole new file. A failure at either step removes the
// temporary file, leaves PATH as it was and logs one error naming PATH, the
// step and the system's reason. It costs one write of the bytes, one fsync
// (the bytes reach the device before the name does) and one rename; nothing is
// allocated but the temporary file's name, in scratch storage. Any thread; two
// saves of one PATH at once share its temporary name and must not overlap.
#pragma once

#include "array.h"
#include "format.h"
#include "string.h"
#include "types.h"

namespace tessera {

inline constexpr char FILE_OPEN_FAILED[] = "Could not open file \"%\": code %, %";
inline constexpr char FILE_READ_FAILED[] = "Could not read file \"%\": code %, %";
inline constexpr char FILE_TOO_BIG[] = "File \"%\" is larger than % bytes, the most it may be.";

// The system's description of the calling thread's errno, in a per-thread buffer
// that the thread's next call overwrites.
String get_error_string();

// A zero-terminated copy of the path in temporary storage, or null when the path
// holds a zero byte of its own (it would name another file).
const char *path_for_os(String path);

// open(2) with O_CLOEXEC added, retried on EINTR. -1 with FILE_OPEN_FAILED
// logged (EINVAL for a path holding a zero byte).
int open_file(String path, int flags, int mode = 0666);

// Writes all `count` bytes, continuing short writes. False with errno set.
bool write_all(int fd, const void *bytes, s64 count);

// The whole file in one buffer; it grows past the size fstat reports, so pipes
// and files whose size is not known up front read whole too. A file of more
// than max_size bytes is refused with `too_big` (path, max_size) logged before
// its bytes are read; a device that never ends stops there too. On failure *out
// is untouched.
bool read_entire_file(String path, s64 max_size, Array<u8> *out, Format_String too_big = FILE_TOO_BIG);

// For files read a piece at a time (a streamed track): up to `count` bytes at
// `offset`, retried on EINTR and continued after short reads until the end of
// the file. The bytes read, fewer only at the end; -1 with errno set on an
// error. Logs nothing: a reader on another thread reports in its own words.
s64 read_file_at(int fd, void *buffer, s64 count, s64 offset);

// The size of an open regular file; -1 (errno set) for anything else.
s64 file_size(int fd);

// close(2); a negative descriptor is ignored.
void close_file(int fd);
// ---- Saving -----------------------------------------------------------------------

// Appended to PATH to name the file being written.
inline constexpr char SAVING_SUFFIX[] = ".saving";

// Filled with PATH, the temporary file's name and the system's reason.
inline constexpr char FILE_SAVE_WRITE_FAILED[] = "Could not save \"%\": writing \"%\" failed: %";
inline constexpr char FILE_SAVE_RENAME_FAILED[] = "Could not save \"%\": renaming \"%\" onto it failed: %";

// Writes `count` bytes of `data` to PATH.saving and renames it onto `path`.
// True only when PATH now holds those bytes. `data` may be null when `count`
// is 0.
bool save_file(String path, const void *data, s64 count);

} // namespace tessera
