// SPDX-License-Identifier: MIT
/* The tree log: a tree list stored as the magic "{{log}}" and one 14-byte
 * record per node (level byte, 13 NUL-padded name bytes) in list order;
 * every link is rebuilt from the levels when it is read back.  Writing goes
 * to a new file beside the log, of a name the machine chooses and creates
 * afresh, that replaces the log only once complete: a failed write never
 * costs the previous log, and two writers never share a file.  Only where
 * no new file can be made beside a writable log is the log written in
 * place.  Every stream call stands in the retry loop; a repeated call first
 * puts the stream back in order. */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/ostrel.h"
#include "lib/retry.h"
#include "platform/disk.h"

namespace {

constexpr size_t PATH_SIZE = 80;  // including the NUL
constexpr size_t MAGIC_SIZE = 7;
constexpr size_t RECORD_SIZE = 14;
constexpr size_t MAX_NAME = 12;
constexpr int LEVELS = 256;  // a level byte
const char MAGIC[] = "{{log}}";
const char DEFAULT_PATH[] = " :\\{{tree}}.log";
constexpr size_t NEW_NAME_ROOM = 13;  // the name sys_fcreate_new appends, with its NUL

char log_path[PATH_SIZE];
char magic_buffer[8];

/* log_path from the caller's path or the drive's default; false with
 * errno 20 for a path of 80 characters or more. */
bool choose_path(const char* path, int drive) {
    if (!path) {
        std::memcpy(log_path, DEFAULT_PATH, sizeof DEFAULT_PATH);
        log_path[0] = static_cast<char>('A' + drive);
        return true;
    }
    size_t length = strnlen(path, PATH_SIZE);
    if (length >= PATH_SIZE) {
        errno = ERR_ARG_LIST_TOO_BIG;
        return false;
    }
    std::memcpy(log_path, path, length + 1);
    return true;
}

/* log_path's directory part ("C:\\" of "C:\\{{tree}}.log"), where the new
 * file is made. */
void log_directory(char* out) {
    size_t dir = 0;
    for (size_t i = 0; log_path[i]; ++i) {
        if (log_path[i] == '\\' || log_path[i] == '/' || log_path[i] == ':') dir = i + 1;
    }
    std::memcpy(out, log_path, dir);
    out[dir] = '\0';
}

/* Levels the level byte can hold: a tree with a deeper node cannot be
 * stored and read back as it is. */
bool levels_fit(const DirNode* tree) {
    for (const DirNode* node = tree; node; node = node->next)
        if (node->level < 0 || node->level >= LEVELS) return false;
    return true;
}

int close_keeping_errno(SysFile* file) {
    int saved = errno;
    int result = sys_fclose(file);
    errno = saved;
    return result;
}

/* One item in the retry loop; a repeated attempt first clears the error
 * state and goes back to *at. */
template <class Transfer>
size_t transfer_item(SysFile* file, const SysFpos* at, Transfer transfer) {
    bool repeat = false;
    return retry_call([&] {
        if (repeat) {
            sys_clearerr(file);
            if (sys_fsetpos(file, at) != 0) return size_t{0};  // never at a wrong place
        }
        repeat = true;
        return transfer();
    });
}

/* The magic, from the start of the file in every attempt. */
template <class Transfer>
size_t magic_item(SysFile* file, Transfer transfer) {
    return retry_call([&] {
        sys_clearerr(file);
        if (sys_fseek(file, 0, SEEK_SET) != 0) return size_t{0};
        return transfer();
    });
}

bool write_magic(SysFile* file) {
    return magic_item(file, [&] { return sys_fwrite(MAGIC, MAGIC_SIZE, 1, file); }) == 1;
}

/* The position is saved only after an attempt that stands (no Retry
 * asked), so a repeated record is never written twice. */
bool write_records(SysFile* file, const DirNode* tree) {
    SysFpos saved;
    if (retry_call([&] { return sys_fgetpos(file, &saved); }) != 0) return false;
    retry_flag = 0;
    for (const DirNode* node = tree; node; node = node->next) {
        unsigned char record[RECORD_SIZE] = {};
        record[0] = static_cast<unsigned char>(node->level & 0xFF);
        std::memcpy(record + 1, node->name, strnlen(node->name, MAX_NAME));
        if (transfer_item(file, &saved, [&] { return sys_fwrite(record, RECORD_SIZE, 1, file); }) != 1) return false;
        if (retry_call([&] { return sys_fgetpos(file, &saved); }) != 0) return false;
    }
    return true;
}

/* A call that hands buffered data on; a repeated attempt first clears the
 * error state (the stream keeps the data a failed attempt could not write). */
template <class Call>
int handing_on(SysFile* file, Call call) {
    bool repeat = false;
    return retry_call([&] {
        if (repeat) sys_clearerr(file);
        repeat = true;
        return call();
    });
}

/* Hands everything to the disk before the old log is given up. */
bool commit(SysFile* file) {
    if (handing_on(file, [&] { return sys_fflush(file); }) != 0) return false;
    if (handing_on(file, [&] { return sys_fcommit(file); }) != 0) return false;
    return !sys_ferror(file);
}

/* Whether the log may be replaced.  Writing it in place would have been
 * refused for a read-only file, a directory or a device (system bit), so
 * replacing it by rename is refused for them too: errno 5. */
bool replaceable(bool* exists) {
    FindBlock block;
    int saved = errno;
    *exists = false;
    if (retry_call([&] { return sys_find_first(log_path, ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY, &block); }) != 0) {
        if (errno == ERR_INVALID_FUNCTION) return false;  // aborted at the critical-error prompt
        errno = saved;
        return true;  // no such file yet
    }
    if (block.attrib & (ATTR_READONLY | ATTR_DIRECTORY | ATTR_SYSTEM)) {
        errno = ERR_PERMISSION_DENIED;
        return false;
    }
    *exists = true;
    return true;
}

void remove_keeping_errno(const char* path) {
    int saved = errno;
    retry_call([&] { return sys_remove(path); });
    errno = saved;
}

/* Links a new node n of level l after q (null for the first record), with
 * path[k] the last node of level k on the way down to q; exactly the links
 * of walking q's ancestors and q's predecessors, at O(1).  False for a
 * record no tree list can hold: a level more than one deeper than q's, or a
 * shallower one without an ancestor one level above it. */
bool link_node(DirNode* n, int l, DirNode* q, int p, DirNode** path) {
    if (!q) {
        if (l > 1) return false;  // 0 is the root; 1 hangs from no one
    } else if (l == p) {
        n->parent = q->parent;
        q->next_sibling = n;
    } else if (l == p + 1) {
        n->parent = q;
    } else if (l < p) {
        if (l == 0 || !path[l - 1]) return false;
        n->parent = path[l - 1];
        path[l]->next_sibling = n;
    } else {
        return false;
    }
    path[l] = n;
    return true;
}

DirNode* fail_read(SysFile* file, DirNode* head, int error) {
    free_dir_tree(head);
    sys_fclose(file);
    errno = error;
    return nullptr;
}

DirNode* read_records(SysFile* file) {
    SysFpos saved;
    if (retry_call([&] { return sys_fgetpos(file, &saved); }) != 0) return fail_read(file, nullptr, errno);
    retry_flag = 0;
    DirNode* head = nullptr;
    DirNode* last = nullptr;
    int last_level = 0;
    DirNode* path[LEVELS] = {};
    while (!sys_ferror(file) && !sys_feof(file)) {
        unsigned char record[RECORD_SIZE];
        size_t got = transfer_item(file, &saved, [&] { return sys_fread(record, RECORD_SIZE, 1, file); });
        if (got != 1) {
            if (!sys_feof(file)) return fail_read(file, head, errno);
            break;  // a trailing part of a record is ignored
        }
        if (!sys_feof(file) && retry_call([&] { return sys_fgetpos(file, &saved); }) != 0) {
            return fail_read(file, head, errno);
        }
        auto* n = static_cast<DirNode*>(sys_malloc(sizeof(DirNode)));
        if (!n) return fail_read(file, head, ERR_NOT_ENOUGH_MEMORY);
        std::memset(n, 0, sizeof *n);
        n->level = record[0];
        // 13 name bytes without a NUL are cut at 12 characters.
        std::memcpy(n->name, record + 1, strnlen(reinterpret_cast<const char*>(record + 1), MAX_NAME));
        n->prev = last;
        if (last) last->next = n;
        else head = n;
        if (!link_node(n, record[0], last, last_level, path)) return fail_read(file, head, ERR_INVALID_DATA);
        last = n;
        last_level = record[0];
    }
    if (sys_ferror(file)) return fail_read(file, head, errno);
    close_keeping_errno(file);
    return head;
}

bool write_all(SysFile* file, const DirNode* tree) {
    return write_magic(file) && write_records(file, tree) && commit(file);
}

/* The log itself, written afresh where no new file can be made beside it
 * (a directory the user may not write, holding a log the user may).  A
 * write that fails leaves the log empty, never cut short at some record,
 * since a shorter log would read back as a smaller tree. */
int write_in_place(const DirNode* tree) {
    SysFile* file = retry_call([&] { return sys_fopen(log_path, "wb"); });
    if (!file) return 0;
    bool written = write_all(file, tree);
    if (!written) close_keeping_errno(file);
    int closed = written ? sys_fclose(file) : EOF;
    retry_flag = 0;
    if (closed == 0) return 1;
    int saved = errno;
    if (SysFile* emptied = sys_fopen(log_path, "wb")) sys_fclose(emptied);
    errno = saved;
    return 0;
}

}  // namespace

/* Writes every node from tree on; 1 once the new log has replaced the old
 * one, 0 otherwise with the old log as it was and errno from the step that
 * failed (5 for a log that is read-only, a directory or a device, 13 for a
 * tree with a level the level byte cannot hold).  Null tree: 0 with errno
 * untouched. */
int write_tree_log(const char* path, DirNode* tree, int drive) {
    if (!tree) return 0;
    if (!choose_path(path, drive)) return 0;
    if (!levels_fit(tree)) {
        errno = ERR_INVALID_DATA;
        return 0;
    }
    bool exists = false;
    if (!replaceable(&exists)) return 0;
    char new_path[PATH_SIZE + NEW_NAME_ROOM];
    log_directory(new_path);

    SysFile* file = retry_call([&] { return sys_fcreate_new(new_path, sizeof new_path); });
    if (!file) {
        if (errno == ERR_PERMISSION_DENIED && exists) return write_in_place(tree);
        return 0;
    }
    if (!write_all(file, tree)) {
        close_keeping_errno(file);
        remove_keeping_errno(new_path);
        return 0;
    }
    // A close that fails may have lost the last data: a failure too.  It
    // cannot be repeated, so a Retry answer to it is dropped.
    int closed = sys_fclose(file);
    retry_flag = 0;
    if (closed != 0) {
        remove_keeping_errno(new_path);
        return 0;
    }
    if (retry_call([&] { return sys_rename(new_path, log_path); }) != 0) {
        remove_keeping_errno(new_path);
        return 0;
    }
    return 1;
}

/* A new tree list from the log, or null: no file, shorter than the magic
 * (errno untouched), errno 12 for a wrong magic, 13 for records no tree can
 * hold, 8 for no memory, else what the failed stream call left. */
DirNode* read_tree_log(const char* path, int drive) {
    if (!choose_path(path, drive)) return nullptr;
    SysFile* file = retry_call([&] { return sys_fopen(log_path, "rb"); });
    if (!file) return nullptr;
    size_t got = magic_item(file, [&] {
        std::memset(magic_buffer, 0, sizeof magic_buffer);
        return sys_fread(magic_buffer, MAGIC_SIZE, 1, file);
    });
    if (got != 1) {
        close_keeping_errno(file);
        return nullptr;
    }
    if (std::memcmp(magic_buffer, MAGIC, MAGIC_SIZE) != 0) {
        sys_fclose(file);
        errno = ERR_INVALID_ACCESS;
        return nullptr;
    }
    return read_records(file);
}
