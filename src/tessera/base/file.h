// Saving whole files so that no reader ever meets a half-written one.
//
// save_file writes the bytes to PATH.saving beside PATH, then renames that file
// onto PATH: until the rename, PATH is what it was (absent, or the old file);
// after it, PATH is the whole new file. A failure at either step removes the
// temporary file, leaves PATH as it was and logs one error naming PATH, the
// step and the system's reason.
//
// Costs: one write of the bytes, one fsync (the bytes reach the device before
// the name does), one rename. Nothing is allocated but the temporary file's
// name, in scratch storage, released before the call returns. Any thread; two
// saves of one PATH at once share its temporary name and must not overlap.
#pragma once

#include "string.h"
#include "types.h"

namespace tessera {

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
