/*
 * Reads and writes note files. read_note runs decode_note while a First_Error holds the thread's
 * logger, so the container's and the serializer's messages are caught rather than printed, and
 * decode_note's own causes go into a Rejection. After the logger is restored, exactly one line is
 * logged, and the Rejection's cause is preferred. load_note_file separates a missing file from a
 * bad one and keeps the file's bytes for the note's string views. save_note_file writes
 * "PATH.saving", then renames it over PATH.
 */
#include "note_file.h"

#include <tessera/base/context.h>
#include <tessera/base/log.h>
#include <tessera/package/package.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace notes {

using namespace tessera;

// ---- UTF-8 -------------------------------------------------------------------------

bool utf8_is_valid(String text) {
    // i always advances by a whole sequence: one byte for ASCII, otherwise the length the lead
    // byte announces.
    for (s64 i = 0; i < text.count;) {
        u8 lead = text.data[i];
        if (lead < 0x80) {
            i++;
            continue;
        }
        s64 length;
        u32 code_point, smallest;
        // The lead byte's high bits give the length and its low bits seed the code point. For C3
        // A9: 0x03 << 6 | 0x29 = 0xE9, which is at least 0x80, so it is accepted.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code_point = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code_point = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code_point = lead & 0x07, smallest = 0x10000;
        } else {
            // A continuation byte (10xxxxxx) or 0xF8..0xFF in lead position is refused here.
            return false;
        }
        // A sequence cut off by the end of the text fails before any of its bytes are read.
        if (length > text.count - i) return false;
        for (s64 k = 1; k < length; k++) {
            u8 c = text.data[i + k];
            if ((c & 0xC0) != 0x80) return false;
            code_point = code_point << 6 | (c & 0x3F);
        }
        // Overlong forms fail the smallest check: C0 80 decodes to 0, which is below 0x80.
        if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// ---- Reading -----------------------------------------------------------------------

namespace {

// The first error logged while it is in force, kept; everything else logged
// meanwhile is dropped. The container and the serializer log each failure where
// they find it, and a walk may find several: the user gets one line.
struct First_Error {
    char text[256] = {};
    s64 count = 0;
    bool caught = false;
    bool active = true;
    Logger_Proc saved_logger;
    void *saved_data;

    // The constructor installs the catcher at once. The destructor puts the saved logger back if
    // release was not called.
    First_Error() : saved_logger(context().logger), saved_data(context().logger_data) {
        context().logger = proc;
        context().logger_data = this;
    }
    ~First_Error() { release(); }
    First_Error(const First_Error &) = delete;
    First_Error &operator=(const First_Error &) = delete;

    // The logger as it was; what was caught stays readable.
    void release() {
        // release may run twice, once explicitly and once from the destructor. The second call
        // does nothing.
        if (!active) return;
        active = false;
        context().logger = saved_logger;
        context().logger_data = saved_data;
    }

    static void proc(String message, void *data, Log_Info info) {
        auto *self = static_cast<First_Error *>(data);
        // Only the first message flagged ERROR is kept; warnings and later errors are dropped.
        if (self->caught || !has_any(info.common_flags, Log_Flags::ERROR)) return;
        self->caught = true;
        // The message is scratch text that lives only for this call.
        s64 n = message.count;
        while (n > 0 && message.data[n - 1] == '\n') n--;
        // At most 256 bytes are kept, with no terminator. message() relies on count.
        self->count = n < static_cast<s64>(sizeof self->text) ? n : static_cast<s64>(sizeof self->text);
        memcpy(self->text, message.data, static_cast<size_t>(self->count));
    }

    // The result views this object's buffer and is valid only while the object lives.
    String message() { return make_string(text, count); }
};

// Why a note's bytes are refused: a cause the note layer formats itself, or the
// first message the container or the serializer logged.
struct Rejection {
    String cause;
};

template <typename... Args>
bool reject(Rejection *r, Format_String fmt, const Args &...args) {
    r->cause = format(fmt, args...);
    return false;
}

const String REQUIRED_FIELDS[] = {"title"_s, "text"_s, "caret"_s, "font_size"_s};

// A false result with no cause in why means the container or the serializer logged the reason, and
// errors holds it.
bool decode_note(Array_View<u8> bytes, Note *out, First_Error *errors, Rejection *why) {
    Package package;
    if (!read(&package, bytes)) return false;
    if (!(package.name == NOTE_PACKAGE_NAME)) return reject(why, NOTE_WRONG_PACKAGE, package.name);
    const Entry &root = package.base_entry;
    if (root.type != Entry_Type::TABLE_OF_ENTRIES) return reject(why, NOTE_ROOT_NOT_TABLE, root.type);

    // The serializer keeps the defaults of fields a table does not hold (that is
    // how records evolve); a note needs every one of its fields.
    Read_Table_Result table = read_table_entry(root.data);
    if (!table.success) return false;
    String missing = {};
    for (String name : REQUIRED_FIELDS) {
        if (!find(view_of(table.result), name)) {
            missing = name;
            break;
        }
    }
    // The field list is freed before any early return that follows.
    array_free(&table.result);
    if (missing.count) return reject(why, NOTE_MISSING_FIELD, missing);

    Note note;
    // An error logged during read_entry counts as failure even when read_entry returns true.
    if (!read_entry(make_any(&note), &root) || errors->caught) return false;
    if (!utf8_is_valid(note.title)) return reject(why, NOTE_NOT_UTF8, "title");
    if (!utf8_is_valid(note.text)) return reject(why, NOTE_NOT_UTF8, "text");
    // The range test runs first, so data[caret] is read only in bounds. For "é" (C3 A9), a caret
    // of 1 lands on a continuation byte and is rejected; 0 and 2 pass.
    bool on_boundary = note.caret >= 0 && note.caret <= note.text.count &&
                       (note.caret == note.text.count || (note.text.data[note.caret] & 0xC0) != 0x80);
    if (!on_boundary) return reject(why, NOTE_BAD_CARET, note.caret, note.text.count);
    // Written this way round so that NaN fails too.
    if (!(note.font_size >= NOTE_MIN_FONT_SIZE && note.font_size <= NOTE_MAX_FONT_SIZE))
        return reject(why, NOTE_BAD_FONT_SIZE, note.font_size, NOTE_MIN_FONT_SIZE, NOTE_MAX_FONT_SIZE);
    *out = note;
    return true;
}

} // namespace

bool read_note(Array_View<u8> bytes, String source, Note *note) {
    First_Error errors;
    Rejection why;
    bool ok = decode_note(bytes, note, &errors, &why);
    errors.release();
    // Logging happens after release, so this line reaches the real logger instead of the catcher.
    if (!ok) log_error(NOTE_FILE_REJECTED, source, why.cause.count ? why.cause : errors.message());
    return ok;
}

// ---- Files ---------------------------------------------------------------------------

Note_Load load_note_file(String path, Note_File *file) {
    *file = {};
    {
        Temporary_Scope scratch;
        String z = format("%\0"_s, path);
        struct stat st;
        // Only ENOENT means MISSING. Any other stat failure goes on to read, which logs its own
        // cause.
        if (stat(reinterpret_cast<const char *>(z.data), &st) != 0 && errno == ENOENT)
            return Note_Load::MISSING;
    }
    Package package;
    First_Error errors;
    bool ok = read(path, &package);
    // The catcher is removed before log_error, for the same reason as in read_note.
    errors.release();
    if (!ok) {
        log_error(NOTE_FILE_REJECTED, path, errors.message());
        return Note_Load::FAILED;
    }
    if (!read_note(package.data, path, &file->note)) {
        // The note's strings would view these bytes, so both are dropped together.
        deallocate(package.data.data);
        file->note = {};
        return Note_Load::FAILED;
    }
    file->data = package.data;
    return Note_Load::LOADED;
}

void free_note_file(Note_File *file) {
    deallocate(file->data.data);
    *file = {};
}

bool save_note_file(String path, const Note &note) {
    Temporary_Scope scratch;
    String saving = format("%.saving", path);
    Note copy = note;
    Package package;
    package.name = NOTE_PACKAGE_NAME;
    package.base_entry = write_entry(make_any(&copy));
    bool ok = write(&package, saving);
    // The entry's buffer is freed whether or not the write succeeded.
    deallocate(package.base_entry.data.data);
    const char *saving_z = reinterpret_cast<const char *>(format("%\0"_s, saving).data);
    if (!ok) {
        // A partly written temporary file is removed, so the old PATH stays untouched.
        unlink(saving_z);
        return false;
    }
    const char *path_z = reinterpret_cast<const char *>(format("%\0"_s, path).data);
    // The temporary file sits beside path, so rename replaces the old file in one step.
    if (rename(saving_z, path_z) != 0) {
        log_error(NOTE_RENAME_FAILED, path, get_error_string());
        unlink(saving_z);
        return false;
    }
    log(NOTE_SAVED, path);
    return true;
}

} // namespace notes
