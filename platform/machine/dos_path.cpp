/* DOS path -> host path, for every service.  Components are matched
 * against the 8.3 names of each host directory (and against the host names
 * themselves), through the directory engine's listings.  Resolved
 * directories are kept as translations by the engine, so a tree scan's
 * "C:\A\B\C\*.*" does not walk every ancestor again. */
#include "platform/machine/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/machine/critical.h"
#include "platform/machine/dir_engine.h"
#include "platform/error_codes.h"
#include "platform/machine/host_errors.h"
#include "platform/machine/kept_scratch.h"
#include "platform/machine/log_dir.h"
#include "platform/machine/log_place.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/short_names.h"

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool has_wildcard(std::string_view s) {
    for (char c : s)  /* find_first_of would search the set once for every character */
        if (c == '*' || c == '?') return true;
    return false;
}

std::string upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

/* The system code for a directory of the walk that cannot be read. */
int walk_failure(int host_errno, int drive, bool at_root) {
    if (at_root && (host_errno == ENOENT || host_errno == ENOTDIR))
        return critical_disk(DEV_NOT_READY, drive, false, ERR_NO_SUCH_DEVICE);  /* the drive's root vanished */
    unsigned device_code = 0;
    if (host_media_error(host_errno, HostAccess::read, &device_code))
        return critical_disk(device_code, drive, false, sys_code_without_handler(device_code, host_errno));
    return sys_code_for_host(host_errno, true);
}

bool entry_is_directory(const std::string& dir, const HostEntry& entry) {
    if (entry.dtype == DT_DIR) return true;
    if (entry.dtype != DT_LNK && entry.dtype != DT_UNKNOWN) return false;
    struct stat st;
    return stat(host_join(dir, entry.host).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Walks the directory part from the longest kept translation (or the
 * drive's root), keeping each directory it resolves.  want_names (a
 * change of directory, which keeps the names of the path) walks from the
 * root, collecting the host and 8.3 name of every directory. */
int walk_dirs(const DosParts& parts, bool want_names, DosTarget* out) {
    out->origin = SubDirOrigin{};
    if (!want_names && !parts.dirs.empty()) {
        /* one level below a directory the scan has just read */
        std::string_view parent(out->dos_dir);
        parent = parent.substr(0, parts.dirs.size() > 1 ? parent.size() - parts.dirs.back().size() - 1 : 3);
        if (subdirs_resolve(parent, parts.dirs.back(), &out->host_dir, &out->origin)) return 0;
    }
    const DriveSlot& slot = machine_state().drives[parts.drive];
    std::string host = slot.root;
    out->host_names.clear();
    out->dos_names.clear();
    /* key: the DOS text of the first k directories, cut back one at a time */
    std::string key = out->dos_dir;
    size_t start = 0;
    for (size_t k = parts.dirs.size(); k > 0 && !want_names; --k) {
        if (translation_recall(key, &host)) {
            start = k;
            break;
        }
        key.resize(k > 1 ? key.size() - parts.dirs[k - 1].size() - 1 : 3);
    }
    if (want_names) key.resize(3);
    if (start == 0 && parts.dirs.empty()) {
        struct stat st;
        if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return walk_failure(ENOENT, parts.drive, true);
    }
    for (size_t i = start; i < parts.dirs.size(); ++i) {
        int host_errno = 0;
        ListingRef listing = listing_cached(host, &host_errno, true);
        if (!listing) return walk_failure(host_errno, parts.drive, i == 0);
        int index = listing_lookup(*listing, parts.dirs[i]);
        if (index < 0) return ERR_PATH_NOT_FOUND;
        const HostEntry& entry = listing->entries[index];
        if (!entry_is_directory(host, entry)) return ERR_PATH_NOT_FOUND;
        std::string parent = host;
        host = host_join(host, entry.host);
        if (want_names) {
            out->host_names.emplace_back(entry.host);
            out->dos_names.push_back(entry.short_name);
        }
        if (key.size() > 3) key += '\\';
        key += parts.dirs[i];
        translation_keep(key, host, parent, *listing);
    }
    out->host_dir = host;
    return 0;
}

}  // namespace

void dos_dir_text_into(int drive, const std::vector<std::string>& dirs, std::string* text) {
    text->assign(1, static_cast<char>('A' + drive));
    *text += ":\\";
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i) *text += '\\';
        *text += dirs[i];
    }
}

std::string dos_dir_text(int drive, const std::vector<std::string>& dirs) {
    std::string text;
    dos_dir_text_into(drive, dirs, &text);
    return text;
}

int dos_split(const char* path, PathUse use, DosParts* out) {
    if (!path || !*path) return ERR_PATH_NOT_FOUND;
    size_t length = std::strlen(path);
    if (length > max_dos_path) return ERR_PATH_NOT_FOUND;
    MachineState& m = machine_state();
    const char* rest = path;
    int drive = m.current;
    if (length >= 2 && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        if (letter < 'A' || letter > 'Z') return ERR_NO_SUCH_DEVICE;
        drive = letter - 'A';
        rest = path + 2;
    }
    out->drive = drive;
    out->dirs.clear();
    out->last.clear();
    if (is_separator(*rest)) ++rest;
    else out->dirs = m.drives[drive].cwd_dos;

    /* Views, no copies, in space kept between calls: a tree scan splits a
     * path for every directory, and clearing room for the longest path
     * each time cost more than the split. */
    static thread_local std::vector<std::string_view> tokens;
    tokens.clear();
    const char* start = rest;
    for (const char* p = rest;; ++p) {
        if (*p == '\0' || is_separator(*p)) {
            tokens.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    size_t count = tokens.size();
    /* "C:" or "C:\" alone: the tokens are one empty text. */
    if (count > 1 && tokens[count - 1].empty()) {
        if (use != PathUse::directory) return ERR_PATH_NOT_FOUND;
        --count;
    }
    if (count == 1 && tokens[0].empty()) {
        count = 0;
        if (use == PathUse::pattern || use == PathUse::new_ok) return ERR_PATH_NOT_FOUND;
    }
    size_t dir_count = count;
    if (count > 0 && use != PathUse::directory) {
        std::string_view last = tokens[count - 1];
        bool dots = last == "." || last == "..";
        if (use == PathUse::pattern || !dots) {
            dir_count = count - 1;
            if (use != PathUse::pattern && has_wildcard(last)) return ERR_PATH_NOT_FOUND;
            out->last = use == PathUse::pattern ? upper(last) : std::string(last);
        }
    }
    out->dirs.reserve(out->dirs.size() + dir_count);
    for (size_t i = 0; i < dir_count; ++i) {
        std::string_view t = tokens[i];
        if (t.empty() || has_wildcard(t)) return ERR_PATH_NOT_FOUND;
        if (t == ".") continue;
        if (t == "..") {
            if (!out->dirs.empty()) out->dirs.pop_back();
            continue;
        }
        out->dirs.emplace_back(t);
        for (char& c : out->dirs.back())
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (use == PathUse::new_ok && out->last.empty()) return ERR_PATH_NOT_FOUND;
    return 0;
}

HostAt host_at(const DosTarget& target) {
    if (!target.redirected || !target.log_dir) return HostAt{AT_FDCWD, target.host.c_str()};
    return HostAt{target.log_dir.get(), target.host.c_str() + target.host.rfind('/') + 1};
}

int dos_resolve(const char* path, PathUse use, DosTarget* out) {
    log_refusal_clear();
    out->redirected = false;
    out->log_dir.reset();
    static KeptScratch<DosParts> scratch;
    ScratchLease<DosParts> lease(scratch);
    DosParts& parts = lease.get();
    int code = dos_split(path, use, &parts);
    if (code) return code;
    MachineState& m = machine_state();
    if (parts.drive >= m.letters || !drive_exists(parts.drive)) return ERR_NO_SUCH_DEVICE;
    if (!m.drives[parts.drive].mapped) return critical_disk(DEV_NOT_READY, parts.drive, false, ERR_NO_SUCH_DEVICE);

    out->drive = parts.drive;
    dos_dir_text_into(parts.drive, parts.dirs, &out->dos_dir);
    out->at_root = parts.dirs.empty();
    out->last = parts.last;
    out->exists = false;
    code = walk_dirs(parts, use == PathUse::directory, out);
    if (code) return code;
    out->host = out->host_dir;
    if (out->at_root && use != PathUse::directory && !parts.last.empty() && !has_wildcard(parts.last)) {
        int host_errno = 0;
        switch (log_place_resolve(parts.drive, upper(parts.last), use == PathUse::new_ok, out, &host_errno)) {
        case LogPlace::here: return use == PathUse::existing && !out->exists ? ERR_NO_SUCH_FILE : 0;
        case LogPlace::refused: return ERR_PERMISSION_DENIED;
        case LogPlace::failed: return sys_code_for_host(host_errno, true);
        case LogPlace::elsewhere: break;
        }
    }
    if (use == PathUse::pattern || use == PathUse::directory || parts.last.empty()) {
        out->exists = true;
        return 0;
    }
    int host_errno = 0;
    ListingRef listing = listing_cached(out->host_dir, &host_errno);
    if (!listing) return walk_failure(host_errno, parts.drive, out->at_root);
    int index = listing_lookup(*listing, parts.last);
    if (index >= 0) {
        out->exists = true;
        out->host = host_join(out->host_dir, listing->entries[index].host);
        return 0;
    }
    if (use == PathUse::existing) return ERR_NO_SUCH_FILE;
    if (!short_valid_new_name(parts.last)) return ERR_PATH_NOT_FOUND;
    out->host = host_join(out->host_dir, parts.last);
    return 0;
}
