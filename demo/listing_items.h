// SPDX-License-Identifier: MIT
/* The entries of the listing modes (listing_out.cpp) in the form the
 * command line chose, each written to stdout as soon as it is made, so
 * that a listing holds no copy of what it writes: the lines P prints
 * (with the host name after each 8.3 name for --host-names), one JSON
 * document, or NUL-terminated host paths.  Host names and paths come
 * from the machine's translation of each entry's DOS path. */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "demo/demo.h"

/* The directories a listing could not read, by DOS path ("C:\DIR",
 * "C:\"), with the system's error code. */
using UnreadableDirs = std::map<std::string, int>;

/* One listing being written: its form, where the entry being written
 * stands, and the text of one entry (kept, so entries allocate nothing). */
struct ListingItems {
    ListingForm form = ListingForm::lines;
    int drive = 0;
    const UnreadableDirs* unreadable = nullptr;
    std::string dos_path;            /* the entry's DOS path */
    std::vector<size_t> level_ends;  /* a tree: dos_path's length after each level's name */
    std::string out;
    unsigned long written = 0;       /* entries written (the JSON's separators) */
};

/* The heading and what the JSON document opens with; from_log: the tree
 * was read from the drive's tree log. */
void items_tree_begin(ListingItems& items, const char* heading, bool from_log);
void items_tree_node(ListingItems& items, const DirNode* node);
/* dir: the listed directory's DOS path ("C:\\", "C:\\DIR" or "C:\\DIR\\"). */
void items_list_begin(ListingItems& items, const char* heading, const char* dir);
void items_list_entry(ListingItems& items, const FileEntry* entry);
/* What ends the JSON document; error: why a list could not be made (null
 * when it was). */
void items_end(ListingItems& items, const char* error);

/* A DOS text (code page 437 bytes) in UTF-8, each byte as its glyph. */
std::string dos_text_utf8(const char* text);
