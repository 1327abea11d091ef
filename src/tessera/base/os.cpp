#include "os.h"

#include "context.h"
#include "log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessera {

u64 os_get_page_size() {
    return static_cast<u64>(sysconf(_SC_PAGESIZE));
}

void *os_reserve(void *at, u64 size, bool commit) {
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
    default:
        return false;
    }
    return mprotect(at, size, p) == 0;
}

// ---- Files ---------------------------------------------------------------------------

// The text of errno's value; the GNU strerror_r may return a static text instead
// of filling the buffer.
static String error_text(int code) {
    thread_local char buffer[256];
    return from_c_string(strerror_r(code, buffer, sizeof buffer));
}

// A zero-terminated copy of the path in scratch storage, or null when the path
// holds a zero byte of its own (it would name another file).
static const char *path_for_os(String path) {
    for (u8 c : path) {
        if (c == 0) return nullptr;
    }
    char *p = static_cast<char *>(allocate(path.count + 1, temporary_allocator));
    if (path.count > 0) memcpy(p, path.data, static_cast<size_t>(path.count));
    p[path.count] = 0;
    return p;
}

bool os_read_entire_file(String path, s64 max_size, Array<u8> *out) {
    int fd = -1;
    {
        Temporary_Scope scope;
        const char *p = path_for_os(path);
        if (p) {
            do fd = ::open(p, O_RDONLY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);
        } else {
            errno = EINVAL;
        }
    }
    if (fd < 0) {
        int code = errno;
        log_error(OS_FILE_OPEN_FAILED, path, code, error_text(code));
        return false;
    }

    struct stat st;
    s64 expected = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
    if (expected > max_size) {
        log_error(OS_FILE_TOO_BIG, path, max_size);
        close(fd);
        return false;
    }
    // One byte more than the file, so the read that sees its end needs no growth.
    Array<u8> buffer;
    array_reserve(&buffer, expected + 1);
    for (;;) {
        if (buffer.count == buffer.allocated) {
            // A pipe or device that never ends (/dev/zero) stops here, not at
            // the end of memory.
            if (buffer.count > max_size) {
                log_error(OS_FILE_TOO_BIG, path, max_size);
                array_free(&buffer);
                close(fd);
                return false;
            }
            s64 grown = buffer.allocated > max_size / 2 ? max_size + 1 : buffer.allocated * 2;
            array_reserve(&buffer, max_of(grown, buffer.allocated + 1));
        }
        ssize_t n = ::read(fd, buffer.data + buffer.count, static_cast<size_t>(buffer.allocated - buffer.count));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            log_error(OS_FILE_READ_FAILED, path, code, error_text(code));
            array_free(&buffer);
            close(fd);
            return false;
        }
        if (n == 0) break;
        buffer.count += n;
    }
    close(fd);
    *out = buffer;
    return true;
}

} // namespace tessera
