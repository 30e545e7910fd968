// SPDX-License-Identifier: MIT
/* The drive list: drive_table holds one record per letter A: to Z:, and the
 * records of the letters the system provides are linked in letter order.
 * A: and B: are always in the list (the table starts with them linked and
 * B: as drive 1); the build links C: onwards, marks letters without a drive
 * with -1, and leaves the system's current drive as it found it.  Letters
 * beyond Z: are ignored: the build never goes past the 26th record. */
#include <cerrno>

#include "lib/ostrel.h"
#include "platform/disk.h"

DriveRec drive_table[DRIVE_COUNT] = {
    {&drive_table[1], nullptr, nullptr, 0, 0, 0},
    {nullptr, &drive_table[0], nullptr, 0, 0, 1},
};

namespace {

/* The table's contents before any build, trees aside. */
void initial_contents(bool keep_trees) {
    for (DriveRec& record : drive_table) {
        DirNode* tree = record.tree;
        record = DriveRec{};
        if (keep_trees) record.tree = tree;
    }
    drive_table[0].next = &drive_table[1];
    drive_table[1].prev = &drive_table[0];
    drive_table[1].drive = 1;
}

/* The flag and CD-ROM queries exist from version 3.10 on. */
bool queries_available(SysVersion version) {
    return version.major > 3 || (version.major == 3 && version.minor >= 10);
}

/* The count of letters the system reports, kept within the table. */
int provided_letters(int reported) {
    if (reported < 0) return 0;
    return reported > DRIVE_COUNT ? DRIVE_COUNT : reported;
}

void link_letters(int letters) {
    for (int i = 2; i < letters; ++i) {
        sys_set_drive(i);
        DriveRec& record = drive_table[i];
        drive_table[i - 1].next = &record;
        record.prev = &drive_table[i - 1];
        record.next = nullptr;
        record.drive = static_cast<int16_t>(sys_get_drive() == i ? i : -1);
    }
}

void ask_device_flags(int letters) {
    for (int i = 0; i < letters; ++i) {
        uint16_t flags = 0;
        drive_table[i].dev_flags = sys_drive_remote_flags(i + 1, &flags) ? flags : 0;
    }
}

void ask_cd_flags(int letters) {
    CdPresence cd = sys_cd_present();
    if (cd.letters == 0 || cd.version == 0) return;
    for (int i = 0; i < letters; ++i) {
        int answer = sys_cd_drive_check(i);
        /* Keep the answer, but never let a non-zero one truncate to 0. */
        int16_t kept = static_cast<int16_t>(answer);
        drive_table[i].cd_flag = answer != 0 && kept == 0 ? int16_t{1} : kept;
    }
}

}  // namespace

/* Back to the contents before any build.  For tests: trees the records
 * still hold are dropped, not freed. */
void reset_drive_table() {
    initial_contents(false);
}

/* Fills drive_table from the machine and returns A:'s record.  The build
 * cannot fail, so the codes of queries that fail are not left in errno. */
DriveRec* build_drive_list() {
    int saved = errno;
    /* A second build must not inherit the first one's links and flags; the
     * trees stay with their records. */
    initial_contents(true);
    bool queries = queries_available(sys_version());
    if (sys_floppy_count() == 0) drive_table[1].drive = -2;

    int current = sys_get_drive();
    int letters = provided_letters(sys_set_drive(current));
    link_letters(letters);

    if (queries) {
        ask_device_flags(letters);
        ask_cd_flags(letters);
    }
    sys_set_drive(current);
    errno = saved;
    return &drive_table[0];
}
