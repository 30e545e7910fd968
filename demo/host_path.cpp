// SPDX-License-Identifier: MIT
/* The N key: the host path of the highlighted entry on the message line
 * until the next key, then the message line as it was.  The path comes from
 * the machine (sys_host_path) and is escaped and cut as every host text on
 * the message line is, a byte a cell.  An entry that is not on the disk (one
 * made by Ins, a tree node of a log whose directory is gone) gets the error
 * line instead.  On a disk image the line names the image file and what
 * it holds (file system and label). */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "platform/disk.h"
#include "platform/message_text.h"

namespace {

const char* const HOST_LEAD = " HOST: ";
constexpr size_t HOST_COLUMNS = CON_COLS - 7;  /* after the lead */
constexpr size_t HOST_HEAD = 24;               /* kept of a long path's start; the rest for its end */
constexpr size_t DOS_PATH_SIZE = 2 * PATH_SIZE;

/* The DOS path of the highlighted entry into path; false when the view
 * highlights nothing that has one. */
bool highlighted_dos_path(const MainLoop& loop, char* path, size_t size) {
    const ListWindow& window = loop.view == VIEW_DIR     ? loop.dir_window
                               : loop.view == VIEW_TREE  ? loop.tree_window
                                                         : loop.drive_window;
    if (loop.view == VIEW_NONE || window.highlighted == nullptr) return false;
    if (loop.view == VIEW_DRIVES) {
        int drive = static_cast<const DriveRec*>(window.highlighted)->drive;
        if (drive < 0) return false;
        std::snprintf(path, size, "%c:\\", 'A' + drive);
    } else if (loop.view == VIEW_TREE) {
        std::snprintf(path, size, "%s", loop.current_path);  /* the node's path */
    } else {
        char name[ENTRY_NAME_SIZE];
        entry_file_name(static_cast<const FileEntry*>(window.highlighted), name);
        std::snprintf(path, size, "%s%s", loop.current_path, name);
    }
    return true;
}

}  // namespace

void command_host_path(MainLoop& loop) {
    char dos_path[DOS_PATH_SIZE];
    if (!highlighted_dos_path(loop, dos_path, sizeof dos_path)) return;
    bool bad_name = loop.view == VIEW_TREE && loop.path_has_bad_name;
    if (bad_name) errno = ERR_PATH_NOT_FOUND;
    const char* medium = nullptr;
    const char* image = sys_drive_image(dos_path[0] - 'A', &medium);
    if (image && loop.view != VIEW_DRIVES && !sys_file_exists(dos_path)) {  /* made by Ins, or gone */
        image = nullptr;
        bad_name = true;
    }
    const char* host = bad_name ? nullptr : image ? image : sys_host_path(dos_path);
    if (host == nullptr) {
        show_error("Not on the disk");
        return;
    }
    /* On a disk image, whose files have no host path: what the image
     * holds, then the image file. */
    std::string lead = image ? message_text(medium, HOST_COLUMNS, 0, true) + ": " : "";
    size_t room = HOST_COLUMNS > lead.size() + HOST_HEAD + 3 ? HOST_COLUMNS - lead.size() - HOST_HEAD - 3 : 0;
    std::string shown = lead + message_text(host, HOST_HEAD, room, true);
    uint8_t saved[ROW_BYTES];
    save_message_line(saved);
    con_set_bg(BG_LINE);
    con_set_fg(FG_LINE);
    con_goto(1, MESSAGE_ROW);
    con_write(HOST_LEAD);
    con_write(shown.c_str());
    keep_line_end_in_view();
    con_clear_eol();
    read_whole_key();
    restore_message_line(saved);
    standard_colours();
}
