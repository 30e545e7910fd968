// SPDX-License-Identifier: MIT
/* The new files the machine makes to replace another file (sys_fcreate_new)
 * that are not yet put in its place or dropped: pending, each known by the
 * DOS path it was made under (the key).  Where the file system allows, a
 * pending file has no name on the disk (O_TMPFILE) until it is put in
 * place, so however the process ends nothing of it stays.  Elsewhere it is
 * named, locked (flock) while pending, removed by a signal that ends the
 * program, and what a process killed outright left is removed by the next
 * new file made in that directory (new_files_clear_leftovers), which a
 * lock still held keeps from a writer that runs.  Each function holds the
 * terminating signals around its change. */
#pragma once

#include <string>
#include <string_view>

/* The machine's names for new files: "{{", six letters or digits, ".$$$". */
bool new_file_name_valid(std::string_view name);

/* The next name to try, into out (13 bytes with the NUL): a scripted one
 * (plat_script_new_names) first, else six letters nobody can guess. */
void new_file_name(char* out);

/* Six random letters or digits over out[0..5] (no NUL). */
void new_file_letters(char* out);

/* Makes the pending file key of drive in dir (a directory handle): without
 * a name where the file system allows, else as name, created exclusively
 * and never through a link.  The stream's own descriptor, or -1 and
 * *host_errno (EEXIST: take another name; EMFILE: no slot is free).
 * *named: it has its name on the disk. */
int new_file_create(int dir, const char* name, const std::string& key, int drive, bool* named, int* host_errno);

/* The drive of the pending file key, or -1 when nothing is pending there. */
int new_file_drive(const std::string& key);

/* Puts the pending file key in the place of name in dir, replacing what is
 * there: 0, or a host errno with the file still pending. */
int new_file_put(const std::string& key, int dir, const char* name);

/* Drops the pending file key: one without a name goes, a named one is
 * removed.  0, or a host errno with the file still pending. */
int new_file_drop(const std::string& key);

/* Machine set-up: every pending file forgotten (named ones are left to
 * the clearing of leftovers), new files made without a name again where
 * the file system allows. */
void new_files_forget();

/* Removes from dir (a handle) the leftovers of new files: regular files
 * of the user with one link, named as the machine names new files (keyed:
 * after a drive root's key and a dot, as in the log directory), that no
 * one holds locked.  How many went. */
int new_files_clear_leftovers(int dir, bool keyed);
