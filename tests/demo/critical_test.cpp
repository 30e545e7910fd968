// SPDX-License-Identifier: MIT
/* The critical-error handler: the line for each kind of error (disk codes,
 * device errors by the driver header word, the printer while printing), the
 * R/A answer protocol with row 25 put back exactly, and the retry loop of a
 * real directory read that meets an injected disk error. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

/* An 18-byte driver header whose word at offset 8 is the given value; the
 * attribute word at offset 4 gets the opposite bit 15, so a handler that
 * read the wrong word would word the error differently. */
struct Header {
    uint8_t bytes[18] = {};
    explicit Header(unsigned word8) {
        bytes[8] = static_cast<uint8_t>(word8 & 0xFF);
        bytes[9] = static_cast<uint8_t>(word8 >> 8);
        unsigned attr = (word8 & 0x8000) ? 0x0003 : 0x8003;
        bytes[4] = static_cast<uint8_t>(attr & 0xFF);
        bytes[5] = static_cast<uint8_t>(attr >> 8);
    }
};

std::string line_for(const char* drive, const char* text) {
    return std::string(" CRITICAL ERROR: Drive ") + drive + " : " + text + " / R)etry A)bort";
}

TEST(CriticalLine, DiskErrorsByCode) {
    struct Case {
        unsigned code;
        unsigned status;
        const char* drive;
        const char* text;
    };
    const Case cases[] = {
        {0, 0x0000, "A", "DISK IS WRITE PROTECTED"},
        {1, 0x0001, "B", "INVALID DRIVE SPECIFIER"},
        {2, 0x0000, "A", "DRIVE NOT READY"},
        {3, 0x0002, "C", "UNKNOWN ERROR"},
        {4, 0x0002, "C", "CRC ERROR IN DATA"},
        {5, 0x0002, "C", "BAD DRIVE REQUEST STRUCTURE"},
        {6, 0x0002, "C", "SEEK ERROR"},
        {7, 0x0002, "C", "DISK FORMAT NOT RECOGNIZED"},
        {8, 0x0002, "C", "SECTOR NOT FOUND"},
        {9, 0x0002, "C", "PRINTER OUT OF PAPER"},
        {10, 0x0102, "C", "WRITE ERROR"},     // the write bit is not part of the drive
        {11, 0x0019, "Z", "READ ERROR"},
        {12, 0x0003, "D", "GENERAL FAILURE"},
        {13, 0x0003, "D", "UNKNOWN ERROR"},
        {200, 0x0003, "D", "UNKNOWN ERROR"},
        {255, 0x0003, "D", "UNKNOWN ERROR"},
    };
    Header header(0x8001);  // a disk error never looks at the header
    for (const Case& c : cases)
        EXPECT_EQ(critical_error_line(c.code, c.status, header.bytes), line_for(c.drive, c.text)) << c.code;
}

TEST(CriticalLine, DeviceErrorsByHeaderWord) {
    struct Case {
        unsigned word8;
        int16_t printing;
        const char* text;
    };
    const Case cases[] = {
        {0x0260, 0, "BAD MEMORY IMAGE OF FAT"},
        {0x0260, 1, "PROBLEM WITH PRINTER"},
        {0x7FFF, 1, "PROBLEM WITH PRINTER"},
        {0x8001, 0, "ERROR IN STANDARD INPUT"},
        {0x8002, 1, "ERROR IN STANDARD OUTPUT"},  // printing changes only the bit-15-clear case
        {0x8004, 0, "ERROR IN NULL DEVICE"},
        {0x8008, 0, "ERROR IN CLOCK DEVICE"},
        {0x80F8, 0, "ERROR IN CLOCK DEVICE"},     // only the low four bits count
        {0x8000, 0, "UNKNOWN ERROR"},
        {0x8003, 0, "UNKNOWN ERROR"},
        {0x8005, 0, "UNKNOWN ERROR"},
        {0x800C, 0, "UNKNOWN ERROR"},
        {0x800F, 0, "UNKNOWN ERROR"},
    };
    for (const Case& c : cases) {
        Header header(c.word8);
        printing_flag = c.printing;
        // A non-disk status carries no drive; the letter comes from its low byte all the same.
        EXPECT_EQ(critical_error_line(2, 0x8000, header.bytes), line_for("A", c.text)) << std::hex << c.word8;
        EXPECT_EQ(critical_error_line(2, 0x8003, header.bytes), line_for("D", c.text)) << std::hex << c.word8;
    }
    printing_flag = 0;
}

TEST(CriticalLine, LongestLineFitsTheRow) {
    Header header(0);
    std::string line = critical_error_line(5, 0x0002, header.bytes);
    EXPECT_EQ(line.size(), 70u);
    EXPECT_EQ(std::string(critical_error_line(2, 0x8000, nullptr)), line_for("A", "BAD MEMORY IMAGE OF FAT"));
}

class CriticalHandler : public ::testing::Test {
protected:
    void SetUp() override {
        con_open_headless();
        con_set_wrap_advance(0);
        con_set_bg(5);
        con_set_fg(15);
        con_goto(1, 25);
        con_write(" MSG: what row 25 showed before");
        con_clear_eol();
        con_set_bg(3);  // whatever colours the interrupted code had
        con_set_fg(2);
        con_save_rect(1, 25, 80, 25, before);
        retry_flag = 7;
    }
    void TearDown() override { printing_flag = 0; }

    bool row25_as_before() {
        uint8_t now[ROW_BYTES];
        con_save_rect(1, 25, 80, 25, now);
        return std::memcmp(before, now, sizeof now) == 0;
    }
    uint8_t before[ROW_BYTES];
};

TEST_F(CriticalHandler, AnswersAndIgnoredKeys) {
    struct Case {
        std::initializer_list<KeyPress> keys;
        int16_t retry;
        size_t keys_read;
    };
    const Case cases[] = {
        {{key_char('R')}, 1, 1},
        {{key_char('r')}, 1, 1},
        {{key_char('A')}, 0, 1},
        {{key_char('a')}, 0, 1},
        // Ins (scan 82 = 'R'), F7 (scan 65 = 'A') and Enter are no answers.
        {{key_char('x'), key_ins, key_ext(65), key_enter, key_esc, key_char('a')}, 0, 6},
        {{key_char('q'), key_ext(97), key_char('R')}, 1, 3},
    };
    Header header(0);
    for (const Case& c : cases) {
        SetUp();
        queue(c.keys);
        queue({key_char('z')});  // after the answer nothing more is read
        unsigned long bells = con_bell_count();
        record_screens();
        critical_error_handler(2, 0x0000, header.bytes);
        EXPECT_EQ(retry_flag, c.retry);
        EXPECT_EQ(con_script_pending(), 1u);
        EXPECT_EQ(con_bell_count() - bells, 1u) << "one bell, none for ignored keys";
        EXPECT_TRUE(row25_as_before());
        std::vector<std::string> seen = rows_at_waits(25);
        EXPECT_EQ(seen.size(), c.keys_read);
        for (const std::string& r : seen) EXPECT_EQ(r, line_for("A", "DRIVE NOT READY"));
        EXPECT_EQ(attrs_when_shown(25, line_for("A", "DRIVE NOT READY")),
                  std::string(80, static_cast<char>(ATTR_ERROR)));
        con_goto(1, 24);
        con_write("#");
        EXPECT_EQ(con_cell_attr(1, 24), ATTR_LIST) << "standard colours after the handler";
    }
}

TEST_F(CriticalHandler, CursorShapeUntouched) {
    con_set_cursor(1);
    queue({key_char('a')});
    critical_error_handler(0, 0x0002, nullptr);
    EXPECT_EQ(con_cursor_shape(), 1);
}

/* The retry loop of a real directory read: an injected "drive not ready"
 * on the first find call; Retry repeats the call, Abort gives up. */
class CriticalRetry : public ::testing::Test {
protected:
    TempTree tree{"critical"};
    void SetUp() override {
        fixture::make_file(tree.path("ONE.TXT"), 1, fixed_time());
        fixture::make_file(tree.path("TWO.TXT"), 2, fixed_time());
        open_machine("C=" + tree.root, tree.root);
        con_set_wrap_advance(0);
        sys_set_critical_handler(critical_error_handler);
    }
    void TearDown() override {
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
    }
};

TEST_F(CriticalRetry, RetryRepeatsTheCallAndAbortFailsIt) {
    plat_inject_critical(FaultSite::find, 1, 2, 2);
    queue({key_char('r')});
    record_screens();
    unsigned long calls = plat_call_count(FaultSite::find);
    FileEntry* list = build_dir_list("*.*", 63);
    ASSERT_NE(list, nullptr) << "the repeated call succeeds";
    EXPECT_TRUE(row_was_shown(25, line_for("C", "DRIVE NOT READY")));
    EXPECT_GE(plat_call_count(FaultSite::find) - calls, 2u);
    EXPECT_EQ(retry_flag, 0);
    free_dir_list(list);

    plat_inject_critical(FaultSite::find, 1, 2, 2);
    queue({key_char('a'), key_char('z')});
    list = build_dir_list("*.*", 63);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(errno, 1) << "an aborted call leaves Invalid function number";
    EXPECT_EQ(con_script_pending(), 1u) << "the aborted call is not repeated";
}

}  // namespace
