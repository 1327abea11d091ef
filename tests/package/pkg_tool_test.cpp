// tessera-pkg, the real executable the tree builds (TESSERA_PKG_PATH), run on
// package files these tests write: its exact standard output and error, and
// its exit status for good files, bad files and bad arguments.
#include <tessera/base/logger.h>
#include <tessera/package/package.h>

#include "capture.h"
#include "hostile_trees.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tessera;
using namespace tessera::test;

namespace {

// The one usage line, expected byte for byte on standard error with status 2 after bad arguments,
// and on standard output with status 0 after a help request.
const std::string USAGE =
    "usage: tessera-pkg dump [--raw] [--shallow] [--escapes=no|except-newlines|all] FILE\n";
// Dump lines carry the first prefix and error lines the second, so every expected text is built
// from these two values rather than from literal prefixes.
const std::string LOG_TAG = LOG_PREFIXES[0];
const std::string ERROR_TAG = LOG_PREFIXES[1];

struct Tool_Run {
    int status = -1; // the exit status, or -1 when the tool did not exit normally
    std::string out, err;
};

// Reads the whole in-memory file from offset 0 with pread. The child's writes went through a file
// description this descriptor shares, which left its offset at the end, so a plain read would
// return nothing. The loop stops at end of file (0) or on error (-1) and keeps what it has read.
std::string read_all(int fd) {
    std::string s;
    char buffer[65536];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        s.append(buffer, static_cast<size_t>(n));
    return s;
}

// Output goes to memfd files instead of pipes. A file never fills up, so the child can write any
// amount while the parent only waits, and both streams are read once the child has exited.
Tool_Run run_pkg(const std::vector<std::string> &args) {
    int out_fd = memfd_create("pkg-stdout", 0);
    int err_fd = memfd_create("pkg-stderr", 0);
    std::vector<char *> argv;
    // execv takes non-const char pointers. The path and the strings in args outlive the call, and
    // the list must end in the null pointer pushed below.
    argv.push_back(const_cast<char *>(TESSERA_PKG_PATH));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The tool's standard output and error become the two memfd files before exec, so it
        // writes straight into them.
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execv(TESSERA_PKG_PATH, argv.data());
        // Reached only when execv fails. _exit leaves without running the parent's exit handlers
        // and without flushing its copied stdio buffers into the captured streams, and the status
        // reads 127.
        _exit(127);
    }
    Tool_Run r;
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal leaves status at -1, which no test
    // expects.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_all(out_fd);
    r.err = read_all(err_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

// Builds a String from the std::string's bytes and its explicit length.
String string_of(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

std::string temp_path(const char *name) {
    // The process id in the name keeps test processes that run at the same time from sharing
    // files.
    return testing::TempDir() + "tessera_pkg_tool_" + std::to_string(getpid()) + "_" + name;
}

// Entries built for a test, released with it.
struct Entries {
    // buffers holds the blocks the entry writers return, released in the destructor. raw holds
    // byte vectors used as payloads as they are. When raw grows, the inner vectors are moved and
    // keep their heap blocks, so entries made earlier still point at valid bytes.
    std::vector<Array<u8>> buffers;
    std::vector<std::vector<u8>> raw;
    ~Entries() {
        for (Array<u8> &b : buffers) array_free(&b);
    }
    // The entry views buffer, which lives until the Entries object is destroyed. Flags are always
    // 0.
    Entry keep(Entry_Type type, Array<u8> buffer) {
        buffers.push_back(buffer);
        return Entry{view_of(buffer), type, 0};
    }
    // Takes any bytes under any entry type with no check, so tests can build entries that do not
    // decode.
    Entry data(std::vector<u8> bytes, Entry_Type type = Entry_Type::DATA) {
        raw.push_back(std::move(bytes));
        return Entry{{static_cast<s64>(raw.back().size()), raw.back().data()}, type, 0};
    }
    Entry string(const std::string &s) { return keep(Entry_Type::STRING, write_string_entry(string_of(s))); }
    // The children keep the order given here, which is the order the dump prints them in.
    Entry table(const std::vector<std::pair<std::string, Entry>> &children) {
        std::vector<Table_Entry> list;
        for (const auto &[name, entry] : children) list.push_back({string_of(name), entry});
        return keep(Entry_Type::TABLE_OF_ENTRIES,
                    write_table_entry({static_cast<s64>(list.size()), list.data()}));
    }
    Entry array(std::vector<Entry> children) {
        return keep(Entry_Type::ARRAY_OF_ENTRIES,
                    write_array_entry({static_cast<s64>(children.size()), children.data()}));
    }
};

// A package file removed with the test.
struct Package_File {
    std::string path;
    // Writes a package whose base entry is root. A failed write is reported, but the test goes on.
    Package_File(const char *name, Entry root) : path(temp_path(name)) {
        Package p;
        p.name = "tool test"_s;
        p.base_entry = root;
        EXPECT_TRUE(write(&p, string_of(path)));
    }
    // The file is removed when the object leaves scope, even after a failed expectation.
    ~Package_File() { unlink(path.c_str()); }
};

void write_bytes(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// ---- Good files --------------------------------------------------------------------------

TEST(Pkg_Tool, DumpsThePackageTreeWithEachOption) {
    Entries e;
    // Kept in its own variable so that its encoded size can go into the expected line.
    Entry list = e.array({e.data({9})});
    // The name holds a tab and a newline for the escape modes. count is 4 bytes and dumps as 0x2a,
    // and raw is 3 bytes.
    Entry root = e.table({{"name", e.string("pkg\ttool\nv2")},
                          {"count", e.data({0x2a, 0, 0, 0})},
                          {"raw", e.data({1, 2, 3})},
                          {"list", list}});
    Package_File file("tree.pkg", root);

    // Table sizes come from the encoded entries. Children are indented two spaces deeper than
    // their parent, and value lines five.
    std::string root_line =
        LOG_TAG + "|  TABLE_OF_ENTRIES (" + std::to_string(root.data.count) + " bytes);\n";
    // 28 bytes: the 11 bytes of text plus the 17 bytes a string entry with no text takes.
    std::string name_line = LOG_TAG + "  | name STRING (28 bytes);\n";
    // The 4-byte and 1-byte payloads get a hex value line in every mode. The 3-byte one gets a
    // line only under --raw, as a list of decimal bytes.
    std::string count_lines = LOG_TAG + "  | count DATA (4 bytes);\n" + LOG_TAG + "     0x2a\n";
    std::string raw_line = LOG_TAG + "  | raw DATA (3 bytes);\n";
    std::string list_lines = LOG_TAG + "  | list ARRAY_OF_ENTRIES (" + std::to_string(list.data.count) +
                             " bytes);\n" + LOG_TAG + "    |  DATA (1 bytes);\n" + LOG_TAG + "       0x9\n";
    // The default and --escapes=no print the tab and newline as they are. except-newlines escapes
    // only the tab, and all escapes both. --shallow stops after the root line, with or without
    // --raw.
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{},
         root_line + name_line + LOG_TAG + "     \"pkg\ttool\nv2\"\n" + count_lines + raw_line + list_lines},
        {{"--raw"},
         root_line + name_line + LOG_TAG + "     \"pkg\ttool\nv2\"\n" + count_lines + raw_line + LOG_TAG +
             "     [1, 2, 3]\n" + list_lines},
        {{"--shallow"}, root_line},
        {{"--raw", "--shallow"}, root_line},
        {{"--escapes=no"},
         root_line + name_line + LOG_TAG + "     \"pkg\ttool\nv2\"\n" + count_lines + raw_line + list_lines},
        {{"--escapes=except-newlines"},
         root_line + name_line + LOG_TAG + "     \"pkg\\ttool\nv2\"\n" + count_lines + raw_line + list_lines},
        {{"--escapes=all"},
         root_line + name_line + LOG_TAG + "     \"pkg\\ttool\\nv2\"\n" + count_lines + raw_line +
             list_lines},
    };
    // Each case runs "dump", then its options, then the file.
    for (const Case &c : cases) {
        std::vector<std::string> args = {"dump"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file.path);
        // All cases share one loop, so this puts the argument list into any failure message.
        SCOPED_TRACE(testing::PrintToString(args));
        Tool_Run r = run_pkg(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }

    // Options may follow the file, and "--" ends them.
    Tool_Run after = run_pkg({"dump", file.path, "--shallow"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, root_line);
    Tool_Run dashes = run_pkg({"dump", "--shallow", "--", file.path});
    EXPECT_EQ(dashes.status, 0);
    EXPECT_EQ(dashes.out, root_line);
}

TEST(Pkg_Tool, EmptyPackageIsOneLine) {
    // A default Entry dumps as one DATA line of 0 bytes.
    Package_File file("empty.pkg", Entry{});
    Tool_Run r = run_pkg({"dump", file.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LOG_TAG + "|  DATA (0 bytes);\n");
    EXPECT_EQ(r.err, "");
}

// ---- Bad files ------------------------------------------------------------------------------

// What is not a package file of a sane size is refused before it is read:
// one message each, nothing on standard output.
TEST(Pkg_Tool, UnreadableFilesFailWithOneMessage) {
    // Never created, so opening it fails with errno 2.
    std::string missing = temp_path("missing.pkg");
    std::string not_package = temp_path("not_package.pkg");
    std::string short_file = temp_path("short.pkg");
    std::string directory = temp_path("directory.pkg");
    std::string fifo = temp_path("fifo.pkg");
    std::string huge = temp_path("huge.pkg");
    // 100 bytes, which gets past the size check, but the signature does not match.
    write_bytes(not_package, std::string(100, 'N'));
    // Ten bytes, which the expected message reports as smaller than a header.
    write_bytes(short_file, "PakgData!!");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // nobody writes: reading it would wait forever
    // Created empty, then grown by truncate to one byte past the limit, so only the size check
    // refuses it.
    write_bytes(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), PACKAGE_FILE_MAX_SIZE + 1), 0); // sparse: costs no disk
    // Directories, FIFOs and character devices all get this one message.
    auto not_regular = [](const std::string &path) {
        return ERROR_TAG + "\"" + path + "\" is not a regular file; tessera-pkg reads package files only.\n";
    };

    struct Case {
        std::string path;
        std::string err;
    } cases[] = {
        {missing, ERROR_TAG + "Could not open file \"" + missing + "\": code 2, No such file or directory\n"},
        {not_package, ERROR_TAG + PACKAGE_SIGNATURE_MISMATCH + "\n"},
        {short_file, ERROR_TAG + "The input size is smaller than a package header size. (10 bytes)\n"},
        {directory, not_regular(directory)},
        {fifo, not_regular(fifo)},
        {"/dev/zero", not_regular("/dev/zero")},
        {huge, ERROR_TAG + "File \"" + huge + "\" is larger than a package may be (" +
                   std::to_string(PACKAGE_FILE_MAX_SIZE) + " bytes).\n"},
    };
    // Every bad file gives status 1, empty standard output and exactly one error line.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Tool_Run r = run_pkg({"dump", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // missing was never created and needs no removal; the directory needs rmdir.
    unlink(not_package.c_str());
    unlink(short_file.c_str());
    rmdir(directory.c_str());
    unlink(fifo.c_str());
    unlink(huge.c_str());
}

// The tree is dumped as far as it decodes; the failing part is reported and
// the status says the file is bad.
TEST(Pkg_Tool, UndecodableInnerEntryFailsAfterTheDump) {
    Entries e;
    // "bad" is ten zero bytes typed as a table, too short for a table header. "ok" after it is a
    // valid 1-byte entry.
    Entry root =
        e.table({{"bad", e.data(std::vector<u8>(10, 0), Entry_Type::TABLE_OF_ENTRIES)}, {"ok", e.data({1})}});
    Package_File file("inner.pkg", root);
    Tool_Run r = run_pkg({"dump", file.path});
    // The dump prints bad with no children, goes on to ok and its value, and only then reports the
    // failure, with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, LOG_TAG + "|  TABLE_OF_ENTRIES (" + std::to_string(root.data.count) + " bytes);\n" +
                         LOG_TAG + "  | bad TABLE_OF_ENTRIES (10 bytes);\n" + LOG_TAG +
                         "  | ok DATA (1 bytes);\n" + LOG_TAG + "     0x1\n");
    EXPECT_EQ(r.err, ERROR_TAG + TABLE_HEADER_TOO_SMALL + "\n");
}

// Files whose spans point back into their own level or share one payload among
// parents: each would have the dump print without end (or 2^40 lines). The
// level that does it is refused with one error and the dump ends at once.
TEST(Pkg_Tool, SelfHoldingAndSharedTreesEndWithOneError) {
    Entries e;
    // Built once, then used both for the entry and for its expected size.
    std::vector<u8> shared = shared_levels(40);
    // The self-holding table sits one level down, so the refusal comes below a root that decodes.
    Entry table_root = e.table({{"self", e.data(self_holding_table(), Entry_Type::TABLE_OF_ENTRIES)}});
    // One dump line: indent, name (empty at the root), type and size.
    auto line = [](const std::string &indent, const std::string &name, const char *type, size_t size) {
        return LOG_TAG + indent + "| " + name + " " + type + " (" + std::to_string(size) + " bytes);\n";
    };
    struct Case {
        const char *what;
        Entry root;
        // Standard output ends at the line of the level that refers to itself; none of its
        // children are printed.
        std::string out, err;
    } cases[] = {
        {"an array holding itself", e.data(self_holding_array(), Entry_Type::ARRAY_OF_ENTRIES),
         line("", "", "ARRAY_OF_ENTRIES", self_holding_array().size()),
         ERROR_TAG +
             "Array entry 0's data is not inside the entry data section after the previous entry's data.\n"},
        {"a table holding itself, under a root table", table_root,
         line("", "", "TABLE_OF_ENTRIES", table_root.data.count) +
             line("  ", "self", "TABLE_OF_ENTRIES", self_holding_table().size()),
         ERROR_TAG +
             "table entry 0's data is not inside the entry data section after the previous entry's data.\n"},
        {"40 levels of arrays whose two entries share the level below",
         e.data(shared, Entry_Type::ARRAY_OF_ENTRIES), line("", "", "ARRAY_OF_ENTRIES", shared.size()),
         ERROR_TAG +
             "Array entry 1's data is not inside the entry data section after the previous entry's data.\n"},
    };
    // Every case writes its file under the same name. The previous file was removed at the end of
    // its iteration.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Package_File file("hostile.pkg", c.root);
        Tool_Run r = run_pkg({"dump", file.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The tightest tree that is accepted, 80 levels deep: empty entries at offset 0
// and at the very end of each level, each level's child filling its data
// section from the first byte, a one-byte sibling touching it. It dumps whole.
TEST(Pkg_Tool, TreeAtTheEdgeOfWhatIsAcceptedDumpsWhole) {
    const int depth = 80;
    std::vector<u8> tree = edge_tree(depth);
    // Two spaces per level, capped at 128, so all levels from 64 on share one indentation. Level
    // 70 gives min(140, 128) = 128.
    auto indent = [](int level) { return std::string(std::min(2 * level, 128), ' '); };
    auto line = [](const std::string &in, const char *type, size_t size) {
        // Array entries have no name, hence "|  " with two spaces.
        return LOG_TAG + in + "|  " + type + " (" + std::to_string(size) + " bytes);\n";
    };
    // Values print in lowercase hex without padding, so 79 prints as 0x4f.
    auto value = [](const std::string &in, int v) {
        char digits[16];
        snprintf(digits, sizeof digits, "%x", v);
        return LOG_TAG + in + " 0x" + digits + "\n";
    };
    // Level j (0 at the root) holds the tree of depth - j levels; each level adds 117 bytes to 1.
    std::string expected;
    for (int j = 0; j < depth; j++) {
        // The root is 1 + 117 × 80 = 9361 bytes. The deepest array, j = 79, is 118 bytes.
        expected += line(indent(j), "ARRAY_OF_ENTRIES", 1 + 117 * static_cast<size_t>(depth - j));
        // Each level starts with its empty entry at offset 0.
        expected += line(indent(j + 1), "DATA", 0);
    }
    // The innermost level's one-byte entry holds 7.
    expected += line(indent(depth), "DATA", 1) + value(indent(depth + 1), 7);
    for (int j = depth - 1; j >= 0; j--) {
        // Going back up, each level has its one-byte sibling, holding depth - 1 - j (79 at the
        // root, 0 at the deepest array), then its empty trailing entry.
        expected += line(indent(j + 1), "DATA", 1) + value(indent(j + 2), depth - 1 - j);
        expected += line(indent(j + 1), "DATA", 0);
    }

    Entries e;
    // The prebuilt bytes are the root entry itself, typed as an array.
    Package_File file("edge.pkg", e.data(tree, Entry_Type::ARRAY_OF_ENTRIES));
    Tool_Run r = run_pkg({"dump", file.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

// ---- Arguments ------------------------------------------------------------------------------

TEST(Pkg_Tool, WrongArgumentsPrintTheUsage) {
    Package_File file("args.pkg", Entry{});
    // The cases are: no command, a command with no file, an unknown command, unknown and uppercase
    // options, --escapes with no value or a bad one, two files, and an option with no file.
    std::vector<std::string> cases[] = {
        {},
        {"dump"},
        {"list", file.path},
        {"dump", "--bogus", file.path},
        {"dump", "--escapes", file.path},
        {"dump", "--escapes=maybe", file.path},
        {"dump", "--RAW", file.path},
        {"dump", file.path, file.path},
        {"dump", "--raw"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Tool_Run r = run_pkg(args);
        // Bad arguments give status 2, which tells them apart from a bad file's 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, USAGE);
    }
}

TEST(Pkg_Tool, HelpGoesToStandardOutput) {
    // Help can come alone, after dump, or as -h. It always goes to standard output with status 0.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"dump", "--help"}, {"-h"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Tool_Run r = run_pkg(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, USAGE);
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
