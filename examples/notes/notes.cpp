// tessera-notes: a small text editor. It shows typing in any script (glyphs the
// atlas lacks are added as they are typed), wrapped lines, a caret placed by
// the mouse, the clipboard, and a document saved as a package file.
//
//     tessera-notes [FILE]      FILE defaults to notes.pkg in the current directory
//
// Type to insert text; Enter starts a new line. Backspace and Delete remove the
// character before or after the caret. Left and Right move by one character,
// Up and Down by one displayed line, Home and End to the start and end of the
// line (up to the line break, not the wrap). A left click puts the caret at the
// character under the pointer. Ctrl+C copies the whole document, Ctrl+V pastes
// at the caret, Ctrl+S saves to FILE, Ctrl+= and Ctrl+- change the text size
// (saved with the note). `tessera-pkg dump FILE` shows a saved note.
//
// A FILE that does not exist is a new note; one that is not a note gets one
// error line and the editor starts empty, leaving the file alone until Ctrl+S.
#include "note_file.h"
#include "notes_layout.h"
#include <tessera/app.h>
#include <tessera/assets.h>
#include <tessera/base/log.h>
#include <tessera/desktop/glfw_window.h>
#include <tessera/font/dynamic_font.h>
#include <tessera/renderer/primitives.h>
#include <tessera/text/text.h>
#include <tessera/window/window.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

using namespace tessera;

namespace notes {
namespace {

constexpr char DEFAULT_PATH[] = "notes.pkg";
constexpr s32 FONT_BASE_SIZE = 24; // pixels the atlas is rasterised at
constexpr f32 FONT_SIZE_STEP = 2;
constexpr char USAGE[] = "usage: tessera-notes [FILE]   (default: notes.pkg)";
constexpr char FONT_FAILED[] = "tessera-notes: the embedded font could not be loaded.";

constexpr Vector4 TEXT_COLOR = {0.92f, 0.92f, 0.90f, 1};
constexpr Vector4 CARET_COLOR = {1.0f, 0.75f, 0.25f, 1};
constexpr Vector4 BAR_COLOR = {0.15f, 0.19f, 0.23f, 1};
constexpr Vector4 BAR_TEXT_COLOR = {0.75f, 0.80f, 0.85f, 1};
constexpr Key KEY_KP_ENTER = static_cast<Key>(335); // no name in the engine's list

// ---- The document ----------------------------------------------------------------------

enum class File_State : u8 { NEW, SAVED, UNSAVED };

struct Editor {
    std::string path;
    std::string title;
    std::string text; // always valid UTF-8
    s64 caret = 0;    // byte offset, at the start of a character or at the end
    f32 font_size = NOTE_DEFAULT_FONT_SIZE;
    s64 first_row = 0; // the topmost displayed line (scrolling)
    File_State state = File_State::NEW;
    bool control = false; // Control held, as this window's key events tell
};

Dynamic_Font font;
Editor editor;
std::unordered_set<u32> glyphs_refused; // asked for once: a face lacks them for good

String view(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

bool is_continuation(u8 c) {
    return (c & 0xC0) == 0x80;
}

s64 previous_boundary(const std::string &text, s64 at) {
    if (at <= 0) return 0;
    s64 i = at - 1;
    while (i > 0 && is_continuation(static_cast<u8>(text[i]))) i--;
    return i;
}

s64 next_boundary(const std::string &text, s64 at) {
    s64 n = static_cast<s64>(text.size());
    if (at >= n) return n;
    s64 i = at + 1;
    while (i < n && is_continuation(static_cast<u8>(text[i]))) i++;
    return i;
}

// The code points the atlas does not hold yet, added now rather than at draw
// time: load_glyph renders and uploads, and warns for a code point the face
// lacks, which must happen once, not every frame.
void add_glyphs(String text) {
    for (s64 i = 0; i < text.count;) {
        Utf8_Decoded d = decode_utf8(text, i);
        i += d.length;
        u32 cp = d.code_point;
        if (cp < ' ' || get_glyph(&font.base, cp) || glyphs_refused.count(cp)) continue;
        if (!font.base.load_glyph_proc || !font.base.load_glyph_proc(&font.base, cp))
            glyphs_refused.insert(cp);
    }
}

void edited() {
    editor.state = File_State::UNSAVED;
}

void insert(String bytes) {
    editor.text.insert(editor.text.begin() + editor.caret, bytes.data, bytes.data + bytes.count);
    editor.caret += bytes.count;
    add_glyphs(bytes);
    edited();
}

// Typed text: printable code points only (no controls, no surrogates).
void insert_code_point(u32 cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return;
    u8 b[4];
    s64 n;
    if (cp < 0x80) {
        b[0] = static_cast<u8>(cp), n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<u8>(0xC0 | cp >> 6), b[1] = static_cast<u8>(0x80 | (cp & 0x3F)), n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<u8>(0xE0 | cp >> 12), b[1] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F));
        b[2] = static_cast<u8>(0x80 | (cp & 0x3F)), n = 3;
    } else {
        b[0] = static_cast<u8>(0xF0 | cp >> 18), b[1] = static_cast<u8>(0x80 | (cp >> 12 & 0x3F));
        b[2] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F)), b[3] = static_cast<u8>(0x80 | (cp & 0x3F)), n = 4;
    }
    insert(make_string(b, n));
}

void erase(s64 from, s64 to) {
    if (from >= to) return;
    editor.text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    editor.caret = from;
    edited();
}

void paste() {
    String clip = get_clipboard_text();
    // Line breaks as typed ones; other text as it is, if it is UTF-8.
    std::string text;
    for (s64 i = 0; i < clip.count; i++) {
        if (clip.data[i] != '\r') text.push_back(static_cast<char>(clip.data[i]));
    }
    if (!utf8_is_valid(view(text))) {
        log("The clipboard text is not UTF-8; not pasted.", Log_Flags::WARNING);
        return;
    }
    if (!text.empty()) insert(view(text));
}

void save() {
    Note note;
    note.title = view(editor.title);
    note.text = view(editor.text);
    note.caret = editor.caret;
    note.font_size = editor.font_size;
    if (save_note_file(view(editor.path), note)) editor.state = File_State::SAVED;
}

// The note at the path, or an empty one titled after the file's name.
void open(const std::string &path) {
    editor.path = path;
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    editor.title = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    Note_File file;
    switch (load_note_file(view(path), &file)) {
    case Note_Load::LOADED:
        editor.title.assign(reinterpret_cast<const char *>(file.note.title.data),
                            static_cast<size_t>(file.note.title.count));
        editor.text.assign(reinterpret_cast<const char *>(file.note.text.data),
                           static_cast<size_t>(file.note.text.count));
        editor.caret = file.note.caret;
        editor.font_size = file.note.font_size;
        editor.state = File_State::SAVED;
        free_note_file(&file);
        log("Opened \"%\".", view(path));
        break;
    case Note_Load::MISSING:
        log("New note: Ctrl+S saves it to \"%\".", view(path));
        break;
    case Note_Load::FAILED:
        break; // said once by the reader; the editor starts empty
    }
    add_glyphs(view(editor.title));
    add_glyphs(view(editor.text));
}

// ---- Layout ----------------------------------------------------------------------------

// One displayed line: the bytes [start, end) of the text, without its line break.
struct Row {
    s64 start, end;
};

f32 advance_of(u32 cp, f32 scale) {
    const Glyph *g = get_glyph(&font.base, cp);
    return g ? static_cast<f32>(g->advance) * scale : 0;
}

// Where the pen stands after text[start, at): the caret's x from the row's left.
f32 pen_x(s64 start, s64 at) {
    f32 scale = editor.font_size / static_cast<f32>(font.base.base_size);
    String text = view(editor.text);
    f32 pen = 0;
    for (s64 i = start; i < at;) {
        Utf8_Decoded d = decode_utf8(text, i);
        pen += advance_of(d.code_point, scale);
        i += d.length;
    }
    return pen;
}

// Lines broken at line feeds, then wrapped to `width`: after the last space
// that fits, or before the first character that does not when a word is wider
// than the line.
std::vector<Row> layout(f32 width) {
    f32 scale = editor.font_size / static_cast<f32>(font.base.base_size);
    String text = view(editor.text);
    std::vector<Row> rows;
    s64 start = 0, after_space = -1;
    f32 pen = 0;
    for (s64 i = 0; i < text.count;) {
        Utf8_Decoded d = decode_utf8(text, i);
        if (d.code_point == '\n') {
            rows.push_back({start, i});
            start = i + 1, after_space = -1, pen = 0;
            i++;
            continue;
        }
        f32 advance = advance_of(d.code_point, scale);
        if (pen + advance > width && i > start) {
            s64 cut = after_space > start ? after_space : i;
            rows.push_back({start, cut});
            start = cut, after_space = -1;
            pen = pen_x(start, i);
        }
        pen += advance;
        i += d.length;
        if (d.code_point == ' ') after_space = i;
    }
    rows.push_back({start, text.count});
    return rows;
}

// A caret at the end of a wrapped row stands at the start of the next one.
s64 row_of_caret(const std::vector<Row> &rows) {
    s64 n = static_cast<s64>(rows.size());
    for (s64 k = 0; k < n; k++) {
        const Row &r = rows[k];
        bool wrapped = k + 1 < n && rows[k + 1].start == r.end;
        if (editor.caret >= r.start && (editor.caret < r.end || (editor.caret == r.end && !wrapped)))
            return k;
    }
    return n - 1;
}

// The character boundary in row k nearest to x (pixels from the row's left);
// on a wrapped row never its very end, which is drawn on the next row.
s64 index_in_row(const std::vector<Row> &rows, s64 k, f32 x) {
    const Row &r = rows[k];
    String text = view(editor.text);
    String line = make_string(text.data + r.start, r.end - r.start);
    s64 at = r.start + text_index_from_position(&font.base, line, editor.font_size, x, Stop_At::CENTER);
    bool wrapped = k + 1 < static_cast<s64>(rows.size()) && rows[k + 1].start == r.end;
    if (wrapped && at == r.end && at > r.start) at = previous_boundary(editor.text, at);
    return at;
}

f32 text_width() {
    return std::max(1.0f, static_cast<f32>(window.rect.width) - 2 * MARGIN);
}

s64 visible_rows() {
    f32 area = static_cast<f32>(window.rect.height) - STATUS_BAR_HEIGHT - TEXT_TOP;
    return std::max<s64>(1, static_cast<s64>(area / line_height(editor.font_size)));
}

// ---- Input -----------------------------------------------------------------------------

void click(Vector2 at) {
    if (at.y < TEXT_TOP || at.y >= static_cast<f32>(window.rect.height) - STATUS_BAR_HEIGHT) return;
    std::vector<Row> rows = layout(text_width());
    s64 k = editor.first_row + static_cast<s64>((at.y - TEXT_TOP) / line_height(editor.font_size));
    k = std::clamp<s64>(k, 0, static_cast<s64>(rows.size()) - 1);
    editor.caret = index_in_row(rows, k, at.x - MARGIN);
}

// Up (-1) or down (+1) one displayed line, keeping the caret's x.
void move_vertically(s64 direction) {
    std::vector<Row> rows = layout(text_width());
    s64 k = row_of_caret(rows), target = k + direction;
    if (target < 0) {
        editor.caret = 0;
    } else if (target >= static_cast<s64>(rows.size())) {
        editor.caret = static_cast<s64>(editor.text.size());
    } else {
        editor.caret = index_in_row(rows, target, pen_x(rows[k].start, editor.caret));
    }
}

void key(Key k) {
    s64 n = static_cast<s64>(editor.text.size());
    if (editor.control) {
        switch (k) {
        case Key::S:
            save();
            break;
        case Key::C:
            set_clipboard_text(view(editor.text));
            break;
        case Key::V:
            paste();
            break;
        case Key::EQUAL:
        case Key::MINUS: {
            f32 step = k == Key::EQUAL ? FONT_SIZE_STEP : -FONT_SIZE_STEP;
            f32 size = std::clamp(editor.font_size + step, NOTE_MIN_FONT_SIZE, NOTE_MAX_FONT_SIZE);
            if (size != editor.font_size) editor.font_size = size, edited();
            break;
        }
        default:
            break;
        }
        return;
    }
    switch (k) {
    case Key::LEFT:
        editor.caret = previous_boundary(editor.text, editor.caret);
        break;
    case Key::RIGHT:
        editor.caret = next_boundary(editor.text, editor.caret);
        break;
    case Key::UP:
        move_vertically(-1);
        break;
    case Key::DOWN:
        move_vertically(+1);
        break;
    case Key::HOME: {
        size_t lf = editor.caret > 0 ? editor.text.rfind('\n', static_cast<size_t>(editor.caret - 1))
                                     : std::string::npos;
        editor.caret = lf == std::string::npos ? 0 : static_cast<s64>(lf) + 1;
        break;
    }
    case Key::END: {
        size_t lf = editor.text.find('\n', static_cast<size_t>(editor.caret));
        editor.caret = lf == std::string::npos ? n : static_cast<s64>(lf);
        break;
    }
    case Key::BACKSPACE:
        erase(previous_boundary(editor.text, editor.caret), editor.caret);
        break;
    case Key::DELETE:
        erase(editor.caret, next_boundary(editor.text, editor.caret));
        break;
    case Key::ENTER:
        insert("\n"_s);
        break;
    default:
        if (k == KEY_KP_ENTER) insert("\n"_s);
        break;
    }
}

// This frame's events in the order they came, so that text typed and keys
// pressed within one frame act in that order.
void handle_events() {
    for (const Window_Event &e : window.events) {
        if (e.kind == Window_Event_Kind::TEXT) {
            // A character typed with Control held is a shortcut's, not text.
            if (!editor.control) insert_code_point(e.codepoint);
        } else if (e.kind == Window_Event_Kind::KEY) {
            if (e.key == Key::CONTROL) {
                editor.control = e.action != Key_Action::RELEASE;
            } else if (e.key == Key::MOUSE_LEFT) {
                if (e.action == Key_Action::PRESS) click(window.mouse_position);
            } else if (e.action != Key_Action::RELEASE) {
                key(e.key);
            }
        }
    }
    if (!window.is_focused) editor.control = false; // its release went elsewhere
}

// ---- Drawing ---------------------------------------------------------------------------

void draw() {
    f32 width = static_cast<f32>(window.rect.width), height = static_cast<f32>(window.rect.height);
    f32 size = editor.font_size, row_height = line_height(size);
    std::vector<Row> rows = layout(text_width());
    s64 caret_row = row_of_caret(rows), shown = visible_rows();
    // Scrolled just enough to show the caret's line.
    editor.first_row = std::clamp(editor.first_row, caret_row - shown + 1, caret_row);

    String text = view(editor.text);
    for (s64 k = editor.first_row; k < static_cast<s64>(rows.size()) && k < editor.first_row + shown; k++) {
        f32 top = TEXT_TOP + static_cast<f32>(k - editor.first_row) * row_height;
        String line = make_string(text.data + rows[k].start, rows[k].end - rows[k].start);
        draw_text(&font.base, line, size, {MARGIN, top + baseline_offset(size)}, TEXT_COLOR);
        if (k == caret_row) {
            f32 x = std::round(MARGIN + pen_x(rows[k].start, editor.caret));
            draw_quad(Rect{x, top + 2, x + 2, top + row_height - 2}, CARET_COLOR);
        }
    }

    draw_quad(Rect{0, 0, width, TITLE_BAR_HEIGHT}, BAR_COLOR);
    draw_text(&font.base, view(editor.title), BAR_TEXT_SIZE, {MARGIN, 24}, TEXT_COLOR);
    draw_quad(Rect{0, height - STATUS_BAR_HEIGHT, width, height}, BAR_COLOR);
    const char *state = editor.state == File_State::SAVED     ? "Saved"
                        : editor.state == File_State::UNSAVED ? "Unsaved changes (Ctrl+S saves)"
                                                              : "New note (Ctrl+S saves)";
    draw_text(&font.base, format("%  -  %", from_c_string(state), view(editor.path)), BAR_TEXT_SIZE,
              {MARGIN, height - 9}, BAR_TEXT_COLOR);
}

} // namespace
} // namespace notes

int main(int argc, char **argv) {
    using namespace notes;
    if (argc > 2) {
        log_error(USAGE);
        return 2;
    }
    App_Config config;
    config.title = "tessera-notes"_s;
    if (!app_start(config)) return 1;
    if (!init(&font, EMBEDDED_FONT, FONT_BASE_SIZE, 1) || !make_atlas(&font, true)) {
        log_error(FONT_FAILED);
        return 1;
    }
    open(argc == 2 ? argv[1] : DEFAULT_PATH);
    while (app_frame_begin()) {
        handle_events();
        draw();
        app_frame_end();
    }
    deinit(&font);
    return 0;
}
