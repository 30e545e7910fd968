// SPDX-License-Identifier: MIT
/* The directory list of one directory: the entries that match a pattern,
 * directories (attribute exactly 0x10) first sorted by name, then every
 * other entry sorted by name and extension, each with its time, date and
 * extension texts ready for display.  Every find call stands in the retry
 * loop; every record comes from sys_malloc and goes back through sys_free,
 * and a build that runs out of memory frees what it built.  The sorted
 * placing lives in dir_order.cpp. */
#include <cerrno>
#include <cstring>

#include "lib/dir_order.h"
#include "lib/ostrel.h"
#include "lib/retry.h"
#include "platform/disk.h"

namespace {

constexpr int16_t DIRECTORY_ONLY = 0x10;

/* The found name split at its last dot; "." and ".." give two empty texts.
 * Parts longer than their fields are cut, so no name can overrun them. */
void split_name(const char* found, FileEntry* entry) {
    entry->name[0] = '\0';
    entry->ext[0] = '\0';
    if (std::strcmp(found, ".") == 0 || std::strcmp(found, "..") == 0) return;
    const char* dot = std::strrchr(found, '.');
    size_t base = dot ? static_cast<size_t>(dot - found) : std::strlen(found);
    if (base > sizeof entry->name - 1) base = sizeof entry->name - 1;
    std::memcpy(entry->name, found, base);
    entry->name[base] = '\0';
    if (dot) {
        size_t ext = std::strlen(dot);
        if (ext > sizeof entry->ext - 1) ext = sizeof entry->ext - 1;
        std::memcpy(entry->ext, dot, ext);
        entry->ext[ext] = '\0';
    }
}

/* Two decimal digits of a value below 100 (every field here is). */
char* put_two(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

/* 12-hour clock, seconds dropped: 00:15 -> "12:15 am", 13:05 -> "01:05 pm".
 * Written digit by digit: this runs for every entry of a listing. */
void format_time(uint16_t word, char* text) {
    int hour = word >> 11;
    int minute = (word >> 5) & 0x3F;
    int shown = hour > 12 ? hour - 12 : (hour == 0 ? 12 : hour);
    char* out = put_two(text, shown);
    *out++ = ':';
    out = put_two(out, minute);
    *out++ = ' ';
    *out++ = hour >= 12 ? 'p' : 'a';
    *out++ = 'm';
    *out = '\0';
}

/* Month, day and two-digit year ("%02d-%02d-%02d").  The year is taken
 * modulo 100, which is the usual 80..99 / 00..99 for 1980-2099 and keeps
 * 2100-2107 (00..07) in two digits, so the text always fits its eight
 * characters. */
void format_date(uint16_t word, char* text) {
    int year = (1980 + (word >> 9)) % 100;
    int month = (word >> 5) & 0x0F;
    int day = word & 0x1F;
    char* out = put_two(text, month);
    *out++ = '-';
    out = put_two(out, day);
    *out++ = '-';
    out = put_two(out, year);
    *out = '\0';
}

/* The record of the found entry, or null when it is a leading "." that
 * the list leaves out.  ordinal counts every entry found, from 1. */
FileEntry* fill_entry(FileEntry* entry, const FindBlock& found, int ordinal) {
    char name[sizeof found.name + 1];  /* terminated even if the block is not */
    std::memcpy(name, found.name, sizeof found.name);
    name[sizeof found.name] = '\0';
    split_name(name, entry);
    if (found.attrib == DIRECTORY_ONLY) {
        if (ordinal == 1 && std::strcmp(name, ".") == 0) return nullptr;
        if (ordinal == 2 && std::strcmp(name, "..") == 0) std::strcpy(entry->name, "\\..");
        if (entry->ext[0] == '\0') std::strcpy(entry->ext, " dir");
    }
    if (entry->ext[0] == '\0') std::strcpy(entry->ext, "    ");
    format_time(found.wr_time, entry->time_text);
    format_date(found.wr_date, entry->date_text);
    /* Sizes beyond the field's range are shown as its largest value. */
    entry->size = found.size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(found.size);
    entry->attr = found.attrib;
    entry->next = entry->prev = nullptr;
    return entry;
}

/* Joins the groups (last directory -> first file) and returns the head. */
FileEntry* join_groups(DirGroup* dirs, DirGroup* files) {
    if (dirs->first && files->first) {
        dirs->last->next = files->first;
        files->first->prev = dirs->last;
    }
    return dirs->first ? dirs->first : files->first;
}

FileEntry* give_up(DirGroup* dirs, DirGroup* files) {
    free_group(dirs);
    free_group(files);
    return nullptr;
}

}  // namespace

/* Reads the entries matching pattern and mask into a new sorted list. */
FileEntry* build_dir_list(const char* pattern, int mask) {
    if (!pattern) {
        errno = ERR_INVALID_DATA;
        return nullptr;
    }
    FindBlock block{};
    if (retry_call([&] { return sys_find_first(pattern, mask, &block); }) != 0) return nullptr;

    DirGroup dirs = make_dir_group(false, true);
    DirGroup files = make_dir_group(true, false);
    int ordinal = 0;
    do {
        ++ordinal;
        auto* entry = static_cast<FileEntry*>(sys_malloc(sizeof(FileEntry)));
        if (!entry) return give_up(&dirs, &files);
        if (!fill_entry(entry, block, ordinal)) {
            sys_free(entry);
            continue;
        }
        DirGroup* group = entry->attr == DIRECTORY_ONLY ? &dirs : &files;
        if (!group_insert(group, entry)) {
            sys_free(entry);
            errno = ERR_NOT_ENOUGH_MEMORY;
            return give_up(&dirs, &files);
        }
    } while (retry_call([&] { return sys_find_next(&block); }) == 0);
    return join_groups(&dirs, &files);
}

/* Frees head and every entry after it; 0 for an empty list, else 1. */
int free_dir_list(FileEntry* head) {
    if (!head) return 0;
    while (head) {
        FileEntry* next = head->next;
        sys_free(head);
        head = next;
    }
    return 1;
}

/* "RHSLDA" with '_' for each of bits 0 to 5 that is clear. */
const char* attr_text(const FileEntry* entry) {
    static char text[7];
    if (!entry) return nullptr;
    static const char letters[] = "RHSLDA";
    for (int bit = 0; bit < 6; ++bit) text[bit] = (entry->attr >> bit) & 1 ? letters[bit] : '_';
    text[6] = '\0';
    return text;
}
