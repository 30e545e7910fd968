// SPDX-License-Identifier: MIT
#include "tests/support/image_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/critical_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace image_tools {

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again: a'b becomes 'a'\''b'. An empty string gives '', still one
    // word.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run(const std::string& command, int* status) {
    // The settings go in front of the command and the redirection behind it, so they cover one
    // simple command; in a pipeline or list they would reach only its first and last part.
    std::string line = "MTOOLS_SKIP_CHECK=1 TZ=UTC " + command + " 2>&1";
    // O_PATH needs no read permission on the directory, and the descriptor leads back to it even
    // when its path no longer does.
    int here = open(".", O_PATH | O_CLOEXEC);  /* the machine's, maybe a directory removed since */
    if (chdir("/") != 0) ADD_FAILURE() << "chdir /";
    FILE* pipe = popen(line.c_str(), "r");
    // The child took "/" as its directory when popen started it, so the process can go back before
    // the output is read. The directory belongs to the whole process: other threads using relative
    // paths would notice the change.
    if (here >= 0 && fchdir(here) != 0) ADD_FAILURE() << "fchdir";
    if (here >= 0) close(here);
    std::string out;
    char buffer[4096];
    size_t got;
    while (pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    // This is a wait status, not an exit code: a command that exits with 1 gives 256. It is -1
    // when popen failed.
    int rc = pipe ? pclose(pipe) : -1;
    if (status) *status = rc;
    else EXPECT_EQ(rc, 0) << command << ": " << out;
    return out;
}

// A missing file and an empty one both give an empty string.
std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string noise(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the byte comes from bits
        // 16 to 23. Seed 1 becomes 0x41C67EA6, whose byte is 0xC6. The unsigned product wraps,
        // which keeps the sequence the same everywhere.
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

std::string source(const std::string& dir, const std::string& name, const std::string& contents, time_t mtime) {
    std::string path = dir + "/" + name;
    put_bytes(path, contents);
    // Set after the write, which would otherwise leave the current time; both the access and the
    // modification time get mtime.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

std::vector<std::string> mdir_names(const std::string& image, const std::string& dir) {
    std::vector<std::string> names;
    std::istringstream lines(run("mdir -a -i " + shell_quote(image) + " " + shell_quote(dir)));
    std::string line;
    while (std::getline(lines, line)) {
        // Headings and totals begin with a blank or "Directory". An entry has a blank in its ninth
        // column, so its name cannot be mistaken for that word.
        if (line.size() < 13 || line[0] == ' ' || line.compare(0, 9, "Directory") == 0) continue;
        // The name fills columns 0 to 7 and the extension 9 to 11, both padded with blanks:
        // "README   TXT" becomes "README.TXT", and a blank extension adds no dot.
        std::string base = line.substr(0, 8), ext = line.substr(9, 3);
        while (!base.empty() && base.back() == ' ') base.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        names.push_back(ext.empty() ? base : base + "." + ext);
    }
    return names;
}

std::vector<IsoinfoRecord> isoinfo_records(const std::string& image, const std::string& dir) {
    // The groups are, in order, the type letter, size, month name, day, year, flag byte in hex and
    // name. The name group is lazy, so blanks at the end of the line stay out of it.
    static const std::regex row(R"(^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\d{4})\s+)"
                                R"(\[\s*\d+\s+([0-9a-fA-F]{2})\]\s+(.*?)\s*$)");
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::vector<IsoinfoRecord> out;
    std::istringstream lines(run("isoinfo -l -i " + shell_quote(image)));
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        // Each heading switches collecting on or off until the next one, so dir must match the
        // listed path exactly, its closing slash included.
        if (line.compare(0, 21, "Directory listing of ") == 0) inside = line.substr(21) == dir;
        std::smatch m;
        if (!inside || !std::regex_match(line, m, row) || m[7] == "." || m[7] == "..") continue;
        // "README.;1" loses its version here and its last dot below, giving "README". Without a
        // semicolon the whole name is kept.
        std::string name = m[7].str().substr(0, m[7].str().find(';'));
        if (!name.empty() && name.back() == '.') name.pop_back();
        // The name's offset in the table gives the month: "Mar" lies at 6, and 6 / 3 + 1 is 3.
        int month = static_cast<int>(std::strstr(months, m[3].str().c_str()) - months) / 3 + 1;
        out.push_back({name, m[1] == "d", static_cast<uint8_t>(std::stoi(m[6], nullptr, 16)),
                       static_cast<uint32_t>(std::stoul(m[2])), std::stoi(m[5]), month, std::stoi(m[4])});
    }
    return out;
}

std::string refusal(const std::string& dir, const std::string& image) {
    const char* why = nullptr;
    EXPECT_FALSE(plat_machine_setup(("C=" + dir + ";D=" + image).c_str(), dir.c_str(), MachineOptions{}, &why)) << image;
    std::string said = why ? why : "";
    EXPECT_NE(said.find(image), std::string::npos) << said;
    return said;
}

std::function<bool()> find_fails(const char* pattern) {
    // The lambda keeps the pointer, not the text, so the pattern must live until the last call, as
    // a string literal does. The same holds for open_fails.
    return [pattern] {
        FindBlock block;
        return sys_find_first(pattern, 0x3F, &block) != 0;
    };
}

std::function<bool()> open_fails(const char* path) {
    return [path] {
        SysFile* f = sys_fopen(path, "rb");
        if (!f) return true;
        char buffer[4096];  /* a file read where it lies meets its damage in a read */
        // A short block means either the end of the file or an error, so sys_ferror tells them
        // apart before the file is closed.
        while (sys_fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
        }
        bool failed = sys_ferror(f) != 0;
        sys_fclose(f);
        return failed;
    };
}

void expect_critical_twice(const std::function<bool()>& call, unsigned code, int drive, const std::string& what) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The log and errno are cleared for each attempt, so what the first one left cannot make
        // the second pass.
        critical_log::raised.clear();
        errno = 0;
        EXPECT_TRUE(call()) << what;
        EXPECT_EQ(errno, 1) << what;
        // This must stop the function, as the checks below read the first entry. The second
        // attempt is then skipped.
        ASSERT_EQ(critical_log::raised.size(), 1u) << what;
        EXPECT_EQ(critical_log::raised[0].code, code) << what;
        // Only the low byte of the status is compared with the drive; the higher bits are ignored.
        EXPECT_EQ(critical_log::raised[0].status & 0xFF, static_cast<unsigned>(drive)) << what;
    }
}

int memory_files() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[4096];
        // readlink does not end the text with a null, so its length n is used below. A number that
        // is not open gives -1 and is passed over.
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        // Descriptors are counted, not files: a duplicated one counts again, and those from 1024
        // up are not looked at.
        if (n > 0 && std::string(link, static_cast<size_t>(n)).compare(0, 7, "/memfd:") == 0) ++count;
    }
    return count;
}

uint16_t dos_date(int year, int month, int day) {
    // The day takes 5 bits, the month 4 and the years since 1980 the top 7: 2020-01-01 is 40 << 9
    // | 1 << 5 | 1, or 0x5021. Years outside 1980 to 2107 do not fit.
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

uint16_t dos_time(int hour, int minute, int second) {
    // Seconds are stored in twos, so an odd one is rounded down: 12:34:57 gives 0x645C, which
    // reads back as 12:34:56.
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

}  // namespace image_tools
