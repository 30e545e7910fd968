// SPDX-License-Identifier: MIT
/* The N key: the host path of the highlighted entry on row 25 until the
 * next key, escaped a byte a cell and cut in the middle when long, and row
 * 25 as it was afterwards; an entry the disk does not hold gets the error
 * line.  A table of fixtures, each one tree with one entry to highlight. */
#include <gtest/gtest.h>

#include <string>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/key_codes.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

const KeyPress N_KEY = key_char('n');

struct Case {
    const char* what;
    const char* dir;       /* made below the root ("" none) */
    const char* file;      /* made in dir ("" none) */
    const char* cwd;       /* where the program starts, below the root */
    const char* keys;      /* before N: L = drive list, T = tree, D = Down */
    const char* shown;     /* row 25 after " HOST: " and the root; null: the error line */
};

const Case CASES[] = {
    {"a file behind its alias shows its host name", "", "Long file name.txt", "", "", "/Long file name.txt"},
    {"a directory", "Some Dir", "", "", "", "/Some Dir"},
    {"UTF-8 escaped, a byte a cell", "", "caf\xC3\xA9.txt", "", "", "/caf\\303\\251.txt"},
    {"a control byte escaped", "", "a\x1b" "b", "", "", "/a\\033b"},
    {"a backslash escaped", "", "a\\b", "", "", "/a\\\\b"},
    {"the parent entry names the parent", "sub", "", "sub", "", ""},
    {"a tree node", "Tree Node", "", "", "TD", "/Tree Node"},
    {"a drive is its root", "", "x", "", "LDD", ""},
    {"an entry made by Ins is not on the disk", "", "x", "", "I", nullptr},
};

void type_keys(MainLoop& loop, const char* keys) {
    for (const char* k = keys; *k; ++k) {
        if (*k == 'D') press(loop, demo_session::key_down);
        if (*k == 'L' || *k == 'T') press(loop, key_char(*k));
        if (*k == 'I') {
            queue_text("AAA .TXT\r");
            press(loop, key_ext(SCAN_INS));
        }
    }
}

TEST(HostPathKey, ShowsTheHighlightedEntrysHostPathUntilTheNextKey) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        TempTree tree{"hostpath"};
        if (*c.dir) fixture::make_dir(tree.path(c.dir), fixed_time());
        if (*c.file) fixture::make_file(tree.path(*c.dir ? std::string(c.dir) + "/" + c.file : c.file), 1, fixed_time());
        MainLoop loop{};
        open_machine("C=" + tree.root, *c.cwd ? tree.path(c.cwd) : tree.root);
        ASSERT_TRUE(start_loop(loop)) << screen_dump();
        type_keys(loop, c.keys);
        std::string row25 = row_text(25), attrs25 = row_attrs(25);
        record_screens();
        queue({c.shown ? key_char('x') : ENTER_KEY});
        press(loop, N_KEY);
        EXPECT_EQ(con_script_pending(), 0u) << "the next key ends it";
        ASSERT_FALSE(rows_at_waits(25).empty());
        std::string seen = rows_at_waits(25).back();
        if (c.shown) {
            std::string want = " HOST: " + tree.root + c.shown;
            EXPECT_EQ(seen, want);
            EXPECT_EQ(attrs_when_shown(25, want), std::string(80, static_cast<char>(ATTR_MESSAGE)));
        } else {
            EXPECT_EQ(seen, " ERR: Not on the disk : No such file/path/printer / Press \x11\xC4\xD9");
        }
        EXPECT_EQ(row_text(25), row25) << "row 25 put back";
        EXPECT_EQ(row_attrs(25), attrs25);
        close_session(loop);
    }
}

TEST(HostPathKey, ALongPathIsCutInTheMiddleToTheRow) {
    TempTree tree{"hostpath-long"};
    std::string rel;
    for (int i = 0; i < 4; ++i) {
        rel += (rel.empty() ? "" : "/") + std::string("directory name number ") + std::to_string(i);
        fixture::make_dir(tree.path(rel), fixed_time());
    }
    fixture::make_file(tree.path(rel + "/the file at the end.txt"), 1, fixed_time());
    MainLoop loop{};
    open_machine("C=" + tree.root, tree.path(rel));
    ASSERT_TRUE(start_loop(loop)) << screen_dump();
    press(loop, demo_session::key_down);  // past "\.."
    record_screens();
    queue({key_char('x')});
    press(loop, N_KEY);
    std::string host = tree.path(rel + "/the file at the end.txt");
    std::string seen = rows_at_waits(25).back();
    ASSERT_GT(host.size(), 73u);
    EXPECT_EQ(seen.size(), 80u) << seen;
    EXPECT_EQ(seen.substr(0, 7 + 24), " HOST: " + host.substr(0, 24));
    EXPECT_EQ(seen.substr(31, 3), "...");
    EXPECT_EQ(seen.substr(34), host.substr(host.size() - 46));
    close_session(loop);
}

TEST(HostPathKey, NothingHighlightedShowsNothing) {
    TempTree tree{"hostpath-none"};
    fixture::make_file(tree.path("only.txt"), 1, fixed_time());
    MainLoop loop{};
    open_machine("C=" + tree.root, tree.root);
    ASSERT_TRUE(start_loop(loop)) << screen_dump();
    press(loop, key_ext(SCAN_DEL));  // the last entry gone: "No more files!"
    std::string before = screen();
    queue({key_char('x')});
    press(loop, N_KEY);
    EXPECT_EQ(con_script_pending(), 1u) << "no key is waited for";
    EXPECT_EQ(screen(), before);
    close_session(loop);
}

}  // namespace
