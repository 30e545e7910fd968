// SPDX-License-Identifier: MIT
/* The command-line parser on its own: which mode and DIR each argument list
 * gives, and which lists are of a wrong form.  What the real binary prints
 * and its exit codes are checked end to end (tests/e2e/test_command_line.py). */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo.h"

namespace {

struct Case {
    std::vector<const char*> args;  /* without the program name */
    RunMode mode;
    const char* dir;                /* expected DIR, null for none */
    bool error;                     /* a command line of a wrong form */
    ListingForm form = ListingForm::lines;
};

const Case CASES[] = {
    {{}, RunMode::full_screen, nullptr, false},
    {{"ALPHA"}, RunMode::full_screen, "ALPHA", false},
    {{"-"}, RunMode::full_screen, "-", false},                 // a DIR named "-"
    {{"--", "--tree"}, RunMode::full_screen, "--tree", false}, // after "--" only DIR
    {{"--", "--"}, RunMode::full_screen, "--", false},
    {{"--tree"}, RunMode::tree, nullptr, false},
    {{"--tree", "X"}, RunMode::tree, "X", false},
    {{"X", "--tree"}, RunMode::tree, "X", false},              // DIR may come first
    {{"--tree", "--", "-x"}, RunMode::tree, "-x", false},
    {{"--tree", "--tree"}, RunMode::tree, nullptr, false},     // the same option twice
    {{"--list"}, RunMode::list, nullptr, false},
    {{"--drives"}, RunMode::drives, nullptr, false},
    {{"--help", "--bogus"}, RunMode::help, nullptr, false},    // help wins over what follows
    {{"-V"}, RunMode::version, nullptr, false},
    {{"--version", "--tree"}, RunMode::version, nullptr, false},
    {{"--version", "x"}, RunMode::full_screen, nullptr, true},  // a DIR beside it is surplus
    {{"x", "--version"}, RunMode::full_screen, nullptr, true},
    {{"--help", "x"}, RunMode::full_screen, nullptr, true},
    {{"-h", "--", "--x"}, RunMode::full_screen, nullptr, true},
    {{"-V", "--bogus", "-"}, RunMode::full_screen, nullptr, true},
    {{"--tree", "x", "-V"}, RunMode::full_screen, nullptr, true},
    {{"--bogus", "--help"}, RunMode::full_screen, nullptr, true},
    {{"--tree=x"}, RunMode::full_screen, nullptr, true},
    {{"--tree", "--list"}, RunMode::full_screen, nullptr, true},
    {{"--drives", "X"}, RunMode::full_screen, nullptr, true},
    {{"X", "--drives"}, RunMode::full_screen, nullptr, true},
    {{"A", "B"}, RunMode::full_screen, nullptr, true},
    {{""}, RunMode::full_screen, nullptr, true},
    {{"--", ""}, RunMode::full_screen, nullptr, true},
    {{"-hV"}, RunMode::full_screen, nullptr, true},
    {{"---tree"}, RunMode::full_screen, nullptr, true},
    // the forms of --tree and --list, before or after them and DIR
    {{"--tree", "--json"}, RunMode::tree, nullptr, false, ListingForm::json},
    {{"--json", "X", "--list"}, RunMode::list, "X", false, ListingForm::json},
    {{"--list", "-0"}, RunMode::list, nullptr, false, ListingForm::nul},
    {{"--null", "--tree", "X"}, RunMode::tree, "X", false, ListingForm::nul},
    {{"--tree", "--host-names"}, RunMode::tree, nullptr, false, ListingForm::host_names},
    {{"--tree", "--json", "--json"}, RunMode::tree, nullptr, false, ListingForm::json},
    {{"--tree", "--", "-0"}, RunMode::tree, "-0", false},         // after "--" a DIR
    {{"--json", "--help"}, RunMode::help, nullptr, false},
    {{"--json"}, RunMode::full_screen, nullptr, true},             // no listing to give a form
    {{"-0", "X"}, RunMode::full_screen, nullptr, true},
    {{"--drives", "--json"}, RunMode::full_screen, nullptr, true},
    {{"--tree", "--json", "-0"}, RunMode::full_screen, nullptr, true},
    {{"--list", "--host-names", "--null"}, RunMode::full_screen, nullptr, true},
    {{"--json=1", "--tree"}, RunMode::full_screen, nullptr, true},
    {{"-00", "--tree"}, RunMode::full_screen, nullptr, true},
};

std::string shown(const std::vector<const char*>& args) {
    std::string text;
    for (const char* a : args) text += std::string(" '") + a + "'";
    return text;
}

TEST(CommandLine, EachArgumentListGivesItsModeOrAnError) {
    for (const Case& c : CASES) {
        std::vector<const char*> argv = {"ostrel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        CommandLine line = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
        EXPECT_EQ(line.error != nullptr, c.error) << shown(c.args) << ": " << (line.error ? line.error : "");
        if (c.error) continue;
        EXPECT_EQ(static_cast<int>(line.mode), static_cast<int>(c.mode)) << shown(c.args);
        EXPECT_STREQ(line.dir ? line.dir : "(none)", c.dir ? c.dir : "(none)") << shown(c.args);
        EXPECT_EQ(static_cast<int>(line.form), static_cast<int>(c.form)) << shown(c.args);
    }
}

}  // namespace
