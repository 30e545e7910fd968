// SPDX-License-Identifier: MIT
/* 100,000 random keys against a fixture drive of a few dozen entries and
 * sub-directories and a drive of files only (whose list Del can empty),
 * weighted towards navigation, Alt search, Enter and the view commands,
 * with the answers that prompts wait for queued first (never C, O or Esc
 * at the exit prompt).  After every key: row 1 is the menu bar,
 * row 25 a message or error line, and the highlighted entry stands on the
 * page, highlight_row - 3 entries after first_shown and drawn as the bar.
 * The seed is fixed, so a failure names a step that can be replayed. */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

constexpr unsigned long KEY_COUNT = 100000;
constexpr unsigned SEED = 20261222;

/* The list a view shows, for the membership check. */
void* view_head(const MainLoop& loop) {
    switch (loop.view) {
    case VIEW_DIR: return loop.dir_list;
    case VIEW_TREE: return loop.shown_tree;
    case VIEW_DRIVES: return loop.drive_list;
    default: return nullptr;
    }
}

/* Empty when the screen and the window agree; else what is wrong. */
std::string check_state(MainLoop& loop) {
    if (row_text(1) != MENU_TEXT) return "row 1 is not the menu bar";
    std::string r25 = row_text(25);
    if (r25.rfind(" MSG: ", 0) != 0 && r25.rfind(" ERR: ", 0) != 0) return "row 25 is no message line";
    if (loop.leaving) return "the loop is leaving";
    if (loop.view == VIEW_NONE) {
        if (loop.dir_list != nullptr) return "VIEW_NONE holds a directory list";
        return "";
    }
    ListWindow& w = current_window(loop);
    if (w.highlighted == nullptr) {
        if (loop.view != VIEW_DIR || loop.dir_list != nullptr) return "no highlighted entry in a list that has some";
        return "";
    }
    if (loop.highlight_row < LIST_TOP || loop.highlight_row > LIST_BOTTOM) return "highlight_row off the list area";
    void* p = w.first_shown;
    for (int i = LIST_TOP; i < loop.highlight_row && p != nullptr; ++i) p = item_next(loop.view, p);
    if (p != w.highlighted) return "highlighted is not highlight_row - 3 entries after first_shown";
    bool member = false;
    long steps = 0;
    for (void* q = view_head(loop); q != nullptr && steps < 1000000; q = item_next(loop.view, q), ++steps)
        if (q == w.highlighted) member = true;
    if (!member) return "highlighted entry is not in the view's list";
    if (con_cell_attr(1, loop.highlight_row) != ATTR_BAR) return "the highlight bar is not drawn";
    return "";
}

struct Weighted {
    int weight;
    int kind;
};

enum Kind {
    NAV, KEYPAD, ALT_LETTER, ALT_DIGIT, ALT_OTHER, ENTER, DIR, DRIVES, TREE, SCAN, WRITE, READ, PRINT,
    HELP, ESC_OTHER, INS, DEL, OTHER_CHAR,
};

constexpr Weighted WEIGHTS[] = {
    {480, NAV}, {30, KEYPAD}, {110, ALT_LETTER}, {30, ALT_DIGIT}, {10, ALT_OTHER}, {80, ENTER},
    {40, DIR},  {30, DRIVES}, {40, TREE},        {5, SCAN},       {5, WRITE},     {5, READ},
    {5, PRINT}, {10, HELP},   {30, ESC_OTHER},   {10, INS},       {20, DEL},      {30, OTHER_CHAR},
};

constexpr uint8_t NAV_SCANS[] = {71, 72, 73, 75, 77, 79, 80, 81};
constexpr KeyPress KEYPAD_KEYS[] = {{'7', 71, 0}, {'8', 72, 0}, {'9', 73, 0}, {'4', 75, 0},
                                    {'6', 77, 0}, {'1', 79, 0}, {'2', 80, 0}, {'3', 81, 0}};
constexpr char OTHER_CHARS[] = "xyzqbfgjk5!-= \t";

class FuzzKeys : public ::testing::Test {
protected:
    TempTree tree{"fuzz"};
    TempTree flat{"fuzz-flat"};  // drive D: a root of files only, which Del can empty
    MainLoop loop{};
    void SetUp() override {
        for (int d = 1; d <= 6; ++d) {
            std::string dir = "DIR" + std::to_string(d);
            for (int s = 1; s <= d % 3 + 1; ++s) fixture::make_dir(tree.path(dir + "/S" + std::to_string(s) + "/T"));
            make_files(tree, dir, "F", d * 4);
        }
        fixture::make_dir(tree.path("EMPTY"));
        make_files(tree, "", "A", 12);
        make_files(tree, "", "B", 10);
        make_files(tree, "", "M", 8);
        make_files(flat, "", "G", 4);
        MachineOptions options;
        options.letters = 6;  // A: (an empty floppy), B:, C:, D:, and two letters without a drive
        open_machine("C=" + tree.root + ";D=" + flat.root, flat.root, options);
        ASSERT_TRUE(start_loop(loop));
    }
    void TearDown() override { close_session(loop); }
};

TEST_F(FuzzKeys, RandomKeysKeepScreenAndWindowConsistent) {
    std::mt19937 rng(SEED);
    int total = 0;
    for (const Weighted& w : WEIGHTS) total += w.weight;
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const KeyPress tail[] = {key_enter, key_char('a'), key_enter, key_char('a'), key_enter};
    unsigned long in_view[4] = {};
    unsigned long scrolled = 0, on_last_row = 0, empty_dir = 0;

    for (unsigned long step = 0; step < KEY_COUNT; ++step) {
        int roll = pick(total);
        int kind = NAV;
        for (const Weighted& w : WEIGHTS) {
            if (roll < w.weight) {
                kind = w.kind;
                break;
            }
            roll -= w.weight;
        }
        flush_keyboard();  // what the last command did not read
        KeyPress key{};
        switch (kind) {
        case NAV: key = key_ext(NAV_SCANS[pick(8)]); break;
        case KEYPAD: key = KEYPAD_KEYS[pick(8)]; break;
        case ALT_LETTER: key = key_alt(static_cast<char>('a' + pick(26))); break;
        case ALT_DIGIT: key = key_alt(static_cast<char>('0' + pick(10))); break;
        case ALT_OTHER: key = key_ext(static_cast<uint8_t>(pick(256)), KBD_ALT); break;
        case ENTER: key = key_enter; break;
        case DIR: key = key_char(pick(2) ? 'd' : 'D'); break;
        case DRIVES: key = key_char('l'); break;
        case TREE: key = key_char('t'); break;
        case SCAN: key = key_char('s'); break;
        case WRITE: key = key_char('w'); break;
        case READ: key = key_char('r'); break;
        case PRINT: key = key_char('p'); break;
        case HELP:
            key = key_char(pick(2) ? 'h' : '?');
            queue({key_char('x'), key_esc});
            break;
        case ESC_OTHER: {
            key = key_esc;
            const KeyPress others[] = {key_char('x'), key_enter, demo_session::key_down, key_ext(59),
                                       key_char('1')};
            queue({others[pick(5)]});
            break;
        }
        case INS:
            key = key_ins;
            queue_text(loop.view == VIEW_TREE ? "newdir\r" : "ab .c\r");
            break;
        case DEL: key = pick(4) ? key_del : KeyPress{'.', 83, 0}; break;
        default: key = key_char(OTHER_CHARS[pick(static_cast<int>(sizeof OTHER_CHARS - 1))]); break;
        }
        queue({tail[0], tail[1], tail[2], tail[3], tail[4]});
        press(loop, key);
        std::string fault = check_state(loop);
        ASSERT_EQ(fault, "") << "step " << step << " (seed " << SEED << "), key " << int(key.ch) << "/"
                             << int(key.scan) << "/" << int(key.shift) << ", view " << loop.view << "\n"
                             << screen_dump();
        ++in_view[loop.view];
        ListWindow& w = current_window(loop);
        if (w.first_shown != nullptr && w.first_shown != view_head(loop)) ++scrolled;
        if (loop.highlight_row == LIST_BOTTOM) ++on_last_row;
        if (loop.view == VIEW_DIR && loop.dir_list == nullptr) ++empty_dir;
    }
    // The walk reached every view and the scrolled states, not just the first page.
    for (int v = 0; v < 4; ++v) EXPECT_GT(in_view[v], 500u) << "view " << v;
    EXPECT_GT(scrolled, 200u);
    EXPECT_GT(on_last_row, 50u);
    EXPECT_GT(empty_dir, 0u);
    std::printf("views %lu/%lu/%lu/%lu, scrolled %lu, last row %lu, empty directory view %lu\n", in_view[0],
                in_view[1], in_view[2], in_view[3], scrolled, on_last_row, empty_dir);
    EXPECT_LT(con_script_overrun(), 100u) << "the queued answers ran dry";
}

}  // namespace
