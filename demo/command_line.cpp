// SPDX-License-Identifier: MIT
/* The command line, read before anything is drawn: the options, their
 * forms and the usage text.  Parsing only classifies the arguments; the
 * program entry (main.cpp) acts on the result and the listing modes live
 * in listing_out.cpp.  Errors of form give exit code 2, failures of a mode
 * exit code 1. */
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "platform/message_text.h"

namespace {

struct OptionName {
    const char* short_name;  /* null: long form only */
    const char* long_name;
    RunMode mode;
    bool takes_dir;          /* an optional DIR may follow */
};

constexpr OptionName OPTIONS[] = {
    {"-h", "--help", RunMode::help, false},
    {"-V", "--version", RunMode::version, false},
    {nullptr, "--drives", RunMode::drives, false},
    {nullptr, "--tree", RunMode::tree, true},
    {nullptr, "--list", RunMode::list, true},
};

const OptionName* find_option(const char* arg) {
    for (const OptionName& o : OPTIONS)
        if ((o.short_name && std::strcmp(arg, o.short_name) == 0) || std::strcmp(arg, o.long_name) == 0)
            return &o;
    return nullptr;
}

/* The argument as a message shows it: escaped, long ones cut. */
std::string shown(const char* arg) {
    return message_text(arg, 57, 0);
}

/* The first operand (DIR) among argv[from..], given whether "--" came
 * before them; null when there is none. */
const char* operand_from(int from, int argc, const char* const argv[], bool options_end) {
    for (int i = from; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_end && std::strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        if (options_end || arg[0] != '-' || arg[1] == '\0') return arg;
    }
    return nullptr;
}

CommandLine form_error(std::string text) {
    static std::string message;
    message = std::move(text);
    CommandLine line{};
    line.error = message.c_str();
    return line;
}

}  // namespace

const char* const USAGE_TEXT =
    "usage: ostrel [DIR]\n"
    "       ostrel --tree [DIR] | --list [DIR] | --drives | --help | --version\n"
    "\n"
    "Without an option: the full-screen Library Exercise & Demo, started in DIR\n"
    "(default: the current directory).  Needs a terminal of at least 80x24.\n"
    "\n"
    "  --tree [DIR]   print the directory tree of DIR, with DIR as its root, or of\n"
    "                 the whole current drive (from its tree log when there is one)\n"
    "  --list [DIR]   print the directory list of DIR or of the current directory\n"
    "  --drives       print each drive letter with its kind and host directory\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n"
    "  --             end of options: the next argument is DIR\n"
    "\n"
    "Exit codes: 0 done, 1 failure, 2 bad command line.  See ostrel(1).\n";

CommandLine parse_command_line(int argc, const char* const argv[]) {
    CommandLine line{};
    line.mode = RunMode::full_screen;
    const OptionName* chosen = nullptr;
    bool options_end = false;
    int operands = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_end && std::strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        bool looks_like_option = !options_end && arg[0] == '-' && arg[1] != '\0';
        if (looks_like_option) {
            const OptionName* option = find_option(arg);
            if (option == nullptr) {
                const char* equals = std::strchr(arg, '=');
                if (arg[1] == '-' && equals != nullptr) {
                    std::string name(arg, static_cast<size_t>(equals - arg));
                    if (find_option(name.c_str()) != nullptr)
                        return form_error(name + " takes no '=' value (write: " + name + " DIR)");
                }
                return form_error("unknown option " + shown(arg));
            }
            if (option->mode == RunMode::help || option->mode == RunMode::version) {
                /* It wins over the options around it; a DIR beside it is
                 * one argument too many. */
                const char* surplus = line.dir != nullptr ? line.dir : operand_from(i + 1, argc, argv, options_end);
                if (surplus != nullptr)
                    return form_error(std::string(option->long_name) + " takes no argument: " + shown(surplus));
                line.mode = option->mode;
                return line;
            }
            if (chosen != nullptr && chosen != option)
                return form_error(std::string(chosen->long_name) + " and " + option->long_name +
                                  " cannot be combined");
            chosen = option;
            line.mode = option->mode;
            continue;
        }
        if (arg[0] == '\0') return form_error("an empty argument is not a directory");
        ++operands;
        if (operands > 1) return form_error("too many arguments: " + shown(arg));
        line.dir = arg;
    }
    if (chosen != nullptr && !chosen->takes_dir && line.dir != nullptr)
        return form_error(std::string(chosen->long_name) + " takes no directory: " + shown(line.dir));
    return line;
}
