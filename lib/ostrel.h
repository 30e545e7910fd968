// SPDX-License-Identifier: MIT
/* Ostrel: the directory library.  The three records, the retry flag shared
 * with the program's critical-error handler, and the operations, one block
 * per source file.  Every list is doubly linked through next and prev (the
 * first two fields of each record), handed over as a link to its first
 * record; an empty list is null.  Failures leave their reason in errno
 * (the system's numbering, named in platform/error_codes.h). */
#pragma once

#include <cstdint>

struct DirNode;

/* One drive letter of the drive list; drive_table holds all 26. */
struct DriveRec {
    DriveRec* next;
    DriveRec* prev;
    DirNode* tree;       /* the drive's cached tree, owned by this record */
    uint16_t dev_flags;  /* 0x1000 remote, 0x0200 shared, 0x8000 substituted */
    int16_t cd_flag;     /* non-zero for a CD-ROM drive */
    int16_t drive;       /* 0 = A:; -1 no drive; -2 phantom B: */
};

/* One entry of a directory list. */
struct FileEntry {
    FileEntry* next;
    FileEntry* prev;
    char name[9];        /* base name, "\.." for the parent entry */
    char ext[5];         /* ".EXT", " dir", or four blanks */
    char time_text[9];   /* "hh:mm am" */
    char date_text[9];   /* "mm-dd-yy" */
    int16_t attr;
    int32_t size;
};

/* One node of a directory tree: a flat list in depth-first order. */
struct DirNode {
    DirNode* next;
    DirNode* prev;
    DirNode* parent;
    DirNode* next_sibling;
    int16_t level;
    char name[16];
};

constexpr int DRIVE_COUNT = 26;

/* 1 only after the user answered Retry to a critical error; every library
 * loop that calls a disk service repeats the call while it is set. */
extern int16_t retry_flag;

/* ---- drive_list.cpp ----------------------------------------------------- */
extern DriveRec drive_table[DRIVE_COUNT];
DriveRec* build_drive_list();
void reset_drive_table();  /* back to the contents before any build (tests) */

/* ---- dir_list.cpp ------------------------------------------------------- */
FileEntry* build_dir_list(const char* pattern, int mask);
int free_dir_list(FileEntry* head);
const char* attr_text(const FileEntry* entry);

/* ---- file_edit.cpp ------------------------------------------------------ */
FileEntry* delete_file_entry(FileEntry* entry);
FileEntry* insert_file_entry(FileEntry* head, FileEntry* entry);

/* ---- dir_tree.cpp ------------------------------------------------------- */
DirNode* build_dir_tree(int drive);
DirNode* scan_dir_level(int drive, DirNode* parent);
int free_dir_tree(DirNode* list);

/* ---- tree_draw.cpp ------------------------------------------------------ */
const char* node_path(const DirNode* node, int drive);
const char* tree_prefix(const DirNode* node);

/* ---- tree_log.cpp ------------------------------------------------------- */
int write_tree_log(const char* path, DirNode* tree, int drive);
DirNode* read_tree_log(const char* path, int drive);

/* ---- tree_edit.cpp ------------------------------------------------------ */
DirNode* insert_dir_node(DirNode* parent, const char* name);
DirNode* delete_dir_node(DirNode* node);
