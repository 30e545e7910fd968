// SPDX-License-Identifier: MIT
/* The demo program's drive, tree and directory commands (L, D, T, S, W, R)
 * and Enter, with the steps they share: leaving the list, discarding a
 * drive's tree, the failure reset and showing a tree.
 * Invariants: only VIEW_DIR holds dir_list (null in every other view); the
 * tree of each drive belongs to its drive_table record and shown_tree only
 * links to it; current_path and list_pattern never grow past PATH_SIZE
 * bytes: a command that would overrun them is refused with errno 20.
 * A scan or log read that the user stops with Ctrl+C leaves the drive the
 * tree it had before. */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "demo/demo.h"
#include "platform/disk.h"

namespace {

const char* const DIR_LIST_FAILED = "Error building directory list";
const char* const TREE_FAILED = "Error building directory tree";
const char* const LOG_READ_FAILED = "Error reading tree log";
const char* const LOG_WRITE_FAILED = "Error writing tree log";
constexpr size_t PATTERN_TAIL = 3; /* "*.*" */

/* The drive's record, or null for a drive number outside the table. */
DriveRec* drive_record(const MainLoop& loop) {
    if (loop.current_drive < 0 || loop.current_drive >= DRIVE_COUNT) return nullptr;
    return &drive_table[loop.current_drive];
}

/* Frees the directory list when the directory view holds one. */
void leave_list(MainLoop& loop) {
    clear_list_area();
    if (loop.view == VIEW_DIR && loop.dir_list != nullptr) free_dir_list(loop.dir_list);
    loop.dir_list = nullptr;
}

/* Takes the drive's tree out of its record for a rescan or a reread that
 * replaces it; it comes back only if the user stops that. */
DirNode* detach_drive_tree(MainLoop& loop) {
    DriveRec* rec = drive_record(loop);
    DirNode* tree = rec != nullptr ? rec->tree : nullptr;
    if (rec != nullptr) rec->tree = nullptr;
    loop.shown_tree = nullptr;
    return tree;
}

/* The text of a failure's error line: where the machine refused the log
 * directory as not the user's own, its reason naming the directory, with
 * errno set so that no error text follows; else message. */
const char* failure_text(const char* message) {
    const char* refusal = errno == ERR_PERMISSION_DENIED ? sys_refusal_text(ERROR_TEXT_COLUMNS) : "";
    if (*refusal == '\0') return message;
    errno = ERR_CODE_COUNT;
    return refusal;
}

/* After a failed D, T, S or R: "*NO FILES*" on the path line, current_path
 * back at the system's current directory, the error, and an empty view.
 * The errno of the failed operation is the one shown. */
void failure_reset(MainLoop& loop, const char* message) {
    int failure = errno;
    loop.path_has_bad_name = false;
    std::snprintf(loop.current_path, PATH_SIZE, "%s", "*NO FILES*");
    show_path(loop.current_path);
    if (sys_get_cwd(loop.current_path, PATH_SIZE) == nullptr)
        std::snprintf(loop.current_path, PATH_SIZE, "%s", start_dir);
    /* D then refuses a directory of 79 characters, left without its
     * backslash, as too long. */
    add_closing_backslash(loop.current_path, PATH_SIZE);
    errno = failure;
    common_error_tail(failure_text(message));
    loop.view = VIEW_NONE;
}

void show_tree(MainLoop& loop) {
    show_list_at(loop, VIEW_TREE, loop.shown_tree);
    show_message("Press menu Letter to activate, or use \x18\x19 \x11\xC4\xD9 to select directory");
}

/* Keeps a tree just built or read as the drive's own and shows it. */
void adopt_tree(MainLoop& loop, DirNode* tree, const char* failure_message) {
    loop.shown_tree = tree;
    if (tree == nullptr) {
        failure_reset(loop, failure_message);
        return;
    }
    DriveRec* rec = drive_record(loop);
    if (rec != nullptr) rec->tree = tree;
    show_tree(loop);
}

/* The end of a scan or log read that may replace the drive's previous
 * tree.  Stopped by the user: what it made is freed, the previous tree
 * stays the drive's, and the failure is the one of an aborted call.
 * Otherwise the previous tree goes and the new one is taken as ever. */
void settle_tree(MainLoop& loop, DirNode* tree, int stopped, DirNode* previous, const char* failure_message) {
    if (stopped) {
        free_dir_tree(tree);
        DriveRec* rec = drive_record(loop);
        if (rec != nullptr) rec->tree = previous;
        loop.shown_tree = nullptr;
        errno = ERR_INVALID_FUNCTION;
        failure_reset(loop, failure_message);
        return;
    }
    free_dir_tree(previous);
    adopt_tree(loop, tree, failure_message);
}

void scan(MainLoop& loop, DirNode* previous) {
    show_message("Building directory tree . . .");
    long_operation_begin(OP_SCAN);
    DirNode* tree = build_dir_tree(loop.current_drive);
    int failure = errno;
    int stopped = long_operation_end();
    errno = failure;
    settle_tree(loop, tree, stopped, previous, TREE_FAILED);
}

void read_log(MainLoop& loop, DirNode* previous) {
    show_message("Reading tree log . . .");
    long_operation_begin(OP_READ_LOG);
    DirNode* tree = read_drive_tree_log(loop.current_drive);
    int failure = errno;
    int stopped = long_operation_end();
    errno = failure;
    settle_tree(loop, tree, stopped, previous, LOG_READ_FAILED);
}

/* The refusal of R and W in the tree view of a CD-ROM drive; true when it
 * refused.  Row 25 is kept as it was. */
bool refuse_on_cd(MainLoop& loop, const char* message) {
    const DriveRec* rec = drive_record(loop);
    if (loop.view != VIEW_TREE || rec == nullptr || rec->cd_flag == 0) return false;
    save_message_line(loop.message_line_save);
    errno = ERR_PERMISSION_DENIED;
    show_error(message);
    restore_message_line(loop.message_line_save);
    return true;
}

/* A path that would leave no room for "*.*" is refused before anything
 * changes. */
bool refuse_long_path(size_t path_length) {
    if (path_length + PATTERN_TAIL < PATH_SIZE) return false;
    errno = ERR_ARG_LIST_TOO_BIG;
    common_error_tail(DIR_LIST_FAILED);
    return true;
}

/* D lists only a full directory path ("C:\...\").  Anything else stands
 * for a path that did not fit (the tree view's marker, or a start-up
 * directory of 79 characters without its backslash); with "*.*" appended
 * it would be a relative pattern and list the current directory instead. */
bool refuse_unlistable(const char* path) {
    size_t n = std::strlen(path);
    bool full = n >= 3 && path[1] == ':' && path[2] == '\\' && path[n - 1] == '\\';
    return refuse_long_path(full ? n : PATH_SIZE);
}

/* The listing of a path through a name no directory can have: it fails
 * as the machine fails for a path it cannot find. */
FileEntry* no_such_directory() {
    errno = ERR_PATH_NOT_FOUND;
    return nullptr;
}

/* Enter on "\..": current_path loses its last directory.  At a root (no
 * second backslash) it stays as it is. */
void cut_last_directory(char* path) {
    size_t n = std::strlen(path);
    if (n < 2) return;
    size_t cut = n - 1;
    while (cut > 0 && path[cut - 1] != '\\') --cut;
    if (cut > 0) path[cut] = '\0';
}

void enter_in_dir(MainLoop& loop) {
    const FileEntry* entry = static_cast<const FileEntry*>(loop.dir_window.highlighted);
    if (entry == nullptr || (entry->attr & ATTR_DIRECTORY) == 0) return;
    if (entry->name[1] == '.') {
        cut_last_directory(loop.current_path);
    } else {
        char name[ENTRY_NAME_SIZE];
        size_t name_len = entry_file_name(entry, name);
        size_t n = std::strlen(loop.current_path);
        if (refuse_long_path(n + name_len + 1)) return;
        std::memcpy(loop.current_path + n, name, name_len);
        loop.current_path[n + name_len] = '\\';
        loop.current_path[n + name_len + 1] = '\0';
    }
    show_path(loop.current_path);
    command_dir(loop);
}

void enter_in_drives(MainLoop& loop) {
    const DriveRec* rec = static_cast<const DriveRec*>(loop.drive_window.highlighted);
    if (rec == nullptr || rec->drive < 0) return;
    loop.current_drive = rec->drive;
    command_tree(loop);
}

}  // namespace

void add_closing_backslash(char* path, size_t size) {
    size_t n = std::strlen(path);
    if ((n == 0 || path[n - 1] != '\\') && n + 1 < size) {
        path[n] = '\\';
        path[n + 1] = '\0';
    }
}

bool drive_has_tree_log(int drive) {
    char log_name[] = " :\\{{tree}}.log";
    log_name[0] = static_cast<char>('A' + drive);
    return sys_file_exists(log_name) == 1;
}

DirNode* read_drive_tree_log(int drive) {
    int before = errno;
    errno = ERR_BAD_FORMAT;  /* kept only where the read sets none */
    DirNode* tree = read_tree_log(nullptr, drive);
    if (tree != nullptr) errno = before;
    return tree;
}

void command_drives(MainLoop& loop) {
    leave_list(loop);
    show_list_at(loop, VIEW_DRIVES, loop.drive_list);
    show_message("Press menu Letter to activate, or use \x18\x19 \x11\xC4\xD9 to select drive");
}

void command_dir(MainLoop& loop) {
    if (refuse_unlistable(loop.current_path)) return;
    size_t n = std::strlen(loop.current_path);
    clear_list_area();
    if (loop.view == VIEW_DIR && loop.dir_list != nullptr) free_dir_list(loop.dir_list);
    loop.dir_list = nullptr;
    show_message("Building directory list . . .");
    std::memcpy(loop.list_pattern, loop.current_path, n);
    std::memcpy(loop.list_pattern + n, "*.*", PATTERN_TAIL + 1);
    loop.dir_list = loop.path_has_bad_name ? no_such_directory() : build_dir_list(loop.list_pattern, 0x3F);
    if (loop.dir_list == nullptr) {
        failure_reset(loop, DIR_LIST_FAILED);
        return;
    }
    show_list_at(loop, VIEW_DIR, loop.dir_list);
    show_message("Press menu Letter to activate, or use \x18\x19 \x11\xC4\xD9 to select from list");
}

void command_tree(MainLoop& loop) {
    leave_list(loop);
    const DriveRec* rec = drive_record(loop);
    if (rec != nullptr && rec->tree != nullptr) {
        loop.shown_tree = rec->tree;
        show_tree(loop);
        return;
    }
    if (drive_has_tree_log(loop.current_drive))
        read_log(loop, nullptr);
    else
        scan(loop, nullptr);
}

void command_scan(MainLoop& loop) {
    leave_list(loop);
    scan(loop, detach_drive_tree(loop));
}

void command_read_log(MainLoop& loop) {
    if (refuse_on_cd(loop, "Can't read log from CD Rom drive!")) return;
    leave_list(loop);
    read_log(loop, detach_drive_tree(loop));
}

/* A write that fails without a critical error (no room, no permission, a
 * directory in the log's place, a log directory that is not the user's
 * own) is reported; after an Abort at the critical prompt the user has
 * seen the failure already.  Either way row 25 ends as it was before W. */
void command_write_log(MainLoop& loop) {
    if (refuse_on_cd(loop, "Can't write log to CD Rom drive!")) return;
    if (loop.view != VIEW_TREE) {
        con_bell();
        return;
    }
    save_message_line(loop.message_line_save);
    show_message("Writing tree log to current drive . . .");
    long_operation_begin(OP_WRITE_LOG);
    int written = write_tree_log(nullptr, loop.shown_tree, loop.current_drive);
    int failure = errno;
    long_operation_end();
    restore_message_line(loop.message_line_save);
    if (written == 0 && failure != ERR_INVALID_FUNCTION) {
        errno = failure;
        show_error(failure_text(LOG_WRITE_FAILED));
    }
}

void command_enter(MainLoop& loop) {
    switch (loop.view) {
    case VIEW_DIR: enter_in_dir(loop); break;
    case VIEW_TREE: command_dir(loop); break;
    case VIEW_DRIVES: enter_in_drives(loop); break;
    default: break;
    }
}
