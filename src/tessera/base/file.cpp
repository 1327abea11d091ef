#include "file.h"

#include "allocator.h"
#include "assert.h"
#include "context.h"
#include "log.h"
#include "os.h"

#include <cerrno>
#include <cstring>

namespace tessera {

// PATH.saving in scratch storage.
static String saving_name(String path) {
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
        os_remove_file(temporary, &ignored);
        return false;
    }
    if (!os_rename_file(temporary, path, &error)) {
        log_error(FILE_SAVE_RENAME_FAILED, path, temporary, os_error_text(error));
        s32 ignored = 0;
        os_remove_file(temporary, &ignored);
        return false;
    }
    return true;
}

} // namespace tessera
