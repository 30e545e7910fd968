// SPDX-License-Identifier: MIT
/* The modes of the command line that print instead of drawing: the drive
 * letters with their kinds and host directories (escaped as messages
 * escape them), and a tree or a directory list in the form the command
 * line chose (listing_items.h), in UTF-8 on stdout.  No terminal is used;
 * a critical error is named on stderr and the call it interrupted fails,
 * as Abort would.  Each directory a listing could not read is named on
 * stderr once it is read, and makes the exit code 1, the listing written
 * all the same. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "demo/listing_items.h"
#include "platform/disk.h"
#include "platform/machine_setup.h"
#include "platform/message_text.h"

namespace {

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

const char* error_text(int code) {
    return code >= 0 && code < ERR_CODE_COUNT ? error_texts[code] : "Unknown error";
}

void failed(const char* text) {
    std::fprintf(stderr, "ostrel: %s: %s\n", text, error_text(errno));
}

/* Noted from inside the find that failed: kept, named afterwards. */
void note_unreadable(const char* dos_dir, int code, void* context) {
    static_cast<UnreadableDirs*>(context)->emplace(dos_dir, code);
}

/* Each directory that could not be read, on stderr with its host path. */
void name_unreadable(const UnreadableDirs& dirs) {
    for (const auto& [dos_dir, code] : dirs) {
        std::string dir = dos_text_utf8(dos_dir.c_str());
        if (dir.back() != '\\') dir += '\\';
        const char* host = sys_host_path(dos_dir.c_str());
        std::string where = host != nullptr ? " (" + message_text(host) + ")" : "";
        std::fprintf(stderr, "ostrel: cannot read %s%s: %s\n", dir.c_str(), where.c_str(), error_text(code));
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

/* The same for a listing, which also fails where a directory could not
 * be read. */
int finished(const UnreadableDirs& unreadable) {
    int code = finished();
    return unreadable.empty() ? code : EXIT_FAILED;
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
        const char* medium = nullptr;
        if (const char* image = sys_drive_image(d->drive, &medium)) {  /* "FAT12, label X: /disks/x.img" */
            std::printf("%c:  %-15s %s: %s\n", static_cast<char>('A' + d->drive), drive_kind_text(d),
                        escaped_text(medium).c_str(), escaped_text(image).c_str());
            continue;
        }
        const char* root = plat_drive_host_root(d->drive);
        std::printf("%c:  %-15s %s\n", static_cast<char>('A' + d->drive), drive_kind_text(d),
                    root ? escaped_text(root).c_str() : "(floppy drive, no disk)");
    }
    return finished();
}

int print_tree_lines(bool with_dir, ListingForm form) {
    sys_set_critical_handler(report_critical_error);
    int drive = sys_get_drive();
    bool from_log = !with_dir && drive_has_tree_log(drive);
    UnreadableDirs unreadable;
    plat_note_unreadable(note_unreadable, &unreadable);
    DirNode* tree = from_log ? read_drive_tree_log(drive) : build_dir_tree(drive);
    plat_note_unreadable(nullptr, nullptr);
    if (tree == nullptr) {
        failed(from_log ? "Error reading tree log" : "Error building directory tree");
        return EXIT_FAILED;
    }
    name_unreadable(unreadable);
    ListingItems items;
    items.form = form;
    items.drive = drive;
    items.unreadable = &unreadable;
    items_tree_begin(items, tree_heading(drive), from_log);
    /* A write that failed ends the walk: nothing more can get out. */
    for (const DirNode* node = tree; node != nullptr && !std::ferror(stdout); node = node->next)
        items_tree_node(items, node);
    items_end(items, nullptr);
    free_dir_tree(tree);
    return finished(unreadable);
}

int print_list_lines(ListingForm form) {
    sys_set_critical_handler(report_critical_error);
    char path[PATH_SIZE + 1];
    if (sys_get_cwd(path, PATH_SIZE) == nullptr) {
        failed("Unable to get current working directory");
        return EXIT_FAILED;
    }
    add_closing_backslash(path, sizeof path);
    UnreadableDirs unreadable;
    plat_note_unreadable(note_unreadable, &unreadable);
    FileEntry* list = build_dir_list("*.*", 63);
    plat_note_unreadable(nullptr, nullptr);
    int code = errno;
    /* An empty root has no entry at all, not even the way up. */
    bool failed_list = list == nullptr && code != ERR_NO_MORE_FILES;
    if (failed_list && unreadable.empty()) {
        failed("Error building directory list");
        return EXIT_FAILED;
    }
    name_unreadable(unreadable);
    ListingItems items;
    items.form = form;
    items.drive = sys_get_drive();
    items_list_begin(items, dir_heading(path), path);
    for (const FileEntry* entry = list; entry != nullptr && !std::ferror(stdout); entry = entry->next)
        items_list_entry(items, entry);
    items_end(items, failed_list ? error_text(code) : nullptr);
    free_dir_list(list);
    return finished(unreadable);
}
