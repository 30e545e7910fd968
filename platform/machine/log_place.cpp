/* Tree logs of the automatic drives in the per-user log directory (see
 * log_place.h).  A drive root's file is named after the root's host path,
 * escaped so that two roots never share one: "%2F.{{TREE}}.LOG" for "/",
 * "%2Fhome.{{TREE}}.LOG" for "/home". */
#include "platform/machine/log_place.h"

#include "platform/machine_hooks.h"

#include <sys/stat.h>

#include <cerrno>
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

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* mkdir -p, the last level private to the user. */
bool make_directories(const std::string& path) {
    if (is_directory(path)) return true;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash))) return false;
    return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && is_directory(path));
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

bool log_place_new_name(std::string_view name) {
    if (name.size() != 12 || name.substr(0, 2) != "{{" || name.substr(8) != ".$$$") return false;
    for (char c : name.substr(2, 6))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool log_place_host(int drive, std::string_view name, bool for_new, std::string* host) {
    const MachineState& m = machine_state();
    const DriveSlot& slot = m.drives[drive];
    if (m.log_dir.empty() || !(slot.automatic || m.log_dir_forced)) return false;
    if (name != LOG_NAME && !log_place_new_name(name)) return false;
    if (!m.log_dir_forced && !is_directory(m.log_dir) && !(for_new && make_directories(m.log_dir))) return false;
    if (m.log_dir_forced && for_new) make_directories(m.log_dir);  // a failure shows when the file is made
    *host = m.log_dir + "/" + root_key(slot.root) + "." + std::string(name);
    return true;
}
