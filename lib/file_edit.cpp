// SPDX-License-Identifier: MIT
/* In-memory editing of a directory list: taking a file entry out and
 * linking a new one in at its sorted place (after the leading directory
 * group, after every entry with an equal name-and-extension key).  Directory
 * entries (bit 0x10 set, whatever the other bits) are refused, and a refused
 * call changes nothing.  Both set errno to 0 on entry and to 13 on refusal. */
#include <cerrno>

#include "lib/dir_order.h"
#include "lib/ostrel.h"
#include "lib/upper_case.h"
#include "platform/disk.h"

namespace {

constexpr int16_t DIRECTORY_BIT = 0x10;

bool is_directory(const FileEntry* entry) {
    return (entry->attr & DIRECTORY_BIT) != 0;
}

/* The list's leading group: entries whose attribute is exactly 0x10.  A
 * directory with other bits set stands among the files, sorted as one, so
 * the walk must compare it, or a new file could land after an entry that
 * sorts above it. */
bool in_directory_group(const FileEntry* entry) {
    return entry->attr == DIRECTORY_BIT;
}

void link_after(FileEntry* entry, FileEntry* place) {
    entry->prev = place;
    entry->next = place->next;
    if (place->next) place->next->prev = entry;
    place->next = entry;
}

void link_before(FileEntry* entry, FileEntry* place) {
    entry->next = place;
    entry->prev = place->prev;
    if (place->prev) place->prev->next = entry;
    place->prev = entry;
}

}  // namespace

/* Unlinks and frees a file entry; returns the entry that took its place. */
FileEntry* delete_file_entry(FileEntry* entry) {
    errno = 0;
    if (!entry || is_directory(entry)) {
        errno = ERR_INVALID_DATA;
        return nullptr;
    }
    FileEntry* successor = entry->next;
    FileEntry* predecessor = entry->prev;
    if (successor) successor->prev = predecessor;
    if (predecessor) predecessor->next = successor;
    sys_free(entry);
    return successor ? successor : predecessor;
}

/* Links a caller-made file entry in at its sorted place; returns the head. */
FileEntry* insert_file_entry(FileEntry* head, FileEntry* entry) {
    errno = 0;
    if (!head || !entry || is_directory(entry)) {
        errno = ERR_INVALID_DATA;
        return nullptr;
    }
    upper_case(entry->name, sizeof entry->name);
    upper_case(entry->ext, sizeof entry->ext);

    FileEntry* w = head;
    while (w->next && in_directory_group(w)) w = w->next;
    if (in_directory_group(w)) {  /* only directories: the new file goes last */
        link_after(entry, w);
        return head;
    }
    /* From the first file on, every entry is compared, whatever its bits. */
    for (;; w = w->next) {
        if (compare_file_keys(entry, w) < 0) {
            link_before(entry, w);
            return w == head ? entry : head;
        }
        if (!w->next) {
            link_after(entry, w);
            return head;
        }
    }
}
