// SPDX-License-Identifier: MIT
/* The key decoder against a table of byte sequences that mirrors its own:
 * every canonical key and every terminal's variant, the xterm modifier
 * forms, Esc-prefixed Alt, the Alt letter/digit codes, UTF-8, the lone-Esc
 * rule just below and at its threshold, unknown and malformed input, a
 * 10,000-byte paste, and progress on arbitrary bytes. */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/console/key_decode.h"

namespace {

// Short names keep the table rows readable. They are bit flags and can be joined, as in CT | AL
// for Ctrl+Alt+Del. A terminal does not say which Shift key was held, so a shifted key is expected
// with the left Shift bit.
constexpr uint8_t SH = KBD_SHIFT_LEFT, CT = KBD_CTRL, AL = KBD_ALT;
// The rule for unfinished input is tested on both sides of this value: T - 1 must still wait and T
// must decide.
constexpr unsigned T = KEY_ESC_WAIT_MS;
using S = KeyDecodeStatus;

// One call of the decoder and what it must answer. The bytes may hold more than one key, since a
// call takes just the first: "ab" is expected to give 'a' with one byte used.
struct DecodeCase {
    const char* name;
    // A std::string and not a C string, because the NUL row needs a byte of value zero inside its
    // input.
    std::string bytes;
    // Milliseconds the input is said to have been waiting. The tests pass the number in, so no row
    // sleeps or depends on a clock.
    unsigned waited;
    S status;
    KeyPress key;  /* checked for S::key */
    // Bytes taken from the front, with every Esc counted, so esc("[1;3A") uses 6. It is compared
    // for key and dropped; the 0 in partial and empty rows is a filler.
    size_t used;
};

// The length is passed apart from the pointer, so zero bytes reach the decoder like any others.
// The cast turns plain char, which may be signed, into the unsigned bytes it reads.
KeyDecodeStatus decode(const std::string& b, unsigned waited, KeyPress* k, size_t* used) {
    return key_decode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), waited, k, used);
}

// Puts one Esc in front of rest. The argument ends at its first NUL, so a sequence with a zero
// byte cannot be built here. Where rest itself starts with \x1b, the result holds two Escs.
std::string esc(const char* rest) { return std::string("\x1b") + rest; }

void check(const DecodeCase& c) {
    // The starting values appear in no expected row, so a decoder that returns key or dropped but
    // forgets to fill in a field or the count fails here instead of passing by luck.
    KeyPress k{0xEE, 0xEE, 0xEE};
    size_t used = 999;
    S st = decode(c.bytes, c.waited, &k, &used);
    // A wrong status makes the other outputs meaningless, so this leaves check at once. It leaves
    // check alone: the caller's loop goes on to its next row. The casts make a failure print as
    // plain numbers.
    ASSERT_EQ(static_cast<int>(st), static_cast<int>(c.status)) << c.name;
    if (st == S::key) {
        EXPECT_EQ(k.ch, c.key.ch) << c.name;
        EXPECT_EQ(k.scan, c.key.scan) << c.name;
        EXPECT_EQ(k.shift, c.key.shift) << c.name;
    }
    // A dropped piece must report its length too, since the caller has to skip it to reach the
    // next key.
    if (st == S::key || st == S::dropped) {
        EXPECT_EQ(used, c.used) << c.name;
    }
}

// Nothing here has waited at all, so a complete sequence must be decided at once. Different
// spellings must give the same key: Home is scan 71 from [H, OH, [1~ and [7~ alike.
TEST(KeyDecode, SequenceTable) {
    // The xterm modifier parameter is one more than a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8. In
    // [3;7~ the 7 gives 6, which is Alt and Ctrl; the scan is then 163, the one Alt+Del has, so
    // Alt picks the code while both flags stay. Modifiers can change the scan as well as the
    // flags: F1 is 59 plain, 84 with Shift, 94 with Ctrl and 104 with Alt, but Shift+Up stays 72.
    const DecodeCase cases[] = {
        /* canonical xterm forms */
        {"up", esc("[A"), 0, S::key, {0, 72, 0}, 3},
        {"down", esc("[B"), 0, S::key, {0, 80, 0}, 3},
        {"right", esc("[C"), 0, S::key, {0, 77, 0}, 3},
        {"left", esc("[D"), 0, S::key, {0, 75, 0}, 3},
        {"home", esc("[H"), 0, S::key, {0, 71, 0}, 3},
        {"end", esc("[F"), 0, S::key, {0, 79, 0}, 3},
        {"pgup", esc("[5~"), 0, S::key, {0, 73, 0}, 4},
        {"pgdn", esc("[6~"), 0, S::key, {0, 81, 0}, 4},
        {"ins", esc("[2~"), 0, S::key, {0, 82, 0}, 4},
        {"del", esc("[3~"), 0, S::key, {0, 83, 0}, 4},
        {"centre", esc("[E"), 0, S::key, {0, 76, 0}, 3},
        {"back tab", esc("[Z"), 0, S::key, {0, 15, SH}, 3},
        {"f1", esc("OP"), 0, S::key, {0, 59, 0}, 3},
        {"f2", esc("OQ"), 0, S::key, {0, 60, 0}, 3},
        {"f3", esc("OR"), 0, S::key, {0, 61, 0}, 3},
        {"f4", esc("OS"), 0, S::key, {0, 62, 0}, 3},
        {"f5", esc("[15~"), 0, S::key, {0, 63, 0}, 5},
        {"f6", esc("[17~"), 0, S::key, {0, 64, 0}, 5},
        {"f7", esc("[18~"), 0, S::key, {0, 65, 0}, 5},
        {"f8", esc("[19~"), 0, S::key, {0, 66, 0}, 5},
        {"f9", esc("[20~"), 0, S::key, {0, 67, 0}, 5},
        {"f10", esc("[21~"), 0, S::key, {0, 68, 0}, 5},
        {"f11", esc("[23~"), 0, S::key, {0, 133, 0}, 5},
        {"f12", esc("[24~"), 0, S::key, {0, 134, 0}, 5},
        /* application keypad: Num Lock character, keypad scan */
        {"kp0", esc("Op"), 0, S::key, {'0', 82, 0}, 3},
        {"kp1", esc("Oq"), 0, S::key, {'1', 79, 0}, 3},
        {"kp2", esc("Or"), 0, S::key, {'2', 80, 0}, 3},
        {"kp3", esc("Os"), 0, S::key, {'3', 81, 0}, 3},
        {"kp4", esc("Ot"), 0, S::key, {'4', 75, 0}, 3},
        {"kp5", esc("Ou"), 0, S::key, {'5', 76, 0}, 3},
        {"kp6", esc("Ov"), 0, S::key, {'6', 77, 0}, 3},
        {"kp7", esc("Ow"), 0, S::key, {'7', 71, 0}, 3},
        {"kp8", esc("Ox"), 0, S::key, {'8', 72, 0}, 3},
        {"kp9", esc("Oy"), 0, S::key, {'9', 73, 0}, 3},
        {"kp dot", esc("On"), 0, S::key, {'.', 83, 0}, 3},
        {"kp enter", esc("OM"), 0, S::key, {13, 0x1C, 0}, 3},
        {"kp plus", esc("Ok"), 0, S::key, {'+', 0x4E, 0}, 3},
        {"kp minus", esc("Om"), 0, S::key, {'-', 0x4A, 0}, 3},
        {"kp star", esc("Oj"), 0, S::key, {'*', 0x37, 0}, 3},
        {"kp slash", esc("Oo"), 0, S::key, {'/', 0x35, 0}, 3},
        /* xterm cursor-key application mode */
        {"ss3 up", esc("OA"), 0, S::key, {0, 72, 0}, 3},
        {"ss3 down", esc("OB"), 0, S::key, {0, 80, 0}, 3},
        {"ss3 right", esc("OC"), 0, S::key, {0, 77, 0}, 3},
        {"ss3 left", esc("OD"), 0, S::key, {0, 75, 0}, 3},
        {"ss3 home", esc("OH"), 0, S::key, {0, 71, 0}, 3},
        {"ss3 end", esc("OF"), 0, S::key, {0, 79, 0}, 3},
        /* tmux, screen, linux console */
        {"tmux home", esc("[1~"), 0, S::key, {0, 71, 0}, 4},
        {"tmux end", esc("[4~"), 0, S::key, {0, 79, 0}, 4},
        {"linux centre", esc("[G"), 0, S::key, {0, 76, 0}, 3},
        {"linux f1", esc("[[A"), 0, S::key, {0, 59, 0}, 4},
        {"linux f2", esc("[[B"), 0, S::key, {0, 60, 0}, 4},
        {"linux f3", esc("[[C"), 0, S::key, {0, 61, 0}, 4},
        {"linux f4", esc("[[D"), 0, S::key, {0, 62, 0}, 4},
        {"linux f5", esc("[[E"), 0, S::key, {0, 63, 0}, 4},
        /* rxvt */
        {"rxvt home", esc("[7~"), 0, S::key, {0, 71, 0}, 4},
        {"rxvt end", esc("[8~"), 0, S::key, {0, 79, 0}, 4},
        {"rxvt f1", esc("[11~"), 0, S::key, {0, 59, 0}, 5},
        {"rxvt f2", esc("[12~"), 0, S::key, {0, 60, 0}, 5},
        {"rxvt f3", esc("[13~"), 0, S::key, {0, 61, 0}, 5},
        {"rxvt f4", esc("[14~"), 0, S::key, {0, 62, 0}, 5},
        {"rxvt ctrl up", esc("Oa"), 0, S::key, {0, 141, CT}, 3},
        {"rxvt ctrl down", esc("Ob"), 0, S::key, {0, 145, CT}, 3},
        {"rxvt ctrl right", esc("Oc"), 0, S::key, {0, 116, CT}, 3},
        {"rxvt ctrl left", esc("Od"), 0, S::key, {0, 115, CT}, 3},
        {"rxvt shift up", esc("[a"), 0, S::key, {0, 72, SH}, 3},
        {"rxvt shift left", esc("[d"), 0, S::key, {0, 75, SH}, 3},
        /* Alt with cursor and function keys: their own codes */
        {"alt up", esc("[1;3A"), 0, S::key, {0, 152, AL}, 6},
        {"alt down", esc("[1;3B"), 0, S::key, {0, 160, AL}, 6},
        {"alt left", esc("[1;3D"), 0, S::key, {0, 155, AL}, 6},
        {"alt right", esc("[1;3C"), 0, S::key, {0, 157, AL}, 6},
        {"alt home", esc("[1;3H"), 0, S::key, {0, 151, AL}, 6},
        {"alt end", esc("[1;3F"), 0, S::key, {0, 159, AL}, 6},
        {"alt pgup", esc("[5;3~"), 0, S::key, {0, 153, AL}, 6},
        {"alt pgdn", esc("[6;3~"), 0, S::key, {0, 161, AL}, 6},
        {"alt ins", esc("[2;3~"), 0, S::key, {0, 162, AL}, 6},
        {"alt del", esc("[3;3~"), 0, S::key, {0, 163, AL}, 6},
        {"alt f1", esc("[1;3P"), 0, S::key, {0, 104, AL}, 6},
        {"alt f4", esc("[1;3S"), 0, S::key, {0, 107, AL}, 6},
        {"alt f5", esc("[15;3~"), 0, S::key, {0, 108, AL}, 7},
        {"alt f10", esc("[21;3~"), 0, S::key, {0, 113, AL}, 7},
        {"meta counts as alt", esc("[1;9A"), 0, S::key, {0, 152, AL}, 6},
        {"esc before up", esc("\x1b[A"), 0, S::key, {0, 152, AL}, 4},
        {"esc before ss3 left", esc("\x1bOD"), 0, S::key, {0, 155, AL}, 4},
        {"esc before f1", esc("\x1bOP"), 0, S::key, {0, 104, AL}, 4},
        {"esc before pgdn", esc("\x1b[6~"), 0, S::key, {0, 161, AL}, 5},
        {"esc before tmux home", esc("\x1b[1~"), 0, S::key, {0, 151, AL}, 5},
        {"alt enter", esc("\r"), 0, S::key, {0, 0x1C, AL}, 2},
        {"alt kp enter", esc("O3M"), 0, S::key, {0, 0x1C, AL}, 4},
        /* Ctrl and Shift with cursor keys */
        {"ctrl left", esc("[1;5D"), 0, S::key, {0, 115, CT}, 6},
        {"ctrl right", esc("[1;5C"), 0, S::key, {0, 116, CT}, 6},
        {"ctrl home", esc("[1;5H"), 0, S::key, {0, 119, CT}, 6},
        {"ctrl end", esc("[1;5F"), 0, S::key, {0, 117, CT}, 6},
        {"ctrl pgup", esc("[5;5~"), 0, S::key, {0, 132, CT}, 6},
        {"ctrl pgdn", esc("[6;5~"), 0, S::key, {0, 118, CT}, 6},
        {"ctrl up", esc("[1;5A"), 0, S::key, {0, 141, CT}, 6},
        {"ctrl down", esc("[1;5B"), 0, S::key, {0, 145, CT}, 6},
        {"ctrl f1 ss3 form", esc("O5P"), 0, S::key, {0, 94, CT}, 4},
        {"shift up", esc("[1;2A"), 0, S::key, {0, 72, SH}, 6},
        {"shift f1", esc("[1;2P"), 0, S::key, {0, 84, SH}, 6},
        {"ctrl alt del", esc("[3;7~"), 0, S::key, {0, 163, CT | AL}, 6},
    };
    for (const DecodeCase& c : cases) check(c);
}

TEST(KeyDecode, PlainBytes) {
    // Some bytes stand for two keys and one reading has to win: 13 is Enter and not Ctrl+M, 8 is
    // Backspace and not Ctrl+H, while 10 stays Ctrl+J. A character beyond ASCII comes back as its
    // code page 437 byte with scan 0. The smiley has a place in that page, but at 1, which is also
    // the character of Ctrl+A, so it is dropped. Dropped characters are used up whole, not byte by
    // byte.
    const DecodeCase cases[] = {
        {"cr", "\r", 0, S::key, {13, 0x1C, 0}, 1},
        {"lf is ctrl-j, not enter", "\n", 0, S::key, {10, 36, CT}, 1},
        {"tab", "\t", 0, S::key, {9, 0x0F, 0}, 1},
        {"del byte", "\x7f", 0, S::key, {8, 0x0E, 0}, 1},
        {"ctrl-h", "\b", 0, S::key, {8, 0x0E, 0}, 1},
        {"ctrl-a", "\x01", 0, S::key, {1, 30, CT}, 1},
        {"ctrl-c", "\x03", 0, S::key, {3, 46, CT}, 1},
        {"ctrl-s", "\x13", 0, S::key, {19, 31, CT}, 1},
        {"ctrl-z", "\x1a", 0, S::key, {26, 44, CT}, 1},
        {"ctrl-m is enter", "\x0d", 0, S::key, {13, 0x1C, 0}, 1},
        {"nul", std::string(1, '\0'), 0, S::key, {0, 3, CT}, 1},
        {"space", " ", 0, S::key, {' ', 57, 0}, 1},
        {"only the first key", "ab", 0, S::key, {'a', 30, 0}, 1},
        {"utf8 e acute", "\xc3\xa9", 0, S::key, {0x82, 0, 0}, 2},
        {"utf8 double bar", "\xe2\x95\x90", 0, S::key, {0xCD, 0, 0}, 3},
        {"utf8 sigma", "\xce\xa3", 0, S::key, {0xE4, 0, 0}, 2},
        {"utf8 not in cp437", "\xe2\x82\xac", 0, S::dropped, {}, 3},
        {"utf8 smiley is no key", "\xe2\x98\xba", 0, S::dropped, {}, 3},
        {"utf8 four bytes", "\xf0\x9f\x98\x80", 0, S::dropped, {}, 4},
    };
    for (const DecodeCase& c : cases) check(c);
}

TEST(KeyDecode, PrintableCharactersCarryUsScanCodes) {
    // One row of the keyboard: position i in plain, shifted and scans is the same key, so both
    // strings need the same length. In the third row, i = 2 is 'd' and 'D' with scan 32. The spare
    // places in scans are zero and are not read, as the loop stops at the end of plain.
    struct Row {
        const char* plain;
        const char* shifted;
        uint8_t scans[13];
    };
    const Row rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"qwertyuiop[]", "QWERTYUIOP{}", {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41}},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", {43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53}},
    };
    int seen = 0;
    for (const Row& r : rows)
        for (int i = 0; r.plain[i]; ++i) {
            check({"plain", std::string(1, r.plain[i]), 0, S::key,
                   {static_cast<uint8_t>(r.plain[i]), r.scans[i], 0}, 1});
            check({"shifted", std::string(1, r.shifted[i]), 0, S::key,
                   {static_cast<uint8_t>(r.shifted[i]), r.scans[i], SH}, 1});
            seen += 2;
        }
    // Guards against a key missing from the rows: three rows of 12 keys and one of 11 make 47,
    // twice that is 94, and the space from the other test brings it to 95, which is 0x7F - 0x20.
    EXPECT_EQ(seen + 1, 0x7F - 0x20);  // every printable but the space
}

TEST(KeyDecode, AltLettersDigitsAndOthers) {
    // Letters and scans run side by side in keyboard order, so a letter added to one must be added
    // to the other at the same place.
    const char* letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
    const uint8_t scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                             33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
    for (int i = 0; letters[i]; ++i) {
        // Both cases must give the same key, with character 0 and no Shift flag: Esc before 'A'
        // and before 'a' are each scan 30 with Alt.
        char up = letters[i], low = static_cast<char>(up - 'A' + 'a');
        // Esc + 'O' and Esc + '[' wait: they may begin a sequence.
        unsigned waited = up == 'O' ? T : 0;
        check({"alt upper", esc(std::string(1, up).c_str()), waited, S::key, {0, scans[i], AL}, 2});
        check({"alt lower", esc(std::string(1, low).c_str()), 0, S::key, {0, scans[i], AL}, 2});
    }
    // The zero stands last because the Alt codes follow the key order of the row: '1' is 120, '9'
    // is 128 and '0' is 129. Without Alt the same keys are 2 to 11.
    const char* digits = "1234567890";
    for (int i = 0; digits[i]; ++i)
        check({"alt digit", esc(std::string(1, digits[i]).c_str()), 0, S::key,
               {0, static_cast<uint8_t>(120 + i), AL}, 2});
    // Unlike the digits, these keep the scan of their plain key. In the row with Enter, the
    // carriage return cannot continue a sequence, so Alt+[ is decided without waiting and the
    // return is left for the next call. An accented letter has no Alt code, so Esc and both its
    // bytes go together.
    const DecodeCase others[] = {
        {"alt minus", esc("-"), 0, S::key, {0, 12, AL}, 2},
        {"alt space", esc(" "), 0, S::key, {0, 57, AL}, 2},
        {"alt bang", esc("!"), 0, S::key, {0, 2, AL}, 2},
        {"alt backspace", esc("\x7f"), 0, S::key, {0, 0x0E, AL}, 2},
        {"alt bracket at deadline", esc("["), T, S::key, {0, 26, AL}, 2},
        {"alt bracket then enter", esc("[\r"), 0, S::key, {0, 26, AL}, 2},
        {"ctrl alt a", esc("\x01"), 0, S::key, {0, 30, AL | CT}, 2},
        {"alt with non-ascii", esc("\xc3\xa9"), 0, S::dropped, {}, 3},
    };
    for (const DecodeCase& c : others) check(c);
}

TEST(KeyDecode, LoneEscAndUnfinishedSequencesAtTheThreshold) {
    // Partial means that nothing is taken and the caller asks again with more bytes or a longer
    // wait. At T the outcome depends on what is there: Esc and 'O' become Alt+O, but Esc [1; can
    // be no key and all 4 bytes go. Two Escs give one Esc and use one byte, so the second is
    // judged afresh. With a letter behind them no wait is needed: the first is Esc, and the rest
    // is then read as Alt+A.
    const DecodeCase cases[] = {
        {"esc waits", "\x1b", T - 1, S::partial, {}, 0},
        {"esc decided", "\x1b", T, S::key, {27, 1, 0}, 1},
        {"esc long after", "\x1b", 10 * T, S::key, {27, 1, 0}, 1},
        {"csi waits", esc("["), T - 1, S::partial, {}, 0},
        {"ss3 waits", esc("O"), T - 1, S::partial, {}, 0},
        {"ss3 decided is alt o", esc("O"), T, S::key, {0, 24, AL}, 2},
        {"params wait", esc("[1;"), T - 1, S::partial, {}, 0},
        {"params decided are dropped", esc("[1;"), T, S::dropped, {}, 4},
        {"esc esc waits", esc("\x1b"), T - 1, S::partial, {}, 0},
        {"esc esc is esc", esc("\x1b"), T, S::key, {27, 1, 0}, 1},
        {"esc esc csi waits", esc("\x1b["), T - 1, S::partial, {}, 0},
        {"esc esc csi decided", esc("\x1b["), T, S::key, {27, 1, 0}, 1},
        {"esc esc letter", esc("\x1b" "a"), 0, S::key, {27, 1, 0}, 1},
        {"utf8 lead waits", "\xc3", T - 1, S::partial, {}, 0},
        {"utf8 lead decided", "\xc3", T, S::dropped, {}, 1},
        {"utf8 two of three decided", "\xe2\x95", T, S::dropped, {}, 2},
        {"empty", "", 0, S::empty, {}, 0},
    };
    for (const DecodeCase& c : cases) check(c);
}

TEST(KeyDecode, UnknownAndMalformedInputIsDropped) {
    // The byte counts show where reading resumes. A well-formed but unknown sequence goes as a
    // whole. One broken by a control byte ends before that byte: "esc inside" uses 3, so the
    // following Esc [A can still be read as Up. Invalid UTF-8 loses one byte, so the '(' after a
    // lone 0xC3 is kept. The huge modifier does not fit in 32 bits and must not wrap round to a
    // valid one.
    const DecodeCase cases[] = {
        {"unknown tilde key", esc("[99~"), 0, S::dropped, {}, 5},
        {"focus in", esc("[I"), 0, S::dropped, {}, 3},
        {"paste start", esc("[200~"), 0, S::dropped, {}, 6},
        {"unknown ss3", esc("Oz"), 0, S::dropped, {}, 3},
        {"private params", esc("[?1;2c"), 0, S::dropped, {}, 7},
        {"two modifiers", esc("[1;2;3A"), 0, S::dropped, {}, 8},
        {"huge modifier", esc("[1;99999999999A"), 0, S::dropped, {}, 16},
        {"control inside", esc("[12\x01"), 0, S::dropped, {}, 4},
        {"esc inside", esc("[1\x1b[A"), 0, S::dropped, {}, 3},
        {"esc esc unknown", esc("\x1b[99~"), 0, S::dropped, {}, 6},
        {"stray continuation", "\x80", 0, S::dropped, {}, 1},
        {"byte ff", "\xff", 0, S::dropped, {}, 1},
        {"bad continuation", "\xc3(", 0, S::dropped, {}, 1},
        {"overlong slash", "\xc0\xaf", 0, S::dropped, {}, 1},
        {"overlong three", "\xe0\x80\xaf", 0, S::dropped, {}, 1},
        {"surrogate", "\xed\xa0\x80", 0, S::dropped, {}, 1},
        {"past unicode", "\xf4\x90\x80\x80", 0, S::dropped, {}, 1},
    };
    for (const DecodeCase& c : cases) check(c);

    // A sequence far longer than any key is dropped whole, not shown.
    std::string big = esc("[") + std::string(5000, '1') + "~x";
    KeyPress k{};
    size_t used = 0;
    ASSERT_EQ(decode(big, 0, &k, &used), S::dropped);
    // Esc, '[', 5000 digits and '~' are 5003 bytes; the 'x' after them must survive as the next
    // key.
    EXPECT_EQ(used, big.size() - 1);
    std::string unfinished = esc("[") + std::string(100, ';');
    ASSERT_EQ(decode(unfinished, 0, &k, &used), S::dropped);  // cannot be a key: no wait
    // All 102 bytes go at once, though no final byte has come, while the short Esc [1; in the
    // threshold test still waits.
    EXPECT_EQ(used, unfinished.size());
}

/* Decodes a whole buffer the way the terminal does once input stops. */
std::vector<KeyPress> decode_all(const std::string& bytes, size_t* dropped) {
    std::vector<KeyPress> keys;
    // p and n move together through the buffer, and p stays valid because bytes is not changed
    // during the loop.
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    *dropped = 0;
    while (n > 0) {
        KeyPress k{};
        size_t used = 0;
        S st = key_decode(p, n, 0, &k, &used);
        // The first call has no wait behind it, as when bytes have just come. If it cannot decide,
        // no more input will follow, so the same bytes are offered again at the threshold, where
        // partial is no longer an allowed answer.
        if (st == S::partial) st = key_decode(p, n, T, &k, &used);
        // These are EXPECT and not ASSERT because the function returns a value, and an ASSERT
        // needs a void one.
        EXPECT_TRUE(st == S::key || st == S::dropped);
        EXPECT_GT(used, 0u);
        EXPECT_LE(used, n);
        // The checks above do not stop the loop. Zero bytes used would repeat it forever, and more
        // than n would make the unsigned n wrap and send p past the end.
        if (used == 0 || used > n) break;
        if (st == S::key) keys.push_back(k);
        // Counts dropped pieces, not bytes.
        if (st == S::dropped) ++*dropped;
        p += used;
        n -= used;
    }
    return keys;
}

TEST(KeyDecode, PasteOfTenThousandBytesGivesExactlyItsKeys) {
    struct Piece {
        std::string bytes;
        KeyPress key;
    };
    // Every piece is a complete key, and none is the beginning of another, so the keys stay the
    // same in whatever order the pieces are joined. A lone Esc would break this, as it would merge
    // with what follows.
    const Piece pieces[] = {
        {"a", {'a', 30, 0}},          {"Z", {'Z', 44, SH}},          {esc("[A"), {0, 72, 0}},
        {"\r", {13, 0x1C, 0}},        {"\xc3\xa9", {0x82, 0, 0}},    {esc("OP"), {0, 59, 0}},
        {esc("x"), {0, 45, AL}},      {esc("[1;3B"), {0, 160, AL}},  {" ", {' ', 57, 0}},
        {esc("[3~"), {0, 83, 0}},     {"\x7f", {8, 0x0E, 0}},        {esc("Ox"), {'8', 72, 0}},
    };
    std::string paste;
    std::vector<KeyPress> want;
    // A fixed seed, and a plain remainder in place of a library distribution, give the same paste
    // on every run and platform.
    std::mt19937 rng(7);
    for (;;) {
        const Piece& p = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        // The first piece that would pass 10000 ends the loop. The longest has 6 bytes, so at
        // least 9995 are filled by then and the loop below adds five at most.
        if (paste.size() + p.bytes.size() > 10000) break;
        paste += p.bytes;
        want.push_back(p.key);
    }
    while (paste.size() < 10000) {
        paste += 'a';
        want.push_back({'a', 30, 0});
    }
    size_t dropped = 0;
    std::vector<KeyPress> got = decode_all(paste, &dropped);
    EXPECT_EQ(dropped, 0u);
    // Must come before the comparison, which indexes both lists by the size of one.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Stops at the first difference, since one lost or extra key would shift all later ones
        // and bury the cause in failures.
        ASSERT_EQ(got[i].ch, want[i].ch) << i;
        ASSERT_EQ(got[i].scan, want[i].scan) << i;
        ASSERT_EQ(got[i].shift, want[i].shift) << i;
    }
}

TEST(KeyDecode, ArbitraryBytesAlwaysMakeProgress) {
    // Esc stands here three times and '[' and ';' twice, so they are drawn more often and many
    // buffers hold whole or broken sequences. The high bytes include leads and continuations of
    // UTF-8.
    const char alphabet[] = "\x1b\x1b\x1b[[O;;0123456789~ABCDPZa\r\x7f\xc3\xa9\xe2\x95\x80\xff\x01";
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        size_t len = 1 + rng() % 24;
        // The - 1 keeps the literal's closing NUL out of the draw.
        for (size_t i = 0; i < len; ++i) bytes += alphabet[rng() % (sizeof alphabet - 1)];
        size_t dropped = 0;
        // The keys are ignored on purpose: what counts are the checks inside decode_all, that each
        // step takes at least one byte and no more than are left.
        decode_all(bytes, &dropped);
        // Before the deadline a buffer is either decoded or kept whole.
        KeyPress k{};
        size_t used = 0;
        // len is at least 1, so empty cannot be the answer here and the else branch stands for key
        // or dropped.
        S st = decode(bytes, 0, &k, &used);
        if (st == S::partial) {
            EXPECT_EQ(used, 0u);
        } else {
            EXPECT_GT(used, 0u);
        }
    }
}

}  // namespace
