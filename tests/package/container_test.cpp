// The package container: byte-exact encodings, round trips, the decoders'
// refusals with their messages, and the file writer and reader.
//
// Expected images are built byte by byte here (not with the library's own
// header records), so a wrong offset, width or byte order in the library shows.
// Every image a decoder reads lies in a heap block of exactly its size, so the
// sanitizer build reports any read past its end.
#include <tessera/package/package.h>

#include "capture.h"
#include "hostile_trees.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tessera;
using namespace tessera::test;
using testing::ElementsAre;

namespace {

// ---- Helpers ---------------------------------------------------------------------------

void patch(std::vector<u8> &b, size_t at, u64 v, int width) {
    // Writes the low `width` bytes of v least significant first, the byte order the images use;
    // for example patch(b, 80, 5, 8) sets b[80] to 5 and b[81..87] to 0. A failing ASSERT returns
    // only from this helper, so the caller goes on with an unpatched image, but the failure is
    // still reported.
    ASSERT_LE(at + width, b.size());
    for (int i = 0; i < width; i++) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// A heap block of exactly the image's size.
struct Exact_Copy {
    // Owns the block, and count is the image size, so view() ends exactly at the image's last
    // byte.
    std::unique_ptr<u8[]> bytes;
    s64 count;
    explicit Exact_Copy(const std::vector<u8> &v)
        : bytes(new u8[v.size()]), count(static_cast<s64>(v.size())) {
        // An empty vector may have a null data(), and memcpy with a null source is undefined even
        // for zero bytes, so the copy is skipped; the block from new u8[0] is still a distinct
        // pointer with count 0.
        if (!v.empty()) memcpy(bytes.get(), v.data(), v.size());
    }
    Array_View<u8> view() const { return {count, bytes.get()}; }
};

// Copies a view's bytes into a vector so gtest can compare and print them.
std::vector<u8> to_vector(Array_View<u8> v) {
    return std::vector<u8>(v.data, v.data + v.count);
}

// The view points into v's own storage, so it stays valid only while v lives and is not resized.
Array_View<u8> view_of_vector(std::vector<u8> &v) {
    return {static_cast<s64>(v.size()), v.data()};
}

// Builds the expected log text from the library's own format constant and arguments, so the tests
// check which message is logged and which values it carries rather than its wording.
template <typename... Args>
std::string message(const char *fmt, const Args &...args) {
    return to_std(format(from_c_string(fmt), args...));
}

// Keeps only the texts, so a failing ElementsAre prints readable strings.
std::vector<std::string> texts(const Recording_Logger &log) {
    std::vector<std::string> t;
    for (const Logged_Message &m : log.messages) t.push_back(m.text);
    return t;
}

// ElementsAre with one matcher demands exactly one message. The guard keeps the flags check from
// indexing an empty log after that expectation has already failed and execution has gone on.
void expect_one_error(const Recording_Logger &log, const std::string &text) {
    EXPECT_THAT(texts(log), ElementsAre(text));
    if (!log.messages.empty()) {
        EXPECT_EQ(log.messages[0].flags, Log_Flags::ERROR);
    }
}

// The context's allocator, counting live blocks, for the duration of a scope.
struct Counting_Heap {
    // Blocks allocated through the context allocator and not yet freed while this object is
    // installed; tests expect 0 after a refusal and 1 after a successful file read.
    s64 live = 0;
    Allocator saved;

    // Counts a new block for ALLOCATE and for a RESIZE with no old memory, and drops one for FREE
    // of a non-null pointer. A RESIZE of an existing block leaves the count alone. Every call is
    // still passed to heap_allocator_proc, so only the counting differs from the plain heap.
    static void *proc(Allocator_Mode mode, s64 size, s64 old_size, void *old_memory, void *data) {
        auto *self = static_cast<Counting_Heap *>(data);
        if (mode == Allocator_Mode::ALLOCATE || (mode == Allocator_Mode::RESIZE && !old_memory)) self->live++;
        if (mode == Allocator_Mode::FREE && old_memory) self->live--;
        return heap_allocator_proc(mode, size, old_size, old_memory, nullptr);
    }
    // Installs itself as the context allocator and puts the previous one back on destruction, so a
    // block must be both allocated and freed inside the scope for the count to return to 0.
    Counting_Heap() : saved(context().allocator) { context().allocator = {proc, this}; }
    ~Counting_Heap() { context().allocator = saved; }
};

std::string temp_path(const char *name) {
    // The process id keeps two runs of this binary from writing to the same file at once.
    return testing::TempDir() + "tessera_package_" + std::to_string(getpid()) + "_" + name;
}

// Returns an empty vector when the file cannot be opened, so a comparison with an expected image
// fails instead of the test crashing.
std::vector<u8> file_bytes(const std::string &path) {
    std::vector<u8> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    u8 buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    fclose(f);
    return out;
}

// Passes s's explicit length, so a path holding a zero byte keeps all of its bytes.
String string_of(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

// The package header and root entry header, as a file holds them.
Image package_prefix(u32 flags, const std::string &name, u16 type, u16 entry_flags, s64 payload_count) {
    // The 88-byte layout is: signature at 0, versions 0 and 1 at 8 and 10, flags at 12, 16
    // reserved zero bytes at 16, the name field at 32, the entry signature at 64, type at 68,
    // entry flags at 70, payload offset at 72 and payload count at 80.
    Image im;
    im.text("PakgData").u16_(0).u16_(1).u32_(flags).zeros(16);
    // Names longer than 32 bytes are cut as the writer cuts them; shorter ones are padded with
    // zeros to fill the 32-byte field.
    std::string stored = name.substr(0, 32);
    im.text(stored.c_str()).zeros(32 - stored.size());
    // The offset 24 counts from the entry header at 64, so the payload starts at byte 88.
    im.text("Ent!").u16_(type).u16_(entry_flags).s64_(24).s64_(payload_count);
    return im;
}

// The 92-byte package: a 4-byte DATA root.
std::vector<u8> small_package() {
    // 88 header bytes plus 4 payload bytes give 92. The flags and entry flags are distinct
    // non-zero patterns, so a misplaced or byte-swapped field shows.
    Image im = package_prefix(0x01020304, "small", 0, 0xBEEF, 4);
    im.raw({0xDE, 0xAD, 0x00, 0x7F});
    return im.bytes;
}

// ---- Whole packages -----------------------------------------------------------------------

TEST(Package, SmallPackageIsWrittenByteExactAndReadsBack) {
    u8 payload[] = {0xDE, 0xAD, 0x00, 0x7F};
    Package package;
    package.name = "small"_s;
    package.flags = 0x01020304;
    package.base_entry = {{4, payload}, Entry_Type::DATA, 0xBEEF};
    std::string path = temp_path("small.pkg");

    // The logger is in place before write, so a message from either write or read would break the
    // empty-log check.
    Recording_Logger log;
    ASSERT_TRUE(write(&package, string_of(path)));
    EXPECT_EQ(file_bytes(path), small_package());

    Package back;
    ASSERT_TRUE(read(string_of(path), &back));
    EXPECT_TRUE(log.messages.empty());
    // The reader keeps the whole 92-byte file as back.data.
    EXPECT_EQ(back.data.count, 92);
    EXPECT_EQ(to_std(back.name), "small");
    EXPECT_EQ(back.flags, 0x01020304u);
    EXPECT_EQ(back.base_entry.type, Entry_Type::DATA);
    EXPECT_EQ(back.base_entry.flags, 0xBEEF);
    EXPECT_EQ(to_vector(back.base_entry.data), std::vector<u8>(payload, payload + 4));
    // Every view points into the one buffer the file was read into.
    EXPECT_EQ(back.base_entry.data.data, back.data.data + 88);
    // The name is a view at offset 32 in the same buffer; its length 5 is where the zero padding
    // begins, since the field holds no separate length.
    EXPECT_EQ(back.name.data, back.data.data + 32);
    // The caller owns back.data and frees it with deallocate; the name and payload views dangle
    // after this.
    deallocate(back.data.data);
    unlink(path.c_str());
}

TEST(Package, ZeroedPackageIsTheBareHeader) {
    std::string path = temp_path("zero.pkg");
    Package package;
    // A default Package has an empty name, type 0, zero flags and no payload, so the file is only
    // the 88 header bytes with payload count 0.
    ASSERT_TRUE(write(&package, string_of(path)));
    EXPECT_EQ(file_bytes(path), package_prefix(0, "", 0, 0, 0).bytes);
    unlink(path.c_str());
}

// Names up to 32 bytes are stored whole, without terminator at 32; longer ones
// are cut to 32 with one logged error.
TEST(Package, NamesAreStoredUpTo32Bytes) {
    struct Case {
        size_t length;
        bool truncated;
    } cases[] = {{0, false}, {1, false}, {31, false}, {32, false}, {33, true}, {40, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string name;
        // The letters cycle from A to Z, so neighbouring bytes differ and a shifted name shows.
        for (size_t i = 0; i < c.length; i++) name.push_back(static_cast<char>('A' + i % 26));
        Package package;
        package.name = string_of(name);
        std::string path = temp_path("name.pkg");

        Recording_Logger log;
        ASSERT_TRUE(write(&package, string_of(path)));
        // Truncation is not a failure: write still returns true and the file holds the first 32
        // bytes.
        if (c.truncated) {
            expect_one_error(log, message(PACKAGE_NAME_TRUNCATED, 32));
        } else {
            EXPECT_TRUE(log.messages.empty());
        }
        std::vector<u8> bytes = file_bytes(path);
        EXPECT_EQ(bytes, package_prefix(0, name, 0, 0, 0).bytes);

        Package back;
        // Reading the file's bytes back shows that a full 32-byte name, with no terminator, is
        // returned as exactly 32 bytes.
        ASSERT_TRUE(read(&back, view_of_vector(bytes)));
        EXPECT_EQ(to_std(back.name), name.substr(0, 32));
        unlink(path.c_str());
    }
}

TEST(Package, ReadAcceptsWhatTheFormatAllows) {
    struct Case {
        const char *what;
        size_t at;
        int width;
        u64 value;
        size_t trailing;
    } cases[] = {
        {"as written", 0, 0, 0, 0},
        {"type 4 (the last one)", 68, 2, 4, 0},
        {"any major version: the field is unsigned", 8, 2, 0xFFFF, 0},
        {"any minor version", 10, 2, 0xFFFF, 0},
        {"the base entry signature is not examined", 64, 4, 0, 0},
        {"the reserved words are not examined", 16, 8, ~0ull, 0},
        {"bytes after the payload", 0, 0, 0, 5},
        {"a payload that ends exactly at the input", 80, 8, 4, 0},
    };
    // Each case patches one field of the valid 92-byte image or appends bytes. Type 4 at 68 is the
    // highest accepted, the versions at 8 and 10 are not compared, and the entry signature at 64
    // and the first 8 reserved bytes at 16 are not examined.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = small_package();
        if (c.width) patch(image, c.at, c.value, c.width);
        image.insert(image.end(), c.trailing, 0xAB);
        Exact_Copy input(image);
        Recording_Logger log;
        Package package;
        ASSERT_TRUE(read(&package, input.view()));
        EXPECT_TRUE(log.messages.empty());
        // read does not copy: the package's data and payload views point into the caller's block,
        // and data.count covers the whole input, trailing bytes included.
        EXPECT_EQ(package.data.data, input.bytes.get());
        EXPECT_EQ(package.data.count, input.count);
        EXPECT_EQ(package.base_entry.data.data, input.bytes.get() + 88);
        EXPECT_EQ(package.base_entry.data.count, 4);
    }
}

// Every refusal, including hostile headers, in the order the checks run. The
// package record stays as it was.
TEST(Package, ReadRefusesBadImagesWithTheirMessages) {
    struct Case {
        const char *what;
        size_t at;
        int width;
        u64 value;
        size_t truncate_to; // 0: keep the whole image
        std::string expected;
    } cases[] = {
        {"63 bytes", 0, 0, 0, 63, message(PACKAGE_INPUT_TOO_SMALL, 63)},
        {"one byte", 0, 0, 0, 1, message(PACKAGE_INPUT_TOO_SMALL, 1)},
        {"bad signature, before anything else", 7, 1, 'X', 64, message(PACKAGE_SIGNATURE_MISMATCH)},
        {"bad signature in a whole image", 0, 1, 'p', 0, message(PACKAGE_SIGNATURE_MISMATCH)},
        {"no entry header", 0, 0, 0, 64, message(PACKAGE_NO_ENTRY_HEADER, 64, 64, 24)},
        {"entry header cut short", 0, 0, 0, 87, message(PACKAGE_NO_ENTRY_HEADER, 87, 64, 24)},
        {"payload longer than the input", 80, 8, 5, 0, message(PACKAGE_BASE_ENTRY_TOO_BIG, 28, 29)},
        {"payload starting too late", 72, 8, 25, 0, message(PACKAGE_BASE_ENTRY_TOO_BIG, 28, 29)},
        {"negative offset", 72, 8, static_cast<u64>(-1), 0, message(PACKAGE_BASE_ENTRY_NEGATIVE, -1, 4)},
        {"negative count", 80, 8, static_cast<u64>(-4), 0, message(PACKAGE_BASE_ENTRY_NEGATIVE, 24, -4)},
        {"offset + count overflows", 72, 8, INT64_MAX, 0,
         message(PACKAGE_BASE_ENTRY_TOO_BIG, 28, static_cast<s128>(INT64_MAX) + 4)},
        {"type 7", 68, 2, 7, 0, "Entry header specifies unknown type (0x7)."},
        {"type 5", 68, 2, 5, 0, "Entry header specifies unknown type (0x5)."},
        {"type 0xffff", 68, 2, 0xFFFF, 0, "Entry header specifies unknown type (0xffff)."},
    };
    // The entry header ends at 88, so an 87-byte image gives NO_ENTRY_HEADER(87, 64, 24). With 92
    // - 64 = 28 bytes from offset 64, count 5 ends at 24 + 5 = 29, and offset 25 with count 4 also
    // ends at 29. The end INT64_MAX + 4 is passed as s128, so the message shows it without
    // wrapping.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = small_package();
        if (c.width) patch(image, c.at, c.value, c.width);
        // The patch comes first and the cut second. A 64-byte image with a bad signature gets the
        // signature message, not NO_ENTRY_HEADER, so the signature check runs before the entry
        // header size check.
        if (c.truncate_to) image.resize(c.truncate_to);
        Exact_Copy input(image);
        // The package is filled with recognisable values so the checks below show that a refused
        // read writes none of its fields; sentinel gives base_entry a non-null pointer to compare
        // against.
        u8 sentinel = 0;
        Package package;
        package.name = "kept"_s;
        package.flags = 99;
        package.base_entry = {{1, &sentinel}, Entry_Type::STRING, 3};

        Recording_Logger log;
        EXPECT_FALSE(read(&package, input.view()));
        // The unknown-type cases give their text literally, showing the type in lowercase
        // hexadecimal without padding.
        expect_one_error(log, c.expected);
        EXPECT_EQ(to_std(package.name), "kept");
        EXPECT_EQ(package.flags, 99u);
        // data was never set here, so a null pointer shows that the refused read did not store the
        // input view.
        EXPECT_EQ(package.data.data, nullptr);
        EXPECT_EQ(package.base_entry.data.data, &sentinel);
        EXPECT_EQ(package.base_entry.type, Entry_Type::STRING);
    }
}

TEST(Package, EmptyInputIsRefused) {
    Recording_Logger log;
    Package package;
    // An empty view has count 0, so the size check refuses it before any byte is read.
    EXPECT_FALSE(read(&package, Array_View<u8>{}));
    expect_one_error(log, message(PACKAGE_INPUT_TOO_SMALL, 0));
}

// A tree of every kind, through a file and back, level by level.
TEST(Package, NestedTreeRoundTripsThroughAFile) {
    f32 values[] = {1.5f, -2.0f, 0.25f, 1e30f};
    u8 one[] = {1};
    // Each writer returns a separately allocated Array<u8> holding one encoded child. Parents take
    // views of these buffers, so each buffer must outlive the writes that use it and is freed at
    // the end.
    Array<u8> title = write_string_entry("Tessera"_s);
    Array<u8> floats = write_array_of_data_entry(values, 4, sizeof(f32));
    Array<u8> empty_table = write_table_entry({});
    // The list nests a one-byte DATA item with flags 5 and an empty table; flags 0x8000 on "list"
    // checks that the top bit of the flags field survives.
    Entry list_items[] = {{{1, one}, Entry_Type::DATA, 5},
                          {view_of(empty_table), Entry_Type::TABLE_OF_ENTRIES, 0}};
    Array<u8> list = write_array_entry({2, list_items});
    Table_Entry root_items[] = {
        {"title"_s, {view_of(title), Entry_Type::STRING, 0}},
        {"values"_s, {view_of(floats), Entry_Type::ARRAY_OF_DATA, 0}},
        {"list"_s, {view_of(list), Entry_Type::ARRAY_OF_ENTRIES, 0x8000}},
    };
    Array<u8> root = write_table_entry({3, root_items});

    Package package;
    package.name = "tree"_s;
    package.base_entry = {view_of(root), Entry_Type::TABLE_OF_ENTRIES, 0};
    std::string path = temp_path("tree.pkg");
    Recording_Logger log;
    ASSERT_TRUE(write(&package, string_of(path)));

    Package back;
    ASSERT_TRUE(read(string_of(path), &back));
    // The file holds the 88-byte header followed by the root table's encoding as its payload.
    EXPECT_EQ(back.data.count, 88 + root.count);
    ASSERT_EQ(back.base_entry.type, Entry_Type::TABLE_OF_ENTRIES);
    // read_table_entry allocates its result array, which is freed with array_free; the names and
    // entries in it are views into back.data.
    Read_Table_Result table = read_table_entry(back.base_entry.data);
    ASSERT_TRUE(table.success);
    ASSERT_EQ(table.result.count, 3);

    Table_Entry *t = find(view_of(table.result), "title"_s);
    ASSERT_NE(t, nullptr);
    Read_String_Result s = read_string_entry(t->entry.data);
    ASSERT_TRUE(s.success);
    EXPECT_EQ(to_std(s.result), "Tessera");
    // The decoded string lies strictly inside the file buffer, so nested decoding yields views
    // into that buffer rather than copies.
    EXPECT_TRUE(s.result.data > back.data.data && s.result.data < back.data.data + back.data.count);

    Table_Entry *v = find(view_of(table.result), "values"_s);
    ASSERT_NE(v, nullptr);
    Read_Array_Of_Data_Result a = read_array_of_data_entry(v->entry.data);
    ASSERT_TRUE(a.success);
    EXPECT_EQ(a.element_count, 4);
    EXPECT_EQ(a.element_size, 4);
    ASSERT_EQ(a.result.count, 16);
    // Four f32 elements of 4 bytes each give 16 bytes, compared bit for bit with the source
    // values.
    EXPECT_EQ(memcmp(a.result.data, values, 16), 0);

    Table_Entry *l = find(view_of(table.result), "list"_s);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->entry.flags, 0x8000);
    Read_Array_Result items = read_array_entry(l->entry.data);
    ASSERT_TRUE(items.success);
    ASSERT_EQ(items.result.count, 2);
    EXPECT_EQ(to_vector(items.result[0].data), std::vector<u8>{1});
    EXPECT_EQ(items.result[0].flags, 5);
    EXPECT_EQ(items.result[1].type, Entry_Type::TABLE_OF_ENTRIES);
    Read_Table_Result inner = read_table_entry(items.result[1].data);
    EXPECT_TRUE(inner.success);
    EXPECT_EQ(inner.result.count, 0);
    EXPECT_TRUE(log.messages.empty());

    // The decoders' result arrays, the file buffer and the writers' buffers are separate
    // allocations, each freed on its own.
    array_free(&items.result);
    array_free(&table.result);
    deallocate(back.data.data);
    for (Array<u8> *b : {&title, &floats, &empty_table, &list, &root}) array_free(b);
    unlink(path.c_str());
}

// ---- The file writer and reader -----------------------------------------------------------

TEST(Package_File, WriteFailuresAreLoggedAndFalse) {
    // The 4-byte payload makes a complete write 92 bytes, the size the /dev/null case expects.
    u8 payload[4] = {};
    Package package;
    package.base_entry.data = {4, payload};
    std::string missing_dir = "/nonexistent-tessera-dir/x.pkg";
    // The length constructor keeps the zero byte, so the path is 3 bytes long; the expected error
    // is EINVAL.
    std::string with_zero("a\0b", 3);
    struct Case {
        const char *what;
        std::string path;
        std::string expected;
    } cases[] = {
        {"missing directory", missing_dir,
         message(PACKAGE_FILE_OPEN_FAILED, string_of(missing_dir), ENOENT, strerror(ENOENT))},
        {"a directory", "/tmp", message(PACKAGE_FILE_OPEN_FAILED, "/tmp"_s, EISDIR, strerror(EISDIR))},
        {"a zero byte in the path", with_zero,
         message(PACKAGE_FILE_OPEN_FAILED, string_of(with_zero), EINVAL, strerror(EINVAL))},
        {"a full device", "/dev/full", message(PACKAGE_WRITE_FAILED, strerror(ENOSPC))},
        // /dev/null takes every byte and always reports position 0.
        {"a file that does not keep its bytes", "/dev/null", message(PACKAGE_WRITTEN_SIZE_MISMATCH, 0, 92)},
    };
    // Each failure returns false with exactly one error. Open failures carry the path, errno and
    // its strerror text, a failed write carries the text only, and a size mismatch carries the
    // reported position and the expected 92.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recording_Logger log;
        EXPECT_FALSE(write(&package, string_of(c.path)));
        expect_one_error(log, c.expected);
    }
}

TEST(Package_File, ReadFailuresReleaseTheBufferAndKeepThePackage) {
    std::string junk = temp_path("junk.pkg");
    std::string empty = temp_path("empty.pkg");
    std::string missing = temp_path("missing.pkg");
    std::string huge = temp_path("huge.pkg");
    {
        std::vector<u8> bytes = small_package();
        // Changing the first signature byte leaves a 92-byte file that only the signature check
        // refuses.
        bytes[0] = 'X';
        FILE *f = fopen(junk.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        f = fopen(empty.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
        // The file is created empty and then grown with truncate to one byte past the limit, so
        // the read must refuse it from its size alone.
        f = fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_EQ(truncate(huge.c_str(), PACKAGE_FILE_MAX_SIZE + 1), 0); // sparse: costs no disk
    }
    struct Case {
        const char *what;
        std::string path;
        std::string expected;
    } cases[] = {
        {"missing file", missing,
         message(PACKAGE_FILE_OPEN_FAILED, string_of(missing), ENOENT, strerror(ENOENT))},
        {"a directory", "/tmp", message(PACKAGE_FILE_READ_FAILED, "/tmp"_s, EISDIR, strerror(EISDIR))},
        {"not a package", junk, message(PACKAGE_SIGNATURE_MISMATCH)},
        {"an empty file", empty, message(PACKAGE_INPUT_TOO_SMALL, 0)},
        {"a file too large to be a package (refused before reading)", huge,
         message(PACKAGE_FILE_TOO_BIG, string_of(huge), PACKAGE_FILE_MAX_SIZE)},
        {"a device that never ends (read up to the limit)", "/dev/zero",
         message(PACKAGE_FILE_TOO_BIG, "/dev/zero"_s, PACKAGE_FILE_MAX_SIZE)},
    };
    // /tmp opens but reading it fails with EISDIR, hence READ_FAILED rather than OPEN_FAILED.
    // /dev/zero never ends, so the reader stops at the limit and reports the same TOO_BIG message
    // as the sparse file.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is installed before read, so a live count of 0 means any buffer read
        // allocated for the file was freed on the refusal path.
        Counting_Heap heap;
        Recording_Logger log;
        Package package;
        package.name = "kept"_s;
        EXPECT_FALSE(read(string_of(c.path), &package));
        expect_one_error(log, c.expected);
        EXPECT_EQ(heap.live, 0);
        EXPECT_EQ(to_std(package.name), "kept");
        // A refused file read leaves no buffer in the package, so data stays null.
        EXPECT_EQ(package.data.data, nullptr);
    }
    unlink(junk.c_str());
    unlink(empty.c_str());
    unlink(huge.c_str());
}

// The file's bytes become the caller's one buffer, whatever the file's size.
TEST(Package_File, ReadHandsTheWholeFileToTheCaller) {
    std::vector<u8> payload(100000);
    // i * 7 cut to a byte gives a repeating pattern, so a dropped or misplaced byte in this
    // 100000-byte payload shows in the comparison.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<u8>(i * 7);
    Package package;
    package.base_entry = {view_of_vector(payload), Entry_Type::DATA, 0};
    std::string path = temp_path("big.pkg");
    ASSERT_TRUE(write(&package, string_of(path)));

    // Counting starts after write, so only read's allocations count: exactly one live block, the
    // file buffer, which the caller then frees.
    Counting_Heap heap;
    Package back;
    ASSERT_TRUE(read(string_of(path), &back));
    EXPECT_EQ(heap.live, 1);
    // 88 header bytes plus the 100000-byte payload.
    EXPECT_EQ(back.data.count, 88 + 100000);
    EXPECT_EQ(to_vector(back.base_entry.data), payload);
    deallocate(back.data.data);
    EXPECT_EQ(heap.live, 0);
    unlink(path.c_str());
}

// ---- Strings ---------------------------------------------------------------------------------

TEST(String_Entry, EncodesHeaderTextAndZeroByte) {
    struct Case {
        String s;
        std::vector<u8> expected;
    } cases[] = {
        {"hello"_s, Image().text("Str!").u32_(0).s64_(5).text("hello").raw({0}).bytes},
        {""_s, Image().text("Str!").u32_(0).s64_(0).raw({0}).bytes},
    };
    // The layout is signature, a 32-bit field written as 0, the 64-bit byte count, the text and
    // one zero byte. "hello" gives 16 + 5 + 1 = 22 bytes and the empty string gives 17.
    for (const Case &c : cases) {
        SCOPED_TRACE(to_std(c.s));
        Array<u8> out = write_string_entry(c.s);
        EXPECT_EQ(to_vector(view_of(out)), c.expected);
        Exact_Copy input(c.expected);
        Read_String_Result r = read_string_entry(input.view());
        ASSERT_TRUE(r.success);
        EXPECT_EQ(to_std(r.result), to_std(c.s));
        // The decoded text is a view at offset 16 inside the input.
        EXPECT_EQ(r.result.data, input.bytes.get() + 16);
        array_free(&out);
    }
}

TEST(String_Entry, DecodesWithoutTheZeroByte) {
    // There is no trailing zero and the 32-bit field is all ones: the decoder needs only a count
    // that fits in the bytes after the 16-byte header.
    Exact_Copy input(Image().text("Str!").u32_(0xFFFFFFFF).s64_(3).text("abc").bytes);
    Read_String_Result r = read_string_entry(input.view());
    ASSERT_TRUE(r.success);
    EXPECT_EQ(to_std(r.result), "abc");
}

TEST(String_Entry, RefusesBadHeaders) {
    struct Case {
        const char *what;
        std::vector<u8> image;
        std::string expected;
    } cases[] = {
        {"15 bytes", Image().text("Str!").zeros(11).bytes, message(STRING_ENTRY_TOO_SMALL)},
        {"empty", {}, message(STRING_ENTRY_TOO_SMALL)},
        {"bad signature", Image().text("Str?").u32_(0).s64_(0).bytes,
         message(STRING_ENTRY_SIGNATURE_MISMATCH)},
        {"count one past the text", Image().text("Str!").u32_(0).s64_(4).text("abc").bytes,
         message(STRING_ENTRY_COUNT_TOO_BIG)},
        {"huge count", Image().text("Str!").u32_(0).s64_(INT64_MAX).text("abc").bytes,
         message(STRING_ENTRY_COUNT_TOO_BIG)},
        {"negative count", Image().text("Str!").u32_(0).s64_(-1).text("abc").bytes,
         message(STRING_ENTRY_NEGATIVE_COUNT, -1)},
        {"most negative count", Image().text("Str!").u32_(0).s64_(INT64_MIN).bytes,
         message(STRING_ENTRY_NEGATIVE_COUNT, INT64_MIN)},
    };
    // A count larger than the bytes after the header, such as 4 against "abc", is too big; a
    // negative count is reported with its value. On failure the result is empty with a null
    // pointer.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact_Copy input(c.image);
        Recording_Logger log;
        Read_String_Result r = read_string_entry(input.view());
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.result.count, 0);
        EXPECT_EQ(r.result.data, nullptr);
        expect_one_error(log, c.expected);
    }
}

// ---- Tables ------------------------------------------------------------------------------------

TEST(Table_Entry, EmptyTableIs32Bytes) {
    Array<u8> out = write_table_entry({});
    // The table holds its signature, entry count 0, names size 4 and data size 4 (each section is
    // just its signature), then the two signatures: 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes.
    std::vector<u8> expected = Image().text("Map!").u32_(0).s64_(4).s64_(4).text("Nam!").text("Dat!").bytes;
    EXPECT_EQ(to_vector(view_of(out)), expected);
    Exact_Copy input(expected);
    Read_Table_Result r = read_table_entry(input.view());
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.result.count, 0);
    array_free(&out);
}

// ("a", 2 bytes) and ("bc", 0 bytes): names at 108 and 110, data at 117 and 119.
std::vector<u8> two_entry_table() {
    Image im;
    // The 24-byte header is followed by two 40-byte entry headers at 24 and 64, the names
    // signature at 104, "a\0bc\0" at 108..112, the data signature at 113 and the payload at
    // 117..118. Names size 9 and data size 6 include their signatures.
    im.text("Map!").u32_(2).s64_(4 + 2 + 3).s64_(4 + 2);
    // Each entry header holds a signature (0 here), type, flags, payload offset and count, and
    // name offset and count; offsets count from the table's first byte.
    im.u32_(0).u16_(0).u16_(0x1234).s64_(117).s64_(2).s64_(108).s64_(1);
    // Entry 1's empty payload is placed at 119, the table's end.
    im.u32_(0).u16_(1).u16_(7).s64_(119).s64_(0).s64_(110).s64_(2);
    im.text("Nam!").text("a").raw({0}).text("bc").raw({0});
    im.text("Dat!").raw({0x55, 0xAA});
    return im.bytes;
}

TEST(Table_Entry, TwoEntriesEncodeTo119BytesWithTheirOffsets) {
    u8 payload[] = {0x55, 0xAA};
    Table_Entry entries[] = {
        {"a"_s, {{2, payload}, Entry_Type::DATA, 0x1234}},
        {"bc"_s, {{0, nullptr}, Entry_Type::STRING, 7}},
    };
    // The writer must give names and payloads exactly these offsets, in entry order, for the bytes
    // to match.
    Array<u8> out = write_table_entry({2, entries});
    std::vector<u8> expected = two_entry_table();
    ASSERT_EQ(expected.size(), 119u);
    EXPECT_EQ(to_vector(view_of(out)), expected);
    array_free(&out);
}

TEST(Table_Entry, DecodesViewsIntoTheTable) {
    Exact_Copy input(two_entry_table());
    Read_Table_Result r = read_table_entry(input.view());
    ASSERT_TRUE(r.success);
    ASSERT_EQ(r.result.count, 2);
    const u8 *base = input.bytes.get();
    EXPECT_EQ(to_std(r.result[0].name), "a");
    // Names and payloads are views into the input at the offsets the headers give; name counts
    // exclude the zero byte.
    EXPECT_EQ(r.result[0].name.data, base + 108);
    EXPECT_EQ(r.result[0].entry.type, Entry_Type::DATA);
    EXPECT_EQ(r.result[0].entry.flags, 0x1234);
    EXPECT_EQ(r.result[0].entry.data.data, base + 117);
    EXPECT_EQ(r.result[0].entry.data.count, 2);
    EXPECT_EQ(to_std(r.result[1].name), "bc");
    EXPECT_EQ(r.result[1].name.data, base + 110);
    EXPECT_EQ(r.result[1].entry.type, Entry_Type::STRING);
    EXPECT_EQ(r.result[1].entry.flags, 7);
    EXPECT_EQ(r.result[1].entry.data.count, 0);
    // The empty payload still gets a pointer at its declared offset 119, one past the last byte.
    EXPECT_EQ(r.result[1].entry.data.data, base + 119);
    array_free(&r.result);
}

// What the reader does not examine: header signatures, the zero after a name,
// bytes past the table's declared end, where empty names and payloads lie (they
// hold no bytes), and names that touch with no zero between them.
TEST(Table_Entry, AcceptsWhatTheFormatAllows) {
    struct Case {
        const char *what;
        size_t at;
        int width;
        u64 value;
        size_t trailing;
    } cases[] = {
        {"table signature", 0, 4, 0, 0},
        {"entry header signature", 24, 4, ENTRY_SIGNATURE, 0},
        {"zero after a name", 109, 1, 'z', 0},
        {"bytes after the table", 0, 0, 0, 9},
        {"an empty payload at offset 0", 72, 8, 0, 0},
        {"an empty payload at the table's end", 72, 8, 119, 0},
        {"a name right after the previous one, over its zero", 88, 8, 109, 0},
    };
    // Entry 1's empty payload moved to 0 or to 119 is accepted. Entry 1's name moved to 109
    // touches only the zero after "a", which belongs to no name's count, so it passes the overlap
    // check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = two_entry_table();
        if (c.width) patch(image, c.at, c.value, c.width);
        image.insert(image.end(), c.trailing, 0xCC);
        Exact_Copy input(image);
        Recording_Logger log;
        Read_Table_Result r = read_table_entry(input.view());
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.result.count, 2);
        EXPECT_TRUE(log.messages.empty());
        array_free(&r.result);
    }
}

// One change to a valid image: the `width` bytes at `at` set to `value`, then an optional cut and
// appended bytes, and the one message expected.
struct Patch_Case {
    const char *what;
    size_t at;
    int width;
    u64 value;
    size_t truncate_to; // 0: keep the whole image
    size_t trailing;    // bytes appended after the image
    std::string expected;
};

// Each case is the valid image with one field changed; it lies in an exact heap
// block, is refused with its message, and leaves no allocation behind.
// The image lies in an exact heap block, is refused with its message, and
// leaves no allocation behind.
template <typename Decode>
void expect_refused(const std::vector<u8> &image, Decode decode, const std::string &expected) {
    // The exact block, the allocator count and the logger are in place before decoding, so any
    // result array allocated on the way to a refusal must have been freed. Decode must return
    // something with success and result members.
    Exact_Copy input(image);
    Counting_Heap heap;
    Recording_Logger log;
    auto r = decode(input.view());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.result.count, 0);
    EXPECT_EQ(r.result.data, nullptr);
    expect_one_error(log, expected);
    EXPECT_EQ(heap.live, 0);
}

template <typename Decode>
void expect_refusals(const std::vector<u8> &valid, const std::vector<Patch_Case> &cases, Decode decode) {
    for (const Patch_Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The image is patched, then cut, then extended, so a cut can drop a patched byte and
        // appended bytes follow the cut.
        std::vector<u8> image = valid;
        if (c.width) patch(image, c.at, c.value, c.width);
        if (c.truncate_to) image.resize(c.truncate_to);
        image.insert(image.end(), c.trailing, 0xCC);
        expect_refused(image, decode, c.expected);
    }
}

// The valid image with 8-byte fields changed: offsets and counts of names and
// payloads that stay inside the level but share bytes or leave their section.
struct Span_Case {
    const char *what;
    // Each pair writes an s64 at that offset; several pairs move an entry's offset and count
    // together.
    std::vector<std::pair<size_t, s64>> fields; // (at, value)
    std::string expected;
};

template <typename Decode>
void expect_span_refusals(const std::vector<u8> &valid, const std::vector<Span_Case> &cases, Decode decode) {
    for (const Span_Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = valid;
        for (auto [at, value] : c.fields) patch(image, at, static_cast<u64>(value), 8);
        expect_refused(image, decode, c.expected);
    }
}

TEST(Table_Entry, RefusesBadAndHostileHeaders) {
    // Gives a signed value's two's-complement bytes to patch; with width 4 only the low 32 bits
    // are written, so -1 becomes FF FF FF FF.
    auto neg = [](s64 v) { return static_cast<u64>(v); };
    // The header and two entry headers need 24 + 2 * 40 = 104 bytes, so a cut to 103 fails. Names
    // end at 104 + 9 = 113 and data at 113 + 6 = 119, so names size 16 or data size 7 runs past
    // 119. Entry counts are read as signed 32-bit, so 0x80000000 is INT32_MIN.
    std::vector<Patch_Case> cases = {
        {"23 bytes", 0, 0, 0, 23, 0, message(TABLE_HEADER_TOO_SMALL)},
        {"headers cut short", 0, 0, 0, 103, 0, message(TABLE_ENTRY_HEADERS_TOO_SMALL, 2)},
        {"3 entries declared", 4, 4, 3, 0, 0, message(TABLE_ENTRY_HEADERS_TOO_SMALL, 3)},
        {"largest entry count", 4, 4, INT32_MAX, 0, 0, message(TABLE_ENTRY_HEADERS_TOO_SMALL, INT32_MAX)},
        {"negative entry count", 4, 4, neg(-1), 0, 0, message(TABLE_NEGATIVE_ENTRY_COUNT, -1)},
        {"most negative entry count", 4, 4, 0x80000000u, 0, 0,
         message(TABLE_NEGATIVE_ENTRY_COUNT, INT32_MIN)},
        {"0 entries declared: names signature misplaced", 4, 4, 0, 0, 0, message(NAMES_SIGNATURE_MISMATCH)},
        {"names signature", 104, 1, 'n', 0, 0, message(NAMES_SIGNATURE_MISMATCH)},
        {"names signature cut off", 0, 0, 0, 106, 0, message(NAMES_DATA_TOO_SMALL)},
        {"names size too big", 8, 8, 16, 0, 0, message(NAMES_DATA_TOO_SMALL)},
        {"huge names size", 8, 8, INT64_MAX, 0, 0, message(NAMES_DATA_TOO_SMALL)},
        {"negative names size", 8, 8, neg(-4), 0, 0, message(TABLE_NEGATIVE_NAMES_SIZE, -4)},
        {"most negative names size", 8, 8, neg(INT64_MIN), 0, 0,
         message(TABLE_NEGATIVE_NAMES_SIZE, INT64_MIN)},
        {"data signature cut off by the names size", 8, 8, 13, 0, 0, message(ENTRY_DATA_TOO_SMALL)},
        {"data signature", 116, 1, 'd', 0, 0, message(ENTRY_DATA_SIGNATURE_MISMATCH)},
        {"data size too big", 16, 8, 7, 0, 0, message(ENTRY_DATA_TOO_SMALL)},
        {"huge data size", 16, 8, INT64_MAX, 0, 0, message(ENTRY_DATA_TOO_SMALL)},
        {"negative data size", 16, 8, neg(-1), 0, 0, message(NEGATIVE_ENTRY_DATA_SIZE, -1)},
        {"payload past the end", 40, 8, 3, 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 0)},
        {"payload past the table, inside trailing bytes", 40, 8, 4, 0, 8,
         message(TABLE_ENTRY_OUT_OF_BOUNDS, 0)},
        {"negative payload offset", 32, 8, neg(-8), 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 0)},
        {"negative payload count", 80, 8, neg(-1), 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 1)},
        {"payload offset + count overflows", 72, 8, INT64_MAX, 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 1)},
        {"negative name offset", 88, 8, neg(-1), 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 1)},
        {"negative name count", 96, 8, neg(-2), 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 1)},
        {"name offset + count overflows", 96, 8, INT64_MAX, 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 1)},
        {"name past the end", 48, 8, 119, 0, 0, message(TABLE_ENTRY_OUT_OF_BOUNDS, 0)},
    };
    // Bounds are measured against the table's declared end, 119, not the input's. With 8 trailing
    // bytes, entry 0's payload at 117 with count 4 ends at 121, inside the input, yet is refused.
    // The number in each message is the entry index.
    expect_refusals(two_entry_table(), cases, read_table_entry);
}

// Entry 0 ("a", payload 117..119) and entry 1 ("bc", empty payload at 119):
// payload offset and count at 32/40 and 72/80, name offset and count at 48/56
// and 88/96. Names live in 108..113, payloads in 117..119.
TEST(Table_Entry, RefusesSpansThatShareBytesOrLeaveTheirSection) {
    // Names belong in 108..113, after the names signature, and payloads in 117..119. Payloads must
    // follow entry order without sharing bytes: entry 1 at 118 with count 1 overlaps entry 0's
    // 117..118. Entry 1's name at 108 with count 2 collides with "a".
    std::vector<Span_Case> cases = {
        {"payload over the entry headers", {{32, 24}}, message(TABLE_ENTRY_DATA_MISPLACED, 0)},
        {"payload over the names", {{32, 104}}, message(TABLE_ENTRY_DATA_MISPLACED, 0)},
        {"payload over the data signature", {{32, 116}}, message(TABLE_ENTRY_DATA_MISPLACED, 0)},
        {"payload spanning the whole table", {{32, 0}, {40, 119}}, message(TABLE_ENTRY_DATA_MISPLACED, 0)},
        {"two entries sharing one payload", {{72, 117}, {80, 2}}, message(TABLE_ENTRY_DATA_MISPLACED, 1)},
        {"payloads overlapping", {{72, 118}, {80, 1}}, message(TABLE_ENTRY_DATA_MISPLACED, 1)},
        {"payloads in reverse order",
         {{32, 118}, {40, 1}, {72, 117}, {80, 1}},
         message(TABLE_ENTRY_DATA_MISPLACED, 1)},
        {"name over the entry headers", {{88, 64}}, message(TABLE_ENTRY_NAME_MISPLACED, 1)},
        {"name over the names signature", {{48, 104}}, message(TABLE_ENTRY_NAME_MISPLACED, 0)},
        {"name in the data section", {{48, 117}}, message(TABLE_ENTRY_NAME_MISPLACED, 0)},
        {"names overlapping", {{88, 108}}, message(TABLE_ENTRY_NAME_MISPLACED, 1)},
    };
    // Every span stays within the table, so these refusals come from the placement checks, not the
    // bounds checks.
    expect_span_refusals(two_entry_table(), cases, read_table_entry);
    SCOPED_TRACE("a table holding itself");
    expect_refused(self_holding_table(), read_table_entry, message(TABLE_ENTRY_DATA_MISPLACED, 0));
}

// Every proper prefix of a valid table is refused without reading past it.
TEST(Table_Entry, EveryTruncationIsRefused) {
    std::vector<u8> valid = two_entry_table();
    // Each prefix from 0 to 118 bytes sits in its own exact block, so a read past n is reported;
    // each prefix gives exactly one message.
    for (size_t n = 0; n < valid.size(); n++) {
        SCOPED_TRACE(n);
        Exact_Copy input(std::vector<u8>(valid.begin(), valid.begin() + n));
        Recording_Logger log;
        Read_Table_Result r = read_table_entry(input.view());
        EXPECT_FALSE(r.success);
        EXPECT_EQ(log.messages.size(), 1u);
    }
}

// ---- Arrays of entries ----------------------------------------------------------------------

TEST(Array_Entry, EmptyArrayIs20Bytes) {
    Array<u8> out = write_array_entry({});
    // The array holds its signature, entry count 0, data size 4 (just the signature) and the data
    // signature: 4 + 4 + 8 + 4 = 20 bytes.
    std::vector<u8> expected = Image().text("Arr!").u32_(0).s64_(4).text("Dat!").bytes;
    EXPECT_EQ(to_vector(view_of(out)), expected);
    Exact_Copy input(expected);
    Read_Array_Result r = read_array_entry(input.view());
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.result.count, 0);
    array_free(&out);
}

// (DATA [1, 2, 3], flags 0x0102) and (ARRAY_OF_DATA [9]): 72 bytes.
std::vector<u8> two_entry_array() {
    Image im;
    // The 16-byte header is followed by 24-byte entry headers at 16 and 40 (signature, type,
    // flags, payload offset, payload count), the data signature at 64 and payloads at 68..70 and
    // 71, 72 bytes in all. Data size 8 counts the signature and the 4 payload bytes.
    im.text("Arr!").u32_(2).s64_(4 + 3 + 1);
    im.u32_(0).u16_(0).u16_(0x0102).s64_(68).s64_(3);
    // Type 4 is the one the decoding test below reads back as ARRAY_OF_DATA.
    im.u32_(0).u16_(4).u16_(0).s64_(71).s64_(1);
    im.text("Dat!").raw({1, 2, 3, 9});
    return im.bytes;
}

TEST(Array_Entry, TwoEntriesEncodeAndDecode) {
    u8 first[] = {1, 2, 3}, second[] = {9};
    Entry entries[] = {{{3, first}, Entry_Type::DATA, 0x0102}, {{1, second}, Entry_Type::ARRAY_OF_DATA, 0}};
    Array<u8> out = write_array_entry({2, entries});
    std::vector<u8> expected = two_entry_array();
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(to_vector(view_of(out)), expected);
    array_free(&out);

    Exact_Copy input(expected);
    Read_Array_Result r = read_array_entry(input.view());
    ASSERT_TRUE(r.success);
    ASSERT_EQ(r.result.count, 2);
    // The payload is a view into the input at offset 68; arrays have no name section.
    EXPECT_EQ(r.result[0].data.data, input.bytes.get() + 68);
    EXPECT_EQ(to_vector(r.result[0].data), std::vector<u8>({1, 2, 3}));
    EXPECT_EQ(r.result[0].type, Entry_Type::DATA);
    EXPECT_EQ(r.result[0].flags, 0x0102);
    EXPECT_EQ(to_vector(r.result[1].data), std::vector<u8>{9});
    EXPECT_EQ(r.result[1].type, Entry_Type::ARRAY_OF_DATA);
    array_free(&r.result);
}

TEST(Array_Entry, HeaderSignaturesAreNotExamined) {
    std::vector<u8> image = two_entry_array();
    // This zeroes the array's signature and writes the package entry signature over entry 0's; the
    // decoder examines neither.
    patch(image, 0, 0, 4);
    patch(image, 16, ENTRY_SIGNATURE, 4);
    Exact_Copy input(image);
    Read_Array_Result r = read_array_entry(input.view());
    EXPECT_TRUE(r.success);
    array_free(&r.result);
}

TEST(Array_Entry, RefusesBadAndHostileHeaders) {
    auto neg = [](s64 v) { return static_cast<u64>(v); };
    // The headers need 16 + 2 * 24 = 64 bytes, so a cut to 63 fails and 3 entries would need 88.
    // The data signature needs bytes 64..67, so a cut to 66 fails, and data size 9 ends at 73,
    // past 72. With 0 entries, the data signature is looked for at 16, where entry 0's header
    // lies.
    std::vector<Patch_Case> cases = {
        {"15 bytes", 0, 0, 0, 15, 0, message(ARRAY_HEADER_TOO_SMALL)},
        {"headers cut short", 0, 0, 0, 63, 0, message(ARRAY_ENTRY_HEADERS_TOO_SMALL, 2)},
        {"3 entries declared", 4, 4, 3, 0, 0, message(ARRAY_ENTRY_HEADERS_TOO_SMALL, 3)},
        {"largest entry count", 4, 4, INT32_MAX, 0, 0, message(ARRAY_ENTRY_HEADERS_TOO_SMALL, INT32_MAX)},
        {"negative entry count", 4, 4, neg(-2), 0, 0, message(ARRAY_NEGATIVE_ENTRY_COUNT, -2)},
        {"0 entries declared: data signature misplaced", 4, 4, 0, 0, 0,
         message(ENTRY_DATA_SIGNATURE_MISMATCH)},
        {"data signature", 64, 1, 'd', 0, 0, message(ENTRY_DATA_SIGNATURE_MISMATCH)},
        {"data signature cut off", 0, 0, 0, 66, 0, message(ENTRY_DATA_TOO_SMALL)},
        {"data size too big", 8, 8, 9, 0, 0, message(ENTRY_DATA_TOO_SMALL)},
        {"huge data size", 8, 8, INT64_MAX, 0, 0, message(ENTRY_DATA_TOO_SMALL)},
        {"negative data size", 8, 8, neg(-8), 0, 0, message(NEGATIVE_ENTRY_DATA_SIZE, -8)},
        {"payload past the end", 32, 8, 5, 0, 0, message(ARRAY_ENTRY_OUT_OF_BOUNDS, 0)},
        {"payload past the array, inside trailing bytes", 32, 8, 5, 0, 4,
         message(ARRAY_ENTRY_OUT_OF_BOUNDS, 0)},
        {"negative payload offset", 24, 8, neg(-1), 0, 0, message(ARRAY_ENTRY_OUT_OF_BOUNDS, 0)},
        {"payload offset + count overflows", 48, 8, INT64_MAX, 0, 0, message(ARRAY_ENTRY_OUT_OF_BOUNDS, 1)},
        {"negative payload count", 56, 8, neg(-1), 0, 0, message(ARRAY_ENTRY_OUT_OF_BOUNDS, 1)},
    };
    // As with tables, bounds use the array's declared end, 72: entry 0's payload with count 5 ends
    // at 73 and is refused even with 4 trailing bytes in the input.
    expect_refusals(two_entry_array(), cases, read_array_entry);
}

// Entry 0 (payload 68..71) and entry 1 (payload 71..72): offset and count at
// 24/32 and 48/56; payloads live in 68..72.
TEST(Array_Entry, RefusesSpansThatShareBytesOrLeaveTheirSection) {
    // Payloads must lie in 68..72, after the data signature, in entry order without sharing bytes;
    // entry 1 moved to 70 overlaps entry 0's 68..70.
    std::vector<Span_Case> cases = {
        {"payload over the entry headers", {{24, 16}}, message(ARRAY_ENTRY_DATA_MISPLACED, 0)},
        {"payload over the data signature", {{24, 64}}, message(ARRAY_ENTRY_DATA_MISPLACED, 0)},
        {"payload spanning the whole array", {{24, 0}, {32, 72}}, message(ARRAY_ENTRY_DATA_MISPLACED, 0)},
        {"two entries sharing one payload", {{48, 68}, {56, 3}}, message(ARRAY_ENTRY_DATA_MISPLACED, 1)},
        {"payloads overlapping", {{48, 70}}, message(ARRAY_ENTRY_DATA_MISPLACED, 1)},
        {"payloads in reverse order",
         {{24, 71}, {32, 1}, {48, 68}, {56, 1}},
         message(ARRAY_ENTRY_DATA_MISPLACED, 1)},
    };
    expect_span_refusals(two_entry_array(), cases, read_array_entry);
    SCOPED_TRACE("an array holding itself");
    expect_refused(self_holding_array(), read_array_entry, message(ARRAY_ENTRY_DATA_MISPLACED, 0));
}

// Empty payloads hold no bytes: they may lie anywhere inside the array, several
// at one offset. Non-empty ones may touch.
TEST(Array_Entry, EmptyPayloadsMayLieAnywhere) {
    // Entry 0 becomes empty at offset 0, inside the headers, and is accepted; entry 1's payload is
    // unaffected.
    std::vector<u8> image = two_entry_array();
    patch(image, 24, 0, 8); // entry 0: empty, at offset 0
    patch(image, 32, 0, 8);
    Exact_Copy input(image);
    Read_Array_Result r = read_array_entry(input.view());
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.result[0].data.count, 0);
    EXPECT_EQ(r.result[1].data.data, input.bytes.get() + 71);
    array_free(&r.result);

    // edge_tree(1) decodes to 4 entries, and entry 2 begins exactly where entry 1 ends, so
    // touching payloads pass the overlap check.
    Exact_Copy edge(edge_tree(1));
    r = read_array_entry(edge.view());
    ASSERT_TRUE(r.success);
    ASSERT_EQ(r.result.count, 4);
    EXPECT_EQ(r.result[2].data.data, r.result[1].data.data + r.result[1].data.count);
    array_free(&r.result);
}

TEST(Array_Entry, EveryTruncationIsRefused) {
    std::vector<u8> valid = two_entry_array();
    // Each prefix from 0 to 71 bytes sits in its own exact block and gives exactly one message.
    for (size_t n = 0; n < valid.size(); n++) {
        SCOPED_TRACE(n);
        Exact_Copy input(std::vector<u8>(valid.begin(), valid.begin() + n));
        Recording_Logger log;
        Read_Array_Result r = read_array_entry(input.view());
        EXPECT_FALSE(r.success);
        EXPECT_EQ(log.messages.size(), 1u);
    }
}

// ---- Arrays of data ---------------------------------------------------------------------------

std::vector<u8> three_u16() {
    // The image holds the signature, 32-bit element size 2, 64-bit element count 3, a second
    // signature, then 6 bytes of elements: 26 bytes, with the elements at 20.
    return Image().text("Arr!").u32_(2).s64_(3).text("Arr!").u16_(0x0102).u16_(0x0304).u16_(0xA0B0).bytes;
}

TEST(Array_Of_Data_Entry, EncodesAndDecodesElements) {
    u16 values[] = {0x0102, 0x0304, 0xA0B0};
    // The element size is given in bytes, and each u16 is stored least significant byte first.
    Array<u8> out = write_array_of_data_entry(values, 3, 2);
    EXPECT_EQ(to_vector(view_of(out)), three_u16());
    array_free(&out);

    // A null pointer with zero elements is allowed; the encoding is only the 20-byte prefix.
    Array<u8> empty = write_array_of_data_entry(nullptr, 0, 8);
    EXPECT_EQ(to_vector(view_of(empty)), Image().text("Arr!").u32_(8).s64_(0).text("Arr!").bytes);
    array_free(&empty);

    // The largest element size the s32 field allows.
    Array<u8> widest = write_array_of_data_entry(nullptr, 0, ARRAY_OF_DATA_MAX_ELEMENT_SIZE);
    // 2147483646 is the widest element size the writer accepts; the death test shows that
    // 2147483647 asserts.
    EXPECT_EQ(to_vector(view_of(widest)), Image().text("Arr!").u32_(2147483646).s64_(0).text("Arr!").bytes);
    array_free(&widest);
}

// The view runs from the first element to the end of the data, extra bytes too.
TEST(Array_Of_Data_Entry, ResultViewsEverythingAfterThePrefix) {
    struct Case {
        const char *what;
        size_t trailing;
    } cases[] = {{"exact", 0}, {"extra bytes", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = three_u16();
        patch(image, 0, 0, 4); // the header's own signature is not examined
        image.insert(image.end(), c.trailing, 0xEE);
        Exact_Copy input(image);
        Read_Array_Of_Data_Result r = read_array_of_data_entry(input.view());
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.element_count, 3);
        EXPECT_EQ(r.element_size, 2);
        // The view starts after the 20-byte prefix and runs to the input's end, so its count is 6
        // plus any trailing bytes, while element_count and element_size come from the header.
        EXPECT_EQ(r.result.data, input.bytes.get() + 20);
        EXPECT_EQ(r.result.count, static_cast<s64>(6 + c.trailing));
    }
}

TEST(Array_Of_Data_Entry, RefusesBadAndHostileHeaders) {
    auto neg = [](s64 v) { return static_cast<u64>(v); };
    // 6 bytes follow the prefix. Count 4 times size 2 is 8 and count 3 times size 3 is 9, both too
    // many; INT64_MAX times 2 overflows and is reported with its operands. The size messages give
    // available bytes, count and size; the negative message gives count then size.
    std::vector<Patch_Case> cases = {
        {"19 bytes", 0, 0, 0, 19, 0, message(ARRAY_OF_DATA_TOO_SMALL)},
        {"second signature", 19, 1, '?', 0, 0, message(ARRAY_OF_DATA_SIGNATURE_MISMATCH)},
        {"one element too many", 8, 8, 4, 0, 0, message(ARRAY_OF_DATA_SIZE_TOO_SMALL, 6, 4, 2)},
        {"elements too wide", 4, 4, 3, 0, 0, message(ARRAY_OF_DATA_SIZE_TOO_SMALL, 6, 3, 3)},
        {"count x size overflows", 8, 8, INT64_MAX, 0, 0,
         message(ARRAY_OF_DATA_SIZE_TOO_SMALL, 6, INT64_MAX, 2)},
        {"negative count", 8, 8, neg(-1), 0, 0, message(ARRAY_OF_DATA_NEGATIVE, -1, 2)},
        {"negative size", 4, 4, neg(-2), 0, 0, message(ARRAY_OF_DATA_NEGATIVE, 3, -2)},
    };
    // The lambda also checks that the element fields are zero on refusal, then returns the result
    // for expect_refused to check.
    expect_refusals(three_u16(), cases, [](Array_View<u8> d) {
        Read_Array_Of_Data_Result r = read_array_of_data_entry(d);
        EXPECT_EQ(r.element_count, 0);
        EXPECT_EQ(r.element_size, 0);
        return r;
    });

    // Two negatives multiply to a plausible size; they are refused all the same.
    std::vector<u8> image = three_u16();
    // -3 times -2 is 6, exactly the available bytes, so only the sign check can refuse this image.
    patch(image, 4, neg(-2), 4);
    patch(image, 8, neg(-3), 8);
    Exact_Copy input(image);
    Recording_Logger log;
    EXPECT_FALSE(read_array_of_data_entry(input.view()).success);
    expect_one_error(log, message(ARRAY_OF_DATA_NEGATIVE, -3, -2));
}

// ---- Writer limits ------------------------------------------------------------------------------

// The assertions fire before any entry is looked at, so a view that claims
// more entries than exist is enough.
TEST(Package_Writers_DeathTest, LimitsOfThe32BitFieldsAreAssertions) {
    Table_Entry one_table_entry;
    Entry one_entry;
    u8 byte = 0;
    // The table writer asserts at 2147483647 entries and the array writer at 2147483648; the
    // patterns escape the parentheses and the final dot.
    EXPECT_DEATH(write_table_entry({2147483647, &one_table_entry}),
                 "Assertion failed: Entry count exceeds maximum number of entries \\(2147483647\\)\\.");
    EXPECT_DEATH(write_array_entry({2147483648, &one_entry}),
                 "Assertion failed: Entry count exceeds maximum number of entries \\(2147483647\\)\\.");
    // Element size 2147483647 asserts even with zero elements, one past the widest size accepted
    // above.
    EXPECT_DEATH(write_array_of_data_entry(&byte, 0, 2147483647),
                 "Assertion failed: Element size exceeds maximum size\\.");
}

// ---- Helpers ------------------------------------------------------------------------------------

TEST(Package_Find, ReturnsTheFirstEntryWithExactlyThatName) {
    // A second "a" at a different address, placed after table[0].
    u8 spare[] = "a";
    Table_Entry table[] = {
        {"a"_s, {}},
        {"ab"_s, {}},
        {make_string(spare, 1), {}},
        {String{0, nullptr}, {}},
    };
    // find compares length and bytes. table[2] equals "a", but table[0] comes first. The empty
    // name with a non-null pointer matches table[3], whose pointer is null. "b" and "abc" match
    // nothing.
    Array_View<Table_Entry> view = {4, table};
    EXPECT_EQ(find(view, "a"_s), &table[0]);
    EXPECT_EQ(find(view, "ab"_s), &table[1]);
    EXPECT_EQ(find(view, String{0, spare}), &table[3]); // two empty names match
    EXPECT_EQ(find(view, "b"_s), nullptr);
    EXPECT_EQ(find(view, "abc"_s), nullptr);
    // An empty view has no entries to match.
    EXPECT_EQ(find(Array_View<Table_Entry>{}, "a"_s), nullptr);
}

TEST(Package_Helpers, MyStrnlenStopsAtZeroOrN) {
    const u8 bytes[] = {'a', 'b', 'c', 0, 'd'};
    struct Case {
        s64 n, expected;
    } cases[] = {{5, 3}, {3, 3}, {2, 2}, {0, 0}, {-1, 0}};
    // Counts the bytes before the first zero, capped at n: the zero sits at index 3, so n 5 gives
    // 3 and n 2 gives 2, while n 0 and a negative n give 0.
    for (const Case &c : cases) EXPECT_EQ(my_strnlen(bytes, c.n), c.expected) << c.n;
    // Starting on the zero gives 0 at once.
    EXPECT_EQ(my_strnlen(bytes + 3, 2), 0);
}

TEST(Package_Helpers, GetErrorStringDescribesErrno) {
    for (int code : {ENOENT, ENOSPC, EACCES}) {
        // errno is set just before the call, so get_error_string must describe the current errno
        // exactly as strerror does.
        errno = code;
        EXPECT_EQ(to_std(get_error_string()), strerror(code));
    }
}

} // namespace
