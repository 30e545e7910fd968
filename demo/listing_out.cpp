// SPDX-License-Identifier: MIT
/* The modes of the command line that print instead of drawing: the drive
 * letters with their kinds and host directories (escaped as messages
 * escape them), and the lines that the P command prints for a tree or a
 * directory list, in UTF-8 on stdout without the form feed.  No terminal
 * is used; a critical error is named on stderr and the call it
 * interrupted fails, as Abort would. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "platform/cp437.h"
#include "platform/disk.h"
#include "platform/machine_setup.h"
#include "platform/message_text.h"

namespace {

/* A CP437 text in UTF-8 on stdout, each byte as the screen shows it:
 * none of them is a control character. */
void put_utf8(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        char utf8[4];
        out.append(utf8, cp437_to_utf8(static_cast<uint8_t>(shown_char(*p)), utf8));
    }
    std::fputs(out.c_str(), stdout);
}

void failed(const char* text) {
    int code = errno;
    const char* reason = code >= 0 && code < ERR_CODE_COUNT ? error_texts[code] : "Unknown error";
    std::fprintf(stderr, "ostrel: %s: %s\n", text, reason);
}

/* No one to ask Retry or Abort: say what happened and abort the call. */
void report_critical_error(unsigned error_code, unsigned status, const uint8_t* device_header) {
    std::string line = critical_error_line(error_code, status, device_header);
    size_t prompt = line.find(" / R)etry");
    if (prompt != std::string::npos) line.resize(prompt);
    size_t start = line.find_first_not_of(' ');
    std::fprintf(stderr, "ostrel: %s\n", line.c_str() + (start == std::string::npos ? 0 : start));
    retry_flag = 0;
    sys_fail_call(-1);
}

/* The heading and one line per entry of the list of the kind from head on. */
void put_list(int kind, const void* head, const char* heading) {
    put_utf8(heading);
    std::fputs("\n\n", stdout);
    for (const void* item = head; item != nullptr; item = item_next(kind, item)) {
        put_utf8(item_line(item, kind));
        std::fputs("\n", stdout);
    }
}

/* Output written in full, or exit code 1 (a closed pipe, a full disk). */
int finished() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ostrel: cannot write the output\n");
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

}  // namespace

int print_drive_lines() {
    sys_set_critical_handler(report_critical_error);
    for (const DriveRec* d = build_drive_list(); d != nullptr; d = d->next) {
        if (d->drive == -2) {
            std::printf("B:  %-15s (the phantom of A:)\n", drive_kind_text(d));
            continue;
        }
        if (d->drive < 0) continue;
        const char* root = plat_drive_host_root(d->drive);
        std::printf("%c:  %-15s %s\n", static_cast<char>('A' + d->drive), drive_kind_text(d),
                    root ? escaped_text(root).c_str() : "(floppy drive, no disk)");
    }
    return finished();
}

int print_tree_lines(bool with_dir) {
    sys_set_critical_handler(report_critical_error);
    int drive = sys_get_drive();
    if (with_dir) {
        drive = plat_subst_cwd();
        if (drive < 0) {
            std::fprintf(stderr, "ostrel: no free drive letter for the directory\n");
            return EXIT_FAILED;
        }
    }
    bool from_log = !with_dir && drive_has_tree_log(drive);
    DirNode* tree = from_log ? read_drive_tree_log(drive) : build_dir_tree(drive);
    if (tree == nullptr) {
        failed(from_log ? "Error reading tree log" : "Error building directory tree");
        return EXIT_FAILED;
    }
    put_list(VIEW_TREE, tree, tree_heading(drive));
    free_dir_tree(tree);
    return finished();
}

int print_list_lines() {
    sys_set_critical_handler(report_critical_error);
    char path[PATH_SIZE + 1];
    if (sys_get_cwd(path, PATH_SIZE) == nullptr) {
        failed("Unable to get current working directory");
        return EXIT_FAILED;
    }
    add_closing_backslash(path, sizeof path);
    FileEntry* list = build_dir_list("*.*", 63);
    if (list == nullptr) {
        failed("Error building directory list");
        return EXIT_FAILED;
    }
    put_list(VIEW_DIR, list, dir_heading(path));
    free_dir_list(list);
    return finished();
}
