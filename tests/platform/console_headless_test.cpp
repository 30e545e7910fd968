// SPDX-License-Identifier: MIT
/* The headless console's key protocol: the two-call extended key of
 * con_get_key, polling, the shift state, scripted text and terminal bytes,
 * the dry-script cycle, and the reset done by con_open_headless. */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/console.h"
#include "platform/console_backends.h"

namespace {

// The console is a set of free functions over state that outlives a test, so SetUp reopens it each
// time; without that, queued keys, counters and a pending scan half would leak into the next test.
class ConsoleHeadless : public ::testing::Test {
protected:
    void SetUp() override { con_open_headless(); }
};

TEST_F(ConsoleHeadless, ExtendedKeyTakesTwoGetKeyCalls) {
    con_script_key(0, 72);
    con_script_key('x', 0x2D);
    EXPECT_EQ(con_get_key(), 0);
    // The second call pays out the scan half of the same key, so two scripted keys take three
    // calls; the plain 'x' gives only its character.
    EXPECT_EQ(con_get_key(), 72);
    EXPECT_EQ(con_get_key(), 'x');
    EXPECT_EQ(con_script_pending(), 0u);
}

TEST_F(ConsoleHeadless, PollTakesOneKeyOrAnswersNoneAtOnce) {
    EXPECT_EQ(con_poll_key(), 0);
    con_script_text("ab");
    EXPECT_EQ(con_poll_key(), 1);
    // The poll itself consumed 'a', so it cannot be used as a mere peek: one key of the two is
    // left.
    EXPECT_EQ(con_script_pending(), 1u);
    EXPECT_EQ(con_poll_key(), 1);
    EXPECT_EQ(con_poll_key(), 0);
    EXPECT_EQ(con_script_overrun(), 0u);  // polling never hands out the dry cycle
}

TEST_F(ConsoleHeadless, FlushLoopDropsTheHalfReadExtendedKey) {
    con_script_key(0, 80);
    EXPECT_EQ(con_get_key(), 0);
    // The 0 has gone out but scan 80 is still owed; if the loop left it there, the next
    // con_get_key would answer 80 instead of 'q'.
    while (con_poll_key()) {
    }
    con_script_key('q', 0x10);
    EXPECT_EQ(con_get_key(), 'q');
}

TEST_F(ConsoleHeadless, ReadKeyAndShiftState) {
    con_script_key(0, 30, KBD_ALT);
    con_script_key('a', 30, 0);
    KeyPress k = kbd_read_key();
    EXPECT_EQ(k.ch, 0);
    EXPECT_EQ(k.scan, 30);
    // The shift state belongs to the key last read, not to the one waiting: it drops KBD_ALT only
    // once 'a' is read.
    EXPECT_EQ(kbd_shift_state() & KBD_ALT, KBD_ALT);
    k = kbd_read_key();
    EXPECT_EQ(k.ch, 'a');
    EXPECT_EQ(kbd_shift_state() & KBD_ALT, 0);
}

TEST_F(ConsoleHeadless, ScriptTextAndBytesGoThroughTheDecoder) {
    con_script_text("Ab\r");
    const char bytes[] = "\x1b[A\x1b" "a\x1b";  // Up, Alt+a, a lone Esc at the end
    // The - 1 leaves out the literal's closing NUL. The literal is split before "a" because a hex
    // escape would otherwise swallow that letter as another digit.
    con_script_bytes(bytes, sizeof bytes - 1);
    struct Want {
        uint8_t ch, scan, shift_mask;
    };
    const Want want[] = {{'A', 30, 0}, {'b', 48, 0}, {13, 0x1C, 0}, {0, 72, 0}, {0, 30, KBD_ALT}, {27, 1, 0}};
    ASSERT_EQ(con_script_pending(), 6u);
    for (const Want& w : want) {
        KeyPress k = kbd_read_key();
        EXPECT_EQ(k.ch, w.ch);
        EXPECT_EQ(k.scan, w.scan);
        // Only the bits in the mask are required, so a mask of 0 accepts any shift state.
        EXPECT_EQ(k.shift & w.shift_mask, w.shift_mask);
    }
}

TEST_F(ConsoleHeadless, DryScriptCyclesEnterAEscEsc) {
    const int want[] = {13, 'a', 27, 27, 13, 'a'};
    for (int w : want) EXPECT_EQ(con_get_key(), w);
    // Each read from the dry script counts, and the fifth starts the cycle of four again.
    EXPECT_EQ(con_script_overrun(), 6u);
}

TEST(ConsoleHeadlessDeath, EndlessProgramAbortsAfterTenThousandDryKeys) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            con_open_headless();
            for (;;) kbd_read_key();
        },
        "ran dry");
}

TEST_F(ConsoleHeadless, OpenResetsEverything) {
    con_set_wrap_advance(0);
    con_set_bg(4);
    con_window(5, 5, 10, 10);
    con_clear();
    con_set_cursor(0);
    con_bell();
    con_delay(7);
    con_script_text("xyz");
    con_get_key();
    con_script_key(0, 72);
    con_get_key();  // leaves the scan half pending
    con_open_headless();
    EXPECT_EQ(con_cell_attr(5, 5), 0x07);
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_cursor_shape(), 2);
    EXPECT_EQ(con_bell_count(), 0u);
    EXPECT_EQ(con_delay_total_ms(), 0u);
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(con_script_overrun(), 0u);
    con_script_key('k', 0x25);
    EXPECT_EQ(con_get_key(), 'k');  // no stale scan half
    con_goto(1, 25);
    // The 80th character fills the last cell, so the full row moves up to 24; with wrap advance 0
    // it would stay on 25.
    con_write(std::string(80, 'w').c_str());  // wrap advance is back to 1: scrolls
    EXPECT_EQ(con_cell_char(1, 24), 'w');
}

}  // namespace
