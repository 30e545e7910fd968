// SPDX-License-Identifier: MIT
/* Headless sessions of Ins and Del in the directory and tree views: the
 * prompts and cursor shapes, words read as "%8s%4s" / "%13s" read them, the
 * new entry's fields, every refusal with its error line, the page and
 * highlight after a delete, the emptied directory view, cancelled prompts,
 * no leaked entry, and no edit ever reaching the disk. */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

constexpr KeyPress KEY_UP = demo_session::key_up;
constexpr KeyPress KEY_DOWN = demo_session::key_down;
constexpr KeyPress KEY_RIGHT = demo_session::key_right;
constexpr KeyPress KEY_END = demo_session::key_end;

/* Row 2 and the cursor shape at key waits (row 25 goes to row25_log). */
struct Seen {
    std::vector<std::string> row2_at_wait;
    std::vector<int> cursor_at_wait;
    std::vector<int> column_at_wait;
};
Seen seen;
void note_wait() {
    seen.row2_at_wait.push_back(row_trimmed(2));
    seen.cursor_at_wait.push_back(con_cursor_shape());
    seen.column_at_wait.push_back(con_where_y() == 2 ? con_where_x() : 0);
}
void record_screen() {
    record_row25(note_wait);
    seen = Seen{};
}
std::string err(const char* text, const char* errno_text) {
    return std::string(" ERR: ") + text + " : " + errno_text + " / Press \x11\xC4\xD9";
}

const char* const FILE_PROMPT = " Enter filename as <8 max chars><space><.><3 max chars> :";
const char* const DIR_PROMPT = " Enter directory name as <8 max chars><[.]><[3 max chars]> :";
const char* const ACTIVATE = " MSG: Press menu Letter to activate.";

/* Host names below a directory, recursively, for the no-disk-change check. */
std::set<std::string> disk_names(const std::string& root) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        names.insert(e.path().string());
    return names;
}

std::vector<std::string> list_names(const FileEntry* e) {
    std::vector<std::string> names;
    for (; e != nullptr; e = e->next) names.push_back(std::string(e->name) + e->ext);
    return names;
}

/* Drive C: A\B\X, A\C, A\F1.TXT, A\F2.TXT and 30 files in BIG; the session
 * starts in C:\A. */
struct Edit : ::testing::Test {
    TempTree tree{"edit"};
    MainLoop loop{};
    std::string cwd;
    std::set<std::string> disk_before;

    void SetUp() override {
        fixture::make_dir(tree.path("A/B/X"));
        fixture::make_dir(tree.path("A/C"));
        fixture::make_file(tree.path("A/F1.TXT"), 10, fixed_time());
        fixture::make_file(tree.path("A/F2.TXT"), 20, fixed_time());
        make_files(tree, "BIG", "F", 30);
        cwd = tree.path("A");
        disk_before = disk_names(tree.root);
    }
    void start() {
        open_machine("C=" + tree.root, cwd);
        ASSERT_TRUE(start_loop(loop));
        record_screen();
    }
    void TearDown() override {
        close_session(loop);
        EXPECT_EQ(disk_names(tree.root), disk_before) << "an edit reached the disk";
    }
    FileEntry* highlighted_entry() { return static_cast<FileEntry*>(loop.dir_window.highlighted); }
    DirNode* highlighted_node() { return static_cast<DirNode*>(loop.tree_window.highlighted); }
};

TEST_F(Edit, InsertedFileEntryTakesItsSortedPlace) {
    start();
    queue_text("new .txt\r");
    press(loop, key_ins);
    ASSERT_FALSE(seen.row2_at_wait.empty());
    EXPECT_EQ(seen.row2_at_wait[0], FILE_PROMPT);
    EXPECT_EQ(seen.cursor_at_wait[0], 2);
    EXPECT_EQ(seen.column_at_wait[0], static_cast<int>(std::strlen(FILE_PROMPT)) + 2);  // after ": "
    EXPECT_EQ(con_cursor_shape(), 0);
    EXPECT_EQ(list_names(loop.dir_list),
              (std::vector<std::string>{"\\.. dir", "B dir", "C dir", "F1.TXT", "F2.TXT", "NEW.TXT"}));
    FileEntry* added = loop.dir_list->next->next->next->next->next;
    EXPECT_STREQ(added->time_text, "00:00 am");
    EXPECT_STREQ(added->date_text, "00-00-00");
    EXPECT_EQ(added->attr, 0);
    EXPECT_EQ(added->size, 1000);
    EXPECT_TRUE(list_row_is(8, " NEW       .TXT    00:00 am    00-00-00        1000    ______", false));
    EXPECT_TRUE(list_row_is(3, row_trimmed(3), true));
    EXPECT_EQ(loop.dir_window.first_shown, loop.dir_list);
    EXPECT_EQ(loop.dir_window.highlighted, loop.dir_list);
    EXPECT_EQ(loop.highlight_row, 3);
    EXPECT_TRUE(row_is(2, " C:\\A\\", ATTR_PATH));
}

/* The words as scanf("%8s%4s") takes them: one word continues on the next
 * line, a long word is cut and its rest is the next field, the rest of the
 * line is dropped. */
TEST_F(Edit, TypedWordsAreReadLikeScanf) {
    struct Case {
        const char* typed;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"new\r.txt\r", "NEW", ".TXT"},
        {"   lead   .a  \r", "LEAD", ".A"},
        {"abcdefghij .txtextra more\r", "ABCDEFGH", "IJ"},
        {"one .extension\r", "ONE", ".EXT"},
        {"\r\rlate x\r", "LATE", "X"},
        {"\x84\x94 .\x81\r", "\x84\x94", ".\x81"},  // CP437 letters pass as typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        close_session(loop);
        start();
        queue_text(c.typed);
        press(loop, key_ins);
        EXPECT_EQ(con_script_pending(), 0u);
        bool found = false;
        for (FileEntry* e = loop.dir_list; e != nullptr; e = e->next)
            found = found || (std::strcmp(e->name, c.name) == 0 && std::strcmp(e->ext, c.ext) == 0);
        EXPECT_TRUE(found) << ::testing::PrintToString(list_names(loop.dir_list));
        // What was left of the line does not reach the next prompt.
        queue_text("z y\r");
        press(loop, key_ins);
        found = false;
        for (FileEntry* e = loop.dir_list; e != nullptr; e = e->next)
            found = found || (std::strcmp(e->name, "Z") == 0 && std::strcmp(e->ext, "Y") == 0);
        EXPECT_TRUE(found);
    }
}

TEST_F(Edit, InsertWithoutMemoryShowsNoPrompt) {
    start();
    std::string path_line = row_text(2);
    plat_fail_alloc(1);
    queue({key_enter});
    press(loop, key_ins);
    plat_fail_alloc(0);
    EXPECT_TRUE(row25_seen(err("Can't Insert!", "Not enough memory")));
    EXPECT_EQ(row_text(2), path_line);
    EXPECT_TRUE(row_text_is(25, ACTIVATE));
    EXPECT_EQ(list_names(loop.dir_list).size(), 5u);
}

/* Esc or Ctrl+C while a name is typed: nothing is inserted or leaked, and
 * the path line shows the current path again. */
TEST_F(Edit, CancelledPromptChangesNothing) {
    for (uint8_t cancel : {uint8_t{27}, uint8_t{3}}) {
        for (bool tree_view : {false, true}) {
            SCOPED_TRACE(std::to_string(cancel) + (tree_view ? " tree" : " dir"));
            close_session(loop);
            start();
            if (tree_view) press(loop, key_char('t'));
            std::string before = screen();
            long blocks = plat_live_blocks();
            queue_text("ne");
            con_script_key(cancel, cancel == 27 ? 1 : 46, cancel == 3 ? KBD_CTRL : 0);
            press(loop, key_ins);
            EXPECT_EQ(plat_live_blocks(), blocks);
            EXPECT_TRUE(row_is(2, std::string(" ") + loop.current_path, ATTR_PATH));
            EXPECT_TRUE(screen().substr(2 * ROW_BYTES) == before.substr(2 * ROW_BYTES));
            EXPECT_EQ(con_cursor_shape(), 0);
            EXPECT_EQ(con_script_pending(), 0u);
        }
    }
}

/* A root directory holding one file: Del empties the list. */
TEST_F(Edit, EmptiedDirectoryViewRefusesInsertAndFreesTheEntry) {
    TempTree files{"edit-files"};
    fixture::make_file(files.path("ONLY.TXT"), 1, fixed_time());
    open_machine("C=" + files.root, files.root);
    ASSERT_TRUE(start_loop(loop));
    record_screen();
    press(loop, key_del);
    ASSERT_EQ(loop.dir_list, nullptr);
    EXPECT_TRUE(row_text_is(25, " MSG: No more files!"));
    for (int r = LIST_TOP; r <= LIST_BOTTOM; ++r) EXPECT_TRUE(row_is(r, "", ATTR_LIST));

    // Keys that reach for an entry do nothing in the emptied view.
    std::string before = screen();
    press(loop, {key_enter, key_del, KEY_UP, KEY_DOWN, KEY_END, key_alt('o')});
    EXPECT_TRUE(screen() == before);

    long blocks = plat_live_blocks();
    queue_text("new txt\r");
    queue({key_enter});
    press(loop, key_ins);
    EXPECT_EQ(plat_live_blocks(), blocks);
    EXPECT_TRUE(row25_seen(err("Insert Failed", "Permission denied")));
    EXPECT_EQ(row_trimmed(2), std::string(FILE_PROMPT) + " new txt");
    EXPECT_TRUE(row_text_is(25, ACTIVATE));
    EXPECT_EQ(loop.view, VIEW_DIR);
    close_session(loop);
}

TEST_F(Edit, DirectoriesCannotBeDeletedFromTheList) {
    start();
    for (int moves = 0; moves < 3; ++moves) {  // \.., B, C
        SCOPED_TRACE(moves);
        std::string before = screen();
        queue({key_enter});
        press(loop, key_del);
        EXPECT_TRUE(row25_seen(err("Can't delete directory!", "Permission denied")));
        EXPECT_EQ(list_names(loop.dir_list).size(), 5u);
        EXPECT_TRUE(screen().substr(0, 24 * ROW_BYTES) == before.substr(0, 24 * ROW_BYTES));
        EXPECT_TRUE(row_text_is(25, ACTIVATE));
        press(loop, KEY_DOWN);
    }
}

/* BIG holds "\.." and F01..F30: deletes on row 3, in the middle of the page,
 * at the end of the list. */
TEST_F(Edit, DeletedEntryIsReplacedOnThePage) {
    cwd = tree.path("BIG");
    start();
    press(loop, KEY_END);  // F09..F30 on the page, F30 on row 24
    ASSERT_EQ(loop.highlight_row, 24);
    press(loop, key_del);  // the last entry: F29 on the row above
    EXPECT_STREQ(highlighted_entry()->name, "F29");
    EXPECT_EQ(loop.highlight_row, 23);
    EXPECT_TRUE(list_row_is(23, row_trimmed(23), true));
    EXPECT_TRUE(row_is(24, "", ATTR_LIST));

    for (int i = 0; i < 20; ++i) press(loop, KEY_UP);  // F09 on row 3
    ASSERT_EQ(loop.highlight_row, 3);
    ASSERT_STREQ(highlighted_entry()->name, "F09");
    press(loop, key_del);
    EXPECT_STREQ(highlighted_entry()->name, "F10");
    EXPECT_EQ(loop.dir_window.first_shown, loop.dir_window.highlighted);
    EXPECT_EQ(loop.highlight_row, 3);
    EXPECT_EQ(row_trimmed(3).substr(0, 4), " F10");
    EXPECT_EQ(row_trimmed(22).substr(0, 4), " F29");
    EXPECT_TRUE(row_is(23, "", ATTR_LIST));

    press(loop, {KEY_DOWN, KEY_DOWN, key_del});  // F12 on row 5: F13 moves up
    EXPECT_STREQ(highlighted_entry()->name, "F13");
    EXPECT_EQ(loop.highlight_row, 5);
    EXPECT_TRUE(list_row_is(5, row_trimmed(5), true));
    EXPECT_EQ(static_cast<FileEntry*>(loop.dir_window.last_shown)->next, nullptr);
}

TEST_F(Edit, DirectoryNodeIsInsertedUnderTheHighlightedNode) {
    start();
    press(loop, {key_char('t'), KEY_RIGHT});  // C:\A\ highlighted
    ASSERT_STREQ(loop.current_path, "C:\\A\\");
    queue_text("newdir\r");
    press(loop, key_ins);
    EXPECT_EQ(seen.row2_at_wait[0], DIR_PROMPT);
    EXPECT_EQ(seen.cursor_at_wait[0], 2);
    EXPECT_EQ(con_cursor_shape(), 0);
    DirNode* node = highlighted_node();
    ASSERT_STREQ(node->name, "NEWDIR");
    EXPECT_STREQ(node->parent->name, "A");
    EXPECT_EQ(loop.tree_window.first_shown, node);
    EXPECT_EQ(loop.highlight_row, 3);
    EXPECT_TRUE(list_row_is(3, "  \xBA  \xD3\xC4 NEWDIR", true));
    EXPECT_STREQ(loop.current_path, "C:\\A\\NEWDIR\\");
    EXPECT_TRUE(row_is(2, " C:\\A\\NEWDIR\\", ATTR_PATH));
    // The cached tree is the edited one: T shows it again.
    press(loop, {key_char('d'), key_char('t')});
    EXPECT_EQ(row_trimmed(7), "  \xBA  \xC7\xC4 C");
    EXPECT_EQ(row_trimmed(8), "  \xBA  \xD3\xC4 NEWDIR");
}

TEST_F(Edit, DirectoryNamesLongerThanANodeNameAreRefused) {
    struct Case {
        const char* typed;
        const char* errno_text;
    };
    const Case cases[] = {
        {"abcdefghijklm\r", "Invalid data"},          // 13 characters
        {"abcdefghijklmnopqrst\r", "Invalid data"},   // cut to 13, the rest dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        close_session(loop);
        start();
        press(loop, key_char('t'));
        long nodes = 0;
        for (DirNode* n = loop.shown_tree; n; n = n->next) ++nodes;
        queue_text(c.typed);
        queue({key_enter});
        press(loop, key_ins);
        EXPECT_TRUE(row25_seen(err("Failed to add directory!", c.errno_text)));
        long after = 0;
        for (DirNode* n = loop.shown_tree; n; n = n->next) ++after;
        EXPECT_EQ(after, nodes);
        if (std::strlen(c.typed) < 16) {  // longer echoes wrap over the prompt's start
            EXPECT_EQ(row_trimmed(2).rfind(DIR_PROMPT, 0), 0u);
        }
        EXPECT_TRUE(row_text_is(25, ACTIVATE));
        EXPECT_EQ(con_script_pending(), 0u);
    }
    // Twelve characters are accepted.
    queue_text("abcdefgh.xyz\r");
    press(loop, key_ins);
    EXPECT_STREQ(highlighted_node()->name, "ABCDEFGH.XYZ");
}

/* Ins takes the word as typed (upper-cased by the library), whatever it
 * holds.  A node whose name no directory can have is listed by neither D
 * nor Enter: the listing fails with the line a missing directory gives,
 * and never shows the directory its path text would name (C:\A\.. is C:\,
 * C:\A\B\X exists on the disk).  A valid name without a directory on the
 * disk fails the same way, from the machine itself. */
TEST_F(Edit, TypedDirectoryNamesAreTakenAsTheyAre) {
    struct Case {
        const char* typed;
        const char* node;
        KeyPress lists;
    };
    const Case cases[] = {
        {"..\r", "..", key_char('d')},   {".\r", ".", key_enter},       {"...\r", "...", key_char('d')},
        {"b\\x\r", "B\\X", key_enter}, {"b/x\r", "B/X", key_char('d')}, {"c:x\r", "C:X", key_enter},
        {"*.*\r", "*.*", key_char('d')}, {"a<b>\r", "A<B>", key_enter},   {"x|\"y\r", "X|\"Y", key_char('d')},
        {"ghost\r", "GHOST", key_enter},
    };
    const std::string failed = err("Error building directory list", "Path not found");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        close_session(loop);
        start();
        press(loop, {key_char('t'), KEY_RIGHT});  // C:\A\ highlighted
        queue_text(c.typed);
        press(loop, key_ins);
        ASSERT_STREQ(highlighted_node()->name, c.node);
        std::string path = std::string("C:\\A\\") + c.node + "\\";
        EXPECT_STREQ(loop.current_path, path.c_str());
        EXPECT_TRUE(row_is(2, " " + path, ATTR_PATH));
        queue({key_enter});
        press(loop, c.lists);
        EXPECT_TRUE(row25_seen(failed));
        EXPECT_EQ(loop.view, VIEW_NONE);
        EXPECT_EQ(loop.dir_list, nullptr);
        EXPECT_STREQ(loop.current_path, "C:\\A\\");
        EXPECT_EQ(con_script_pending(), 0u);
    }
}

/* Leaving to such a node's path keeps the start-up directory current. */
TEST_F(Edit, LeavingToANodeNoDirectoryCanBeStaysAtTheStart) {
    start();
    press(loop, {key_char('t'), KEY_RIGHT, KEY_DOWN});  // C:\A\B\ highlighted
    queue_text("..\r");
    press(loop, key_ins);
    ASSERT_STREQ(loop.current_path, "C:\\A\\B\\..\\");
    queue({key_char('c')});
    press(loop, key_esc);
    EXPECT_TRUE(loop.leaving);
    char current[PATH_SIZE];
    ASSERT_NE(sys_get_cwd(current, PATH_SIZE), nullptr);
    EXPECT_STREQ(current, "C:\\A");
}

/* The drive view between keeps the path unlistable: its D fails too. */
TEST_F(Edit, ANodeNoDirectoryCanBeStaysUnlistableFromTheDriveView) {
    start();
    press(loop, {key_char('t'), KEY_RIGHT, KEY_DOWN});  // C:\A\B\ highlighted
    queue_text("x\\..\r");
    press(loop, key_ins);
    ASSERT_STREQ(loop.current_path, "C:\\A\\B\\X\\..\\");
    press(loop, key_char('l'));
    ASSERT_EQ(loop.view, VIEW_DRIVES);
    queue({key_enter});
    press(loop, key_char('d'));
    EXPECT_TRUE(row25_seen(err("Error building directory list", "Path not found")));
    EXPECT_EQ(loop.dir_list, nullptr);
    press(loop, key_char('d'));  // the path is the start-up directory again
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_EQ(list_names(loop.dir_list), (std::vector<std::string>{"\\.. dir", "B dir", "C dir", "F1.TXT", "F2.TXT"}));
}

TEST_F(Edit, TreeDeleteRefusalsAndReplacements) {
    start();
    press(loop, key_char('t'));  // <ROOT> A B X C BIG
    for (int step = 0; step < 3; ++step) {  // the root, A, B: all have children
        SCOPED_TRACE(step);
        std::string before = screen();
        queue({key_enter});
        press(loop, key_del);
        EXPECT_TRUE(row25_seen(err("Can't delete this directory!", "Permission denied")));
        EXPECT_TRUE(screen().substr(0, 24 * ROW_BYTES) == before.substr(0, 24 * ROW_BYTES));
        press(loop, KEY_DOWN);
    }
    ASSERT_STREQ(highlighted_node()->name, "X");
    press(loop, key_del);  // X: its successor C takes its row
    EXPECT_STREQ(highlighted_node()->name, "C");
    EXPECT_EQ(loop.highlight_row, 6);
    EXPECT_STREQ(loop.current_path, "C:\\A\\C\\");
    EXPECT_TRUE(list_row_is(6, "  \xBA  \xD3\xC4 C", true));
    EXPECT_TRUE(list_row_is(5, "  \xBA  \xC7\xC4 B", false));
    press(loop, {KEY_DOWN, key_del});  // BIG, the last node: C above it
    EXPECT_STREQ(highlighted_node()->name, "C");
    EXPECT_EQ(loop.highlight_row, 6);
    EXPECT_TRUE(row_is(7, "", ATTR_LIST));
    EXPECT_TRUE(row_text_is(4, "  \xD3\xC4 A"));

    // The node on row 3 after a search: the page starts with its successor.
    press(loop, key_alt('b'));
    ASSERT_STREQ(highlighted_node()->name, "B");
    ASSERT_EQ(loop.highlight_row, 3);
    press(loop, key_del);
    EXPECT_STREQ(highlighted_node()->name, "C");
    EXPECT_EQ(loop.tree_window.first_shown, loop.tree_window.highlighted);
    EXPECT_EQ(loop.highlight_row, 3);
    EXPECT_TRUE(list_row_is(3, "     \xD3\xC4 C", true));  // A is the last child now
}

/* Edits live in memory only: D builds the list from the disk again. */
TEST_F(Edit, DirectoryListFromTheDiskAfterEdits) {
    start();
    std::vector<std::string> disk_list = list_names(loop.dir_list);
    queue_text("tmp .x\r");
    press(loop, key_ins);
    press(loop, {KEY_DOWN, KEY_DOWN, KEY_DOWN, key_del});
    ASSERT_NE(list_names(loop.dir_list), disk_list);
    press(loop, key_char('d'));
    EXPECT_EQ(list_names(loop.dir_list), disk_list);
}

TEST_F(Edit, InsAndDelDoNothingInTheDriveViewAndAfterAFailure) {
    start();
    for (KeyPress view_key : {key_char('l'), key_char('r')}) {
        queue({key_enter});
        press(loop, view_key);
        std::string before = screen();
        unsigned long bells = con_bell_count();
        press(loop, {key_ins, key_del});
        EXPECT_TRUE(screen() == before);
        EXPECT_EQ(con_bell_count(), bells);
    }
    EXPECT_EQ(con_script_overrun(), 0u);
}

}  // namespace
