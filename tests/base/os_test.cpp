/*
 * Tests the platform memory layer and whole-file reading. Pages are reserved, committed,
 * decommitted, protected and released through the os_* calls, and faults are checked in death-test
 * children. read_entire_file is checked on success and on each refusal; a refusal must log exactly
 * one error and leave its output array as it was. Test files are written under /tmp with the
 * process id in their names and removed afterwards.
 */
#include <tessera/base/file.h>
#include <tessera/base/os.h>

#include "capture.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

using namespace tessera;

namespace {

// A memory fault: the signal itself, or AddressSanitizer's report of it.
bool died_of_fault(int status) {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the fault is reported and the process exits with a nonzero code
    // instead of dying of the signal, so any nonzero exit counts.
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#else
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
}

TEST(Os, PageSizeIsAPowerOfTwo) {
    u64 p = os_get_page_size();
    EXPECT_GE(p, 4096u);
    // A power of two has one set bit, and p & (p - 1) clears the lowest set bit, so the result is
    // zero: 4096 & 4095 is 0.
    EXPECT_EQ(p & (p - 1), 0u);
}

TEST(Os, ReserveCommitDecommit) {
    u64 page = os_get_page_size();
    u8 *base = static_cast<u8 *>(os_reserve(nullptr, 4 * page, false));
    ASSERT_NE(base, nullptr);
    // The reservation starts on a page boundary, so the commits at base + page below cover whole
    // pages.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % page, 0u);
    ASSERT_TRUE(os_commit(base + page, 2 * page));
    memset(base + page, 0xab, 2 * page);
    os_decommit(base + page, page);
    // Decommitted pages come back zero once committed again.
    ASSERT_TRUE(os_commit(base + page, page));
    EXPECT_EQ(base[page], 0);
    // The second committed page was never decommitted, so it keeps the 0xab fill.
    EXPECT_EQ(base[2 * page], 0xab);
    EXPECT_TRUE(os_protect(base + page, page, Memory_Protection::READ_ONLY));
    // Reading a read-only page still works; only a write to it would fault.
    EXPECT_EQ(base[page], 0);
    os_release(base, 4 * page);
    EXPECT_FALSE(os_commit(base, page)) << "nothing is mapped there any more";
}

TEST(Os, ReserveCommittedIsWritable) {
    u64 page = os_get_page_size();
    u8 *p = static_cast<u8 *>(os_reserve(nullptr, page, true));
    ASSERT_NE(p, nullptr);
    p[page - 1] = 1;
    os_release(p, page);
}

TEST(Os, ImpossibleReservationIsNull) {
    // The size is 2^64 - 4096, the largest multiple of 4096 a u64 can hold, and no address space
    // can hold it, so the call must return null.
    EXPECT_EQ(os_reserve(nullptr, ~0ull - 4095, false), nullptr);
}

TEST(OsDeathTest, ProtectionIsEnforced) {
    u64 page = os_get_page_size();
    struct Case {
        Memory_Protection prot;
        bool write_faults;
    } cases[] = {
        {Memory_Protection::READ_ONLY, true},
        {Memory_Protection::READ_WRITE, false},
        {Memory_Protection::EXEC_READ, true},
        {Memory_Protection::EXEC_READ_WRITE, false},
    };
    for (const Case &c : cases) {
        u8 *p = static_cast<u8 *>(os_reserve(nullptr, page, true));
        ASSERT_TRUE(os_protect(p, page, c.prot));
        // Through a volatile pointer the compiler must emit every access, so the store below
        // really touches the page.
        volatile u8 *v = p;
        if (c.write_faults) {
            // The write runs in a forked child, so the fault ends only the child, and
            // died_of_fault judges its exit status.
            EXPECT_EXIT(v[0] = 1, died_of_fault, "");
        } else {
            v[0] = 1;
            EXPECT_EQ(v[0], 1);
        }
        os_release(p, page);
    }
    // The page is reserved but not committed, so even a read must fault.
    u8 *none = static_cast<u8 *>(os_reserve(nullptr, page, false));
    volatile u8 *v = none;
    EXPECT_EXIT((void)v[0], died_of_fault, "");
    os_release(none, page);
}

// ---- Reading whole files ----------------------------------------------------------

TEST(Os, ReadEntireFile) {
    std::string path = "/tmp/tessera-os-test-" + std::to_string(getpid());
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 31);
    test::put_file(path, bytes);
    String p = from_c_string(path.c_str());
    // One limit equals the file's exact size and one is far above it; a file of exactly max_size
    // bytes must be accepted.
    for (s64 max_size : {s64{5000}, s64{1} << 20}) {
        Array<u8> read;
        test::Recording_Logger logger;
        ASSERT_TRUE(read_entire_file(p, max_size, &read)) << max_size;
        EXPECT_TRUE(logger.messages.empty());
        EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + read.count), bytes);
        array_free(&read);
    }
    unlink(path.c_str());
}

TEST(Os, ReadEntireFileRefusals) {
    std::string path = "/tmp/tessera-os-test-big-" + std::to_string(getpid());
    test::put_file(path, std::vector<uint8_t>(5001, 7));
    const char with_zero[] = {'/', 't', 'm', 'p', 0, 'x'};
    struct Case {
        String path;
        s64 max_size;
        std::string expected;
    } cases[] = {
        {from_c_string(path.c_str()), 5000, test::to_std(format(FILE_TOO_BIG, from_c_string(path.c_str()), 5000))},
        // A device without end: refused once the limit has come.
        {"/dev/zero"_s, 100000, test::to_std(format(FILE_TOO_BIG, "/dev/zero"_s, 100000))},
        {"/nonexistent/file"_s, 10,
         test::to_std(format(FILE_OPEN_FAILED, "/nonexistent/file"_s, ENOENT, from_c_string(strerror(ENOENT))))},
        {make_string(with_zero, 6), 10,
         test::to_std(format(FILE_OPEN_FAILED, make_string(with_zero, 6), EINVAL, from_c_string(strerror(EINVAL))))},
        {"/tmp"_s, 10, test::to_std(format(FILE_READ_FAILED, "/tmp"_s, EISDIR, from_c_string(strerror(EISDIR))))},
    };
    for (const Case &c : cases) {
        Array<u8> out;
        // A nonzero count with null data lets the checks below show that a refusal writes nothing
        // into the output.
        out.count = 77;
        test::Recording_Logger logger;
        EXPECT_FALSE(read_entire_file(c.path, c.max_size, &out));
        EXPECT_EQ(out.count, 77) << "untouched";
        EXPECT_EQ(out.data, nullptr);
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, c.expected);
        EXPECT_EQ(logger.messages[0].flags, Log_Flags::ERROR);
    }
    unlink(path.c_str());
}

} // namespace
