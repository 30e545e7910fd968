// SPDX-License-Identifier: MIT
/* Parsing a DOS path: the drive, the directory's names, the last
 * component and the read-ahead key, in one pass over the text.  A record
 * parsed before keeps the names it shares with the new text: a tree
 * scan's next pattern differs from the one before only after their common
 * directory. */
#include <cstring>

#include "platform/error_codes.h"
#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine/state/log_dir.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine/state/machine_state.h"

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

/* Back to the first count names of the directory part. */
void keep_names(DosPath* out, size_t count) {
    out->dir.resize(out->prefix(count).size());
    out->ends.resize(count);
    out->key.resize(count * read_ahead_key_level);
    if (out->given_ends.size() > count) out->given_ends.resize(count);
}

void push_name(DosPath* out, std::string_view name) {
    if (out->depth()) out->dir += '\\';
    size_t at = out->dir.size();
    out->dir.append(name);  /* whole, then upper-cased where it lies: a character at a time costs a check of room for each */
    for (size_t i = at; i < out->dir.size(); ++i) out->dir[i] = ascii_upper(out->dir[i]);
    out->ends.push_back(static_cast<uint16_t>(out->dir.size()));
    read_ahead_key_append(&out->key, std::string_view(out->dir).substr(at));
}

/* How many names of the previous parse path still has: those that, with
 * the separator after them, are the same text in both, from "X:\" on
 * (without the letter, the current drive may have changed).  Each noted
 * end stands for the name of its place in dir: a ".." takes both back. */
size_t names_kept(const DosPath& before, const char* path, size_t length) {
    if (length < 3 || path[1] != ':' || !is_separator(path[2])) return 0;
    size_t same = 0, limit = std::min(length, before.given.size());
    while (same + 8 <= limit && std::memcmp(path + same, before.given.data() + same, 8) == 0) same += 8;
    while (same < limit && path[same] == before.given[same]) ++same;
    size_t count = 0;
    while (count < before.given_ends.size() && before.given_ends[count] < same) ++count;
    return count;
}

/* Adds the directory names of text[from, to), one separator between two:
 * "." stays, ".." goes up (never above the root).  For a path from the
 * root (noted), each name's end in the text is noted for the next parse. */
int add_names(DosPath* out, const char* text, size_t from, size_t to, bool noted) {
    for (size_t start = from;;) {
        size_t end = start;
        while (end < to && !is_separator(text[end])) ++end;
        std::string_view name(text + start, end - start);
        if (name.empty() || dos_has_wildcard(name)) return ERR_PATH_NOT_FOUND;
        if (name == "..") {
            if (out->depth()) keep_names(out, out->depth() - 1);
        } else if (name != ".") {
            push_name(out, name);
            if (noted) out->given_ends.push_back(static_cast<uint16_t>(end));
        }
        if (end >= to) return 0;
        start = end + 1;
    }
}

int failed(DosPath* out, int code) {
    out->given.clear();
    out->given_ends.clear();
    return code;
}

/* Where the directory names of path[rest, length) end (*end, no_names
 * for none) once its last component is taken off (*last): 0, or
 * ERR_PATH_NOT_FOUND for a path of no use to use. */
constexpr size_t no_names = std::string_view::npos;

int names_end(const char* path, size_t rest, size_t length, PathUse use, size_t* end, std::string_view* last) {
    size_t tail = length;
    while (tail > rest && !is_separator(path[tail - 1])) --tail;
    const bool separated = tail > rest;
    std::string_view final_part(path + tail, length - tail);
    *last = {};
    *end = separated ? tail - 1 : no_names;
    if (final_part.empty()) {  /* a separator at the end, or "C:" and "C:\" alone */
        if (separated) return use == PathUse::directory ? 0 : ERR_PATH_NOT_FOUND;
        return use == PathUse::pattern || use == PathUse::new_ok ? ERR_PATH_NOT_FOUND : 0;
    }
    if (use == PathUse::directory || (use != PathUse::pattern && (final_part == "." || final_part == ".."))) {
        *end = length;
        return 0;
    }
    if (use != PathUse::pattern && dos_has_wildcard(final_part)) return ERR_PATH_NOT_FOUND;
    *last = final_part;
    return 0;
}

}  // namespace

bool dos_has_wildcard(std::string_view text) {
    for (char c : text)  /* find_first_of would search the set once for every character */
        if (c == '*' || c == '?') return true;
    return false;
}

std::string dos_dir_text(int drive, const std::vector<std::string>& dirs) {
    std::string text(1, static_cast<char>('A' + drive));
    text += ":\\";
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i) text += '\\';
        text += dirs[i];
    }
    return text;
}

int dos_parse(const char* path, PathUse use, DosPath* out) {
    log_refusal_clear();  /* a call's parse starts it: no refusal of an earlier call stays */
    if (!path || !*path) return failed(out, ERR_PATH_NOT_FOUND);
    size_t length = strnlen(path, max_dos_path + 1);
    if (length > max_dos_path) return failed(out, ERR_PATH_NOT_FOUND);
    const MachineState& m = machine_state();
    int drive = m.current;
    size_t rest = 0;
    if (length >= 2 && path[1] == ':') {
        char letter = ascii_upper(path[0]);
        if (letter < 'A' || letter > 'Z') return failed(out, ERR_NO_SUCH_DEVICE);
        drive = letter - 'A';
        rest = 2;
    }
    const size_t kept = names_kept(*out, path, length);
    const bool from_root = is_separator(path[rest]);
    if (from_root) ++rest;
    if (!kept) out->dir.assign({static_cast<char>('A' + drive), ':', '\\'});
    keep_names(out, kept);
    out->drive = drive;
    out->given.assign(path, length);
    if (!from_root)
        for (const std::string& name : m.drives[drive].cwd_dos) push_name(out, name);
    std::string_view last;
    size_t end = 0;
    if (int code = names_end(path, rest, length, use, &end, &last)) return failed(out, code);
    out->last.assign(last);
    if (use == PathUse::pattern) ascii_upper_in_place(&out->last);
    size_t from = kept ? out->given_ends[kept - 1] + 1u : rest;
    if (end != no_names && from <= end)
        if (int code = add_names(out, path, from, end, from_root)) return failed(out, code);
    if (use == PathUse::new_ok && out->last.empty()) return failed(out, ERR_PATH_NOT_FOUND);
    return 0;
}
