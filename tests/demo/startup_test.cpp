// SPDX-License-Identifier: MIT
/* Start-up, the intro and help screens and the farewell: the frame drawn at
 * start, the start-up failures with their texts and exit code 1, the
 * screens' rows and columns as they stood while waiting for their key, the
 * help round trip that leaves the screen byte-identical, and a whole
 * program run ending in the start-up directory. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

const std::string WORKING = "Working . . .";
const std::string NO_CWD = "Unable to get current working directory!";
const std::string NO_LIST = "Unable to build directory list!";
constexpr uint8_t ATTR_FOUND = attr(0, 7);  // the colours found at program start
constexpr uint8_t ATTR_INTRO = attr(1, 7);
constexpr uint8_t ATTR_HELP = attr(7, 1);

class Startup : public ::testing::Test {
protected:
    TempTree tree{"startup"};
    MainLoop loop{};
    void SetUp() override {
        sys_set_critical_handler(nullptr);
        fixture::make_dir(tree.path("A/B"), fixed_time());
        fixture::make_file(tree.path("A/INNER.TXT"), 5, fixed_time());
        fixture::make_file(tree.path("ROOT.TXT"), 42, fixed_time());
    }
    void TearDown() override {
        close_session(loop);
        close_program();
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
    }
    void open(const std::string& cwd) { open_machine("C=" + tree.root, cwd); }

    /* The start-up failed: its text after "Working . . ." in the colours
     * found on the screen, nothing else, and the handler not installed. */
    ::testing::AssertionResult failed_with(const std::string& text) {
        auto r = row_is(1, WORKING + text, ATTR_FOUND);
        if (!r) return r;
        for (int row = 2; row <= 25; ++row) {
            r = row_is(row, "", ATTR_FOUND);
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Startup, DrawsTheFrameInItsColours) {
    open(tree.root);
    ASSERT_EQ(startup(), 1);
    EXPECT_STREQ(start_dir, "C:\\");
    ASSERT_NE(startup_dir_list, nullptr);
    ASSERT_NE(startup_drive_list, nullptr);
    EXPECT_TRUE(menu_bar_ok());
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));
    for (int row = 3; row <= 24; ++row) ASSERT_TRUE(blank_row_is(row, 1)) << row;
    EXPECT_TRUE(row_is(25, MSG_SELECT_FILE, ATTR_MESSAGE));
    EXPECT_EQ(con_cursor_shape(), 0);
    con_goto(80, 24);
    con_write("#");  // standard colours in force, and no scroll at column 80
    EXPECT_EQ(con_cell_attr(80, 24), ATTR_LIST);
    EXPECT_TRUE(row_is(25, MSG_SELECT_FILE, ATTR_MESSAGE));

    // The handler is in place: an injected disk error asks R/A.
    plat_inject_critical(FaultSite::find, 1, 2, 2);
    queue({key_char('a')});
    EXPECT_EQ(build_dir_list("*.*", 63), nullptr);
    EXPECT_EQ(con_script_pending(), 0u);

    main_loop_init(loop);
    EXPECT_STREQ(loop.current_path, "C:\\");
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_EQ(loop.current_drive, 2);
}

TEST_F(Startup, InASubdirectoryTheLoopListsItWithAClosingBackslash) {
    open(tree.path("A"));
    ASSERT_EQ(startup(), 1);
    EXPECT_STREQ(start_dir, "C:\\A");
    EXPECT_TRUE(row_is(2, " C:\\A", ATTR_PATH));
    main_loop_init(loop);
    EXPECT_STREQ(loop.current_path, "C:\\A\\");
    EXPECT_EQ(std::string(static_cast<FileEntry*>(loop.dir_window.highlighted)->name), "\\..");
    EXPECT_EQ(con_cell_attr(1, 3), ATTR_BAR);
}

TEST_F(Startup, CurrentDirectoryOutsideEveryDrive) {
    std::string elsewhere = fixture::make_temp_dir("elsewhere");
    open_machine("C=" + tree.root, elsewhere);
    EXPECT_EQ(run_program(), 1);
    EXPECT_TRUE(failed_with(NO_CWD));
    fixture::remove_tree(elsewhere);
}

TEST_F(Startup, PathOfEightyCharactersOrMoreCannotBeRead) {
    // C:\ + 7 names of 10 characters with their backslashes = 79: fits;
    // one more level is too long for the 80-byte buffer.
    std::string rel;
    for (int i = 0; i < 7; ++i) rel += (i ? "/" : "") + std::string("ABCDEFGH.") + char('0' + i);
    std::string fits = tree.path(rel);
    fixture::make_dir(fits);
    open(fits);
    ASSERT_TRUE(start_loop(loop)) << screen_dump();
    EXPECT_EQ(std::strlen(start_dir), 79u);
    // No room for the closing backslash: current_path keeps the 79 characters.
    EXPECT_STREQ(loop.current_path, start_dir);
    close_session(loop);

    fixture::make_dir(fits + "/X");
    open(fits + "/X");
    EXPECT_EQ(run_program(), 1);
    EXPECT_TRUE(failed_with(NO_CWD));
}

TEST_F(Startup, DirectoryListThatCannotBeBuilt) {
    // A root without entries gives no list at all.
    TempTree empty("empty");
    open_machine("C=" + empty.root, empty.root);
    EXPECT_EQ(run_program(), 1);
    EXPECT_TRUE(failed_with(NO_LIST));

    // A disk error before the handler is installed fails the listing too,
    // and nobody asks R/A.
    open(tree.root);
    plat_inject_critical(FaultSite::find, 1, 2, 2);
    queue({key_char('r')});
    EXPECT_EQ(run_program(), 1);
    EXPECT_TRUE(failed_with(NO_LIST));
    EXPECT_EQ(con_script_pending(), 1u);
}

/* The intro screen as it stood while it waited for Enter. */
TEST_F(Startup, IntroScreenRowsAndColumns) {
    open(tree.root);
    ASSERT_EQ(startup(), 1);
    queue({key_char('x'), key_esc, key_ext(13), key_enter});
    record_screens();
    show_intro();
    EXPECT_EQ(con_script_pending(), 0u);
    std::vector<std::string> rows[26];
    for (int r = 1; r <= 25; ++r) rows[r] = rows_at_waits(r);
    ASSERT_EQ(rows[1].size(), 4u) << "Enter alone ends the intro";
    for (int r = 1; r <= 25; ++r)
        for (size_t i = 1; i < rows[r].size(); ++i) ASSERT_EQ(rows[r][i], rows[r][0]) << "keys changed row " << r;

    EXPECT_EQ(rows[1][0], std::string(MENU_TEXT).substr(0, 79));
    EXPECT_EQ(rows[2][0], " C:\\");
    for (int r = 3; r <= 8; ++r) EXPECT_EQ(rows[r][0], "") << r;
    for (int r = 9; r <= 14; ++r) {
        std::string line = padded(rows[r][0]);
        std::string logo = line.substr(6, 41);
        EXPECT_EQ(line.substr(0, 6), "      ") << r;
        EXPECT_NE(logo.find('\xDF'), std::string::npos) << "logo row " << r;
        for (char c : logo) EXPECT_TRUE(c == ' ' || c == '\xDF') << "row " << r;
        std::string rest = line.substr(47);
        std::string want_rest = r == 11 ? "   Library Exercise & Demo" : r == 13 ? ".LIB v1.0, Beta A" : "";
        EXPECT_EQ(rest, padded(want_rest).substr(0, 33)) << r;
    }
    EXPECT_EQ(padded(rows[13][0])[46], '\xDF') << "the last letter ends on column 47";
    EXPECT_EQ(rows[15][0], "");
    EXPECT_EQ(rows[16][0], std::string(27, ' ') + "Press \x11\xC4\xD9 to continue");
    EXPECT_EQ(rows[17][0], std::string(27, ' ') + std::string(21, '\xCD'));
    for (int r = 18; r <= 24; ++r) EXPECT_EQ(rows[r][0], "") << r;
    EXPECT_EQ(rows[25][0], MSG_SELECT_FILE);
    EXPECT_EQ(attrs_when_shown(16, rows[16][0]), std::string(80, static_cast<char>(ATTR_INTRO)));
    EXPECT_EQ(attrs_when_shown(11, rows[11][0]), std::string(80, static_cast<char>(ATTR_INTRO)));

    // Afterwards the list area is blue and empty and text is yellow again.
    for (int r = 3; r <= 24; ++r) ASSERT_TRUE(blank_row_is(r, 1)) << r;
    con_goto(1, 3);
    con_write("#");
    EXPECT_EQ(con_cell_attr(1, 3), ATTR_LIST);
    main_loop_init(loop);  // the loop takes the list over (and the test frees it)
}

TEST_F(Startup, HelpScreenRoundTripLeavesScreenByteIdentical) {
    open(tree.path("A"));
    ASSERT_TRUE(start_loop(loop));
    press(loop, demo_session::key_down);
    const std::string before(reinterpret_cast<const char*>(con_cells()), CON_SCREEN_BYTES);
    const int cursor = con_cursor_shape();
    const unsigned long bells = con_bell_count();

    for (KeyPress opener : {key_char('h'), key_char('H'), key_char('?')}) {
        queue({key_enter, key_char('q'), key_ext(27), key_esc, key_char('z')});
        record_screens();
        press(loop, opener);
        EXPECT_EQ(con_script_pending(), 1u) << "Esc ends the help screen";
        flush_keyboard();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(con_cells()), CON_SCREEN_BYTES), before);
        EXPECT_EQ(con_cursor_shape(), cursor);
        EXPECT_EQ(rows_at_waits(1).size(), 4u);
    }
    EXPECT_EQ(con_bell_count(), bells);
    EXPECT_EQ(loop.highlight_row, 4);
    con_goto(1, 24);
    con_write("#");
    EXPECT_EQ(con_cell_attr(1, 24), ATTR_LIST);

    // The help screen as it stood while it waited.
    const char* const want[26] = {
        nullptr,
        "",
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // logo rows, checked below
        "",
        "                                 =  H E L P  =",
        "   [Esc] ......... Press the Esc key to exit program; Press 'C' to exit at",
        "                   current directory, or 'O' to exit to startup (original)",
        "                   directory.",
        "   Log drive ..... Press 'L' to log on to drive. Use \x18\x19 to select & press \x11\xC4\xD9",
        "   Scan drive .... Press 'S' to scan & build directory tree for current drive.",
        "   Tree .......... Press 'T' to display directory tree of current drive.",
        "   Dir ........... Press 'D' to display directory list of current path.",
        "   Write log ..... Press 'W' to write directory tree log of current drive.",
        "   Read log ...... Press 'R' to read directory tree log of current drive.",
        "   Print list .... Press 'P' to print directory/tree of current path/drive.",
        "   Help .......... Press 'H' or '?' to see this help screen, 'N' for host path.",
        "   Delete/Insert . Press to delete or Insert directory/filename into list",
        "                       \xF4   [\x18]    [Home] [Page Up] \xF4",
        "   Use the cursor keys \xF5[\x1B][\x19][\x1A] [End ] [Page Dn] \xF5 to move about display.",
        " Press Alt+? where ? = 0-9 & A-Z to search directory/tree list by first letter.",
        "                      Press Esc to exit this help screen",
    };
    for (int r = 1; r <= 25; ++r) {
        std::string shown = rows_at_waits(r).at(0);
        ASSERT_LT(shown.size(), 80u) << "no help line reaches column 80, row " << r;
        EXPECT_EQ(attrs_when_shown(r, shown), std::string(80, static_cast<char>(ATTR_HELP))) << r;
        if (want[r]) {
            EXPECT_EQ(shown, want[r]) << "row " << r;
        }
    }
    EXPECT_EQ(rows_at_waits(22)[0][23], '\xF4');
    EXPECT_EQ(rows_at_waits(22)[0][51], '\xF4');
    EXPECT_EQ(rows_at_waits(23)[0][23], '\xF5');
    EXPECT_EQ(rows_at_waits(23)[0][51], '\xF5');
    // The logo is the intro's: rows 2-7 here are rows 9-14 there.
    std::vector<std::string> help_logo;
    for (int r = 2; r <= 7; ++r) help_logo.push_back(rows_at_waits(r).at(0));
    queue({key_enter});
    record_screens();
    show_intro();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rows_at_waits(9 + i).at(0), help_logo[i]) << i;
}

/* Keys typed ahead are dropped after the one the loop reads: of three
 * Downs waiting at the first pass only one moves the highlight. */
TEST_F(Startup, KeysWaitingAfterTheOneReadAreDropped) {
    TempTree flat("flat");
    make_files(flat, "", "F", 5);  // files only: the dry script's Enter does nothing
    open_machine("C=" + flat.root, flat.root);
    queue({key_enter, demo_session::key_down, demo_session::key_down, demo_session::key_down});
    record_screens();
    EXPECT_EQ(run_program(), 0);
    // Waits: the intro, the first pass (a Down), the second pass.
    ASSERT_GE(rows_at_waits(1).size(), 3u);
    EXPECT_EQ(attrs_at_wait(2, 4), std::string(80, static_cast<char>(ATTR_BAR)));
    EXPECT_EQ(attrs_at_wait(2, 5), std::string(80, static_cast<char>(ATTR_LIST)));
    EXPECT_EQ(row_at_wait(2, 4).substr(0, 4), " F02");
}

/* Three Downs typed while a scan runs (queued from inside the scan, at its
 * critical prompt, right after the R that retries): the loop carries out
 * the first and drops the other two. */
struct TreeRowsAtWait {
    std::string row3;
    uint8_t attr4;
    uint8_t attr5;
};
std::vector<TreeRowsAtWait> tree_rows_at_waits;
int waits_seen = 0;

void queue_downs_then_retry(unsigned code, unsigned status, const uint8_t* header) {
    queue({key_char('r'), demo_session::key_down, demo_session::key_down, demo_session::key_down});
    critical_error_handler(code, status, header);
}

void arm_scan_fault_at_first_pass() {
    if (++waits_seen == 2) {  // the first pass of the loop, about to read the S
        sys_set_critical_handler(queue_downs_then_retry);
        plat_inject_critical(FaultSite::find, 2, 2, 2);
    }
    tree_rows_at_waits.push_back({row_trimmed(3), con_cell_attr(1, 4), con_cell_attr(1, 5)});
}

TEST_F(Startup, OfThreeKeysTypedDuringAScanOnlyTheFirstIsCarriedOut) {
    open(tree.root);
    tree_rows_at_waits.clear();
    waits_seen = 0;
    queue({key_enter, key_char('s')});
    record_row25(arm_scan_fault_at_first_pass);
    EXPECT_EQ(run_program(), 0);
    EXPECT_TRUE(row25_seen(" CRITICAL ERROR: Drive C : DRIVE NOT READY / R)etry A)bort"));
    bool moved_once = false;
    bool moved_more = false;
    for (const TreeRowsAtWait& w : tree_rows_at_waits) {
        if (w.row3 != " <ROOT>") continue;
        moved_once = moved_once || w.attr4 == ATTR_BAR;
        moved_more = moved_more || w.attr5 == ATTR_BAR;
    }
    EXPECT_TRUE(moved_once) << "the first Down moved the highlight to A";
    EXPECT_FALSE(moved_more) << "a second Down was carried out";
}

/* A whole run: intro, the main loop (here ended by the keys the headless
 * console hands out once the script is dry: Enter, 'a', Esc, Esc), the
 * farewell on a black screen, exit code 0, the start-up directory current. */
TEST_F(Startup, WholeRunEndsWithTheFarewellInTheStartDirectory) {
    open(tree.root);
    queue({key_char('x'), key_enter});
    record_screens();
    EXPECT_EQ(run_program(), 0);
    EXPECT_TRUE(row_is(1, "This has been a demo of the Ostrel library", ATTR_FOUND));
    for (int r = 2; r <= 25; ++r) ASSERT_TRUE(row_is(r, "", ATTR_FOUND)) << r;
    EXPECT_EQ(con_cursor_shape(), 2);
    EXPECT_EQ(con_where_y(), 2) << "the line ends with a line feed";
    char cwd[PATH_SIZE];
    ASSERT_NE(sys_get_cwd(cwd, PATH_SIZE), nullptr);
    EXPECT_STREQ(cwd, "C:\\");
    // The Enter of the dry script entered A before the two Esc keys left.
    EXPECT_TRUE(row_was_shown(2, " C:\\A\\"));
    EXPECT_TRUE(row_was_shown(25, " MSG: Exit to Current or Original directory (C/O)? \x11"));
}

}  // namespace
