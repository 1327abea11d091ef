// The operating system behind one header: the virtual-memory layer under the
// arena and the renderer's pools (reserve address space, commit and decommit
// pages, change protection), and reading a whole file.
#pragma once

#include "array.h"
#include "string.h"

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

inline constexpr char OS_FILE_OPEN_FAILED[] = "Could not open file \"%\": code %, %";
inline constexpr char OS_FILE_READ_FAILED[] = "Could not read file \"%\": code %, %";
inline constexpr char OS_FILE_TOO_BIG[] = "File \"%\" is larger than % bytes";

// Reads the whole file at `path` into one new block from the context's
// allocator: out->count is the file's size (out->allocated one more). Refuses a
// regular file larger than `max_size` from its size before reading, and a pipe
// or device once more than `max_size` bytes have come, so memory never exceeds
// max_size + 1 bytes. False, with the cause logged once (the texts above) and
// `out` untouched, when the file cannot be opened or read, is too big, or the
// path holds a zero byte. Blocks while it reads; any thread.
bool os_read_entire_file(String path, s64 max_size, Array<u8> *out);

} // namespace tessera
