// SPDX-License-Identifier: MIT
/* The kept sub-directories: one level per directory from the root down to
 * the last one read, each level's children in name order (ASCII upper
 * case, as DOS paths are matched; equal names in their order on the disk,
 * so the first one wins, as in a search of the entries). */
#include "platform/machine/dirs/fat_dir_places.h"

#include <algorithm>
#include <string>

#include "platform/machine/base/ascii_upper.h"

namespace {

struct Level {
    std::string dir;
    std::vector<FatDirChild> children;
};

struct Places {
    int drive = -1;
    std::vector<Level> levels;
};
Places places;

bool name_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(ascii_upper(x)) < static_cast<unsigned char>(ascii_upper(y));
    });
}

/* dir is level_dir or lies below it. */
bool holds(std::string_view level_dir, std::string_view dir) {
    if (dir.substr(0, level_dir.size()) != level_dir) return false;
    return dir.size() == level_dir.size() || level_dir.back() == '\\' || dir[level_dir.size()] == '\\';
}

}  // namespace

void fat_places_keep(int drive, std::string_view dir, std::vector<FatDirChild> children) {
    std::vector<Level>& levels = places.levels;
    if (places.drive != drive) levels.clear();
    places.drive = drive;
    while (!levels.empty() && (levels.back().dir == dir || !holds(levels.back().dir, dir))) levels.pop_back();
    std::stable_sort(children.begin(), children.end(),
                     [](const FatDirChild& a, const FatDirChild& b) { return name_less(a.name, b.name); });
    levels.push_back({std::string(dir), std::move(children)});
}

bool fat_places_find(int drive, std::string_view dir, FatDirPlace* out) {
    size_t slash = dir.rfind('\\');
    if (places.drive != drive || slash == std::string_view::npos || slash + 1 >= dir.size()) return false;
    std::string_view parent = dir.substr(0, slash == 2 ? 3 : slash), name = dir.substr(slash + 1);
    for (auto level = places.levels.rbegin(); level != places.levels.rend(); ++level) {
        if (level->dir != parent) continue;
        auto at = std::lower_bound(level->children.begin(), level->children.end(), name,
                                   [](const FatDirChild& c, std::string_view n) { return name_less(c.name, n); });
        if (at == level->children.end() || !ascii_upper_equal(at->name, name)) return false;
        *out = at->place;
        return true;
    }
    return false;
}

void fat_places_forget() {
    places = Places{};
}
