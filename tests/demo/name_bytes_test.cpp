// SPDX-License-Identifier: MIT
/* Names of a planted tree log that hold control bytes (ESC sequences that
 * clear a screen or set a window title, BEL, FF, LF, CR, TAB, BS, DEL, the
 * byte 0x9B and U+009B in UTF-8), and a log whose names hold every byte
 * 0x01-0xFF: on the screen (T) and in a printout (P to a printer file) in
 * each character set, byte for byte.  No name byte is a control of the
 * console or of the printer: one printout is one job, one line per node. */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

/* A tree log: the root and the names given, each a child of the root. */
std::string log_bytes(const std::vector<std::string>& names) {
    std::string bytes = "{{log}}";
    auto record = [&](int level, const std::string& name) {
        std::string r(14, '\0');
        r[0] = static_cast<char>(level);
        r.replace(1, name.size(), name);
        bytes += r;
    };
    record(0, "<ROOT>");
    for (const std::string& name : names) record(1, name);
    return bytes;
}

const std::vector<std::string> HOSTILE = {
    "A\x1b[2J\x1b]0;T\x07",  // clear the screen, set the window title, ring
    "F\x0c" "F",             // a form feed
    "L\nL\rC",               // a line feed and a carriage return
    "D\x7f\x9b" "31m",       // DEL and the one-byte CSI
    "T\tB\bZ",               // a tab and a backspace
    "U\xC2\x9B" "X",         // U+009B as UTF-8 bytes
};

struct NameBytes : ::testing::Test {
    TempTree tree{"namebytes"};
    TempTree spool{"namebytes-spool"};
    MainLoop loop{};
    std::string setting;

    void TearDown() override { close_session(loop); }
    void plant(const std::vector<std::string>& names) {
        std::ofstream(tree.path("{{TREE}}.LOG"), std::ios::binary) << log_bytes(names);
    }
    /* The machine with its printer a file in the set given, the tree view
     * shown from the log. */
    void start(const char* charset) {
        close_session(loop);
        std::remove(spool.path("out").c_str());
        setting = spool.path("out");
        MachineOptions options;
        options.printer = setting.c_str();
        options.printer_charset = charset;
        open_machine("C=" + tree.root, tree.root, options);
        ASSERT_TRUE(start_loop(loop));
        press(loop, key_char('t'));
    }
    std::string print() {
        con_script_key('y', 21, 0);
        press(loop, key_char('p'));
        return fixture::read_file(spool.path("out"));
    }
};

TEST_F(NameBytes, ScreenShowsEachNameOnItsRowWithoutControls) {
    plant(HOSTILE);
    start("utf-8");
    unsigned long bells = con_bell_count();
    EXPECT_TRUE(list_row_is(3, " <ROOT>", true)) << screen_dump();
    const char* const rows[] = {
        "  \xC7\xC4 A\x1b[2J\x1b]0;T_", "  \xC7\xC4 F_F",      "  \xC7\xC4 L_L_C",
        "  \xC7\xC4 D\x7f\x9b" "31m",  "  \xC7\xC4 T_B_Z",    "  \xD3\xC4 U\xC2\x9B" "X",
    };
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(list_row_is(4 + i, rows[i], false)) << i << "\n" << screen_dump();
    EXPECT_TRUE(blank_row_is(10, 1));
    // The path line of each node, the highlight moved down to it.
    const char* const paths[] = {
        " C:\\A\x1b[2J\x1b]0;T_", " C:\\F_F", " C:\\L_L_C", " C:\\D\x7f\x9b" "31m", " C:\\T_B_Z", " C:\\U\xC2\x9B" "X",
    };
    for (const char* path : paths) {
        press(loop, demo_session::key_down);
        EXPECT_TRUE(row_text_is(2, std::string(path) + "\\")) << screen_dump();
    }
    EXPECT_EQ(con_bell_count(), bells);
}

TEST_F(NameBytes, PrintoutInEachSetHoldsNoControlOfAName) {
    plant(HOSTILE);
    struct Case {
        const char* charset;
        const char* printout;
    };
    const Case cases[] = {
        {"cp437",
         "Directory Tree of Drive C:\n\n\r <ROOT>\n\r"
         "  \xC7\xC4 A<[2J<]0;T_\n\r  \xC7\xC4 F_F\n\r  \xC7\xC4 L_L_C\n\r  \xC7\xC4 D?\x9b" "31m\n\r"
         "  \xC7\xC4 T_B_Z\n\r  \xD3\xC4 U\xC2\x9B" "X\n\r\f"},
        {"utf-8",
         "Directory Tree of Drive C:\n\n\r <ROOT>\n\r"
         "  \xE2\x95\x9F\xE2\x94\x80 A\xE2\x86\x90[2J\xE2\x86\x90]0;T_\n\r"
         "  \xE2\x95\x9F\xE2\x94\x80 F_F\n\r"
         "  \xE2\x95\x9F\xE2\x94\x80 L_L_C\n\r"
         "  \xE2\x95\x9F\xE2\x94\x80 D\xE2\x8C\x82\xC2\xA2" "31m\n\r"
         "  \xE2\x95\x9F\xE2\x94\x80 T_B_Z\n\r"
         "  \xE2\x95\x99\xE2\x94\x80 U\xE2\x94\xAC\xC2\xA2X\n\r\f"},
        {"ascii",
         "Directory Tree of Drive C:\n\n\r <ROOT>\n\r"
         "  +- A<[2J<]0;T_\n\r  +- F_F\n\r  +- L_L_C\n\r  +- D?c31m\n\r  +- T_B_Z\n\r  +- U+cX\n\r\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        start(c.charset);
        EXPECT_EQ(print(), c.printout);
    }
}

/* Every byte 0x01-0xFF in the names of one log. */
std::vector<std::string> every_byte_names() {
    std::vector<std::string> names;
    for (int b = 1; b < 256; b += 12) {
        std::string name;
        for (int k = b; k < b + 12 && k < 256; ++k) name += static_cast<char>(k);
        names.push_back(name);
    }
    return names;
}

bool acted_on_by_console(unsigned char c) {
    return c == '\a' || c == '\b' || c == '\n' || c == '\r';
}

TEST_F(NameBytes, EveryByteOfALogNameOnTheScreenAndInEachPrintout) {
    std::vector<std::string> names = every_byte_names();
    plant(names);
    for (const char* charset : {"cp437", "utf-8", "ascii"}) {
        SCOPED_TRACE(charset);
        start(charset);
        if (std::string(charset) == "cp437") {
            for (size_t i = 0; i < names.size() && i < 21; ++i) {  // rows 4 to 24
                std::string row = row_trimmed(4 + static_cast<int>(i));
                ASSERT_GE(row.size(), 5u) << i;
                for (char ch : row)
                    EXPECT_FALSE(acted_on_by_console(static_cast<unsigned char>(ch)) || ch == '\t' || ch == '\f')
                        << i << ": " << static_cast<int>(static_cast<unsigned char>(ch));
            }
        }
        std::string printout = print();
        // One job: its one form feed ends it; every line ends in "\n\r" and
        // holds no control byte, no DEL and no C1 control in UTF-8.
        ASSERT_FALSE(printout.empty());
        EXPECT_EQ(printout.find('\f'), printout.size() - 1);
        std::string body = printout.substr(0, printout.size() - 1);
        std::vector<std::string> lines;
        for (size_t at = 0; at < body.size();) {
            size_t end = body.find("\n\r", at);
            ASSERT_NE(end, std::string::npos) << body.substr(at);
            lines.push_back(body.substr(at, end - at));
            at = end + 2;
        }
        ASSERT_EQ(lines.size(), names.size() + 2);  // heading and blank line, root, the nodes
        EXPECT_EQ(lines[0], "Directory Tree of Drive C:\n");
        for (size_t i = 1; i < lines.size(); ++i) {
            for (char ch : lines[i]) {
                auto byte = static_cast<unsigned char>(ch);
                EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << i << ": " << static_cast<int>(byte);
            }
            for (unsigned char c1 = 0x80; c1 < 0xA0; ++c1)
                EXPECT_EQ(lines[i].find(std::string("\xC2") + static_cast<char>(c1)), std::string::npos) << i;
        }
    }
}

}  // namespace
