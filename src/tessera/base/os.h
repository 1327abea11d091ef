// The operating system's services the engine uses, behind one header: the
// virtual-memory layer under the arena and the renderer's pools (reserve
// address space, commit and decommit pages, change protection), and the file
// calls that saving a file needs (write a whole file, rename, remove).
//
// The file calls take a path as a String (any bytes but zero; not terminated:
// a zero-terminated copy is made in scratch storage and released before they
// return). They log nothing: on failure they return false with the cause in
// *error (errno's value; EINVAL for a path that holds a zero byte), so that the
// caller, who knows what it was saving, logs it once (base/file.h does).
#pragma once

#include "string.h"
#include "types.h"

namespace tessera {

enum class Memory_Protection : u64 {
    READ_ONLY = 0,
    READ_WRITE = 1,
    EXEC_ONLY = 2,
    EXEC_READ = 3,
    EXEC_READ_WRITE = 4,
};

// sysconf(_SC_PAGESIZE).
u64 os_get_page_size();

// Maps `size` bytes of private anonymous memory at `at` (a hint; null lets the
// system choose), readable and writable when `commit`, inaccessible otherwise.
// Null when the mapping fails.
void *os_reserve(void *at, u64 size, bool commit);

// Makes [at, at + size) readable and writable. False when mprotect fails.
bool os_commit(void *at, u64 size);

// Unmaps the range; the result is not examined.
void os_release(void *at, u64 size);

// Gives the pages back to the system and makes them inaccessible again.
void os_decommit(void *at, u64 size);

bool os_protect(void *at, u64 size, Memory_Protection prot);

// ---- Files ---------------------------------------------------------------------

// Creates the file or truncates it (mode 0666 less the umask), writes all
// `count` bytes of `data` (continuing short writes and retrying interrupted
// ones), makes them durable (fsync) and closes it. On failure the file may hold
// part of the bytes: the caller removes it.
bool os_write_file(String path, const void *data, s64 count, s32 *error);

// rename(2): `from` takes the name `to`, replacing a file there in one step (a
// reader sees the old file or the new one, never a mix). Both on one file system.
bool os_rename_file(String from, String to, s32 *error);

// unlink(2).
bool os_remove_file(String path, s32 *error);

// The system's text for an errno value; valid until the next call on this thread.
String os_error_text(s32 error);

} // namespace tessera
