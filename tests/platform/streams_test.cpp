// SPDX-License-Identifier: MIT
/* Buffered streams on fixture drives: item counts, end of file, positions,
 * append, the retry of a write whose flush failed (nothing lost), a full
 * device, refusal of directories and FIFOs, rename and remove, new files
 * that have a name only once put in place. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/critical_log.h"
#include "tests/support/fixture.h"
#include "tests/support/process_state.h"

namespace {

using critical_log::failing_handler;
using critical_log::raised;
using fixture::read_file;

// Every test gets its own temporary directory as the root and start directory of drive C, so files
// can be made through the host path and then reached by their DOS names. The critical handler logs
// each call in raised, which outlives a single test. It is therefore cleared here, so the counts a
// test checks are its own.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("streams");
        fixture::machine("C=" + root, root);
        raised.clear();
        sys_set_critical_handler(failing_handler);
    }
    void TearDown() override {
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
        fixture::remove_tree(root);
    }
    std::string root;
};

TEST_F(StreamTest, WholeItemsEndOfFileAndPositions) {
    SysFile* out = sys_fopen("C:\\Data.Bin", "wb");
    ASSERT_NE(out, nullptr);
    char record[14];
    // The item size does not divide the buffer: 292 records fill 4088 of 4096 bytes, so record 293
    // straddles the boundary. The letter changes with each record, so a slip at a boundary shows
    // up when they are read back.
    for (int i = 0; i < 1000; ++i) {  /* crosses the 4 KB buffer several times */
        std::memset(record, 'a' + i % 26, sizeof record);
        ASSERT_EQ(sys_fwrite(record, sizeof record, 1, out), 1u);
    }
    // Kept past the close and used again on the reading stream below: a position is good for
    // another stream on the same file.
    SysFpos mid;
    ASSERT_EQ(sys_fgetpos(out, &mid), 0);
    EXPECT_EQ(mid.offset, 14000);
    ASSERT_EQ(sys_fwrite("xyz", 1, 3, out), 3u);
    ASSERT_EQ(sys_fclose(out), 0);
    EXPECT_EQ(read_file(root + "/Data.Bin").size(), 14003u);  /* created with the case as given */

    SysFile* in = sys_fopen("C:\\DATA.BIN", "rb");
    ASSERT_NE(in, nullptr);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(sys_fread(record, sizeof record, 1, in), 1u) << i;
        ASSERT_EQ(record[13], 'a' + i % 26) << i;
    }
    // An incomplete item counts as 0, yet its 3 bytes are still delivered to the caller's buffer,
    // as the memcmp below checks.
    EXPECT_EQ(sys_fread(record, sizeof record, 1, in), 0u);  /* only 3 bytes left */
    EXPECT_TRUE(sys_feof(in));
    EXPECT_FALSE(sys_ferror(in));
    EXPECT_EQ(std::memcmp(record, "xyz", 3), 0);
    ASSERT_EQ(sys_fsetpos(in, &mid), 0);
    EXPECT_FALSE(sys_feof(in));
    // The same 3 bytes read as items of one byte count as 3 of the 5 asked for.
    EXPECT_EQ(sys_fread(record, 1, 5, in), 3u);
    ASSERT_EQ(sys_fseek(in, 0, SEEK_SET), 0);
    EXPECT_EQ(sys_fread(record, 7, 2, in), 2u);
    // 14003 - 3 = 14000, the position saved in mid while writing.
    ASSERT_EQ(sys_fseek(in, -3, SEEK_END), 0);
    SysFpos pos;
    sys_fgetpos(in, &pos);
    EXPECT_EQ(pos.offset, 14000);
    // From 14000 this would lead to -6000; a target before the start of the file is refused.
    EXPECT_EQ(sys_fseek(in, -20000, SEEK_CUR), -1);
    EXPECT_EQ(errno, 19);
    EXPECT_EQ(sys_fclose(in), 0);
}

TEST_F(StreamTest, AppendAndWriteAfterSeek) {
    fixture::make_file(root + "/log.txt");
    SysFile* f = sys_fopen("C:\\LOG.TXT", "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sys_fprintf(f, "%s-%d", "one", 1), 5);
    ASSERT_EQ(sys_fclose(f), 0);
    // A bare name is looked up in the current directory, here the root of C, so this is the same
    // file as above.
    f = sys_fopen("log.txt", "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sys_fprintf(f, "|two"), 4);
    ASSERT_EQ(sys_fclose(f), 0);
    EXPECT_EQ(read_file(root + "/log.txt"), "one-1|two");
    f = sys_fopen("C:\\NEW.BIN", "wb");
    ASSERT_NE(f, nullptr);
    sys_fwrite("abcdef", 1, 6, f);
    // The seek goes back over bytes just written: offsets 1 and 2 are replaced, and the tail "def"
    // must survive.
    ASSERT_EQ(sys_fseek(f, 1, SEEK_SET), 0);
    sys_fwrite("XY", 1, 2, f);
    ASSERT_EQ(sys_fclose(f), 0);
    EXPECT_EQ(read_file(root + "/NEW.BIN"), "aXYdef");
}

TEST_F(StreamTest, OpenFailuresAndRefusals) {
    fixture::make_dir(root + "/dir");
    mkfifo((root + "/fifo").c_str(), 0644);
    fixture::make_file(root + "/long file name.txt", 3);
    struct Case {
        const char* path;
        const char* mode;
        int code;
    };
    // Code 2 is for a missing file, 3 for a missing directory or a name that cannot be created, 5
    // for a directory or FIFO, 15 for a drive that is not there and 19 for a bad mode. The FIFO
    // has no other end, so a plain blocking open of it would hang the test instead of failing.
    const Case cases[] = {
        {"C:\\MISSING.TXT", "rb", 2}, {"C:\\NODIR\\X.TXT", "wb", 3}, {"C:\\DIR", "rb", 5},
        {"C:\\DIR", "wb", 5},         {"C:\\FIFO", "rb", 5},          {"C:\\FIFO", "wb", 5},
        {"C:\\a b.txt", "wb", 3},     {"C:\\TOOLONGNAME.TXT", "wb", 3}, {"C:\\X.TXT", "qb", 19},
        {"C:\\*.TXT", "wb", 3},       {"Q:\\X.TXT", "wb", 15},
    };
    for (const Case& k : cases) {
        // Cleared for each case, so that the code of the case before cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(sys_fopen(k.path, k.mode), nullptr) << k.path << " " << k.mode;
        EXPECT_EQ(errno, k.code) << k.path << " " << k.mode;
    }
    SysFile* alias = sys_fopen("C:\\LONGFI~1.TXT", "rb");  /* an alias reaches the long name */
    ASSERT_NE(alias, nullptr);
    char buf[8];
    EXPECT_EQ(sys_fread(buf, 1, 8, alias), 3u);
    sys_fclose(alias);
    // None of these refusals may reach the critical handler, not even the one for the absent drive
    // Q.
    EXPECT_TRUE(raised.empty());
}

TEST_F(StreamTest, FullDeviceRaisesWriteFaultAndCloseReportsIt) {
    ASSERT_EQ(symlink("/dev/full", (root + "/full").c_str()), 0);
    SysFile* f = sys_fopen("C:\\FULL", "ab");  /* "wb" never writes through a link */
    ASSERT_NE(f, nullptr);
    char record[14] = {};
    size_t written = 0;
    int calls = 0;
    while (calls < 1000 && sys_fwrite(record, sizeof record, 1, f) == 1) {
        ++written;
        ++calls;
    }
    // 4096 / 14 = 292 whole records, 4088 bytes; the 8 bytes left cannot hold the next one.
    EXPECT_EQ(written, 4096u / 14);  /* the buffer took these, the next needed a flush */
    EXPECT_TRUE(sys_ferror(f));
    EXPECT_EQ(errno, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 10u);
    EXPECT_EQ(raised[0].status, 0x0102u);
    // The buffered records are still unwritten, so the close tries the device again, which raises
    // the second critical error.
    EXPECT_EQ(sys_fclose(f), EOF);
    EXPECT_EQ(raised.size(), 2u);
}

TEST_F(StreamTest, RetriedWriteAfterFailedFlushLosesNothing) {
    /* A file-size limit makes the flush fail for real, then goes away. */
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    SysFile* f = sys_fopen("C:\\RETRY.LOG", "wb");
    ASSERT_NE(f, nullptr);
    // Only the soft limit is lowered; with the hard limit kept, the process may raise it again.
    // SIGXFSZ has to be ignored by now, since its default action would end the process at the
    // failing write.
    struct rlimit small = {1000, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string expected;
    char record[14];
    int failures = 0;
    SysFpos saved;
    // Taken before the first record, so that a retry has a valid position to return to from the
    // start.
    sys_fgetpos(f, &saved);
    // 600 records make 8400 bytes, more than two buffers, so flushes happen both under the limit
    // and after it is lifted.
    for (int i = 0; i < 600; ++i) {
        // 13 digits and the terminating NUL fill the record exactly, and each number is different,
        // so a lost, doubled or misplaced record changes the file.
        std::snprintf(record, sizeof record, "%013d", i);
        while (sys_fwrite(record, sizeof record, 1, f) != 1) {
            ++failures;
            ASSERT_LT(failures, 5);
            setrlimit(RLIMIT_FSIZE, &old_limit);  /* the user frees space, then retries */
            sys_clearerr(f);
            // Going back to the end of the last accepted record keeps any part of the failed one
            // from being written twice. Record 292, for example, starts again at 292 * 14 = 4088.
            ASSERT_EQ(sys_fsetpos(f, &saved), 0);
        }
        sys_fgetpos(f, &saved);
        expected.append(record, sizeof record);
    }
    // Repeated here in case no write failed and the loop never lifted the limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(raised.size(), 1u);  /* the limit is met as a full disk is */
    EXPECT_EQ(raised[0].code, 10u);
    EXPECT_EQ(raised[0].status, 0x0102u);
    ASSERT_EQ(sys_fclose(f), 0);
    EXPECT_EQ(read_file(root + "/RETRY.LOG"), expected);
    signal(SIGXFSZ, SIG_DFL);
}

TEST_F(StreamTest, RenameReplacesAndRemoveDeletes) {
    fixture::make_file(root + "/a.txt", 1);
    fixture::make_file(root + "/b.txt", 2);
    fixture::make_dir(root + "/sub");
    ASSERT_EQ(sys_rename("C:\\A.TXT", "C:\\B.TXT"), 0);
    // One byte is the size of the old A.TXT; the replaced file had two.
    EXPECT_EQ(read_file(root + "/b.txt").size(), 1u);
    EXPECT_FALSE(sys_file_exists("C:\\A.TXT"));
    ASSERT_EQ(sys_rename("C:\\B.TXT", "C:\\SUB\\C.TXT"), 0);
    EXPECT_TRUE(sys_file_exists("C:\\SUB\\C.TXT"));
    ASSERT_EQ(sys_remove("C:\\SUB\\C.TXT"), 0);
    EXPECT_FALSE(sys_file_exists("C:\\SUB\\C.TXT"));
    errno = 0;
    EXPECT_NE(sys_remove("C:\\SUB"), 0);
    EXPECT_EQ(errno, 5);
    EXPECT_NE(sys_remove("C:\\NONE.TXT"), 0);
    EXPECT_EQ(errno, 2);
}

/* A new file has no name on the disk until sys_rename puts it in place
 * (named and locked where files without a name cannot be had), whether
 * closed or not; sys_remove drops it; both take its path in any case.
 * Nothing stays open afterwards. */
TEST_F(StreamTest, NewFileIsNamedOnlyOncePutInPlace) {
    namespace fs = std::filesystem;
    // Counted before both passes and compared after them, so a descriptor leaked in either mode is
    // noticed.
    const long descriptors = process_state::open_descriptors();
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "without a name" : "named");
        plat_unnamed_new_files(unnamed);
        // Switching unnamed files on is not enough: the file system under root must allow them
        // too, otherwise the named behaviour is expected in both passes.
        const bool without_name = unnamed && fixture::unnamed_files_allowed(root);
        // Reads the directory afresh at each call. The exact counts hold in the second pass only
        // because the first one leaves root empty.
        auto entries = [&] { return static_cast<size_t>(std::distance(fs::directory_iterator(root), {})); };
        // Goes in as the directory and comes back as the full path of the new file, so the buffer
        // needs room for the name.
        char path[32] = "C:\\";
        SysFile* f = sys_fcreate_new(path, sizeof path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(entries(), without_name ? 0u : 1u);
        ASSERT_EQ(sys_fwrite("abc", 1, 3, f), 3u);
        ASSERT_EQ(sys_fclose(f), 0);
        EXPECT_EQ(sys_file_exists(path), without_name ? 0 : 1);
        // The new file must be found by its path whatever the case of the letters, even while it
        // has no directory entry to match.
        std::string lower = path;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(sys_rename(lower.c_str(), "C:\\DONE.TXT"), 0);
        EXPECT_EQ(read_file(root + "/DONE.TXT"), "abc");
        EXPECT_EQ(entries(), 1u);
        errno = 0;
        EXPECT_NE(sys_rename(path, "C:\\AGAIN.TXT"), 0);  /* it is the log now, under its own name */
        EXPECT_EQ(errno, 2);

        // path still holds the name of the first file and has to be cut back to the directory.
        std::strcpy(path, "C:\\");
        f = sys_fcreate_new(path, sizeof path);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(sys_fwrite("xyz", 1, 3, f), 3u);
        ASSERT_EQ(sys_remove(path), 0);  /* still open: the stream writes on, nowhere */
        ASSERT_EQ(sys_fclose(f), 0);
        EXPECT_EQ(entries(), 1u);
        errno = 0;
        EXPECT_NE(sys_remove(path), 0);
        EXPECT_EQ(errno, 2);
        // Empties root for the next pass.
        ASSERT_EQ(sys_remove("C:\\DONE.TXT"), 0);
    }
    EXPECT_EQ(process_state::open_descriptors(), descriptors);
    EXPECT_TRUE(raised.empty());
}

TEST_F(StreamTest, ErrnoIsLeftAloneOnSuccess) {
    // A nonzero marker shows both kinds of interference: a successful call that resets errno to 0
    // and one that leaves a stray code behind.
    errno = 55;
    SysFile* f = sys_fopen("C:\\E.BIN", "wb");
    ASSERT_NE(f, nullptr);
    sys_fwrite("abc", 1, 3, f);
    SysFpos p;
    sys_fgetpos(f, &p);
    sys_fsetpos(f, &p);
    sys_fflush(f);
    sys_fcommit(f);
    sys_fclose(f);
    EXPECT_EQ(errno, 55);
}

}  // namespace
