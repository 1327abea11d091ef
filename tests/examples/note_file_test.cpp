// tessera-notes' note file: a note survives a save and a load unchanged, and
// every way a file can fail to be a note is refused with exactly one error that
// says why.
#include "note_file.h"

#include "capture.h"
#include "files.h"
#include <tessera/package/package.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tessera;
using namespace tessera::test;

namespace {

// Formats through the engine's own `format` and returns a std::string, so expected messages are
// built the same way the code under test builds the logged ones.
template <typename... Args>
std::string message(const char *fmt, const Args &...args) {
    return to_std(format(from_c_string(fmt), args...));
}

// Builds an engine String from the std::string's bytes and byte count, so embedded non-ASCII bytes
// are kept as they are.
String string_of(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

// The process id in the name keeps concurrent test processes from sharing a file; the destructor
// unlinks whether or not the file was ever written, ignoring the result.
struct Temp_Path {
    std::string path;
    explicit Temp_Path(const char *name)
        : path(testing::TempDir() + "tessera_note_" + std::to_string(getpid()) + "_" + name) {}
    ~Temp_Path() { unlink(path.c_str()); }
};

// A package file's bytes, through the engine's writer.
std::vector<u8> package_bytes(String name, Entry root) {
    // The package goes to disk through the engine's `write` and is read back, so the returned
    // bytes are exactly what that writer produces.
    Temp_Path t("package.pkg");
    Package package;
    package.name = name;
    package.base_entry = root;
    EXPECT_TRUE(write(&package, string_of(t.path)));
    return file_bytes(t.path);
}

// A note-shaped record with any member types, to write what a note cannot hold.
template <typename Caret, typename Size>
struct Shaped {
    String title;
    String text;
    Caret caret;
    Size font_size;
};
using Plain_Shape = Shaped<s64, f32>;
// Plain_Shape holds an s64 caret and an f32 font size, and `plain_note` output is what the "valid"
// case below relies on being readable. Caret_As_Text gives the caret a String type, for the
// wrong-type case.
TESSERA_RECORD(Plain_Shape, TESSERA_NOTES(), TESSERA_MEMBER(title), TESSERA_MEMBER(text),
               TESSERA_MEMBER(caret), TESSERA_MEMBER(font_size))
using Caret_As_Text = Shaped<String, f32>;
TESSERA_RECORD(Caret_As_Text, TESSERA_NOTES(), TESSERA_MEMBER(title), TESSERA_MEMBER(text),
               TESSERA_MEMBER(caret), TESSERA_MEMBER(font_size))

struct Without_Caret {
    String title;
    String text;
    f32 font_size;
};
// Without_Caret leaves out `caret` entirely, for the missing-field case.
TESSERA_RECORD(Without_Caret, TESSERA_NOTES(), TESSERA_MEMBER(title), TESSERA_MEMBER(text),
               TESSERA_MEMBER(font_size))

template <typename T>
std::vector<u8> note_bytes(T value, String package_name = notes::NOTE_PACKAGE_NAME) {
    Entry root = write_entry(make_any(&value));
    std::vector<u8> bytes = package_bytes(package_name, root);
    // `write_entry` allocated the root's data; it is freed once `package_bytes` has its own vector
    // of bytes.
    deallocate(root.data.data);
    return bytes;
}

// The title defaults to "t", so most cases differ only in text, caret and size.
std::vector<u8> plain_note(const std::string &text, s64 caret, f32 size, const std::string &title = "t") {
    return note_bytes(Plain_Shape{string_of(title), string_of(text), caret, size});
}

TEST(Note_File, SavedNoteLoadsBackAndSavesToTheSameBytes) {
    Temp_Path first("first.pkg"), second("second.pkg");
    notes::Note note;
    note.title = "Grocery list"_s;
    note.text = "milk\nœufs → 12\nЖ"_s;
    note.caret = 5;
    note.font_size = 30;
    // Non-ASCII text checks that multi-byte UTF-8 survives the save and load byte for byte.
    ASSERT_TRUE(notes::save_note_file(string_of(first.path), note));

    notes::Note_File file;
    {
        Recording_Logger log;
        ASSERT_EQ(notes::load_note_file(string_of(first.path), &file), notes::Note_Load::LOADED);
        EXPECT_TRUE(log.messages.empty());
    }
    EXPECT_EQ(to_std(file.note.title), "Grocery list");
    EXPECT_EQ(to_std(file.note.text), "milk\nœufs → 12\nЖ");
    EXPECT_EQ(file.note.caret, 5);
    EXPECT_EQ(file.note.font_size, 30);
    // Saving the loaded note again must reproduce the first file exactly, so loading loses and
    // reorders nothing.
    ASSERT_TRUE(notes::save_note_file(string_of(second.path), file.note));
    notes::free_note_file(&file);
    EXPECT_EQ(file_bytes(first.path), file_bytes(second.path));
    // Nothing is left beside the file.
    EXPECT_NE(access((first.path + ".saving").c_str(), F_OK), 0);
}

TEST(Note_File, MissingFileIsANewNoteWithoutAnError) {
    Temp_Path missing("missing.pkg");
    notes::Note_File file;
    Recording_Logger log;
    // An absent file is MISSING, not FAILED: nothing is logged and no data buffer is left to free.
    EXPECT_EQ(notes::load_note_file(string_of(missing.path), &file), notes::Note_Load::MISSING);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(file.data.data, nullptr);
}

TEST(Note_File, FilesThatAreNotNotesGetOneErrorSayingWhy) {
    std::vector<u8> valid = plain_note("héllo", 1, 24);
    std::vector<u8> random(200);
    u32 state = 12345;
    // A fixed linear congruential sequence, so the "random" bytes are the same on every run.
    for (u8 &b : random) b = static_cast<u8>((state = state * 1103515245 + 12345) >> 16);
    struct Case {
        const char *label;
        std::vector<u8> bytes;
        std::string cause;
    } cases[] = {
        {"empty", {}, message(PACKAGE_INPUT_TOO_SMALL, 0)},
        {"random bytes", random, PACKAGE_SIGNATURE_MISMATCH},
        {"truncated", std::vector<u8>(valid.begin(), valid.end() - 10),
         message(PACKAGE_BASE_ENTRY_TOO_BIG, valid.size() - 10 - PACKAGE_HEADER_SIZE,
                 valid.size() - PACKAGE_HEADER_SIZE)},
        {"another package", note_bytes(Plain_Shape{"t"_s, "x"_s, 0, 24}, "settings"_s),
         message(notes::NOTE_WRONG_PACKAGE, "settings")},
        {"root not a table", note_bytes("just text"_s), message(notes::NOTE_ROOT_NOT_TABLE, "STRING")},
        {"missing field", note_bytes(Without_Caret{"t"_s, "x"_s, 24}),
         message(notes::NOTE_MISSING_FIELD, "caret")},
        {"field of another type", note_bytes(Caret_As_Text{"t"_s, "x"_s, "0"_s, 24}),
         message(READ_SCALAR_SIZE_MISMATCH, "INTEGER", 8, 18)},
        {"text not UTF-8", plain_note("a\xC3", 0, 24), message(notes::NOTE_NOT_UTF8, "text")},
        {"overlong UTF-8", plain_note("\xC0\xAF", 0, 24), message(notes::NOTE_NOT_UTF8, "text")},
        {"title not UTF-8", plain_note("a", 0, 24, "\xFF"), message(notes::NOTE_NOT_UTF8, "title")},
        {"caret inside a character", plain_note("é", 1, 24), message(notes::NOTE_BAD_CARET, 1, 2)},
        {"caret past the end", plain_note("ab", 3, 24), message(notes::NOTE_BAD_CARET, 3, 2)},
        {"negative caret", plain_note("ab", -1, 24), message(notes::NOTE_BAD_CARET, -1, 2)},
        {"font size zero", plain_note("ab", 0, 0), message(notes::NOTE_BAD_FONT_SIZE, 0.0f, 8.0f, 96.0f)},
        {"font size NaN", plain_note("ab", 0, std::nanf("")),
         message(notes::NOTE_BAD_FONT_SIZE, std::nanf(""), 8.0f, 96.0f)},
    };
    // In each case, `read_note` must fail, log exactly one ERROR wrapping the case's cause with
    // the file name, and leave the note as it was. In the "caret inside a character" case, "é" is
    // two UTF-8 bytes, so caret 1 falls between them and the message reports 1 against a length of
    // 2.
    for (Case &c : cases) {
        SCOPED_TRACE(c.label);
        notes::Note note;
        // 77 is a value no case writes, so any partial fill of the note on failure would show.
        note.caret = 77;
        Recording_Logger log;
        EXPECT_FALSE(notes::read_note({static_cast<s64>(c.bytes.size()), c.bytes.data()}, "f.pkg"_s, &note));
        ASSERT_EQ(log.messages.size(), 1u);
        // The cause is formatted on its own first and then passed as a String into the rejection
        // message, mirroring how the reader nests the two.
        EXPECT_EQ(log.messages[0].text, message(notes::NOTE_FILE_REJECTED, "f.pkg", string_of(c.cause)));
        EXPECT_EQ(log.messages[0].flags, Log_Flags::ERROR);
        EXPECT_EQ(note.caret, 77); // untouched
    }

    // The same from a file, which stays as it was.
    Temp_Path t("random.pkg");
    put_file(t.path, random);
    notes::Note_File file;
    Recording_Logger log;
    // Loading from disk reports FAILED, leaves no data buffer, and must not rewrite or remove the
    // rejected file.
    EXPECT_EQ(notes::load_note_file(string_of(t.path), &file), notes::Note_Load::FAILED);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text,
              message(notes::NOTE_FILE_REJECTED, string_of(t.path), PACKAGE_SIGNATURE_MISMATCH));
    EXPECT_EQ(file.data.data, nullptr);
    EXPECT_EQ(file_bytes(t.path), random);
}

// Covers the boundaries: the last code point before the surrogates, a surrogate, the highest code
// point and one past it, an overlong form, and broken or cut-short sequences.
TEST(Note_File, Utf8Validity) {
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"é Ж → 😀", true},
        {"\xED\x9F\xBF", true},      // U+D7FF, below the surrogates
        {"\xED\xA0\x80", false},     // U+D800, a surrogate
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xE0\x80\xAF", false},     // overlong
        {"\x80", false},             // a lone continuation byte
        {"\xE2\x86", false},         // cut short
        {"\xE2\x41\x92", false},     // not a continuation byte
        {"\xF8\x88\x80\x80\x80", false},
    };
    // The text is streamed on failure, so the report names which case went wrong.
    for (const Case &c : cases) EXPECT_EQ(notes::utf8_is_valid(from_c_string(c.text)), c.valid) << c.text;
}

} // namespace
