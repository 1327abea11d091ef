// Saving whole files through PATH.saving: what a save leaves, and what a failed
// one leaves (PATH as it was, no temporary file, one error naming PATH).
#include <tessera/base/file.h>

#include <tessera/base/os.h>

#include "capture.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace tessera {
namespace {

// Passes the std::string's pointer and length, so a path with an embedded zero byte keeps its full
// length.
String view(const std::string &s) {
    return make_string(s.data(), static_cast<s64>(s.size()));
}

std::vector<u8> bytes_of(const std::string &s) {
    return {s.begin(), s.end()};
}

// The message filled as save_file fills it: PATH, PATH.saving, the reason.
std::string expected(const char *message, const std::string &path, const std::string &reason) {
    // Each '%' takes the next of the three values in order, and any later '%' is copied as is. For
    // example, "% to %: %" with path "a" gives "a to a.saving: reason".
    const std::string values[] = {path, path + SAVING_SUFFIX, reason};
    std::string out;
    size_t v = 0;
    for (const char *c = message; *c; c++) {
        if (*c == '%' && v < 3)
            out += values[v++];
        else
            out += *c;
    }
    return out;
}

TEST(Save_File, WritesTheBytesAndLeavesNoTemporary) {
    test::Scratch_Folder folder;
    const std::string path = folder / "out.bin";
    // The cases run in order on one path, covering creating, replacing longer content with
    // shorter, replacing shorter with 100000 bytes, and emptying. Each check compares the whole
    // file, so leftover old bytes would show.
    struct Case {
        const char *what;
        const char *before; // null: no file yet
        std::string bytes;
    } cases[] = {
        {"a new file", nullptr, "first"},
        {"over a longer file", "a much longer old content", "short"},
        {"over a shorter file", "old", std::string(100000, 'x')},
        {"nothing at all", "old", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) test::put_file(path, bytes_of(c.before));
        // A new logger for each case means messages hold only this save's output.
        test::Recording_Logger logger;
        EXPECT_TRUE(save_file(view(path), c.bytes.data(), static_cast<s64>(c.bytes.size())));
        EXPECT_EQ(test::file_bytes(path), bytes_of(c.bytes));
        // The folder listing holding only out.bin shows that PATH.saving was renamed into place
        // rather than left behind.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bin"}) << "no temporary left";
        EXPECT_TRUE(logger.messages.empty());
    }
}

// Every failure: false, PATH untouched, no temporary, one error naming PATH
// and the system's reason.
TEST(Save_File, AFailedSaveLeavesThePathAsItWas) {
    test::Scratch_Folder folder;
    const std::vector<u8> old = bytes_of("the old file, whole");
    const std::string data(4096, 'n');

    {
        SCOPED_TRACE("a folder that does not exist");
        // The missing subfolder makes creating the temporary fail with ENOENT. This is reported as
        // a write failure and leaves the folder empty.
        const std::string path = folder / "missing/out.bin";
        test::Recording_Logger logger;
        EXPECT_FALSE(save_file(view(path), data.data(), static_cast<s64>(data.size())));
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, expected(FILE_SAVE_WRITE_FAILED, path, strerror(ENOENT)));
        EXPECT_TRUE(has_any(logger.messages[0].flags, Log_Flags::ERROR));
        EXPECT_TRUE(folder.names().empty());
    }
    {
        // PATH is a non-empty folder, so the temporary can be written but renaming it onto PATH
        // fails with EISDIR.
        SCOPED_TRACE("PATH is a folder holding a file: the rename fails");
        const std::string path = folder / "taken";
        ASSERT_TRUE(std::filesystem::create_directory(path));
        test::put_file(path + "/inside", old);
        test::Recording_Logger logger;
        EXPECT_FALSE(save_file(view(path), data.data(), static_cast<s64>(data.size())));
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, expected(FILE_SAVE_RENAME_FAILED, path, strerror(EISDIR)));
        // The folder's contents are unchanged, and the later listing shows that the temporary was
        // deleted.
        EXPECT_EQ(test::file_bytes(path + "/inside"), old);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"taken"}) << "the temporary is removed";
        // The folder is removed so the next block starts with nothing but the file it creates.
        std::filesystem::remove_all(path);
    }
    {
        // The write itself fails part-way (as on a full disk): a limit on file
        // sizes stops it after 100 bytes.
        SCOPED_TRACE("a write cut short");
        const std::string path = folder / "out.bin";
        test::put_file(path, old);
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 100;
        // If SIGXFSZ is not ignored, exceeding the size limit would kill the test process. With it
        // ignored, the write instead fails with EFBIG, which is the reason expected below.
        void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        test::Recording_Logger logger;
        // The 4096 bytes of data are well past the 100-byte limit, so the write to the temporary
        // stops part-way.
        bool saved_file = save_file(view(path), data.data(), static_cast<s64>(data.size()));
        // The limit and handler are restored straight after the save, before any ASSERT can leave
        // the block early and leave later writes capped at 100 bytes.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, saved_handler);
        EXPECT_FALSE(saved_file);
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, expected(FILE_SAVE_WRITE_FAILED, path, strerror(EFBIG)));
        EXPECT_EQ(test::file_bytes(path), old) << "the old file is whole";
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bin"}) << "the temporary is removed";
    }
    {
        SCOPED_TRACE("a path holding a zero byte names another file");
        // The explicit length 9 keeps the zero byte and the trailing "x". The save must fail with
        // EINVAL rather than write to out.bin, whose old content is checked below.
        const std::string path = folder / std::string("out.bin\0x", 9);
        test::Recording_Logger logger;
        EXPECT_FALSE(save_file(view(path), data.data(), static_cast<s64>(data.size())));
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, expected(FILE_SAVE_WRITE_FAILED, path, strerror(EINVAL)));
        EXPECT_EQ(test::file_bytes(folder / "out.bin"), old);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bin"});
    }
    {
        SCOPED_TRACE("an empty path");
        test::Recording_Logger logger;
        // An empty path fails with ENOENT, and the message fills PATH with nothing and the
        // temporary name with just the suffix.
        EXPECT_FALSE(save_file(String{}, data.data(), static_cast<s64>(data.size())));
        ASSERT_EQ(logger.messages.size(), 1u);
        EXPECT_EQ(logger.messages[0].text, expected(FILE_SAVE_WRITE_FAILED, "", strerror(ENOENT)));
    }
}

// The file procedures report the cause instead of logging it.
TEST(Os_Files, FailuresGiveTheCauseAndLogNothing) {
    test::Scratch_Folder folder;
    test::Recording_Logger logger;
    s32 error = 0;
    // These procedures hand back the system error through the s32 out-parameter instead of logging
    // it, so the logger stays empty across all three failures.
    EXPECT_FALSE(os_write_file(view(folder / "no/such/file"), "x", 1, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(os_rename_file(view(folder / "absent"), view(folder / "other"), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(os_remove_file(view(folder / "absent"), &error));
    EXPECT_EQ(error, ENOENT);
    // os_error_text gives the same text as strerror, which is what the save messages above depend
    // on.
    EXPECT_EQ(test::to_std(os_error_text(ENOENT)), strerror(ENOENT));
    EXPECT_TRUE(logger.messages.empty());

    // On success, the same three calls write, move and delete a real file, leaving the folder
    // empty.
    ASSERT_TRUE(os_write_file(view(folder / "a"), "abc", 3, &error));
    ASSERT_TRUE(os_rename_file(view(folder / "a"), view(folder / "b"), &error));
    EXPECT_EQ(test::file_bytes(folder / "b"), bytes_of("abc"));
    ASSERT_TRUE(os_remove_file(view(folder / "b"), &error));
    EXPECT_TRUE(folder.names().empty());
}

} // namespace
} // namespace tessera
