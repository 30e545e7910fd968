// SPDX-License-Identifier: MIT
/* Headless sessions of P: the exact bytes of a directory and a tree printout
 * in a printer file (heading, lines as on the screen, line feeds, optional
 * carriage returns, form feed), the Y/N question, a printer that is not
 * ready, injected printer faults answered Retry and Abort, views that only
 * ring, and a 20,000-node tree printed to a file, to a command that stops
 * reading after 1 KB (one prompt) and again after Retry (the whole job). */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/console/console_state.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

constexpr KeyPress KEY_DOWN = demo_session::key_down;
constexpr KeyPress KEY_END = demo_session::key_end;

/* The line and printing_flag of each critical error, and whether the
 * handler put row 25 back exactly. */
struct CriticalSeen {
    std::vector<std::string> lines;
    std::vector<int> printing;
    int row25_changed = 0;
};
CriticalSeen critical_seen;

void recording_handler(unsigned code, unsigned status, const uint8_t* header) {
    critical_seen.printing.push_back(printing_flag);
    critical_seen.lines.push_back(critical_error_line(code, status, header));
    std::string before = row_text(25) + row_attrs(25);
    critical_error_handler(code, status, header);
    critical_seen.row25_changed += before != row_text(25) + row_attrs(25);
}

/* Where the cursor stood, and its shape, at the key waits (row 25 goes to
 * row25_log). */
struct CursorAtWait {
    int x, y, shape;
};
std::vector<CursorAtWait> cursor_log;
void note_cursor() { cursor_log.push_back({con_where_x(), con_where_y(), con_cursor_shape()}); }
void record_screen() {
    record_row25(note_cursor);
    cursor_log.clear();
    critical_seen = CriticalSeen{};
    sys_set_critical_handler(recording_handler);
}

const char* const QUESTION = " MSG: Print - Append CR to each line (Y/N)? \x11";

/* Drive C: holds files only (no "." or ".." in a root), so every field of
 * the printout is known; the printer is a file. */
struct Print : ::testing::Test {
    TempTree tree{"print"};
    TempTree spool{"spool"};
    MainLoop loop{};
    MachineOptions options;
    std::string printer_file;

    void SetUp() override {
        fixture::make_file(tree.path("alpha.txt"), 1234, fixture::utc(2024, 3, 5, 13, 7));
        fixture::make_file(tree.path("beta"), 0, fixture::utc(1999, 12, 31, 0, 15));
        printer_file = spool.path("printer.out");
        options.printer = printer_file.c_str();
        options.printer_charset = "cp437";  // the machine's own bytes, as a line printer takes them
    }
    void start() {
        open_machine("C=" + tree.root, tree.root, options);
        ASSERT_TRUE(start_loop(loop));
        record_screen();
    }
    void TearDown() override {
        close_session(loop);
        sys_set_critical_handler(critical_error_handler);
    }
    std::string printed() const { return fixture::read_file(printer_file); }
};

const char* const ALPHA_LINE = " ALPHA     .TXT    01:07 pm    03-05-24        1234    _____A";
const char* const BETA_LINE = " BETA              12:15 am    12-31-99           0    _____A";

std::string dir_printout(bool cr) {
    std::string c = cr ? "\r" : "";
    return "Directory of C:\\:\n\n" + c + ALPHA_LINE + "\n" + c + BETA_LINE + "\n" + c + "\f";
}

TEST_F(Print, DirectoryPrintoutWithAndWithoutCarriageReturns) {
    struct Case {
        KeyPress answer;
        bool cr;
    };
    const Case cases[] = {
        {key_char('n'), false}, {key_char('N'), false}, {key_char('x'), false}, {key_enter, false},
        {key_ext(SCAN_UP), false},   {key_char('y'), true},  {key_char('Y'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer.ch) + "/" + std::to_string(c.answer.scan));
        close_session(loop);
        std::remove(printer_file.c_str());
        start();
        press(loop, KEY_DOWN);
        std::string row25_before = row_text(25) + row_attrs(25);
        std::string screen_before = screen();
        queue({c.answer});
        press(loop, key_char('p'));
        EXPECT_EQ(printed(), dir_printout(c.cr));
        EXPECT_EQ(loop.append_cr, c.cr ? 1 : 0);
        EXPECT_TRUE(row25_seen(QUESTION));
        ASSERT_EQ(cursor_log.size(), 1u);  // the question: solid, on the arrow
        EXPECT_EQ(cursor_log[0].x, static_cast<int>(std::strlen(QUESTION)));
        EXPECT_EQ(cursor_log[0].y, 25);
        EXPECT_EQ(cursor_log[0].shape, 1);
        EXPECT_TRUE(row25_seen(" MSG: Printing . . ."));
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(con_cells()), CON_SCREEN_BYTES) == screen_before) << screen_dump();
        EXPECT_EQ(row_text(25) + row_attrs(25), row25_before);
        EXPECT_EQ(con_cursor_shape(), 0);
        EXPECT_EQ(printing_flag, 0);
        EXPECT_EQ(loop.highlight_row, 4);
        EXPECT_EQ(con_script_pending(), 0u);
        // An extended key must not leave its scan code for a later prompt.
        EXPECT_EQ(console_state.pending_scan, -1);
    }
    EXPECT_EQ(con_script_overrun(), 0u);
}

TEST_F(Print, NotReadyPrinterPrintsNothingAndAsksNothing) {
    options.printer = nullptr;
    start();
    unsigned long bells = con_bell_count();
    std::string row25_before = row_text(25) + row_attrs(25);
    queue({key_enter});
    press(loop, key_char('p'));
    bool error_line = false;
    for (const std::string& r : row25_log) error_line = error_line || r.rfind(" ERR: Printer NOT ready : ", 0) == 0;
    EXPECT_TRUE(error_line);
    EXPECT_FALSE(row25_seen(QUESTION));
    EXPECT_EQ(con_bell_count(), bells + 3);  // its own bell and the error line's two
    EXPECT_EQ(printing_flag, 0);
    EXPECT_EQ(row_text(25) + row_attrs(25), row25_before);
    EXPECT_TRUE(critical_seen.lines.empty());

    // Switched off later: the same, through the status bit alone.
    close_session(loop);
    options.printer = printer_file.c_str();
    start();
    plat_set_printer_ready(0);
    queue({key_enter});
    press(loop, key_char('P'));
    EXPECT_FALSE(row25_seen(QUESTION));
    EXPECT_EQ(printed(), "");
}

TEST_F(Print, DriveViewAndFailedCommandsOnlyRing) {
    start();
    for (KeyPress before : {key_char('l'), key_char('r')}) {
        queue({key_enter});  // the failed R's error line
        press(loop, before);
        std::string shown = screen();
        unsigned long bells = con_bell_count();
        press(loop, key_char('p'));
        EXPECT_EQ(con_bell_count(), bells + 1);
        EXPECT_TRUE(screen() == shown) << screen_dump();
    }
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(printing_flag, 0);
}

/* A printer fault on one group: Retry sends that group again from its
 * start (the output is whole); Abort goes on with the next group. */
TEST_F(Print, PrinterFaultRetryAndAbort) {
    const std::string groups[] = {"Directory of C:\\:\n\n", std::string(ALPHA_LINE) + "\n",
                                  std::string(BETA_LINE) + "\n", "\f"};
    struct Case {
        unsigned nth;  // the group that meets the fault, from 1
        KeyPress answer;
        bool retried;
        KeyPress question = key_char('n');
    };
    const Case cases[] = {
        {1, key_char('r'), true}, {2, key_char('R'), true}, {4, key_char('r'), true},
        {1, key_char('a'), false}, {2, key_char('A'), false}, {3, key_char('a'), false},
        // Ins (scan 82, an 'R') answering the question must not answer the fault.
        {1, key_char('a'), false, key_ins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nth) + static_cast<char>(c.answer.ch));
        close_session(loop);
        std::remove(printer_file.c_str());
        start();
        std::string row25_before = row_text(25) + row_attrs(25);
        plat_inject_critical(FaultSite::printer, c.nth, 9, 0);
        queue({c.question, key_char('x'), key_enter, c.answer});
        press(loop, key_char('p'));
        std::string expected;
        for (unsigned g = 1; g <= 4; ++g)
            if (c.retried || g != c.nth) expected += groups[g - 1];
        EXPECT_EQ(printed(), expected);
        ASSERT_EQ(critical_seen.lines.size(), 1u);
        EXPECT_NE(critical_seen.lines[0].find("PROBLEM WITH PRINTER"), std::string::npos) << critical_seen.lines[0];
        EXPECT_EQ(critical_seen.printing[0], 1);
        EXPECT_EQ(critical_seen.row25_changed, 0);
        EXPECT_TRUE(row25_seen(" MSG: Printing . . ."));
        EXPECT_EQ(printing_flag, 0);
        EXPECT_EQ(retry_flag, 0);
        EXPECT_EQ(row_text(25) + row_attrs(25), row25_before);
        EXPECT_EQ(con_script_pending(), 0u);
    }
}

/* Drive C: with 30 directories: more than a page. */
struct PrintTree : Print {
    void SetUp() override {
        Print::SetUp();
        for (int i = 1; i <= 30; ++i) fixture::make_dir(tree.path("D" + std::to_string(100 + i)));
        fixture::make_dir(tree.path("D101/SUB"));
    }
};

TEST_F(PrintTree, TreePrintoutHoldsEveryNodeWhateverThePageShows) {
    start();
    press(loop, {key_char('t'), KEY_END});
    ASSERT_EQ(loop.view, VIEW_TREE);
    ASSERT_NE(loop.tree_window.first_shown, loop.shown_tree);
    std::string path_line = row_text(2);
    queue({key_char('y')});
    press(loop, key_char('p'));
    std::string expected = "Directory Tree of Drive C:\n\n\r <ROOT>\n\r";
    for (int i = 1; i <= 30; ++i) {
        expected += std::string("  ") + (i < 30 ? "\xC7\xC4" : "\xD3\xC4") + " D" + std::to_string(100 + i) + "\n\r";
        if (i == 1) expected += "  \xBA  \xD3\xC4 SUB\n\r";
    }
    expected += "\f";
    EXPECT_EQ(printed(), expected);
    EXPECT_EQ(row_text(2), path_line);
    EXPECT_EQ(loop.highlight_row, 24);
}

TEST_F(Print, EmptiedDirectoryPrintsHeadingAndFormFeed) {
    start();
    press(loop, {key_del, key_del});
    ASSERT_EQ(loop.dir_list, nullptr);
    ASSERT_EQ(loop.view, VIEW_DIR);
    queue({key_char('n')});
    press(loop, key_char('p'));
    EXPECT_EQ(printed(), "Directory of C:\\:\n\n\f");
}

/* A tree of 20,001 nodes held in the drive's cache (root, 200 directories
 * of 99 sub-directories each), so T shows it without a scan. */
DirNode* big_tree() {
    DirNode* root = nullptr;
    DirNode* last = nullptr;
    DirNode* last_child = nullptr;
    auto add = [&](int level, DirNode* parent, const std::string& name) {
        auto* n = static_cast<DirNode*>(sys_malloc(sizeof(DirNode)));
        std::memset(n, 0, sizeof *n);
        n->level = static_cast<int16_t>(level);
        n->parent = parent;
        std::snprintf(n->name, sizeof n->name, "%s", name.c_str());
        n->prev = last;
        if (last) last->next = n;
        last = n;
        if (!root) root = n;
        return n;
    };
    add(0, nullptr, "<ROOT>");
    for (int i = 0; i < 200; ++i) {
        DirNode* child = add(1, root, "C" + std::to_string(1000 + i));
        if (last_child) last_child->next_sibling = child;
        last_child = child;
        DirNode* prev_grandchild = nullptr;
        for (int j = 0; j < 99; ++j) {
            DirNode* g = add(2, child, "G" + std::to_string(100 + j));
            if (prev_grandchild) prev_grandchild->next_sibling = g;
            prev_grandchild = g;
        }
    }
    return root;
}

TEST_F(Print, TwentyThousandNodesToAFileAndToACommandThatStopsReading) {
    start();
    drive_table[2].tree = big_tree();
    press(loop, key_char('t'));
    ASSERT_EQ(loop.view, VIEW_TREE);
    queue({key_char('n')});
    press(loop, key_char('p'));
    std::string out = printed();
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, 2u + 20001u);
    EXPECT_EQ(out.back(), '\f');
    EXPECT_TRUE(critical_seen.lines.empty());

    // The command reads 1 KB and ends: the job fails once, the script
    // aborts it, the rest of the printout is dropped without another prompt
    // and nothing hangs.
    close_session(loop);
    options.printer = "|head -c 1024 >/dev/null";
    start();
    drive_table[2].tree = big_tree();
    press(loop, key_char('t'));
    std::string row25_before = row_text(25) + row_attrs(25);
    queue({key_char('n'), key_char('a')});
    press(loop, key_char('p'));
    EXPECT_EQ(printing_flag, 0);
    EXPECT_EQ(retry_flag, 0);
    EXPECT_EQ(row_text(25) + row_attrs(25), row25_before);
    EXPECT_EQ(critical_seen.lines.size(), 1u);
    for (int flag : critical_seen.printing) ASSERT_EQ(flag, 1);
    EXPECT_EQ(critical_seen.row25_changed, 0);
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(con_script_overrun(), 0u);

    // The same command the first time, a whole reader after Retry: the job
    // arrives once, complete, from its first line.
    close_session(loop);
    std::string flag = spool.path("flag"), copy = spool.path("copy");
    std::string command = "|if [ -e " + flag + " ]; then cat > " + copy + "; else touch " + flag +
                          "; head -c 1024 >/dev/null; fi";
    options.printer = command.c_str();
    start();
    drive_table[2].tree = big_tree();
    press(loop, key_char('t'));
    queue({key_char('n'), key_char('r')});
    press(loop, key_char('p'));
    EXPECT_EQ(critical_seen.lines.size(), 1u);
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(fixture::read_file(copy), out);
}

}  // namespace
