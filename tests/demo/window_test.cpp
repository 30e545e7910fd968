// SPDX-License-Identifier: MIT
/* List windows: the page draw (fewer entries than rows, standard colours,
 * last_shown), the window and links of each view (VIEW_NONE has an empty
 * window), and the path of the highlighted tree node, also for paths that
 * fill or overflow current_path. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

using namespace demo_session;

namespace {

class WindowTest : public ::testing::Test {
protected:
    TempTree tree{"window"};
    MainLoop loop{};
    DirNode* nodes = nullptr;
    void SetUp() override {
        make_files(tree, "", "F", 30);
        open_machine("C=" + tree.root, tree.root);
        ASSERT_TRUE(start_loop(loop));
    }
    void TearDown() override {
        if (nodes) free_dir_tree(nodes);
        loop.shown_tree = nullptr;
        close_session(loop);
    }
    FileEntry* entry(int n) {
        FileEntry* e = loop.dir_list;
        for (int i = 1; i < n && e; ++i) e = e->next;
        return e;
    }
    /* The tree view over an in-memory tree, root highlighted. */
    void show_tree(const std::vector<tree_check::Row>& rows) {
        nodes = tree_check::make_tree(rows);
        ASSERT_NE(nodes, nullptr);
        show_in_tree_view(loop, nodes);
    }
};

TEST_F(WindowTest, PageFromNearTheEndLeavesLowerRowsBlank) {
    // Junk on every row of the list area first: the page draw clears it.
    con_set_bg(4);
    for (int r = 3; r <= 24; ++r) {
        con_goto(1, r);
        con_write("junk");
    }
    con_set_fg(2);
    draw_page(loop.dir_window, VIEW_DIR, entry(26));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(list_row_is(3 + i, item_line(entry(26 + i), VIEW_DIR), false)) << i;
    for (int r = 8; r <= 24; ++r) EXPECT_TRUE(blank_row_is(r, 1)) << r;
    EXPECT_EQ(loop.dir_window.last_shown, entry(30));
    EXPECT_TRUE(menu_bar_ok());
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));
}

TEST_F(WindowTest, FullPageWritesTwentyTwoEntriesAndHighlightsNothing) {
    loop.dir_window.last_shown = nullptr;
    draw_page(loop.dir_window, VIEW_DIR, entry(5));
    for (int r = 3; r <= 24; ++r) EXPECT_TRUE(list_row_is(r, item_line(entry(r + 2), VIEW_DIR), false)) << r;
    EXPECT_EQ(loop.dir_window.last_shown, entry(26));
    // The window's other links are the caller's business.
    EXPECT_EQ(loop.dir_window.first_shown, entry(1));
    EXPECT_EQ(loop.dir_window.highlighted, entry(1));
    EXPECT_EQ(loop.highlight_row, 3);
}

/* Every command that shows a list at an entry goes through show_list_at:
 * the view, both links and the top row, the bar on it, the page below it,
 * and in the tree view the entry's path on row 2. */
TEST_F(WindowTest, ShowListAtAnEntryOfEachKind) {
    show_list_at(loop, VIEW_DIR, entry(7));
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_EQ(loop.dir_window.first_shown, entry(7));
    EXPECT_EQ(loop.dir_window.highlighted, entry(7));
    EXPECT_EQ(loop.dir_window.last_shown, entry(28));
    EXPECT_EQ(loop.highlight_row, LIST_TOP);
    EXPECT_TRUE(list_row_is(3, item_line(entry(7), VIEW_DIR), true));
    EXPECT_TRUE(list_row_is(4, item_line(entry(8), VIEW_DIR), false));

    show_list_at(loop, VIEW_DRIVES, loop.drive_list);
    EXPECT_EQ(loop.view, VIEW_DRIVES);
    EXPECT_EQ(loop.drive_window.highlighted, loop.drive_list);
    EXPECT_TRUE(list_row_is(3, item_line(loop.drive_list, VIEW_DRIVES), true));
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH)) << "only the tree view sets the path";

    nodes = tree_check::make_tree({{0, "<ROOT>"}, {1, "A"}, {2, "SUB"}});
    ASSERT_NE(nodes, nullptr);
    loop.shown_tree = nodes;
    show_list_at(loop, VIEW_TREE, nodes->next->next);
    EXPECT_EQ(loop.view, VIEW_TREE);
    EXPECT_EQ(loop.tree_window.last_shown, nodes->next->next);
    EXPECT_TRUE(list_row_is(3, item_line(nodes->next->next, VIEW_TREE), true));
    EXPECT_TRUE(blank_row_is(4, 1));
    EXPECT_STREQ(loop.current_path, "C:\\A\\SUB\\");
    EXPECT_TRUE(row_is(2, " C:\\A\\SUB\\", ATTR_PATH));
    loop.view = VIEW_DIR;
}

TEST_F(WindowTest, ShowListAtAnEmptyListDrawsNoBar) {
    show_list_at(loop, VIEW_DRIVES, nullptr);
    EXPECT_EQ(loop.view, VIEW_DRIVES);
    EXPECT_EQ(loop.drive_window.highlighted, nullptr);
    for (int r = 3; r <= 24; ++r) EXPECT_TRUE(blank_row_is(r, 1)) << r;
    loop.view = VIEW_DIR;
}

/* Closing backslash: added when missing and there is room for it. */
TEST(ClosingBackslash, AddedOnlyWhenMissingAndRoomy) {
    struct Case {
        std::string path;
        size_t size;
        std::string want;
    };
    const std::string long79 = "C:\\" + std::string(76, 'A');
    const Case cases[] = {
        {"C:\\", 80, "C:\\"},
        {"C:\\DIR", 80, "C:\\DIR\\"},
        {"C:\\DIR\\", 80, "C:\\DIR\\"},
        {"", 80, "\\"},
        {long79, 80, long79},           // 79 characters: no room in 80 bytes
        {long79, 81, long79 + "\\"},
    };
    for (const Case& c : cases) {
        char buffer[128] = {};
        std::memcpy(buffer, c.path.c_str(), c.path.size() + 1);
        add_closing_backslash(buffer, c.size);
        EXPECT_EQ(std::string(buffer), c.want) << c.path << " in " << c.size;
    }
}

TEST_F(WindowTest, EachViewHasItsWindowAndNoneAnEmptyOne) {
    EXPECT_EQ(&current_window(loop), &loop.dir_window);
    loop.view = VIEW_DRIVES;
    EXPECT_EQ(&current_window(loop), &loop.drive_window);
    loop.view = VIEW_TREE;
    EXPECT_EQ(&current_window(loop), &loop.tree_window);
    loop.view = VIEW_NONE;
    ListWindow& none = current_window(loop);
    none.highlighted = entry(3);  // a stale link written there does not survive
    ListWindow& again = current_window(loop);
    EXPECT_EQ(again.first_shown, nullptr);
    EXPECT_EQ(again.highlighted, nullptr);
    EXPECT_EQ(again.last_shown, nullptr);
    loop.view = VIEW_DIR;

    EXPECT_EQ(item_next(VIEW_DIR, entry(1)), entry(2));
    EXPECT_EQ(item_prev(VIEW_DIR, entry(2)), entry(1));
    EXPECT_EQ(item_prev(VIEW_DIR, entry(1)), nullptr);
    EXPECT_EQ(item_next(VIEW_DIR, entry(30)), nullptr);
    EXPECT_EQ(item_next(VIEW_DIR, nullptr), nullptr);
    EXPECT_EQ(item_next(VIEW_NONE, entry(1)), nullptr);
    EXPECT_EQ(item_next(VIEW_DRIVES, &drive_table[0]), &drive_table[1]);
    EXPECT_EQ(item_prev(VIEW_DRIVES, &drive_table[1]), &drive_table[0]);
}

TEST_F(WindowTest, TreePathOfTheRootAndOfADeepNode) {
    show_tree({{0, "<ROOT>"}, {1, "A"}, {2, "SUB.X"}});
    set_tree_path(loop);
    EXPECT_STREQ(loop.current_path, "C:\\");
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));
    loop.tree_window.highlighted = nodes->next->next;
    set_tree_path(loop);
    EXPECT_STREQ(loop.current_path, "C:\\A\\SUB.X\\");
    EXPECT_TRUE(row_is(2, " C:\\A\\SUB.X\\", ATTR_PATH));
    loop.current_drive = 3;  // the drive letter is the loop's drive
    set_tree_path(loop);
    EXPECT_STREQ(loop.current_path, "D:\\A\\SUB.X\\");
}

/* 79 characters fill current_path (D then refuses them: no room for the
 * pattern); one more level does not fit and shows the marker, which D
 * cannot list as any directory. */
TEST_F(WindowTest, TreePathsThatFillOrOverflowCurrentPath) {
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int i = 0; i < 5; ++i) rows.push_back({i + 1, "ABCDEFGH.XY" + std::to_string(i)});
    rows.push_back({6, "ABCDEFGHIJ"});   // C:\ + 5 x 13 + 11 = 79
    rows.push_back({7, "Z"});            // 81: too long
    show_tree(rows);
    DirNode* full = nodes;
    for (int i = 0; i < 6; ++i) full = full->next;
    loop.tree_window.highlighted = full;
    set_tree_path(loop);
    EXPECT_EQ(std::strlen(loop.current_path), 79u);
    EXPECT_EQ(loop.current_path[78], '\\');
    EXPECT_TRUE(row_is(2, std::string(" ") + loop.current_path, ATTR_PATH));

    loop.tree_window.highlighted = full->next;
    set_tree_path(loop);
    EXPECT_STREQ(loop.current_path, "*PATH TOO LONG*");
    EXPECT_TRUE(row_is(2, " *PATH TOO LONG*", ATTR_PATH));

    queue({key_enter});
    record_screens();
    press(loop, key_char('d'));
    EXPECT_NE(loop.view, VIEW_DIR) << "no directory is listed for the marker";
    EXPECT_EQ(loop.dir_list, nullptr);
    bool error_seen = false;
    for (const std::string& r : rows_at_waits(25))
        if (r.rfind(" ERR: ", 0) == 0) error_seen = true;
    EXPECT_TRUE(error_seen) << "D on the marker fails visibly";
}

}  // namespace
