// SPDX-License-Identifier: MIT
/* Keys and sorted insertion for directory lists (see dir_order.h).  Fields
 * are read within their arrays even when a caller left no NUL in them, so a
 * badly filled record cannot make a comparison run past it.  The index is
 * scratch memory of the standard library, not records of the list. */
#include "lib/dir_order.h"

#include "platform/disk.h"

#include <cstring>
#include <new>

namespace {

size_t bounded_length(const char* text, size_t room) {
    const void* end = std::memchr(text, '\0', room);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : room;
}

/* name, then ext when asked, into key (room for 8 + 4 characters). */
size_t make_key(const FileEntry* entry, bool with_ext, unsigned char* key) {
    size_t length = bounded_length(entry->name, sizeof entry->name);
    std::memcpy(key, entry->name, length);
    if (with_ext) {
        size_t ext_length = bounded_length(entry->ext, sizeof entry->ext);
        std::memcpy(key + length, entry->ext, ext_length);
        length += ext_length;
    }
    return length;
}

int compare_keys(const FileEntry* a, const FileEntry* b, bool with_ext) {
    unsigned char key_a[sizeof a->name + sizeof a->ext];
    unsigned char key_b[sizeof b->name + sizeof b->ext];
    size_t length_a = make_key(a, with_ext, key_a);
    size_t length_b = make_key(b, with_ext, key_b);
    size_t common = length_a < length_b ? length_a : length_b;
    int order = common ? std::memcmp(key_a, key_b, common) : 0;
    if (order != 0) return order;
    return length_a < length_b ? -1 : (length_a > length_b ? 1 : 0);
}

bool comparable(const DirGroup* group, const FileEntry* entry) {
    return !(group->skip_backslash && entry->name[0] == '\\');
}

int group_compare(const DirGroup* group, const FileEntry* a, const FileEntry* b) {
    return compare_keys(a, b, group->with_ext);
}

void link_before(DirGroup* group, FileEntry* entry, FileEntry* place) {
    entry->next = place;
    entry->prev = place->prev;
    if (place->prev) place->prev->next = entry;
    else group->first = entry;
    place->prev = entry;
}

void link_last(DirGroup* group, FileEntry* entry) {
    entry->next = nullptr;
    entry->prev = group->last;
    if (group->last) group->last->next = entry;
    else group->first = entry;
    group->last = entry;
}

/* The comparable entries, already in order, into the index. */
void build_index(DirGroup* group) {
    for (FileEntry* w = group->first; w; w = w->next) {
        if (comparable(group, w)) group->index.insert(group->index.end(), w);
    }
    group->indexed = true;
}

}  // namespace

int compare_name_keys(const FileEntry* a, const FileEntry* b) {
    return compare_keys(a, b, false);
}

int compare_file_keys(const FileEntry* a, const FileEntry* b) {
    return compare_keys(a, b, true);
}

DirGroup make_dir_group(bool with_ext, bool skip_backslash) {
    return DirGroup{with_ext, skip_backslash, nullptr, nullptr, nullptr, false,
                    std::multiset<FileEntry*, KeyLess>(KeyLess{with_ext})};
}

/* The walk of the insertion sort stops at the first comparable entry whose
 * key is strictly greater and links the new entry in front of it, i.e.
 * after any uncompared entry standing before it; with no such entry the
 * new one goes last.  Since the comparable entries are sorted, that place
 * is the index's upper bound, and the tail check finds the common case of
 * entries arriving in order without it. */
bool group_insert(DirGroup* group, FileEntry* entry) {
    bool counts = comparable(group, entry);
    FileEntry* tail = group->last_comparable;
    bool goes_last = !tail || group_compare(group, entry, tail) >= 0;
    try {
        if (goes_last) {
            if (group->indexed && counts) group->index.insert(group->index.end(), entry);
            link_last(group, entry);
        } else {
            if (!group->indexed) build_index(group);
            auto place = group->index.upper_bound(entry);
            FileEntry* before = *place;  /* exists: tail's key is greater */
            if (counts) group->index.insert(place, entry);
            link_before(group, entry, before);
        }
    } catch (const std::bad_alloc&) {
        if (!group->indexed) group->index.clear();
        return false;
    }
    if (counts && goes_last) group->last_comparable = entry;
    return true;
}

void free_group(DirGroup* group) {
    for (FileEntry* w = group->first; w;) {
        FileEntry* next = w->next;
        sys_free(w);
        w = next;
    }
    group->first = group->last = group->last_comparable = nullptr;
    group->index.clear();
    group->indexed = false;
}
