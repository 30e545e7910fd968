// SPDX-License-Identifier: MIT
/* The directory list against fixture drives: host directories for names,
 * sizes, times and attributes the host can make, fake directories for the
 * rest (volume labels, exact time and date words, "." out of place).  Also
 * the failure paths: out of memory at every allocation, a critical error on
 * any find call answered with Retry or Abort.  Run with TZ=UTC. */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

// One expected list entry, given in list order. The extension is compared as stored: four blanks
// when a file has none, " dir" when a plain directory has none. Size, time and date have no place
// here, so tests that care about them check the entries directly.
struct Row {
    const char* name;
    const char* ext;
    int attr;
};

class DirList : public ::testing::Test {
protected:
    // Injected faults, the critical handler and retry_flag are state shared by the whole process,
    // so they are cleared before each test. The machine is not started here: the tests first make
    // their host files and then call boot() or fixture::machine with drives of their own.
    void SetUp() override {
        plat_reset_faults();
        sys_set_critical_handler(nullptr);
        retry_flag = 0;
        root_ = fixture::make_temp_dir("dirlist");
        fixture::make_dir(root_ + "/FAKE");
    }
    // The handler is removed before the temporary tree goes, so no scripted answer is left over
    // for a later test.
    void TearDown() override {
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
        plat_fake_dirs_clear();
        fixture::remove_tree(root_);
    }
    void boot() { fixture::machine("C=" + root_, root_); }
    // Registers the entries as the content of C:\FAKE, in the order the find calls deliver them,
    // and then builds the list from it. The mask 0x3F asks for all six attribute kinds, including
    // hidden, system and label entries. The caller frees the result.
    FileEntry* fake_list(const std::vector<FakeEntry>& entries) {
        plat_fake_dir("C:\\FAKE", entries.data(), entries.size());
        return build_dir_list("C:\\FAKE\\*.*", 0x3F);
    }
    std::string root_;
};

// Walks the forward links and checks at every entry that the back link names the entry just left,
// so the head must have a null prev. A failed ASSERT leaves only this helper; the calling test
// goes on and still frees its list.
void expect_rows(const FileEntry* head, const std::vector<Row>& rows) {
    const FileEntry* prev = nullptr;
    size_t i = 0;
    for (const FileEntry* e = head; e; prev = e, e = e->next, ++i) {
        // Must come before the reads of rows[i], which would otherwise run past the end when the
        // list is too long.
        ASSERT_LT(i, rows.size()) << "extra entry " << e->name << e->ext;
        EXPECT_EQ(e->prev, prev) << "entry " << i;
        EXPECT_STREQ(e->name, rows[i].name) << "entry " << i;
        EXPECT_STREQ(e->ext, rows[i].ext) << "entry " << i;
        EXPECT_EQ(e->attr, rows[i].attr) << "entry " << i << " " << e->name;
    }
    // Catches a list that is too short, and also a null head when rows were expected.
    EXPECT_EQ(i, rows.size());
}

// Packs a DOS time: hour from bit 11, minute from bit 5, seconds in units of two. 11:59:58 gives
// 22528 + 1888 + 29 = 24445.
uint16_t time_word(int hour, int minute, int second = 0) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Packs a DOS date: years since 1980 from bit 9, month from bit 5, then the day. 1 January 1980
// gives 0 + 32 + 1 = 0x21, the date used by the fake entries below. Seven bits hold the year, so
// 2107 is the last one.
uint16_t date_word(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

/* ---- host directories ---------------------------------------------------- */

TEST_F(DirList, SubdirectoryListsDirectoriesThenFilesEachSorted) {
    std::string sub = root_ + "/SUB";
    fixture::make_dir(sub + "/ZETA");
    fixture::make_dir(sub + "/ALPHA");
    fixture::make_file(sub + "/B", 7);
    fixture::make_file(sub + "/ABC.TXT", 3);
    fixture::make_file(sub + "/ABC", 12345);
    fixture::make_file(sub + "/A.TXT", 1);
    boot();
    FileEntry* head = build_dir_list("C:\\SUB\\*.*", 0x3F);
    // "." leaves no entry and ".." becomes "\..", ahead of the directories. Files compare by name
    // plus extension: A.TXT precedes ABC because a dot is below B, and ABC precedes ABC.TXT
    // because a blank is below a dot.
    expect_rows(head, {{"\\..", " dir", 0x10},
                       {"ALPHA", " dir", 0x10},
                       {"ZETA", " dir", 0x10},
                       {"A", ".TXT", 0x20},
                       {"ABC", "    ", 0x20},
                       {"ABC", ".TXT", 0x20},
                       {"B", "    ", 0x20}});
    ASSERT_NE(head, nullptr);
    // Four steps from the head reach index 4, the ABC without extension; two more reach B. The
    // distinct sizes 12345 and 7 show that each size stayed with its own name.
    const FileEntry* abc = head->next->next->next->next;
    EXPECT_EQ(abc->size, 12345);
    EXPECT_EQ(abc->next->next->size, 7);
    // A list that was freed reports 1; the null list in AttributeText reports 0.
    EXPECT_EQ(free_dir_list(head), 1);
}

TEST_F(DirList, EmptySubdirectoryGivesTheParentEntryAlone) {
    fixture::make_dir(root_ + "/EMPTY");
    boot();
    FileEntry* head = build_dir_list("C:\\EMPTY\\*.*", 0x3F);
    expect_rows(head, {{"\\..", " dir", 0x10}});
    free_dir_list(head);
}

TEST_F(DirList, NothingToListGivesNullWithTheFindCode) {
    fixture::make_dir(root_ + "/EMPTY");
    fixture::make_dir(root_ + "/OTHER/SUB");
    // Drive C is mapped to an empty host directory so that its root has nothing to find, not even
    // "." and "..". Drive D supplies the cases with a missing match and a missing directory.
    fixture::machine("C=" + root_ + "/EMPTY;D=" + root_ + "/OTHER", root_ + "/EMPTY");
    const struct {
        const char* pattern;
        // DOS error number expected in errno: 18 means no more files, 3 means path not found.
        int code;
    } cases[] = {
        {"C:\\*.*", 18},          /* an empty root */
        {"D:\\SUB\\*.EXE", 18},   /* no match */
        {"D:\\NOPE\\*.*", 3},     /* no such directory */
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a code left by the one before cannot pass for this one.
        errno = 0;
        EXPECT_EQ(build_dir_list(c.pattern, 0x3F), nullptr) << c.pattern;
        EXPECT_EQ(errno, c.code) << c.pattern;
    }
    errno = 0;
    EXPECT_EQ(build_dir_list(nullptr, 0x3F), nullptr);
    EXPECT_EQ(errno, 13) << "no pattern is a bad argument";
}

TEST_F(DirList, RelativePatternReadsTheCurrentDirectory) {
    fixture::make_file(root_ + "/SUB/ONE.C");
    // The second argument makes SUB the current directory, which a pattern without drive or path
    // then refers to.
    fixture::machine("C=" + root_, root_ + "/SUB");
    FileEntry* head = build_dir_list("*.*", 0x3F);
    expect_rows(head, {{"\\..", " dir", 0x10}, {"ONE", ".C", 0x20}});
    free_dir_list(head);
}

TEST_F(DirList, HostTimesAndDatesAsTexts) {
    // The names T1 to T5 sort in the order of the table, so the list can be walked in step with
    // it. The times cover the turns of the 12-hour clock: hour 0 shows as 12 am, 12 as 12 pm, 13
    // as 01 pm. Seconds are dropped, not rounded: 12:30:59 stays 12:30.
    const struct {
        const char* file;
        time_t mtime;
        const char* time_text;
        const char* date_text;
    } cases[] = {
        {"T1", fixture::utc(2001, 2, 3, 0, 15), "12:15 am", "02-03-01"},
        {"T2", fixture::utc(2001, 2, 3, 12, 30, 59), "12:30 pm", "02-03-01"},
        {"T3", fixture::utc(2001, 2, 3, 13, 5), "01:05 pm", "02-03-01"},
        {"T4", fixture::utc(1999, 12, 31, 23, 59), "11:59 pm", "12-31-99"},
        {"T5", fixture::utc(2000, 1, 5, 11, 0), "11:00 am", "01-05-00"},
    };
    for (const auto& c : cases) fixture::make_file(root_ + "/" + c.file, 0, c.mtime);
    boot();
    FileEntry* head = build_dir_list("C:\\T*", 0x3F);
    const FileEntry* e = head;
    for (const auto& c : cases) {
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.file);
        EXPECT_STREQ(e->time_text, c.time_text) << c.file;
        EXPECT_STREQ(e->date_text, c.date_text) << c.file;
        e = e->next;
    }
    free_dir_list(head);
}

/* ---- fake directories ---------------------------------------------------- */

TEST_F(DirList, TimeAndDateWordsAsTexts) {
    boot();
    // Feeds exact words, from the first year a DOS date can hold to the last. The text has two
    // year digits, so 1980 shows as 80 and 2107 as 07.
    const struct {
        uint16_t time, date;
        const char* time_text;
        const char* date_text;
    } cases[] = {
        {time_word(0, 0), date_word(1980, 1, 1), "12:00 am", "01-01-80"},
        {time_word(11, 59, 58), date_word(2019, 12, 31), "11:59 am", "12-31-19"},
        {time_word(12, 0), date_word(2099, 6, 7), "12:00 pm", "06-07-99"},
        {time_word(23, 1), date_word(2100, 1, 2), "11:01 pm", "01-02-00"},  /* 2100-2107: year mod 100 */
        {time_word(1, 2), date_word(2107, 12, 31), "01:02 am", "12-31-07"},
    };
    std::vector<FakeEntry> fake;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Single rising letters keep the sorted list in the order of the table, which the loop
        // below relies on.
        static const char* names[] = {"A", "B", "C", "D", "E"};
        fake.push_back({names[i], 0x20, cases[i].time, cases[i].date, 0});
    }
    FileEntry* head = fake_list(fake);
    const FileEntry* e = head;
    for (const auto& c : cases) {
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->time_text, c.time_text) << e->name;
        EXPECT_STREQ(e->date_text, c.date_text) << e->name;
        e = e->next;
    }
    free_dir_list(head);
}

TEST_F(DirList, EntriesTheHostCannotMake) {
    boot();
    // Each case gives the entries in the order found and the list expected from them. Only an
    // attribute of exactly 0x10 puts an entry in the directory group; with any further bit, as in
    // 0x12 or 0x30, it sorts among the files and gets blanks instead of " dir". Directories
    // compare by name without extension, which is why A.B, A and A.C count as equal and stay as
    // found.
    const struct {
        const char* what;
        std::vector<FakeEntry> found;
        std::vector<Row> rows;
    } cases[] = {
        {"volume label with the files",
         {{"DISK1", 0x08, 0, 0x21, 0}, {"A", 0x20, 0, 0x21, 0}, {"SUB", 0x10, 0, 0x21, 0}},
         {{"SUB", " dir", 0x10}, {"A", "    ", 0x20}, {"DISK1", "    ", 0x08}}},
        {"\".\" not first keeps an empty name",
         {{"X", 0x10, 0, 0x21, 0}, {".", 0x10, 0, 0x21, 0}, {"..", 0x10, 0, 0x21, 0}},
         {{"", " dir", 0x10}, {"", " dir", 0x10}, {"X", " dir", 0x10}}},
        {"\".\" and \"..\" that are not plain directories are files",
         {{".", 0x12, 0, 0x21, 0}, {"..", 0x11, 0, 0x21, 0}, {"A", 0x20, 0, 0x21, 0}},
         {{"", "    ", 0x12}, {"", "    ", 0x11}, {"A", "    ", 0x20}}},
        {"directories A and A.B keep the order found",
         {{"A.B", 0x10, 0, 0x21, 1}, {"A", 0x10, 0, 0x21, 2}, {"A.C", 0x10, 0, 0x21, 3}},
         {{"A", ".B", 0x10}, {"A", " dir", 0x10}, {"A", ".C", 0x10}}},
        {"files B and A.TXT",
         {{"B", 0x20, 0, 0x21, 0}, {"A.TXT", 0x20, 0, 0x21, 0}},
         {{"A", ".TXT", 0x20}, {"B", "    ", 0x20}}},
        {"directories with other bits sort as files",
         {{"ZED", 0x10, 0, 0x21, 0}, {"MID", 0x11, 0, 0x21, 0}, {"LINK", 0x14, 0, 0x21, 0}, {"AAA", 0x30, 0, 0x21, 0}},
         {{"ZED", " dir", 0x10}, {"AAA", "    ", 0x30}, {"LINK", "    ", 0x14}, {"MID", "    ", 0x11}}},
        {"hidden directory with the files",
         {{"HID", 0x12, 0, 0x21, 0}, {"B", 0x20, 0, 0x21, 0}},
         {{"B", "    ", 0x20}, {"HID", "    ", 0x12}}},
        {"over-long names are cut to their fields",
         {{"ABCDEFGHIJ.X", 0x20, 0, 0x21, 0}, {"A.LONGEXT", 0x20, 0, 0x21, 0}},
         {{"A", ".LON", 0x20}, {"ABCDEFGH", ".X", 0x20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileEntry* head = fake_list(c.found);
        expect_rows(head, c.rows);
        free_dir_list(head);
    }
}

// The size field is signed, so 0xFFFFFFF0 would turn negative if it were stored unchanged; it is
// held at 0x7FFFFFFF. The second entry has exactly that size and passes unaltered.
TEST_F(DirList, SizeBeyondTheFieldShowsItsLargestValue) {
    boot();
    FileEntry* head = fake_list({{"BIG", 0x20, 0, 0x21, 0xFFFFFFF0u}, {"SMALL", 0x20, 0, 0x21, 0x7FFFFFFFu}});
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->size, 0x7FFFFFFF);
    EXPECT_EQ(head->next->size, 0x7FFFFFFF);
    free_dir_list(head);
}

TEST(DirListText, AttributeText) {
    // Each of the six low bits has a fixed column, with an underscore when clear. 0xC4 is 0xC0 +
    // 0x04: the two high bits have no column, so only S appears.
    const struct {
        int attr;
        const char* text;
    } cases[] = {{0x21, "R____A"}, {0x10, "____D_"}, {0x12, "_H__D_"}, {0x08, "___L__"},
                 {0x3F, "RHSLDA"}, {0x00, "______"}, {0xC4, "__S___"}};
    for (const auto& c : cases) {
        FileEntry e{};
        e.attr = static_cast<int16_t>(c.attr);
        EXPECT_STREQ(attr_text(&e), c.text) << c.attr;
    }
    EXPECT_EQ(attr_text(nullptr), nullptr);
    EXPECT_EQ(free_dir_list(nullptr), 0);
}

/* ---- out of memory ------------------------------------------------------- */

TEST_F(DirList, OutOfMemoryAtEveryAllocationFreesEverything) {
    fixture::make_dir(root_ + "/SUB/DOCS");
    fixture::make_dir(root_ + "/SUB/APPS");
    for (const char* f : {"Z.TXT", "A.TXT", "M", "B.C"}) fixture::make_file(root_ + "/SUB/" + f);
    boot();
    /* ".", "..", two directories, four files: eight records are allocated. */
    const unsigned allocations = 8;
    // Fails each allocation in turn, so the build is cut off once at every record it makes. Each
    // time it must return null, set errno to 8 (not enough memory) and bring the live block count
    // back to where it was.
    for (unsigned nth = 1; nth <= allocations; ++nth) {
        long live = plat_live_blocks();
        plat_fail_alloc(nth);
        errno = 0;
        EXPECT_EQ(build_dir_list("C:\\SUB\\*.*", 0x3F), nullptr) << "allocation " << nth;
        EXPECT_EQ(errno, 8) << "allocation " << nth;
        EXPECT_EQ(plat_live_blocks(), live) << "allocation " << nth;
        plat_fail_alloc(0);
    }
    // Arms the failure one past the expected count. The build must now succeed, which proves that
    // eight is the full number and that the loop missed no allocation.
    plat_fail_alloc(allocations + 1);
    long live = plat_live_blocks();
    FileEntry* head = build_dir_list("C:\\SUB\\*.*", 0x3F);
    plat_fail_alloc(0);
    ASSERT_NE(head, nullptr);
    // Seven of the eight records remain, because the one for "." is released again during the
    // build.
    EXPECT_EQ(plat_live_blocks(), live + 7);
    free_dir_list(head);
    EXPECT_EQ(plat_live_blocks(), live);
}

/* ---- critical errors ----------------------------------------------------- */

/* Answers Retry a given number of times, then Abort; the failure may come
 * back on each repeat. */
struct Answers {
    // Retry answers still to give; once they are used up the handler answers Abort.
    int retries;
    int failures;  /* times the call fails in a row */
    // Counts the handler's calls, to be compared with failures.
    int asked;
};
// Global because the handler's parameters leave no room for a pointer to the test's own data.
Answers answers;

void scripted_handler(unsigned code, unsigned status, const uint8_t*) {
    ++answers.asked;
    // Arms the very next find call to fail again until the wanted number is reached. With failures
    // = 3, the first and second calls of the handler arm another error and the third does not.
    if (answers.asked < answers.failures) plat_inject_critical(FaultSite::find, 1, code, static_cast<int>(status & 0xFF));
    if (answers.retries > 0) {
        --answers.retries;
        retry_flag = 1;
    } else {
        retry_flag = 0;
    }
    // The failing find call ends with -1 whichever answer was given; retry_flag, set just above,
    // is what tells Retry from Abort.
    sys_fail_call(-1);
}

TEST_F(DirList, CriticalErrorRetriedRepeatsTheCallAbortedFailsItOnce) {
    for (const char* f : {"A", "B", "C", "D"}) fixture::make_file(root_ + "/SUB/" + f);
    boot();
    sys_set_critical_handler(scripted_handler);
    /* Without faults: find first, then six finds next (".", "..", A-D; the
     * last one reports the end). */
    const unsigned long normal_calls = 7;
    // An error on the first read that ends in Abort gives a null list. On a later read, Abort ends
    // the search but keeps what was found: with the fifth call failing twice and one retry, six
    // calls are made and "\..", A and B remain, three entries.
    const struct {
        const char* what;
        unsigned nth;  /* find call that meets the error */
        int failures, retries;
        unsigned long calls;
        int entries;  /* -1: null */
        int code;
    } cases[] = {
        {"retried first read", 1, 1, 1, normal_calls + 1, 5, 0},
        {"first read retried three times", 1, 3, 3, normal_calls + 3, 5, 0},
        {"aborted first read", 1, 1, 0, 1, -1, 1},
        {"first read retried twice then aborted", 1, 3, 2, 3, -1, 1},
        {"retried later read", 4, 2, 2, normal_calls + 2, 5, 0},
        {"aborted later read", 4, 1, 0, 4, 2, 1},   /* "\.." and A, then the end */
        {"later read retried then aborted", 5, 2, 1, 6, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answers = {c.retries, c.failures, 0};
        long live = plat_live_blocks();
        // The counter is read as a difference, so calls made by earlier cases do not matter.
        unsigned long before = plat_call_count(FaultSite::find);
        plat_inject_critical(FaultSite::find, c.nth, 2, 2);
        errno = 0;
        FileEntry* head = build_dir_list("C:\\SUB\\*.*", 0x3F);
        EXPECT_EQ(plat_call_count(FaultSite::find) - before, c.calls);
        EXPECT_EQ(answers.asked, c.failures);
        // After a successful retry the handler's last answer was 1, so a zero here shows that the
        // list code clears the flag itself.
        EXPECT_EQ(retry_flag, 0);
        int count = 0;
        for (FileEntry* e = head; e; e = e->next) ++count;
        // Null counts as -1, to keep it apart from any number of entries.
        EXPECT_EQ(head ? count : -1, c.entries);
        if (!head) {
            EXPECT_EQ(errno, c.code);
        }
        free_dir_list(head);
        EXPECT_EQ(plat_live_blocks(), live);
        plat_reset_faults();
    }
}

}  // namespace
