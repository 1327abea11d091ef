/*
 * Thin POSIX wrappers for the engine's virtual memory (reserve, commit, decommit, protect,
 * release) and for the three file steps of a save. The file functions log nothing: they return
 * false and store the errno value in *error, which os_error_text turns into text, so callers such
 * as save_file choose how to report it. Paths go through path_for_os inside a Temporary_Scope that
 * frees the copies on return.
 */
#include "os.h"

#include "allocator.h"
#include "context.h"
#include "file.h" // path_for_os, write_all

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tessera {

u64 os_get_page_size() {
    return static_cast<u64>(sysconf(_SC_PAGESIZE));
}

void *os_reserve(void *at, u64 size, bool commit) {
    // Without commit the range is reserved as PROT_NONE, and any touch faults until os_commit
    // makes it readable and writable; `at` is only a placement hint.
    int prot = commit ? PROT_READ | PROT_WRITE : PROT_NONE;
    void *p = mmap(at, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool os_commit(void *at, u64 size) {
    return mprotect(at, size, PROT_READ | PROT_WRITE) == 0;
}

void os_release(void *at, u64 size) {
    munmap(at, size);
}

void os_decommit(void *at, u64 size) {
    // Drops the pages' contents first, then removes access, so a later os_commit sees zero-filled
    // pages.
    madvise(at, size, MADV_DONTNEED);
    mprotect(at, size, PROT_NONE);
}

bool os_protect(void *at, u64 size, Memory_Protection prot) {
    int p = PROT_NONE;
    switch (prot) {
    case Memory_Protection::READ_ONLY:
        p = PROT_READ;
        break;
    case Memory_Protection::READ_WRITE:
        p = PROT_READ | PROT_WRITE;
        break;
    case Memory_Protection::EXEC_ONLY:
        p = PROT_EXEC;
        break;
    case Memory_Protection::EXEC_READ:
        p = PROT_READ | PROT_EXEC;
        break;
    case Memory_Protection::EXEC_READ_WRITE:
        p = PROT_READ | PROT_WRITE | PROT_EXEC;
        break;
    // Any other value changes nothing and reports false.
    default:
        return false;
    }
    return mprotect(at, size, p) == 0;
}

// ---- Files ---------------------------------------------------------------------

static bool fail(s32 *error, int code) {
    *error = code;
    return false;
}

bool os_write_file(String path, const void *data, s64 count, s32 *error) {
    Temporary_Scope scope;
    const char *c = path_for_os(path);
    if (!c) return fail(error, EINVAL);
    int fd;
    do fd = ::open(c, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(error, errno);
    // fsync makes the bytes reach the device before save_file renames the file over PATH.
    bool written = write_all(fd, static_cast<const u8 *>(data), count) && fsync(fd) == 0;
    // Saved before close, which may change errno.
    int cause = errno;
    // A failed close may be the write's own failure, reported late (NFS).
    if (::close(fd) != 0 && written) {
        written = false;
        cause = errno;
    }
    return written ? true : fail(error, cause);
}

bool os_rename_file(String from, String to, s32 *error) {
    Temporary_Scope scope;
    const char *f = path_for_os(from), *t = path_for_os(to);
    // A zero byte in either path fails the call with EINVAL before rename is tried.
    if (!f || !t) return fail(error, EINVAL);
    return ::rename(f, t) == 0 ? true : fail(error, errno);
}

bool os_remove_file(String path, s32 *error) {
    Temporary_Scope scope;
    const char *c = path_for_os(path);
    if (!c) return fail(error, EINVAL);
    return ::unlink(c) == 0 ? true : fail(error, errno);
}

String os_error_text(s32 error) {
    thread_local char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return from_c_string(strerror_r(error, buffer, sizeof buffer));
}

} // namespace tessera
