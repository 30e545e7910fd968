// SPDX-License-Identifier: MIT
/* Headless sessions of the drive, tree and directory commands (L, D, T, S,
 * W, R, Enter) on fixture drives: the views they open, the per-drive tree
 * cache (no disk access the second time), the tree log, the refusals on a
 * CD-ROM drive, the failure reset, paths too long for current_path, and
 * critical errors inside a scan.  Row 25 is recorded at every refresh and
 * key wait, so progress messages and error lines are seen as they stood. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"
#include "tests/support/process_state.h"
#include "tests/support/readings.h"

using namespace demo_session;

/* The cursor keys by names that do not meet the handlers of demo.h. */
constexpr KeyPress KEY_UP = demo_session::key_up;
constexpr KeyPress KEY_DOWN = demo_session::key_down;
constexpr KeyPress KEY_LEFT = demo_session::key_left;
constexpr KeyPress KEY_RIGHT = demo_session::key_right;

namespace {

std::string msg(const char* text) { return std::string(" MSG: ") + text; }
std::string err(const char* text, const char* errno_text) {
    return std::string(" ERR: ") + text + " : " + errno_text + " / Press \x11\xC4\xD9";
}

const char* const MSG_TREE = "Press menu Letter to activate, or use \x18\x19 \x11\xC4\xD9 to select directory";
const char* const MSG_DRIVES = "Press menu Letter to activate, or use \x18\x19 \x11\xC4\xD9 to select drive";
const char* const MSG_ACTIVATE = "Press menu Letter to activate.";

/* Drive C: A\B\DEEP, A\SUB.X, C, files in the root and in A; the session
 * starts in C:\A. */
struct Commands : ::testing::Test {
    TempTree tree{"commands"};
    MainLoop loop{};
    std::string map;
    std::string cwd;

    void SetUp() override {
        fixture::make_dir(tree.path("A/B/DEEP"));
        fixture::make_dir(tree.path("A/SUB.X"));
        fixture::make_dir(tree.path("C"));
        fixture::make_file(tree.path("A/F1.TXT"), 10, fixed_time());
        fixture::make_file(tree.path("ROOT.TXT"), 20, fixed_time());
        map = "C=" + tree.root;
        cwd = tree.path("A");
    }
    void start(const MachineOptions& options = MachineOptions{}) {
        open_machine(map, cwd, options);
        ASSERT_TRUE(start_loop(loop));
        record_row25();
    }
    void TearDown() override { close_session(loop); }

    std::string log_path() const { return tree.path("{{tree}}.log"); }
};

const std::vector<std::string> FIXTURE_TREE = {
    " <ROOT>",
    "  \xC7\xC4 A",
    "  \xBA  \xC7\xC4 B",
    "  \xBA  \xBA  \xD3\xC4 DEEP",
    "  \xBA  \xD3\xC4 SUB.X",
    "  \xD3\xC4 C",
};

::testing::AssertionResult shows_tree(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        int r = LIST_TOP + static_cast<int>(i);
        auto ok = list_row_is(r, lines[i], i == 0);
        if (!ok) return ok << "\n" << screen_dump();
    }
    return row_text_is(LIST_TOP + static_cast<int>(lines.size()), "");
}

TEST_F(Commands, DriveViewAlwaysOpensAtA) {
    start();
    press(loop, key_char('l'));
    EXPECT_EQ(loop.view, VIEW_DRIVES);
    EXPECT_EQ(loop.dir_list, nullptr);
    EXPECT_EQ(row_trimmed(3).rfind(" A:  location: ", 0), 0u) << screen_dump();
    EXPECT_EQ(con_cell_attr(1, 3), ATTR_BAR);
    EXPECT_TRUE(row_text_is(25, msg(MSG_DRIVES)));
    EXPECT_TRUE(row_text_is(2, " C:\\A"));  // the path line is not touched
    press(loop, {KEY_DOWN, KEY_DOWN});
    EXPECT_EQ(loop.highlight_row, 5);
    press(loop, key_char('L'));
    EXPECT_EQ(loop.highlight_row, 3);
    EXPECT_EQ(loop.drive_window.highlighted, loop.drive_list);
    EXPECT_EQ(con_cell_attr(1, 3), ATTR_BAR);
    EXPECT_EQ(con_cell_attr(1, 5), ATTR_LIST);
}

TEST_F(Commands, TreeIsScannedOnceAndThenShownFromTheCache) {
    start();
    press(loop, key_char('t'));
    ASSERT_EQ(loop.view, VIEW_TREE);
    EXPECT_TRUE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_TRUE(shows_tree(FIXTURE_TREE));
    EXPECT_TRUE(row_text_is(2, " C:\\"));
    EXPECT_STREQ(loop.current_path, "C:\\");
    EXPECT_TRUE(row_text_is(25, msg(MSG_TREE)));
    DirNode* cached = drive_table[2].tree;
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(loop.shown_tree, cached);

    press(loop, {key_char('l'), key_char('d'), KEY_DOWN});
    unsigned long finds = plat_call_count(FaultSite::find);
    unsigned long streams = plat_call_count(FaultSite::stream);
    row25_log.clear();
    press(loop, key_char('T'));
    EXPECT_EQ(plat_call_count(FaultSite::find), finds);
    EXPECT_EQ(plat_call_count(FaultSite::stream), streams);
    EXPECT_FALSE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_FALSE(row25_seen(msg("Reading tree log . . .")));
    EXPECT_EQ(loop.shown_tree, cached);
    EXPECT_EQ(loop.dir_list, nullptr);
    EXPECT_TRUE(shows_tree(FIXTURE_TREE));
}

/* The tree of C: stays cached while the user works on D:; coming back
 * through the drive view shows it without a progress message or disk access. */
TEST_F(Commands, TreeStaysCachedAcrossAVisitToAnotherDrive) {
    TempTree other("commands-d");
    fixture::make_dir(other.path("ON_D"));
    map += ";D=" + other.root;
    start();
    press(loop, key_char('t'));
    ASSERT_EQ(loop.view, VIEW_TREE);
    DirNode* cached = drive_table[2].tree;
    ASSERT_NE(cached, nullptr);

    press(loop, key_char('l'));
    for (int i = 0; i < 3; ++i) press(loop, KEY_DOWN);  // A:, B:, C:, D:
    row25_log.clear();
    press(loop, key_enter);
    ASSERT_EQ(loop.current_drive, 3);
    EXPECT_TRUE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_TRUE(shows_tree({" <ROOT>", "  \xD3\xC4 ON_D"}));
    EXPECT_EQ(drive_table[2].tree, cached);
    press(loop, key_char('d'));
    ASSERT_EQ(loop.view, VIEW_DIR);

    press(loop, key_char('l'));
    for (int i = 0; i < 2; ++i) press(loop, KEY_DOWN);  // C:
    unsigned long finds = plat_call_count(FaultSite::find);
    unsigned long streams = plat_call_count(FaultSite::stream);
    row25_log.clear();
    press(loop, key_enter);
    EXPECT_EQ(loop.current_drive, 2);
    EXPECT_EQ(plat_call_count(FaultSite::find), finds);
    EXPECT_EQ(plat_call_count(FaultSite::stream), streams);
    EXPECT_FALSE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_FALSE(row25_seen(msg("Reading tree log . . .")));
    EXPECT_EQ(loop.shown_tree, cached);
    EXPECT_TRUE(shows_tree(FIXTURE_TREE));
    EXPECT_TRUE(row_text_is(2, " C:\\"));
    EXPECT_TRUE(row_text_is(25, msg(MSG_TREE)));
}

TEST_F(Commands, LogIsWrittenByWAndReadByTInsteadOfAScan) {
    start();
    press(loop, {key_char('t'), key_char('w')});
    std::ifstream in(log_path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), 7u + 14u * FIXTURE_TREE.size());
    EXPECT_TRUE(row25_seen(msg("Writing tree log to current drive . . .")));
    EXPECT_TRUE(row_text_is(25, msg(MSG_TREE)));  // W puts row 25 back
    EXPECT_EQ(loop.view, VIEW_TREE);

    // A fresh session: a directory made after W is not in the log's tree.
    close_session(loop);
    fixture::make_dir(tree.path("D"));
    start();
    press(loop, key_char('t'));
    EXPECT_TRUE(row25_seen(msg("Reading tree log . . .")));
    EXPECT_FALSE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_TRUE(shows_tree(FIXTURE_TREE));

    // S scans although the log exists, and leaves the log alone.
    row25_log.clear();
    press(loop, key_char('s'));
    EXPECT_TRUE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_TRUE(row_trimmed(9).find(" D") != std::string::npos) << screen_dump();
    std::ifstream again(log_path(), std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, bytes);
}

TEST_F(Commands, FailedReadResetsToNoFilesAndDropsTheCache) {
    start();
    press(loop, key_char('s'));
    ASSERT_NE(drive_table[2].tree, nullptr);
    queue({key_enter});
    press(loop, key_char('r'));
    EXPECT_TRUE(row25_seen(err("Error reading tree log", "No such file/path/printer")))
        << (row25_log.empty() ? "" : row25_log.back());
    EXPECT_EQ(loop.view, VIEW_NONE);
    EXPECT_EQ(drive_table[2].tree, nullptr);
    EXPECT_EQ(loop.shown_tree, nullptr);
    EXPECT_TRUE(row_text_is(2, " *NO FILES*"));
    EXPECT_TRUE(row_text_is(25, msg(MSG_ACTIVATE)));
    EXPECT_STREQ(loop.current_path, "C:\\A\\");  // the start-up directory again
    for (int r = LIST_TOP; r <= LIST_BOTTOM; ++r) EXPECT_TRUE(row_is(r, "", ATTR_LIST));

    // W and P now only ring; D lists the start-up directory under "*NO FILES*".
    unsigned long bells = con_bell_count();
    press(loop, {key_char('w'), key_char('p')});
    EXPECT_EQ(con_bell_count(), bells + 2);
    press(loop, key_char('d'));
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_TRUE(row_text_is(2, " *NO FILES*"));
    EXPECT_TRUE(list_row_is(3, row_trimmed(3), true));
    EXPECT_EQ(row_trimmed(3).substr(0, 4), " \\..");

    // The next T scans again.
    row25_log.clear();
    press(loop, key_char('t'));
    EXPECT_TRUE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_TRUE(shows_tree(FIXTURE_TREE));
}

TEST_F(Commands, ALogThatIsNoTreeLogFailsWithInvalidAccessCode) {
    std::ofstream(log_path(), std::ios::binary) << "not a log at all";
    start();
    queue({key_enter});
    press(loop, key_char('t'));
    EXPECT_TRUE(row25_seen(err("Error reading tree log", "Invalid access code")));
    EXPECT_EQ(loop.view, VIEW_NONE);
    EXPECT_TRUE(row_text_is(2, " *NO FILES*"));
}

/* A log that holds no record, too short for the magic or the magic
 * alone: T and R name it as a file of the wrong form, whatever errno an
 * earlier failure left. */
TEST_F(Commands, ALogWithoutARecordFailsWithInvalidFormat) {
    const char* const contents[] = {"", "{{lo", "{{log}", "{{log}}", "{{log}}\x01ROOT"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        std::ofstream(log_path(), std::ios::binary) << content;
        start();
        for (char command : {'t', 'r'}) {
            row25_log.clear();
            errno = ERR_NOT_SAME_DEVICE;  /* as a failure before might leave it */
            queue({key_enter});
            press(loop, key_char(command));
            EXPECT_TRUE(row25_seen(err("Error reading tree log", "Invalid format")))
                << command << ": " << (row25_log.empty() ? "" : row25_log.back());
            EXPECT_EQ(loop.view, VIEW_NONE);
        }
        close_session(loop);
        loop = MainLoop{};
    }
}

/* W that fails: the log cannot be replaced (a directory stands in its place,
 * or a read-only log; tests run as root, so permissions alone would not stop
 * the write), or a disk error is answered with Abort.  The first two are
 * reported on the error line, the third was seen at the critical prompt;
 * after each row 25 shows again exactly what it showed before W, and the
 * view, the highlight and the path line are kept. */
TEST_F(Commands, FailedWriteIsReportedThenRow25ShowsWhatItShowedBefore) {
    enum class Failure { directory, read_only, aborted };
    struct Case {
        const char* what;
        Failure failure;
        bool reported;
    };
    const Case cases[] = {{"a directory in the log's place", Failure::directory, true},
                          {"a read-only log", Failure::read_only, true},
                          {"a disk error answered with Abort", Failure::aborted, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        close_session(loop);
        std::filesystem::remove_all(log_path());
        if (c.failure == Failure::directory) fixture::make_dir(log_path());
        if (c.failure == Failure::read_only) {
            std::ofstream(log_path(), std::ios::binary) << "old log";
            std::filesystem::permissions(log_path(), std::filesystem::perms::owner_read);
        }
        start();
        press(loop, {key_char('s'), KEY_DOWN, KEY_DOWN});
        ASSERT_EQ(loop.view, VIEW_TREE);
        show_message("Row 25 as it stood before W");
        std::string row25_before = row_text(25) + row_attrs(25);
        std::string path_line = row_text(2);
        void* highlighted = loop.tree_window.highlighted;
        row25_log.clear();
        if (c.reported) {
            queue({key_enter});
        } else {
            plat_inject_critical(FaultSite::stream, 3, 10, 2);
            queue({key_char('a')});
        }
        press(loop, key_char('w'));
        bool error_line = false;
        for (const std::string& r : row25_log) error_line = error_line || r.rfind(" ERR: Error writing tree log", 0) == 0;
        EXPECT_EQ(error_line, c.reported) << (row25_log.empty() ? "" : row25_log.back());
        if (c.reported) {
            EXPECT_TRUE(row25_seen(err("Error writing tree log", "Permission denied")));
        }
        EXPECT_EQ(row_text(25) + row_attrs(25), row25_before) << row_trimmed(25);
        EXPECT_EQ(con_script_pending(), 0u);
        EXPECT_EQ(con_script_overrun(), 0u);
        EXPECT_EQ(loop.view, VIEW_TREE);
        EXPECT_EQ(loop.tree_window.highlighted, highlighted);
        EXPECT_EQ(loop.highlight_row, 5);
        EXPECT_EQ(row_text(2), path_line);
        EXPECT_EQ(con_cell_attr(1, 5), ATTR_BAR);
    }
}

/* A disk error while the log is written: Retry writes the whole log, Abort
 * ends W quietly (the user has answered the critical prompt already). */
TEST_F(Commands, CriticalErrorWhileTheLogIsWritten) {
    for (KeyPress answer : {key_char('r'), key_char('a')}) {
        SCOPED_TRACE(static_cast<char>(answer.ch));
        close_session(loop);
        std::filesystem::remove(log_path());
        start();
        press(loop, key_char('t'));
        std::string row25_before = row_text(25) + row_attrs(25);
        plat_inject_critical(FaultSite::stream, 3, 10, 2);
        queue({answer});
        press(loop, key_char('w'));
        EXPECT_EQ(con_script_pending(), 0u);
        EXPECT_EQ(con_script_overrun(), 0u);  // no error line waited for Enter
        EXPECT_EQ(row_text(25) + row_attrs(25), row25_before);
        EXPECT_EQ(loop.view, VIEW_TREE);
        if (answer.ch == 'r') {
            EXPECT_EQ(std::filesystem::file_size(log_path()), 7u + 14u * FIXTURE_TREE.size());
        }
    }
}

TEST_F(Commands, WOutsideTheTreeViewOnlyRings) {
    start();
    for (KeyPress view_key : {key_char('d'), key_char('l')}) {
        press(loop, view_key);
        std::vector<uint8_t> before(con_cells(), con_cells() + CON_SCREEN_BYTES);
        unsigned long bells = con_bell_count();
        press(loop, key_char('w'));
        EXPECT_EQ(con_bell_count(), bells + 1);
        EXPECT_TRUE(std::vector<uint8_t>(con_cells(), con_cells() + CON_SCREEN_BYTES) == before) << screen_dump();
    }
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

/* Drive D: is a CD-ROM drive holding a tree log of its root alone. */
struct CdDrive : Commands {
    TempTree cd{"cdrom"};
    void SetUp() override {
        Commands::SetUp();
        fixture::make_dir(cd.path("X"));
        std::string log("{{log}}", 7);
        log += std::string("\0<ROOT>\0\0\0\0\0\0\0", 14);
        std::ofstream(cd.path("{{tree}}.log"), std::ios::binary) << log;
        map += ";D=" + cd.root + ":cdrom";
    }
    /* L, then Down to D: and Enter: the tree of D: from its log. */
    void open_d() {
        press(loop, key_char('l'));
        for (int i = 0; i < 3; ++i) press(loop, KEY_DOWN);
        ASSERT_EQ(static_cast<DriveRec*>(loop.drive_window.highlighted)->drive, 3);
        press(loop, key_enter);
        ASSERT_EQ(loop.current_drive, 3);
        ASSERT_EQ(loop.view, VIEW_TREE);
    }
};

TEST_F(CdDrive, RAndWAreRefusedInItsTreeViewOnly) {
    start();
    open_d();
    EXPECT_TRUE(shows_tree({" <ROOT>"}));
    DirNode* cached = drive_table[3].tree;
    struct Case {
        char key;
        const char* text;
    };
    for (Case c : {Case{'r', "Can't read log from CD Rom drive!"}, Case{'w', "Can't write log to CD Rom drive!"}}) {
        SCOPED_TRACE(c.key);
        std::vector<uint8_t> before(con_cells(), con_cells() + CON_SCREEN_BYTES);
        row25_log.clear();
        queue({key_enter});
        press(loop, key_char(c.key));
        EXPECT_TRUE(row25_seen(err(c.text, "Permission denied")));
        EXPECT_TRUE(std::vector<uint8_t>(con_cells(), con_cells() + CON_SCREEN_BYTES) == before) << screen_dump();
        EXPECT_EQ(drive_table[3].tree, cached);
        EXPECT_EQ(loop.view, VIEW_TREE);
    }
    // In the directory view R reads the log of the CD-ROM drive.
    press(loop, key_char('d'));
    ASSERT_EQ(loop.view, VIEW_DIR);
    row25_log.clear();
    press(loop, key_char('r'));
    EXPECT_TRUE(row25_seen(msg("Reading tree log . . .")));
    EXPECT_EQ(loop.view, VIEW_TREE);
    EXPECT_TRUE(shows_tree({" <ROOT>"}));
}

TEST_F(Commands, EnterInTheDirectoryView) {
    fixture::make_dir(tree.path("A/B/E"));
    start();
    struct Case {
        const char* start_path;
        const char* entry;   // name of the entry to highlight
        const char* after;   // current_path afterwards
    };
    const Case cases[] = {
        {"C:\\A\\B\\", "\\..", "C:\\A\\"},
        {"C:\\A\\", "SUB", "C:\\A\\SUB.X\\"},
        {"C:\\A\\", "B", "C:\\A\\B\\"},
        {"C:\\A\\", "F1", "C:\\A\\"},  // a file: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start_path) + " " + c.entry);
        std::strcpy(loop.current_path, c.start_path);
        press(loop, key_char('d'));
        ASSERT_EQ(loop.view, VIEW_DIR);
        while (std::strcmp(static_cast<FileEntry*>(loop.dir_window.highlighted)->name, c.entry) != 0) {
            ASSERT_NE(static_cast<FileEntry*>(loop.dir_window.highlighted)->next, nullptr);
            press(loop, KEY_DOWN);
        }
        void* list = loop.dir_list;
        press(loop, key_enter);
        EXPECT_STREQ(loop.current_path, c.after);
        EXPECT_EQ(loop.view, VIEW_DIR);
        if (std::strcmp(c.entry, "F1") == 0) {
            EXPECT_EQ(loop.dir_list, list);
        } else {
            EXPECT_TRUE(row_text_is(2, std::string(" ") + c.after));
            EXPECT_EQ(loop.highlight_row, 3);
        }
    }
}

/* A system file system mounted on C:\A\B (as the mount table tells it):
 * listed as a directory with the system bit, entered by Enter, left out of
 * the tree with everything below it. */
TEST_F(Commands, ASystemMountIsEnteredButNotScanned) {
    std::string mountinfo = "1 0 8:1 / / rw - ext4 /dev/root rw\n40 1 0:40 / " + tree.path("A/B") +
                            " rw,nosuid - proc proc rw\n";
    MachineOptions options;
    options.mountinfo = mountinfo.c_str();
    start(options);
    press(loop, key_char('d'));
    FileEntry* b = loop.dir_list;
    while (b != nullptr && std::strcmp(b->name, "B") != 0) b = b->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->attr, 0x14);
    while (loop.dir_window.highlighted != b) press(loop, KEY_DOWN);
    press(loop, key_enter);
    EXPECT_STREQ(loop.current_path, "C:\\A\\B\\");
    EXPECT_EQ(loop.view, VIEW_DIR);
    bool deep = false;
    for (FileEntry* e = loop.dir_list; e != nullptr; e = e->next) deep = deep || std::strcmp(e->name, "DEEP") == 0;
    EXPECT_TRUE(deep);
    press(loop, key_char('t'));
    EXPECT_TRUE(shows_tree({" <ROOT>", "  \xC7\xC4 A", "  \xBA  \xD3\xC4 SUB.X", "  \xD3\xC4 C"}));
}

TEST_F(Commands, EnterAndCursorKeysInTheTreeView) {
    start();
    press(loop, {key_char('t'), KEY_RIGHT, KEY_RIGHT});
    EXPECT_STREQ(loop.current_path, "C:\\A\\B\\");
    EXPECT_TRUE(row_text_is(2, " C:\\A\\B\\"));
    press(loop, KEY_LEFT);
    EXPECT_STREQ(loop.current_path, "C:\\A\\");
    press(loop, key_enter);
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_TRUE(row_text_is(2, " C:\\A\\"));
    EXPECT_EQ(std::string(loop.list_pattern), "C:\\A\\*.*");
    EXPECT_STREQ(loop.dir_list->name, "\\..");
    // Enter on the root lists the root directory.
    press(loop, {key_char('t'), key_enter});
    EXPECT_STREQ(loop.list_pattern, "C:\\*.*");
    EXPECT_STREQ(loop.dir_list->name, "A");
}

TEST_F(Commands, EnterInTheDriveView) {
    start();
    press(loop, {key_char('l'), KEY_DOWN});  // B:, the phantom drive
    ASSERT_LT(static_cast<DriveRec*>(loop.drive_window.highlighted)->drive, 0);
    std::vector<uint8_t> before(con_cells(), con_cells() + CON_SCREEN_BYTES);
    press(loop, key_enter);
    EXPECT_EQ(loop.view, VIEW_DRIVES);
    EXPECT_TRUE(std::vector<uint8_t>(con_cells(), con_cells() + CON_SCREEN_BYTES) == before) << screen_dump();
    press(loop, {KEY_DOWN, key_enter});
    EXPECT_EQ(loop.current_drive, 2);
    EXPECT_EQ(loop.view, VIEW_TREE);
    EXPECT_TRUE(shows_tree(FIXTURE_TREE));
    EXPECT_EQ(sys_get_drive(), 2);
}

/* 7 directories of 8 characters under C:\ make a path of 66 characters;
 * entering ABCDEFG.X gives 76 (room for "*.*"), ABCDEFGH.X 77 (none). */
TEST_F(Commands, PathsWithoutRoomForThePatternAreRefused) {
    std::string deep = "L1AAAAAA/L2AAAAAA/L3AAAAAA/L4AAAAAA/L5AAAAAA/L6AAAAAA/L7AAAAAA";
    fixture::make_dir(tree.path(deep + "/ABCDEFG.X"));
    fixture::make_dir(tree.path(deep + "/ABCDEFGH.X"));
    cwd = tree.path(deep);
    start();
    ASSERT_EQ(std::strlen(loop.current_path), 66u);
    std::string start_path = loop.current_path;
    press(loop, {KEY_DOWN, KEY_DOWN});  // \.., ABCDEFG.X, ABCDEFGH.X
    ASSERT_STREQ(static_cast<FileEntry*>(loop.dir_window.highlighted)->name, "ABCDEFGH");
    queue({key_enter});
    press(loop, key_enter);
    EXPECT_TRUE(row25_seen(err("Error building directory list", "Arg list too big")));
    EXPECT_EQ(errno, 20);
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_EQ(std::string(loop.current_path), start_path);
    EXPECT_TRUE(row_text_is(25, msg(MSG_ACTIVATE)));

    press(loop, KEY_UP);
    press(loop, key_enter);
    EXPECT_EQ(std::strlen(loop.current_path), 76u);
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_EQ(std::strlen(loop.list_pattern), 79u);
    EXPECT_STREQ(loop.dir_list->name, "\\..");

    // Directories added in the tree view exist in memory only and can make a
    // path that does not fit: Enter on such a node lists nothing, and no
    // other directory either; the tree view stays.
    press(loop, key_char('t'));
    for (int level = 0; level < 6; ++level) {
        queue_text("abcdefgh.xyz\r");
        press(loop, key_ins);
    }
    ASSERT_STREQ(static_cast<DirNode*>(loop.tree_window.highlighted)->name, "ABCDEFGH.XYZ");
    ASSERT_EQ(static_cast<DirNode*>(loop.tree_window.highlighted)->level, 6);
    queue({key_enter});
    press(loop, key_enter);
    EXPECT_EQ(errno, 20);
    EXPECT_EQ(loop.view, VIEW_TREE);
    EXPECT_EQ(loop.dir_list, nullptr);
    EXPECT_TRUE(row_text_is(25, msg(MSG_ACTIVATE)));
    // One level up the path fits (68 characters) and is listed... from the
    // disk, where the directory does not exist.
    press(loop, KEY_LEFT);
    EXPECT_EQ(std::strlen(loop.current_path), 68u);
    queue({key_enter});
    press(loop, key_enter);
    EXPECT_TRUE(row25_seen(err("Error building directory list", "Path not found")));
    EXPECT_EQ(loop.view, VIEW_NONE);
}

/* Counts the critical errors whose handler left row 25 other than it was. */
int row25_changed = 0;
void row25_checking_handler(unsigned code, unsigned status, const uint8_t* header) {
    std::string before = row_text(25) + row_attrs(25);
    critical_error_handler(code, status, header);
    row25_changed += before != row_text(25) + row_attrs(25);
}

/* The scan's critical errors once for each way of reading (readings.h). */
struct CommandsSweep : Commands, ::testing::WithParamInterface<readings::Reading> {
    void start_reading() {
        MachineOptions options;
        options.threads = GetParam().threads;
        start(options);
        if (GetParam().settled) fixture::settle_directories();
    }
};

INSTANTIATE_TEST_SUITE_P(Reading, CommandsSweep, readings::every(), readings::name);

/* A drive that is not ready during the scan: the critical prompt ignores
 * other keys, takes r and a in either case, and row 25 comes back; the
 * scan over, nothing stays open. */
TEST_P(CommandsSweep, CriticalErrorDuringAScan) {
    struct Case {
        KeyPress answer;
        bool complete;
    };
    const Case cases[] = {{key_char('r'), true}, {key_char('R'), true}, {key_char('a'), false}, {key_char('A'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.answer.ch));
        close_session(loop);
        start_reading();
        long descriptors = process_state::open_descriptors();
        sys_set_critical_handler(row25_checking_handler);
        row25_changed = 0;
        plat_inject_critical(FaultSite::find, 2, 2, 2);
        queue({key_char('x'), key_char('1'), key_enter, c.answer});
        press(loop, key_char('s'));
        sys_set_critical_handler(critical_error_handler);
        EXPECT_EQ(row25_changed, 0);
        EXPECT_TRUE(row25_seen(msg("Building directory tree . . .")));
        EXPECT_EQ(con_script_pending(), 0u);
        bool prompt = false;
        for (const std::string& r : row25_log)
            prompt = prompt || r == " CRITICAL ERROR: Drive C : DRIVE NOT READY / R)etry A)bort";
        EXPECT_TRUE(prompt);
        if (c.complete) {
            EXPECT_TRUE(shows_tree(FIXTURE_TREE));
        } else {
            // The root's listing ended at the aborted read, after A.
            EXPECT_TRUE(shows_tree({" <ROOT>", "  \xD3\xC4 A", "     \xC7\xC4 B", "     \xBA  \xD3\xC4 DEEP",
                                    "     \xD3\xC4 SUB.X"}));
        }
        EXPECT_EQ(retry_flag, 0);
        if (loop.view == VIEW_TREE) {
            EXPECT_TRUE(row_text_is(25, msg(MSG_TREE)));
        }
        EXPECT_EQ(process_state::open_descriptors(), descriptors);
        EXPECT_TRUE(process_state::threads_go_idle());
    }
    EXPECT_EQ(con_script_overrun(), 0u);
}

TEST_F(Commands, ListsAreFreedWhenTheViewChanges) {
    start();
    long baseline = -1;
    for (int round = 0; round < 3; ++round) {
        press(loop, {key_char('d'), key_char('t'), key_char('l'), key_char('d'), key_char('s')});
        if (round == 0) baseline = plat_live_blocks();
        EXPECT_EQ(plat_live_blocks(), baseline);
    }
}

}  // namespace
