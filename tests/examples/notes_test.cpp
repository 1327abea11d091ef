// tessera-notes as a user runs it: keys typed and clicks made through the X
// server (XTest), what it draws read back from the screen, what it saves read
// with the note reader, and what it prints compared line by line.
#include <gtest/gtest.h>

#include "capture.h"
#include "demo_process.h"
#include "files.h"
#include "note_file.h"
#include "notes_layout.h"
#include "x11_client.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <thread>

namespace {

using tessera::e2e::Clock;
using tessera::e2e::Demo;
using tessera::e2e::LOG_TAG;
using tessera::test::file_bytes;
using tessera::test::put_file;
namespace x11 = tessera::x11;

const std::string TITLE = "tessera-notes";
constexpr float FONT_SIZE = notes::NOTE_DEFAULT_FONT_SIZE;

int count_of(const std::string &haystack, const std::string &needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) n++;
    return n;
}

// A directory of its own per test, removed with what is in it.
struct Temp_Dir {
    std::string path;
    Temp_Dir() {
        char t[] = "/tmp/tessera-notes-test.XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~Temp_Dir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// What a saved note holds, as the program's own reader reads it.
struct Saved {
    bool ok = false;
    std::string title, text;
    int64_t caret = -1;
    float font_size = 0;
};

Saved read_saved(const std::string &path) {
    Saved s;
    notes::Note_File file;
    if (notes::load_note_file(tessera::make_string(path.data(), static_cast<tessera::s64>(path.size())),
                              &file) != notes::Note_Load::LOADED)
        return s;
    s.ok = true;
    s.title.assign(reinterpret_cast<const char *>(file.note.title.data), file.note.title.count);
    s.text.assign(reinterpret_cast<const char *>(file.note.text.data), file.note.text.count);
    s.caret = file.note.caret;
    s.font_size = file.note.font_size;
    notes::free_note_file(&file);
    return s;
}

// ---- The screen ----------------------------------------------------------------------

using Screen = x11::Screen;

// Text is drawn in a light grey on a dark background; the caret is orange.
bool is_text_ink(const uint8_t *c) {
    return c[0] > 90 && std::abs(c[0] - c[2]) < 40;
}

// Text ink pixels of a band of window rows, and the x ranges (window pixels)
// of its separate runs of ink columns: one per glyph when glyphs stand apart.
struct Row_Ink {
    int pixels = 0;
    std::vector<std::pair<int, int>> runs; // [first, last] columns
};

struct Band {
    int top, bottom; // window rows [top, bottom)
};

// Displayed text line `row` (the first is 0).
Band text_row(int row) {
    int top = static_cast<int>(notes::TEXT_TOP + static_cast<float>(row) * notes::line_height(FONT_SIZE));
    return {top, top + static_cast<int>(notes::line_height(FONT_SIZE))};
}

Row_Ink band_ink(const Screen &s, x11::Geometry g, Band band) {
    Row_Ink ink;
    int top = band.top, bottom = band.bottom;
    bool in_run = false;
    for (int x = 0; x < g.width; x++) {
        int column = 0;
        for (int y = top; y < bottom; y++) column += is_text_ink(s.at(g.x + x, g.y + y));
        ink.pixels += column;
        if (column && !in_run) ink.runs.push_back({x, x});
        if (column) ink.runs.back().second = x;
        in_run = column > 0;
    }
    return ink;
}

// ---- The program ---------------------------------------------------------------------

struct Notes_Session {
    Display *display = nullptr;
    Demo program;
    ::Window window = 0;
    x11::Geometry g = {};

    ~Notes_Session() {
        if (display) XCloseDisplay(display);
    }

    // Opens the display first, so that keys can be remapped before the program
    // reads the keyboard mapping.
    bool connect() {
        display = XOpenDisplay(nullptr);
        return display != nullptr;
    }

    bool start(std::vector<std::string> args) {
        if (!display && !connect()) return false;
        // The notes make no sound: no device, and no message about having none.
        if (!program.start_program(TESSERA_EXAMPLE_PATH, args, {"TESSERA_AUDIO=0"})) return false;
        window = x11::wait_for_window(display, TITLE, 10000);
        if (!window) return false;
        g = x11::window_geometry(display, window);
        // The pointer inside, so the keys reach it under any focus policy.
        x11::move_pointer(display, g.x + g.width / 2, g.y + g.height - 5);
        // Input only once frames come steadily: the first take longest (most of
        // all under the sanitizer), and keys that pile up beyond a frame's
        // event limit are dropped.
        Band status = {g.height - static_cast<int>(notes::STATUS_BAR_HEIGHT), g.height};
        if (wait_for_ink(
                status, [](const Row_Ink &i) { return i.pixels > 0; }, 10000)
                .pixels == 0)
            return false;
        program.run_for(200);
        return true;
    }

    // Paced like a fast typist, well under the frame's event limit.
    void settle() { program.run_for(40); }

    void tap(KeySym sym) {
        x11::tap_key(display, sym);
        settle();
    }

    void tap_code(unsigned int code) {
        x11::key_code(display, code, true);
        x11::key_code(display, code, false);
        settle();
    }

    void type(const std::string &ascii) {
        for (char c : ascii) {
            if (c == ' ')
                tap(XK_space);
            else if (c == '\n')
                tap(XK_Return);
            else
                tap(XStringToKeysym(std::string(1, c).c_str()));
        }
    }

    void control(KeySym sym) {
        x11::key(display, XK_Control_L, true);
        settle();
        tap(sym);
        x11::key(display, XK_Control_L, false);
        settle();
    }

    bool save(const std::string &path) {
        size_t before = count_of(program.out, "Saved \"" + path + "\".");
        control(XK_s);
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (count_of(program.out, "Saved \"" + path + "\".") == static_cast<int>(before)) {
            if (Clock::now() > deadline) return false;
            program.drain(10);
        }
        return true;
    }

    void click(int x, int y) {
        x11::move_pointer(display, g.x + x, g.y + y);
        settle();
        x11::button(display, 1, true);
        x11::button(display, 1, false);
        settle();
    }

    // The ink of a band once `done` holds for it, or as it is after
    // `timeout_ms`: a frame may lag the input on a busy machine.
    template <typename Done>
    Row_Ink wait_for_ink(Band band, Done done, int timeout_ms = 3000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        Row_Ink ink;
        do {
            program.run_for(50);
            Screen shot;
            shot.rgb = x11::screenshot_rgb(display, &shot.width, &shot.height);
            ink = band_ink(shot, g, band);
        } while (!done(ink) && Clock::now() < deadline);
        return ink;
    }

    // Closes the window as a window manager would; the exit status, -1 when it
    // did not exit.
    int close() {
        if (!x11::send_delete_window(display, window)) return -1;
        return program.wait_exit(5000);
    }
};

void expect_clean_exit(Notes_Session &s) {
    int status = s.close();
    ASSERT_NE(status, -1) << "still running after WM_DELETE_WINDOW";
    ASSERT_TRUE(WIFEXITED(status)) << s.program.err;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Tests ---------------------------------------------------------------------------

TEST(Notes, OpensAnEmptyNewNoteInItsWindow) {
    Temp_Dir dir;
    std::string path = dir.path + "/new.pkg";
    Notes_Session s;
    ASSERT_TRUE(s.start({path})) << s.program.err;
    EXPECT_EQ(s.g.width, 800);
    EXPECT_EQ(s.g.height, 600);
    // Drawn: the status bar's text is there; the first line has none.
    Band status = {s.g.height - static_cast<int>(notes::STATUS_BAR_HEIGHT), s.g.height};
    EXPECT_GT(s.wait_for_ink(status, [](const Row_Ink &i) { return i.pixels > 0; }).pixels, 0);
    EXPECT_EQ(s.wait_for_ink(text_row(0), [](const Row_Ink &) { return true; }).pixels, 0);
    expect_clean_exit(s);
    EXPECT_EQ(s.program.out, LOG_TAG + "New note: Ctrl+S saves it to \"" + path + "\".\n");
    EXPECT_EQ(s.program.err, "");
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "closing does not save";
}

// Characters beyond the atlas's first glyphs appear as they are typed, and
// whole characters go with Backspace and Delete.
TEST(Notes, TypedUnicodeAppearsAndEditsByWholeCharacters) {
    Temp_Dir dir;
    std::string path = dir.path + "/typed.pkg";
    Notes_Session s;
    ASSERT_TRUE(s.connect());
    // The test server's keyboard has no keys for these: give them spare ones.
    struct Typed {
        const char *keysym;
        const char *utf8;
        unsigned int code;
    } typed[] = {{"eacute", "é", 0}, {"Cyrillic_ZHE", "Ж", 0}, {"rightarrow", "→", 0}};
    for (Typed &t : typed) {
        t.code = x11::map_keysym(s.display, XStringToKeysym(t.keysym));
        ASSERT_NE(t.code, 0u) << t.keysym;
    }
    ASSERT_TRUE(s.start({path})) << s.program.err;

    s.type("a");
    Row_Ink before = s.wait_for_ink(text_row(0), [](const Row_Ink &i) { return i.runs.size() == 1; });
    ASSERT_EQ(before.runs.size(), 1u);
    std::string expected = "a";
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.keysym);
        s.tap_code(t.code);
        expected += t.utf8;
        // One more glyph's ink, to the right of what was there.
        auto grown = [&](const Row_Ink &i) {
            return !i.runs.empty() && i.pixels > before.pixels + 20 &&
                   i.runs.back().second > before.runs.back().second + 5;
        };
        Row_Ink after = s.wait_for_ink(text_row(0), grown);
        EXPECT_GT(after.pixels, before.pixels + 20);
        ASSERT_FALSE(after.runs.empty());
        EXPECT_GT(after.runs.back().second, before.runs.back().second + 5);
        before = after;
    }
    ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
    Saved saved = read_saved(path);
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.text, expected);
    EXPECT_EQ(saved.caret, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(saved.title, "typed");
    EXPECT_EQ(saved.font_size, FONT_SIZE);

    // "aéЖ→": Backspace takes "→", Left steps over "Ж", Delete takes it.
    s.tap(XK_BackSpace);
    s.tap(XK_Left);
    s.tap(XK_Delete);
    s.tap(XK_Home);
    ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
    saved = read_saved(path);
    EXPECT_EQ(saved.text, "aé");
    EXPECT_EQ(saved.caret, 0);

    // Ctrl+C copies the whole document; Ctrl+V pastes it at the caret.
    s.tap(XK_End);
    s.control(XK_c);
    s.control(XK_v);
    ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
    saved = read_saved(path);
    EXPECT_EQ(saved.text, "aéaé");
    EXPECT_EQ(saved.caret, 6);

    expect_clean_exit(s);
    EXPECT_EQ(s.program.err, "");
}

TEST(Notes, AClickPutsTheCaretAtTheCharacterUnderIt) {
    Temp_Dir dir;
    std::string path = dir.path + "/click.pkg";
    Notes_Session s;
    ASSERT_TRUE(s.start({path})) << s.program.err;
    s.type("a b c d e\nf g");

    // Five glyphs standing apart on the first line; the caret is on the second.
    Row_Ink first = s.wait_for_ink(text_row(0), [](const Row_Ink &i) { return i.runs.size() == 5; });
    ASSERT_EQ(first.runs.size(), 5u);
    int row_middle = (text_row(0).top + text_row(0).bottom) / 2;

    // The left part of "c" puts the caret before it: typing goes there.
    auto [c_left, c_right] = first.runs[2];
    s.click(c_left + (c_right - c_left) / 4, row_middle);
    s.type("x");
    ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
    Saved saved = read_saved(path);
    EXPECT_EQ(saved.text, "a b xc d e\nf g");
    EXPECT_EQ(saved.caret, 5);

    // Right of the line's end: the caret goes to the end of that line.
    s.click(s.g.width - 40, row_middle);
    ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
    EXPECT_EQ(read_saved(path).caret, 10);

    // Left of the second line.
    s.click(2, (text_row(1).top + text_row(1).bottom) / 2);
    ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
    EXPECT_EQ(read_saved(path).caret, 11);

    expect_clean_exit(s);
    EXPECT_EQ(s.program.err, "");
}

// Saved, opened by a second run and saved again: the same bytes, and what
// tessera-pkg shows of it.
TEST(Notes, SaveThenReopenAndSaveGivesTheSameBytes) {
    Temp_Dir dir;
    std::string path = dir.path + "/round.pkg";
    {
        Notes_Session s;
        ASSERT_TRUE(s.start({path})) << s.program.err;
        s.type("hello\nworld");
        s.control(XK_equal); // a larger font, saved with the note
        s.tap(XK_Left);
        s.tap(XK_Left);
        ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
        expect_clean_exit(s);
        EXPECT_EQ(s.program.err, "");
    }
    std::vector<uint8_t> first = file_bytes(path);
    Saved saved = read_saved(path);
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.text, "hello\nworld");
    EXPECT_EQ(saved.caret, 9);
    EXPECT_EQ(saved.font_size, FONT_SIZE + 2);

    {
        Notes_Session s;
        ASSERT_TRUE(s.start({path})) << s.program.err;
        EXPECT_NE(s.program.out.find("Opened \"" + path + "\"."), std::string::npos) << s.program.out;
        ASSERT_TRUE(s.save(path)) << s.program.out << s.program.err;
        expect_clean_exit(s);
        EXPECT_EQ(s.program.err, "");
    }
    EXPECT_EQ(file_bytes(path), first);

    Demo dump;
    ASSERT_TRUE(dump.start_program(TESSERA_PKG_PATH, {"dump", path}, {}));
    int status = dump.wait_exit(5000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << dump.err;
    for (const char *field : {"title", "round", "text", "caret", "font_size", "world"})
        EXPECT_NE(dump.out.find(field), std::string::npos) << field << " in\n" << dump.out;
}

// A file that is not a note: one error line, an empty editor, the file as it was.
TEST(Notes, AFileThatIsNotANoteOpensEmptyWithOneErrorAndStaysUnchanged) {
    Temp_Dir dir;
    std::vector<uint8_t> random(300);
    uint32_t state = 99;
    for (uint8_t &b : random) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
    std::vector<uint8_t> truncated;
    {
        std::string note = dir.path + "/whole.pkg";
        notes::Note n;
        n.text = tessera::String{5, (tessera::u8 *)"hello"};
        tessera::test::Recording_Logger quiet;
        ASSERT_TRUE(notes::save_note_file(tessera::make_string(note.data(), note.size()), n));
        truncated = file_bytes(note);
        truncated.resize(truncated.size() / 2);
    }
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"random.pkg", random}, {"truncated.pkg", truncated}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path + "/" + c.name;
        put_file(path, c.bytes);
        Notes_Session s;
        ASSERT_TRUE(s.start({path})) << s.program.err;
        s.type("z"); // edited, never saved
        Row_Ink typed = s.wait_for_ink(text_row(0), [](const Row_Ink &i) { return !i.runs.empty(); });
        EXPECT_EQ(typed.runs.size(), 1u) << "only what was typed";
        expect_clean_exit(s);
        EXPECT_EQ(count_of(s.program.err, "\n"), 1) << s.program.err;
        EXPECT_EQ(s.program.err.rfind("\x1b[31m[ERROR] \x1b[0m\"" + path + "\" is not a note: ", 0), 0u)
            << s.program.err;
        EXPECT_EQ(s.program.out, "");
        EXPECT_EQ(file_bytes(path), c.bytes);
    }
}

} // namespace
