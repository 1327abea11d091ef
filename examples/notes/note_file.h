// The note file of tessera-notes: one record (title, text, caret, font size)
// written through the typed serialization into a package file, and read back
// from bytes nobody vouches for.
//
// A note file is a package named "tessera-notes" whose root is the Note record's
// table: "title" and "text" as strings, "caret" as an s64, "font_size" as an
// f32. `tessera-pkg dump FILE` shows it.
//
// Reading checks everything a damaged or foreign file could get wrong: the
// container, the package's name, that every field is there with its type, that
// both strings are UTF-8, that the caret lies on a character boundary and the
// font size in NOTE_MIN_FONT_SIZE..NOTE_MAX_FONT_SIZE. A file that fails gets
// exactly one error line (NOTE_FILE_REJECTED, with the first cause found) and a
// false result. Work and memory are bounded by the input's size: strings are
// views into the bytes, and the only allocation is the root table's list.
// Main thread or any one thread at a time (the logger is the calling thread's).
#pragma once

#include <tessera/base/array.h>
#include <tessera/base/string.h>
#include <tessera/base/types.h>
#include <tessera/package/serialize.h>

namespace notes {

using tessera::Array_View;
using tessera::f32;
using tessera::s64;
using tessera::String;
using tessera::u8;
using tessera::operator""_s;

inline constexpr f32 NOTE_DEFAULT_FONT_SIZE = 24;
inline constexpr f32 NOTE_MIN_FONT_SIZE = 8;
inline constexpr f32 NOTE_MAX_FONT_SIZE = 96;

struct Note {
    String title;  // UTF-8
    String text;   // UTF-8; '\n' ends a line
    s64 caret = 0; // byte offset into text, at the start of a character or at the end
    f32 font_size = NOTE_DEFAULT_FONT_SIZE; // pixels per em
};
TESSERA_RECORD(Note, TESSERA_NOTES(), TESSERA_MEMBER(title), TESSERA_MEMBER(text), TESSERA_MEMBER(caret),
               TESSERA_MEMBER(font_size))

inline constexpr String NOTE_PACKAGE_NAME = "tessera-notes"_s;

// The one line a rejected file gets: its name, then the cause.
inline constexpr char NOTE_FILE_REJECTED[] = "\"%\" is not a note: %";
// Causes the note layer finds itself (the container's and the serializer's own
// messages are the others).
inline constexpr char NOTE_WRONG_PACKAGE[] = "it is a package named \"%\", not \"tessera-notes\"";
inline constexpr char NOTE_ROOT_NOT_TABLE[] = "its root entry is %, not a record's table";
inline constexpr char NOTE_MISSING_FIELD[] = "it has no \"%\" field";
inline constexpr char NOTE_NOT_UTF8[] = "its % is not valid UTF-8";
inline constexpr char NOTE_BAD_CARET[] = "its caret % is not at a character boundary of its % bytes of text";
inline constexpr char NOTE_BAD_FONT_SIZE[] = "its font size % is outside % to % pixels";
// Saving.
inline constexpr char NOTE_RENAME_FAILED[] = "Could not replace \"%\" with the saved note: %";
inline constexpr char NOTE_SAVED[] = "Saved \"%\".";

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool utf8_is_valid(String text);

// Decodes a note file's bytes. On success `note` views `bytes` (which must
// outlive it); on failure `note` is unchanged and one error names `source`.
[[nodiscard]] bool read_note(Array_View<u8> bytes, String source, Note *note);

// A note read from disk, owning the bytes its strings view.
struct Note_File {
    Note note;
    Array_View<u8> data; // the whole file, from the context's allocator
};

enum class Note_Load : u8 {
    LOADED,  // `file` holds the note; release it with free_note_file
    MISSING, // no file at `path` (nothing logged): a new note
    FAILED,  // one error logged; `file` is empty
};

Note_Load load_note_file(String path, Note_File *file);
void free_note_file(Note_File *file); // accepts a zeroed record

// Writes the note next to `path` and renames it over `path`, so a failed save
// leaves the previous file whole. False, logged once, when it cannot.
bool save_note_file(String path, const Note &note);

} // namespace notes
