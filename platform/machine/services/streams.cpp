// SPDX-License-Identifier: MIT
/* Buffered binary streams on DOS paths.  Each SysFile has its own 4 KB
 * buffer over a host fd: in read mode it holds bytes of the file from
 * `base`, `pos` being the next one; in write mode it holds `len` bytes not
 * yet written, which go to the file at `base`.  The logical position is
 * base + pos (read) or base + len (write).  A failed flush keeps the unwritten
 * bytes, and setting the position back to the logical one keeps them too, so
 * a retried write loses nothing. */
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine/state/critical.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/services/drive_service.h"
#include "platform/disk.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine/base/host_errors.h"
#include "platform/machine_hooks.h"
#include "platform/machine/services/printer.h"
#include "platform/machine/state/progress.h"
#include "platform/machine/services/streams.h"

struct SysFile {
    int fd = -1;
    int drive = 0;
    bool printer = false;
    bool readable = false;
    bool writable = false;
    bool append = false;
    bool error = false;
    bool eof = false;
    bool writing = false;
    long long base = 0;
    size_t len = 0;
    size_t pos = 0;
    char buf[4096];
    FileSource source;  /* a back end's file read where it lies (read_at set); fd is then -1 */
};

namespace {

constexpr size_t buffer_size = sizeof(SysFile::buf);

SysFile printer_stream = [] {
    SysFile f;
    f.printer = true;
    f.writable = true;
    return f;
}();

long long logical(const SysFile* f) {
    return f->base + static_cast<long long>(f->writing ? f->len : f->pos);
}

/* A host failure of a stream call: the critical error for a media error,
 * the error indicator, and the system's code in errno. */
void stream_failure(SysFile* f, int host_errno, HostAccess access) {
    int code = critical_for_host(host_errno, f->drive, access);
    f->error = true;
    errno = code;
}

/* The same for a call on a path of a drive that has no stream (yet). */
void path_failure(int drive, int host_errno, HostAccess access) {
    errno = critical_for_host(host_errno, drive, access);
}

/* The injected critical error of a stream call, if this call is the one. */
bool injected(SysFile* f, bool write) {
    int code = 0;
    if (!critical_injected(FaultSite::stream, write, &code)) return false;
    if (f) f->error = true;
    errno = code;
    return true;
}

/* Writes all of buf at base.  On failure the written part is dropped from
 * the buffer and the rest kept. */
bool write_at(SysFile* f, const char* data, size_t size, long long at, size_t* done) {
    *done = 0;
    while (*done < size) {
        ssize_t n = f->append ? write(f->fd, data + *done, size - *done)
                              : pwrite(f->fd, data + *done, size - *done, static_cast<off_t>(at) + static_cast<off_t>(*done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stream_failure(f, n < 0 ? errno : ENOSPC, HostAccess::write);
            return false;
        }
        *done += static_cast<size_t>(n);
    }
    return true;
}

/* A stream call of an operation the user stopped fails as an aborted one. */
bool stopped_call(SysFile* f) {
    if (!progress_point(nullptr)) return false;
    f->error = true;
    errno = ERR_INVALID_FUNCTION;
    return true;
}

bool flush_out(SysFile* f) {
    if (!f->writing || f->len == 0) return true;
    if (stopped_call(f)) return false;
    size_t done = 0;
    bool ok = write_at(f, f->buf, f->len, f->base, &done);
    if (done > 0) {
        std::memmove(f->buf, f->buf + done, f->len - done);
        f->len -= done;
        f->base += static_cast<long long>(done);
    }
    return ok;
}

/* Ends read mode: the position stays, the read-ahead is dropped. */
void to_write_mode(SysFile* f) {
    if (f->writing) return;
    f->base += static_cast<long long>(f->pos);
    f->len = f->pos = 0;
    f->writing = true;
}

bool to_read_mode(SysFile* f) {
    if (!f->writing) return true;
    if (!flush_out(f)) return false;
    f->writing = false;
    f->len = f->pos = 0;
    return true;
}

bool fill(SysFile* f) {
    f->base += static_cast<long long>(f->len);
    f->len = f->pos = 0;
    if (stopped_call(f)) return false;
    for (;;) {
        int error = 0;
        ssize_t n = f->source.read_at
                        ? f->source.read_at(f->source.context, static_cast<uint64_t>(f->base), f->buf, buffer_size, &error)
                        : pread(f->fd, f->buf, buffer_size, static_cast<off_t>(f->base));
        if (!f->source.read_at && n < 0 && errno == EINTR) continue;
        if (n < 0) {
            stream_failure(f, f->source.read_at ? error : errno, HostAccess::read);
            return false;
        }
        if (n == 0) {
            f->eof = true;
            return false;
        }
        f->len = static_cast<size_t>(n);
        return true;
    }
}

bool move_to(SysFile* f, long long target) {
    if (!flush_out(f)) return false;
    f->writing = false;
    f->base = target;
    f->len = f->pos = 0;
    f->eof = false;
    return true;
}

}  // namespace

struct ModeFlags {
    bool read, write, append, create;
    int flags;
};

namespace {

bool parse_mode(const char* mode, ModeFlags* m) {
    if (!mode || !*mode) return false;
    bool plus = std::strchr(mode, '+') != nullptr;
    for (const char* p = mode + 1; *p; ++p)
        if (*p != 'b' && *p != 't' && *p != '+') return false;
    switch (mode[0]) {
        case 'r': *m = {true, plus, false, false, plus ? O_RDWR : O_RDONLY}; return true;
        /* a file opened to be written afresh is never one a link points to */
        case 'w': *m = {plus, true, false, true, (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW}; return true;
        case 'a': *m = {plus, true, true, true, (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND}; return true;
        default: return false;
    }
}

/* Regular files always; a character device (the null device, a full
 * device) only for writing, which cannot hang; never a directory or a FIFO. */
bool openable(const struct stat& st, const ModeFlags& m) {
    if (S_ISREG(st.st_mode)) return true;
    return S_ISCHR(st.st_mode) && !m.read;
}

/* Tree logs that another user owns are never written: not the drive's
 * default log, nor any file of the log directory. */
bool tree_log(const DosTarget& target) {
    if (target.redirected) return true;
    if (!target.path.at_root() || target.path.last.size() != 12) return false;
    return strncasecmp(target.path.last.c_str(), "{{tree}}.log", 12) == 0;
}

/* The open of sys_fopen, never through a link in the log directory.  A
 * tree log to be written afresh is opened without being cut (*guarded),
 * to be cut once it shows to be the user's own. */
int open_target(const DosTarget& target, const ModeFlags& m, bool* guarded) {
    HostAt at = host_at(target);
    int extra = O_NONBLOCK | O_CLOEXEC | (target.redirected ? O_NOFOLLOW : 0);
    *guarded = m.create && !m.append && tree_log(target);
    return openat(at.dir, at.name, (*guarded ? m.flags & ~O_TRUNC : m.flags) | extra, 0666);
}

/* The cut of a guarded open: false (errno set) for another user's file. */
bool cut_own(int fd, const struct stat& st, int drive) {
    if (st.st_uid != geteuid()) {
        errno = ERR_PERMISSION_DENIED;
        return false;
    }
    if (ftruncate(fd, 0) == 0) return true;
    path_failure(drive, errno, HostAccess::write);
    return false;
}

/* The stream of a file just opened on fd. */
SysFile* stream_opened(int fd, int drive, const ModeFlags& m, int saved) {
    SysFile* f = new SysFile;
    f->fd = fd;
    f->drive = drive;
    f->readable = m.read;
    f->writable = m.write;
    f->append = m.append;
    if (m.append) {
        off_t end = lseek(fd, 0, SEEK_END);
        f->base = end < 0 ? 0 : end;
    }
    errno = saved;
    return f;
}

}  // namespace

/* sys_fopen on a drive with a back end of its own.  A write where the
 * drive may not be written is refused as on a write-protected disk,
 * before the back end is asked. */
SysFile* table_open(DosTarget& target, const ModeFlags& m, int saved) {
    const DosPath& path = target.path;
    const DriveBackend& backend = *drive_backend(path.drive);
    int fd = -1;
    FileSource source;
    bool by_source = !m.write && backend.open_source;
    int host_errno = m.write && !backend.writable(path.drive) ? EROFS : 0;
    if (!host_errno && path.last.empty()) host_errno = EACCES;  /* a directory */
    if (!host_errno && by_source) host_errno = backend.open_source(path.drive, path.dir, path.last, &source);
    else if (!host_errno) host_errno = backend.open_file(path.drive, path.dir, path.last, m.write, m.create && !m.append, &fd);
    if (host_errno) {
        path_failure(path.drive, host_errno, m.write ? HostAccess::write : HostAccess::read);
        return nullptr;
    }
    SysFile* f = stream_opened(fd, path.drive, m, saved);
    f->source = source;
    return f;
}

void stream_path_failure(int drive, int host_errno, HostAccess access) {
    path_failure(drive, host_errno, access);
}

bool stream_injected(bool write) {
    return injected(nullptr, write);
}

SysFile* stream_for_writing(int fd, int drive) {
    SysFile* f = new SysFile;
    f->fd = fd;
    f->drive = drive;
    f->writable = true;
    return f;
}

SysFile* sys_fopen(const char* path, const char* mode) {
    int saved = errno;
    if (injected(nullptr, false)) return nullptr;
    ModeFlags m;
    if (!parse_mode(mode, &m)) {
        errno = ERR_INVALID_ARGUMENT;
        return nullptr;
    }
    DosTarget target;
    int code = dos_parse(path, m.create ? PathUse::new_ok : PathUse::existing, &target.path);
    if (code) {
        errno = code;
        return nullptr;
    }
    return drive_service(target.path).open(target, m, saved);
}

/* sys_fopen of a host file: resolved by the walk, never a directory or a
 * FIFO, a tree log cut only once it shows to be the user's own. */
SysFile* host_open(DosTarget& target, const ModeFlags& m, int saved) {
    int code = dos_resolve_parsed(m.create ? PathUse::new_ok : PathUse::existing, &target);
    if (code) {
        errno = code;
        return nullptr;
    }
    struct stat st;
    HostAt at = host_at(target);
    if (target.exists && fstatat(at.dir, at.name, &st, target.redirected ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
        !openable(st, m)) {
        errno = ERR_PERMISSION_DENIED;
        return nullptr;
    }
    bool guarded = false;
    int fd = open_target(target, m, &guarded);
    if (fd < 0) {
        int host_errno = errno == ENXIO || errno == ELOOP ? EACCES : errno;  /* a FIFO without reader; a link */
        path_failure(target.path.drive, host_errno, m.create ? HostAccess::write : HostAccess::read);
        return nullptr;
    }
    bool refused = fstat(fd, &st) != 0 || !openable(st, m);
    if (refused) errno = ERR_PERMISSION_DENIED;
    if (refused || (guarded && !cut_own(fd, st, target.path.drive))) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (m.create) dir_changed(target.host_dir);
    return stream_opened(fd, target.path.drive, m, saved);
}

size_t sys_fread(void* data, size_t size, size_t count, SysFile* file) {
    int saved = errno;
    if (!file || size == 0 || count == 0) return 0;
    if (file->printer || injected(file, false)) {
        if (file->printer) {
            file->error = true;
            errno = ERR_BAD_FILE_NUMBER;
        }
        return 0;
    }
    if (!file->readable || count > SIZE_MAX / size) {
        file->error = true;
        errno = ERR_BAD_FILE_NUMBER;
        return 0;
    }
    if (progress_stopped() && stopped_call(file)) return 0;
    if (!to_read_mode(file)) return 0;
    char* out = static_cast<char*>(data);
    size_t want = size * count, got = 0;
    while (got < want) {
        if (file->pos == file->len && !fill(file)) break;
        size_t n = std::min(want - got, file->len - file->pos);
        std::memcpy(out + got, file->buf + file->pos, n);
        file->pos += n;
        got += n;
    }
    if (!file->error) errno = saved;
    return got / size;
}

size_t sys_fwrite(const void* data, size_t size, size_t count, SysFile* file) {
    int saved = errno;
    if (!file || size == 0 || count == 0) return 0;
    if (file->printer) {
        if (count > SIZE_MAX / size) return 0;
        int code = printer_write(static_cast<const char*>(data), size * count);
        if (code) {
            file->error = true;
            errno = code;
            return 0;
        }
        errno = saved;
        return count;
    }
    if (injected(file, true)) return 0;
    if (progress_stopped() && stopped_call(file)) return 0;
    if (!file->writable) {
        file->error = true;
        errno = ERR_BAD_FILE_NUMBER;
        return 0;
    }
    to_write_mode(file);
    const char* in = static_cast<const char*>(data);
    for (size_t item = 0; item < count; ++item, in += size) {
        if (file->len + size > buffer_size && !flush_out(file)) return item;
        if (size > buffer_size) {
            size_t done = 0;
            if (!write_at(file, in, size, file->base, &done)) return item;
            file->base += static_cast<long long>(size);
            continue;
        }
        std::memcpy(file->buf + file->len, in, size);
        file->len += size;
    }
    errno = saved;
    return count;
}

int sys_fseek(SysFile* file, long offset, int whence) {
    int saved = errno;
    if (!file || file->printer) {
        errno = ERR_BAD_FILE_NUMBER;
        return -1;
    }
    if (injected(file, false)) return -1;
    long long target;
    if (whence == SEEK_SET) {
        target = offset;
    } else if (whence == SEEK_CUR) {
        target = logical(file) + offset;
    } else if (whence == SEEK_END) {
        if (!flush_out(file)) return -1;
        struct stat st;
        if (file->source.read_at) {
            st.st_size = static_cast<off_t>(file->source.size);
        } else if (fstat(file->fd, &st) != 0) {
            stream_failure(file, errno, HostAccess::read);
            return -1;
        }
        target = static_cast<long long>(st.st_size) + offset;
    } else {
        errno = ERR_INVALID_ARGUMENT;
        return -1;
    }
    if (target < 0) {
        errno = ERR_INVALID_ARGUMENT;
        return -1;
    }
    if (!move_to(file, target)) return -1;
    errno = saved;
    return 0;
}

int sys_fgetpos(SysFile* file, SysFpos* pos) {
    if (!file || !pos || file->printer) {
        errno = ERR_BAD_FILE_NUMBER;
        return -1;
    }
    pos->offset = logical(file);
    return 0;
}

int sys_fsetpos(SysFile* file, const SysFpos* pos) {
    int saved = errno;
    if (!file || !pos || file->printer || pos->offset < 0) {
        errno = file && pos ? ERR_INVALID_ARGUMENT : ERR_BAD_FILE_NUMBER;
        return -1;
    }
    if (injected(file, false)) return -1;
    if (pos->offset == logical(file)) {  /* the retry's case: keep the buffered bytes */
        file->eof = false;
        errno = saved;
        return 0;
    }
    if (!move_to(file, pos->offset)) return -1;
    errno = saved;
    return 0;
}

int sys_fflush(SysFile* file) {
    int saved = errno;
    if (!file) return EOF;
    if (file->printer) return 0;
    if (injected(file, true)) return EOF;
    if (!flush_out(file)) return EOF;
    errno = saved;
    return 0;
}

int sys_fcommit(SysFile* file) {
    int saved = errno;
    if (!file) return EOF;
    if (file->printer) return 0;
    if (sys_fflush(file) != 0) return EOF;
    if (fsync(file->fd) != 0 && errno != EINVAL && errno != EROFS) {
        stream_failure(file, errno, HostAccess::write);
        return EOF;
    }
    errno = saved;
    return 0;
}

int sys_ferror(SysFile* file) {
    return file && file->error ? 1 : 0;
}

int sys_feof(SysFile* file) {
    return file && file->eof ? 1 : 0;
}

void sys_clearerr(SysFile* file) {
    if (!file) return;
    if (file->printer && file->error) printer_clear_error();
    file->error = false;
    file->eof = false;
}

int sys_fclose(SysFile* file) {
    int saved = errno;
    if (!file) return EOF;
    if (file->printer) return 0;
    bool ok = true;
    if (injected(file, true)) {
        ok = false;  /* the close failed: its unwritten bytes are lost */
        file->len = 0;
        saved = errno;
    } else if (!flush_out(file)) {
        ok = false;
        saved = errno;
    }
    if (file->source.close) file->source.close(file->source.context);
    else if (close(file->fd) != 0 && ok) {
        stream_failure(file, errno, HostAccess::write);
        ok = false;
        saved = errno;
    }
    delete file;
    errno = saved;
    return ok ? 0 : EOF;
}

int sys_fprintf(SysFile* file, const char* format, ...) {
    int saved = errno;
    if (!file || !format) return -1;
    char small[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return -1;
    std::string big;
    const char* text = small;
    if (static_cast<size_t>(n) >= sizeof small) {
        big.resize(static_cast<size_t>(n) + 1);
        va_start(args, format);
        std::vsnprintf(big.data(), big.size(), format, args);
        va_end(args);
        text = big.c_str();
    }
    if (n == 0) return 0;
    size_t written = sys_fwrite(text, static_cast<size_t>(n), 1, file);
    if (written != 1) return -1;
    errno = saved;
    return n;
}

SysFile* sys_printer() {
    return &printer_stream;
}
