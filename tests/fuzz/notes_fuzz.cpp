// Arbitrary bytes as a tessera-notes file: the reader the editor opens files
// with. Besides the sanitizers, what must hold for any bytes: a note read
// views the input, its strings are UTF-8, its caret lies on a character
// boundary and its font size in range; written again and read back, it is the
// same note; and a rejection leaves the caller's record alone.
#include "fuzz_support.h"
#include "note_file.h"
#include <tessera/base/context.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tessera;

namespace {

bool inside(String s, const u8 *begin, const u8 *end) {
    return s.count == 0 || (s.data >= begin && s.data + s.count <= end);
}

bool same(String a, String b) {
    return a.count == b.count && (a.count == 0 || memcmp(a.data, b.data, static_cast<size_t>(a.count)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    context().logger = fuzz::quiet_logger;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    Array_View<u8> bytes = {static_cast<s64>(size), const_cast<u8 *>(data)};
    notes::Note note;
    note.caret = -12345;
    if (!notes::read_note(bytes, "fuzz"_s, &note)) {
        FUZZ_CHECK(note.caret == -12345 && note.text.count == 0);
        reset_temporary_storage();
        return 0;
    }
    FUZZ_CHECK(inside(note.title, data, data + size) && inside(note.text, data, data + size));
    FUZZ_CHECK(notes::utf8_is_valid(note.title) && notes::utf8_is_valid(note.text));
    FUZZ_CHECK(note.caret >= 0 && note.caret <= note.text.count);
    FUZZ_CHECK(note.caret == note.text.count || (note.text.data[note.caret] & 0xC0) != 0x80);
    FUZZ_CHECK(note.font_size >= notes::NOTE_MIN_FONT_SIZE && note.font_size <= notes::NOTE_MAX_FONT_SIZE);

    // The same record, as the editor would save it, reads back the same.
    Entry entry = write_entry(make_any(&note));
    notes::Note again;
    FUZZ_CHECK(read_entry(make_any(&again), &entry));
    FUZZ_CHECK(same(note.title, again.title) && same(note.text, again.text));
    FUZZ_CHECK(note.caret == again.caret && note.font_size == again.font_size);
    deallocate(entry.data.data);
    reset_temporary_storage();
    return 0;
}
