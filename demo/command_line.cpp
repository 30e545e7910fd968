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
    RunMode mode;            /* full_screen: a form of --tree and --list, not a mode */
    bool takes_dir;          /* an optional DIR may follow */
    ListingForm form;
};

constexpr OptionName OPTIONS[] = {
    {"-h", "--help", RunMode::help, false, ListingForm::lines},
    {"-V", "--version", RunMode::version, false, ListingForm::lines},
    {nullptr, "--drives", RunMode::drives, false, ListingForm::lines},
    {nullptr, "--tree", RunMode::tree, true, ListingForm::lines},
    {nullptr, "--list", RunMode::list, true, ListingForm::lines},
    {nullptr, "--json", RunMode::full_screen, false, ListingForm::json},
    {"-0", "--null", RunMode::full_screen, false, ListingForm::nul},
    {nullptr, "--host-names", RunMode::full_screen, false, ListingForm::host_names},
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

/* An argument that names no option: a known one with "=value" is told
 * how to give its DIR. */
CommandLine unknown_option(const char* arg) {
    const char* equals = std::strchr(arg, '=');
    if (arg[1] == '-' && equals != nullptr) {
        std::string name(arg, static_cast<size_t>(equals - arg));
        const OptionName* option = find_option(name.c_str());
        if (option != nullptr)
            return form_error(name + (option->takes_dir ? " takes no '=' value (write: " + name + " DIR)"
                                                        : " takes no '=' value"));
    }
    return form_error("unknown option " + shown(arg));
}

/* The line the options chose: the mode, its form and DIR, or what does
 * not go together. */
CommandLine chosen_line(CommandLine line, const OptionName* chosen, const OptionName* form) {
    if (chosen != nullptr) line.mode = chosen->mode;
    if (chosen != nullptr && !chosen->takes_dir && line.dir != nullptr)
        return form_error(std::string(chosen->long_name) + " takes no directory: " + shown(line.dir));
    if (form != nullptr && line.mode != RunMode::tree && line.mode != RunMode::list)
        return form_error(std::string(form->long_name) + " needs --tree or --list");
    if (form != nullptr) line.form = form->form;
    return line;
}

}  // namespace

const char* const USAGE_TEXT =
    "usage: ostrel [DIR]\n"
    "       ostrel --tree [DIR] | --list [DIR]  [--json | -0 | --host-names]\n"
    "       ostrel --drives | --help | --version\n"
    "\n"
    "Without an option: the full-screen Library Exercise & Demo, started in DIR\n"
    "(default: the current directory).  Needs a terminal of at least 60x12.\n"
    "\n"
    "  --tree [DIR]   print the directory tree of DIR, with DIR as its root, or of\n"
    "                 the whole current drive (from its tree log when there is one)\n"
    "  --list [DIR]   print the directory list of DIR or of the current directory\n"
    "  --json         with --tree or --list: one JSON document, an object for each\n"
    "                 directory or entry with its 8.3 name, host name and host path\n"
    "  -0, --null     with --tree or --list: the host paths, each ended by a NUL\n"
    "  --host-names   with --tree or --list: the host name after each 8.3 name\n"
    "  --drives       print each drive letter with its kind and host directory or image\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n"
    "  --             end of options: the next argument is DIR\n"
    "\n"
    "A directory that cannot be read is named on stderr and makes the exit code 1.\n"
    "Exit codes: 0 done, 1 failure, 2 bad command line.  See ostrel(1).\n";

const char* const USAGE_HINT = "Try 'ostrel --help' for more information.\n";

CommandLine parse_command_line(int argc, const char* const argv[]) {
    CommandLine line{};
    line.mode = RunMode::full_screen;
    const OptionName* chosen = nullptr;
    const OptionName* form = nullptr;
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
            if (option == nullptr) return unknown_option(arg);
            if (option->mode == RunMode::help || option->mode == RunMode::version) {
                /* It wins over the options around it; a DIR beside it is
                 * one argument too many. */
                const char* surplus = line.dir != nullptr ? line.dir : operand_from(i + 1, argc, argv, options_end);
                if (surplus != nullptr)
                    return form_error(std::string(option->long_name) + " takes no argument: " + shown(surplus));
                line.mode = option->mode;
                return line;
            }
            const OptionName*& slot = option->mode == RunMode::full_screen ? form : chosen;
            if (slot != nullptr && slot != option)
                return form_error(std::string(slot->long_name) + " and " + option->long_name + " cannot be combined");
            slot = option;
            continue;
        }
        if (arg[0] == '\0') return form_error("an empty argument is not a directory");
        ++operands;
        if (operands > 1) return form_error("too many arguments: " + shown(arg));
        line.dir = arg;
    }
    return chosen_line(line, chosen, form);
}
