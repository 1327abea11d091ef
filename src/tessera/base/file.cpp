/*
 * Wraps POSIX file calls for the engine. Paths become zero-terminated copies in scratch storage,
 * and every system call here is retried on EINTR. Failures are either logged once (open_file,
 * read_entire_file, save_file) or returned through errno (write_all, read_file_at, file_size).
 * read_entire_file opens through open_file and grows one buffer until read returns zero or
 * max_size is passed. save_file builds PATH.saving, writes it through os_write_file and renames it
 * with os_rename_file, removing the temporary file after either failure. Every caller of
 * path_for_os here holds a Temporary_Scope that frees its copy.
 */
#include "file.h"

#include "allocator.h"
#include "assert.h"
#include "context.h"
#include "log.h"
#include "os.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessera {

String get_error_string() {
    thread_local char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char *text = strerror_r(errno, buffer, sizeof buffer);
    return from_c_string(text);
}

const char *path_for_os(String path) {
    for (u8 c : path) {
        if (c == 0) return nullptr;
    }
    // The extra byte holds the terminator; the memcpy is skipped for an empty path, whose data may
    // be null.
    char *z = static_cast<char *>(allocate(path.count + 1, temporary_allocator));
    if (path.count > 0) memcpy(z, path.data, static_cast<size_t>(path.count));
    z[path.count] = 0;
    return z;
}

int open_file(String path, int flags, int mode) {
    // Frees the zero-terminated copy when open_file returns; the descriptor outlives it.
    Temporary_Scope scope;
    const char *z = path_for_os(path);
    int fd = -1;
    if (z) {
        do fd = ::open(z, flags | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
    } else {
        // Set by hand so that the logged code says why no open was tried.
        errno = EINVAL;
    }
    if (fd < 0) log_error(FILE_OPEN_FAILED, path, errno, get_error_string());
    return fd;
}

bool write_all(int fd, const void *bytes, s64 count) {
    const u8 *p = static_cast<const u8 *>(bytes);
    while (count > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO; // a device that takes nothing and says nothing
            return false;
        }
        p += n;
        count -= n;
    }
    return true;
}

bool read_entire_file(String path, s64 max_size, Array<u8> *out, Format_String too_big) {
    int fd = open_file(path, O_RDONLY);
    if (fd < 0) return false;

    Array<u8> buffer;
    struct stat st;
    // Pipes, devices and a failed fstat give 0, so the buffer starts small and grows by reading.
    s64 expected = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
    if (expected > max_size) {
        log_error(too_big, path, max_size);
        close(fd);
        return false;
    }
    // One byte more than the file, so the read that sees its end needs no growth.
    array_reserve(&buffer, expected + 1);
    for (;;) {
        // A device or pipe that never ends (/dev/zero) stops here, not at the
        // end of memory.
        if (buffer.count > max_size) {
            log_error(too_big, path, max_size);
            array_free(&buffer);
            close(fd);
            return false;
        }
        if (buffer.count == buffer.allocated) {
            // Doubling stops at max_size + 1, one byte past the limit, so that a too-big stream is
            // caught by the check above. For example, with max_size 100 and 60 allocated, the
            // buffer grows to 101, and filling those 101 bytes refuses the file. The fallback to
            // allocated + 1 keeps growth going when allocated is 0 or already at that cap.
            s64 grown = buffer.allocated > max_size / 2 ? max_size + 1 : buffer.allocated * 2;
            array_reserve(&buffer, grown > buffer.allocated ? grown : buffer.allocated + 1);
        }
        ssize_t n =
            ::read(fd, buffer.data + buffer.count, static_cast<size_t>(buffer.allocated - buffer.count));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            log_error(FILE_READ_FAILED, path, errno, get_error_string());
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

s64 read_file_at(int fd, void *buffer, s64 count, s64 offset) {
    u8 *p = static_cast<u8 *>(buffer);
    s64 done = 0;
    while (done < count) {
        // pread leaves the descriptor's own offset alone, so offset + done resumes after each
        // short read; a zero return is the end of the file and ends the loop with fewer bytes.
        ssize_t n = ::pread(fd, p + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

s64 file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<s64>(st.st_size);
}

void close_file(int fd) {
    if (fd >= 0) close(fd);
}

// ---- Saving -----------------------------------------------------------------------

// PATH.saving in scratch storage.
static String saving_name(String path) {
    // sizeof counts the literal's terminator, which is dropped: "a.txt" gives the 12 bytes
    // "a.txt.saving" with no zero at the end, and path_for_os adds one when the name reaches the
    // system.
    constexpr s64 suffix = sizeof(SAVING_SUFFIX) - 1;
    u8 *bytes = static_cast<u8 *>(allocate(path.count + suffix, temporary_allocator));
    if (path.count > 0) memcpy(bytes, path.data, static_cast<size_t>(path.count));
    memcpy(bytes + path.count, SAVING_SUFFIX, suffix);
    return {path.count + suffix, bytes};
}

bool save_file(String path, const void *data, s64 count) {
    ASSERT(count >= 0 && (data != nullptr || count == 0));
    Temporary_Scope scope;
    String temporary = saving_name(path);
    s32 error = 0;
    // An empty path would make ".saving" in the working folder its temporary.
    if (path.count == 0) {
        log_error(FILE_SAVE_WRITE_FAILED, path, temporary, os_error_text(ENOENT));
        return false;
    }
    if (!os_write_file(temporary, data, count, &error)) {
        log_error(FILE_SAVE_WRITE_FAILED, path, temporary, os_error_text(error));
        // Whatever part of it was made: a file that could not be opened is not there.
        s32 ignored = 0;
        // Removal errors go into ignored, so the logged error stays the write's.
        os_remove_file(temporary, &ignored);
        return false;
    }
    if (!os_rename_file(temporary, path, &error)) {
        log_error(FILE_SAVE_RENAME_FAILED, path, temporary, os_error_text(error));
        s32 ignored = 0;
        // After a failed rename the temporary file still exists under its own name, so it is
        // removed here too.
        os_remove_file(temporary, &ignored);
        return false;
    }
    return true;
}

} // namespace tessera
