// SPDX-License-Identifier: MIT
/* Ordering of directory-list entries: the two keys (name alone for the
 * directory group, name followed by ext for the file group), compared byte
 * by byte as unsigned values, and the insertion of a new entry into one
 * group at exactly the place a stable insertion sort gives it.  In a group
 * that skips backslash names, an entry whose name begins with '\' is never
 * compared: nothing is placed in front of it, entries only go after it. */
#pragma once

#include <set>

#include "lib/ostrel.h"

/* <0, 0, >0 as a's key sorts before, with, after b's. */
int compare_name_keys(const FileEntry* a, const FileEntry* b);
int compare_file_keys(const FileEntry* a, const FileEntry* b);

struct KeyLess {
    bool with_ext;
    bool operator()(const FileEntry* a, const FileEntry* b) const {
        return (with_ext ? compare_file_keys(a, b) : compare_name_keys(a, b)) < 0;
    }
};

/* One group of a list being built.  The comparable entries stand in the
 * list in ascending (stable) key order, so a new entry that is not below
 * the last of them is appended in O(1); any other one is placed through an
 * ordered index of the comparable entries, built on the first such entry. */
struct DirGroup {
    bool with_ext;         /* file group: key is name followed by ext */
    bool skip_backslash;   /* directory group: '\' names are never compared */
    FileEntry* first;
    FileEntry* last;
    FileEntry* last_comparable;
    bool indexed;
    std::multiset<FileEntry*, KeyLess> index;
};

DirGroup make_dir_group(bool with_ext, bool skip_backslash);

/* Links entry into the group at its sorted place.  False (entry not
 * linked, group unchanged) only when the index cannot get memory. */
bool group_insert(DirGroup* group, FileEntry* entry);

/* Frees every entry of the group and empties it. */
void free_group(DirGroup* group);
