// SPDX-License-Identifier: MIT
/* Tree logs of the automatic drives in the per-user log directory (see
 * log_place.h).  A drive root's file is named after the root's host path,
 * escaped so that two roots never share one: "%2F.{{TREE}}.LOG" for "/",
 * "%2Fhome.{{TREE}}.LOG" for "/home"; a disk image's drive after the image
 * file. */
#include "platform/machine/paths/log_place.h"

#include "platform/machine/state/log_dir.h"
#include "platform/machine/state/new_files.h"
#include "platform/machine_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::string_view LOG_NAME = "{{TREE}}.LOG";
constexpr size_t MAX_KEY = 160;  // a host file name holds 255 bytes

bool plain_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

/* The root's host path with every other byte as %XX; a long one is cut and
 * followed by a hash of the whole. */
std::string root_key(const std::string& root) {
    std::string key;
    for (unsigned char c : root) {
        if (plain_byte(c)) {
            key += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            key += escaped;
        }
    }
    if (key.size() <= MAX_KEY) return key;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : root) hash = (hash ^ c) * 1099511628211ull;
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    key.resize(MAX_KEY - 17);
    return key + tail;
}

std::string non_empty(const char* text) {
    return text && *text ? text : "";
}

}  // namespace

std::string log_place_dir(const MachineOptions& options, bool* forced) {
    std::string dir = non_empty(options.treelog_dir);
    *forced = !dir.empty();
    if (*forced) return dir;
    std::string state = non_empty(options.state_home);
    if (!state.empty() && state[0] == '/') return state + "/ostrel";
    std::string home = non_empty(options.home);
    if (!home.empty() && home[0] == '/') return home + "/.local/state/ostrel";
    return "";
}

bool log_place_takes(int drive, std::string_view name) {
    const MachineState& m = machine_state();
    const DriveSlot& slot = m.drives[drive];
    if (m.log_dir.empty() || !(slot.automatic || m.log_dir_forced)) return false;
    return name == LOG_NAME || new_file_name_valid(name);
}

LogPlace log_place_resolve(int drive, std::string_view name, bool for_new, DosTarget* out, int* host_errno) {
    const MachineState& m = machine_state();
    const DriveSlot& slot = m.drives[drive];
    if (!log_place_takes(drive, name)) return LogPlace::elsewhere;
    bool forced = m.log_dir_forced;
    HostFd dir;
    LogDirCheck check = log_dir_open(m.log_dir, !forced, &dir);
    if (check.state == LogDirState::missing && for_new && log_dir_make(m.log_dir))
        check = log_dir_open(m.log_dir, !forced, &dir);
    if (check.state == LogDirState::refused) {
        log_refusal_note(check.why, m.log_dir);
        return LogPlace::refused;
    }
    *host_errno = check.host_errno;
    if (check.state == LogDirState::failed) return LogPlace::failed;
    if (check.state == LogDirState::missing && (!forced || for_new)) {
        /* a default place that cannot be had leaves the log in the root */
        return forced ? LogPlace::failed : LogPlace::elsewhere;
    }
    std::string file = root_key(slot.backend ? slot.source : slot.root) + "." + std::string(name);  /* an image: its file */
    out->host_dir = m.log_dir;
    out->host = host_join(m.log_dir, file);
    out->exists = false;
    if (dir) {
        struct stat st;
        out->exists = fstatat(dir.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (out->exists && !for_new && st.st_uid != geteuid()) {
            log_refusal_note(Refusal::log_not_owned, m.log_dir);
            return LogPlace::refused;
        }
    }
    out->redirected = true;
    out->log_dir = std::move(dir);
    return LogPlace::here;
}
