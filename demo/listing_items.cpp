// SPDX-License-Identifier: MIT
/* The entries of the listing modes in each form of listing_items.h.  A
 * tree's nodes come in depth-first order, so the DOS path of each is its
 * parent's (kept as the path so far and where each level ends) and its
 * name.  JSON strings are made by json_text.h: 8.3 names and DOS paths as
 * their code page 437 glyphs, host names and paths as their bytes. */
#include "demo/listing_items.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/json_text.h"
#include "platform/message_text.h"

namespace {

void put(std::string& out) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}

/* A line as P prints it, in UTF-8, each byte as the screen shows it. */
void append_shown(std::string& out, const char* text) {
    for (const char* p = text; *p; ++p) {
        char utf8[4];
        out.append(utf8, cp437_to_utf8(static_cast<uint8_t>(shown_char(*p)), utf8));
    }
}

void append_dos(std::string& out, const char* key, const char* text) {
    out += '"';
    out += key;
    out += "\":";
    append_json_string(out, dos_text_utf8(text));
}

const char* name_in(const char* host_path) {
    const char* slash = std::strrchr(host_path, '/');
    return slash == nullptr || slash[1] == '\0' ? host_path : slash + 1;
}

/* The host path of the directory or file at the DOS path, null when it
 * names nothing on the disk (a tree log's directory that is gone). */
const char* host_path_of(const std::string& dos_path) {
    return sys_host_path(dos_path.c_str());
}

/* The DOS path of an entry of the directory at dir_end of the path. */
void append_to_path(std::string& dos_path, size_t dir_end, const char* name) {
    dos_path.resize(dir_end);
    if (dos_path.back() != '\\') dos_path += '\\';
    dos_path += name;
}

void append_host(std::string& out, const char* host_path) {
    if (host_path == nullptr) {
        out += "\"host_name\":null,\"host_path\":null";
        return;
    }
    append_json_bytes(out, "host_name", name_in(host_path));
    out += ',';
    append_json_bytes(out, "host_path", host_path);
}

/* The line of an entry, and its host name after it when asked. */
void append_line(ListingItems& items, const void* item, int kind, const char* host_path) {
    append_shown(items.out, item_line(item, kind));
    if (items.form == ListingForm::host_names && host_path != nullptr) {
        items.out += "  ";
        items.out += escaped_text(name_in(host_path));
    }
    items.out += '\n';
}

void open_object(ListingItems& items) {
    items.out += items.written++ == 0 ? "\n{" : ",\n{";
}

/* The node's DOS path from its level and its parent's path. */
void enter_node(ListingItems& items, const DirNode* node) {
    if (node->prev == nullptr) {
        items.dos_path.assign(1, static_cast<char>('A' + items.drive));
        items.dos_path += ":\\";
        items.level_ends.assign(1, items.dos_path.size());
        return;
    }
    size_t level = node->level < 1 ? 1 : static_cast<size_t>(node->level);
    if (level > items.level_ends.size()) level = items.level_ends.size();
    items.level_ends.resize(level);
    append_to_path(items.dos_path, items.level_ends.back(), node->name);
    items.level_ends.push_back(items.dos_path.size());
}

/* Why the directory at the entry's DOS path could not be read, or null. */
const char* unreadable_text(ListingItems& items) {
    if (items.unreadable == nullptr || items.unreadable->empty()) return nullptr;
    auto it = items.unreadable->find(items.dos_path);
    if (it == items.unreadable->end()) return nullptr;
    int code = it->second;
    return code >= 0 && code < ERR_CODE_COUNT ? error_texts[code] : "Unknown error";
}

void append_number(std::string& out, const char* key, long value) {
    char text[48];
    std::snprintf(text, sizeof text, "\"%s\":%ld", key, value);
    out += text;
}

/* "mm-dd-yy" and "hh:mm am" as "yyyy-mm-dd" and "hh:mm" (24 hours); a
 * two-digit year of 80 or more is 19xx, a smaller one 20xx. */
void append_when(std::string& out, const FileEntry* entry) {
    const char* d = entry->date_text;
    int year = std::atoi(d + 6);
    int hour = std::atoi(entry->time_text) % 12 + (entry->time_text[6] == 'p' ? 12 : 0);
    char text[64];
    std::snprintf(text, sizeof text, ",\"date\":\"%04d-%.2s-%.2s\",\"time\":\"%02d:%.2s\"",
                  year + (year >= 80 ? 1900 : 2000), d, d + 3, hour, entry->time_text + 3);
    out += text;
}

/* The entry written in the forms that are not JSON: its host path and a
 * NUL, or its line; false for JSON, which the caller writes. */
bool put_not_json(ListingItems& items, const void* item, int kind, const char* host) {
    if (items.form == ListingForm::json) return false;
    if (items.form == ListingForm::nul && host != nullptr) items.out.append(host, std::strlen(host) + 1);
    if (items.form != ListingForm::nul) append_line(items, item, kind, host);
    put(items.out);
    return true;
}

/* The fields every JSON object of an entry has: its 8.3 name, its DOS
 * path (the one being written) and its host name and path. */
void append_names(ListingItems& items, const char* name, const char* host) {
    append_dos(items.out, "name", name);
    items.out += ',';
    append_dos(items.out, "path", items.dos_path.c_str());
    items.out += ',';
    append_host(items.out, host);
}

/* The heading line, or the JSON document's first fields: true when the
 * caller goes on with the document's others. */
bool begin_document(ListingItems& items, const char* listing, const char* heading) {
    if (items.form == ListingForm::nul) return false;
    if (items.form != ListingForm::json) {
        append_shown(items.out, heading);
        items.out += "\n\n";
        return false;
    }
    items.out += "{\"listing\":\"";
    items.out += listing;
    items.out += "\",";
    append_dos(items.out, "heading", heading);
    return true;
}

}  // namespace

std::string dos_text_utf8(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        char utf8[4];
        out.append(utf8, cp437_to_utf8(static_cast<uint8_t>(*p), utf8));
    }
    return out;
}

void items_tree_begin(ListingItems& items, const char* heading, bool from_log) {
    if (begin_document(items, "tree", heading)) {
        char drive[3] = {static_cast<char>('A' + items.drive), ':', '\0'};
        items.out += ',';
        append_dos(items.out, "drive", drive);
        items.out += from_log ? ",\"source\":\"log\",\"nodes\":[" : ",\"source\":\"scan\",\"nodes\":[";
    }
    put(items.out);
}

void items_tree_node(ListingItems& items, const DirNode* node) {
    enter_node(items, node);
    const char* host = items.form == ListingForm::lines ? nullptr : host_path_of(items.dos_path);
    if (put_not_json(items, node, VIEW_TREE, host)) return;
    open_object(items);
    append_number(items.out, "level", node->prev == nullptr ? 0 : node->level);
    items.out += ',';
    append_names(items, node->prev == nullptr ? "" : node->name, host);
    const char* error = unreadable_text(items);
    if (error != nullptr) {
        items.out += ",\"error\":";
        append_json_string(items.out, error);
    }
    items.out += '}';
    put(items.out);
}

void items_list_begin(ListingItems& items, const char* heading, const char* dir) {
    items.dos_path = dir;
    if (items.dos_path.size() > 3 && items.dos_path.back() == '\\') items.dos_path.pop_back();
    items.level_ends.assign(1, items.dos_path.size());
    if (begin_document(items, "list", heading)) {
        items.out += ',';
        append_dos(items.out, "path", items.dos_path.c_str());
        items.out += ',';
        append_host(items.out, host_path_of(items.dos_path));
        items.out += ",\"entries\":[";
    }
    put(items.out);
}

void items_list_entry(ListingItems& items, const FileEntry* entry) {
    bool parent = entry->name[0] == '\\';  /* "\..": the way up, not an entry of the directory */
    if (parent && items.form != ListingForm::lines && items.form != ListingForm::host_names) return;
    char name[ENTRY_NAME_SIZE];
    entry_file_name(entry, name);
    append_to_path(items.dos_path, items.level_ends.back(), parent ? "" : name);
    const char* host = items.form == ListingForm::lines || parent ? nullptr : host_path_of(items.dos_path);
    if (put_not_json(items, entry, VIEW_DIR, host)) return;
    open_object(items);
    append_names(items, std::strrchr(items.dos_path.c_str(), '\\') + 1, host);
    items.out += (entry->attr & ATTR_DIRECTORY) != 0 ? ",\"directory\":true," : ",\"directory\":false,";
    append_number(items.out, "attributes", entry->attr);
    items.out += ",\"attr_text\":";
    append_json_string(items.out, attr_text(entry));
    append_when(items.out, entry);
    items.out += ',';
    append_number(items.out, "size", entry->size);
    items.out += '}';
    put(items.out);
}

void items_end(ListingItems& items, const char* error) {
    if (items.form != ListingForm::json) return;
    items.out += items.written == 0 ? "]" : "\n]";
    if (error != nullptr) {
        items.out += ",\"error\":";
        append_json_string(items.out, error);
    }
    items.out += "}\n";
    put(items.out);
}
