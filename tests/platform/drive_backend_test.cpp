// SPDX-License-Identifier: MIT
/* A drive whose files come from a table, behind the drive back-end table
 * alone: find and the streams serve it with the table's names, attributes,
 * dates, sizes and label, in its order, and every write is refused as on a
 * write-protected disk, with nothing of the host touched; where the table
 * may be written, its own changes make them. */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/error_codes.h"
#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

// Mounts a small constant table as drive E: and checks that finds, streams, existence checks and
// directory changes are served through the DriveBackend functions. The reading functions look rows
// up in the table; create, rename and remove write what they were asked into a shared log and
// leave the rows alone. Critical errors are collected in a second log. SetUp empties these logs
// and mounts the read-only back end, which the tests of changes replace before their first call.
// C: is an empty host directory that shows whether anything leaked to the host.
constexpr int DRIVE_E = 4;

// The directory is a full path in upper case, without a trailing separator except at the root.
// Null contents mark a directory. The size in the entry must equal the length of the contents,
// since finds report the one and streams deliver the other.
struct TableFile {
    const char* dir;
    DriveEntry entry;
    const char* contents;
};

/* Deliberately not in name order: a find keeps the back end's own. */
const TableFile table[] = {
    {"E:\\", {"README.TXT", ATTR_ARCHIVE | ATTR_READONLY, 0x7b20, 0x3a4c, 11}, "hello, disk"},
    {"E:\\", {"DOCS", ATTR_DIRECTORY, 0x6000, 0x5021, 0}, nullptr},
    {"E:\\", {"IO.SYS", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READONLY, 0x0000, 0x1a21, 1}, "x"},
    {"E:\\DOCS", {".", ATTR_DIRECTORY, 0x6000, 0x5021, 0}, nullptr},
    {"E:\\DOCS", {"..", ATTR_DIRECTORY, 0x6000, 0x5021, 0}, nullptr},
    {"E:\\DOCS", {"LETTER.DOC", ATTR_ARCHIVE, 0x8421, 0x5a3f, 5}, "dear "},
};

// The directory must match exactly, so this counts on getting it in upper case as the path parse
// writes it; only the name goes through ascii_upper_equal.
const TableFile* entry_of(std::string_view dir, std::string_view name) {
    for (const TableFile& f : table)
        if (dir == f.dir && ascii_upper_equal(name, f.entry.name)) return &f;
    return nullptr;
}

// A directory exists when at least one row lies in it. The DOCS row in the root is not enough by
// itself: the rows under E:\DOCS are what let it be opened.
int table_open_dir(int, std::string_view dir) {
    for (const TableFile& f : table)
        if (dir == f.dir) return 0;
    return ENOENT;
}

// Appends in table order, which is the order the find test expects. An unknown directory adds
// nothing and is no error here; table_open_dir is the one that reports it.
int table_list(int, std::string_view dir, std::vector<DriveEntry>* out) {
    for (const TableFile& f : table)
        if (dir == f.dir) out->push_back(f.entry);
    return 0;
}

int table_stat(int, std::string_view dir, std::string_view name, DriveEntry* out) {
    const TableFile* f = entry_of(dir, name);
    if (!f) return ENOENT;
    *out = f->entry;
    return 0;
}

int opens_to_write = 0;

// Serves a file as a new anonymous memory file holding a copy of the contents, so reading needs no
// file on the host's disk.
int table_open_file(int, std::string_view dir, std::string_view name, bool for_writing, bool, int* fd) {
    if (for_writing) {
        // Counted so a test can prove that a refused write never got this far.
        ++opens_to_write;
        return EROFS;
    }
    const TableFile* f = entry_of(dir, name);
    if (!f) return ENOENT;
    // A directory has no contents, and must be turned away before strlen sees the null pointer.
    // The caller of sys_fopen gets ERR_PERMISSION_DENIED.
    if (!f->contents) return EACCES;
    *fd = memfd_create("table-file", MFD_CLOEXEC);
    size_t length = std::strlen(f->contents);
    if (*fd < 0 || write(*fd, f->contents, length) != static_cast<ssize_t>(length)) return EIO;
    // The write left the position at the end; without going back to the start a read would return
    // no bytes.
    return lseek(*fd, 0, SEEK_SET) == 0 ? 0 : EIO;
}

std::string table_label(int) {
    return "TABLEDSK";
}

bool table_writable(int) {
    return false;
}

// The initialisers go by position, so their order must follow the members of DriveBackend. No
// create, rename or remove is given here.
const DriveBackend table_backend = {table_open_dir, table_list, table_stat, table_open_file, table_label, table_writable};

/* The changes a writable table was asked for, one line each; the first
 * creates fail with EEXIST (names taken), a remove of a missing file with
 * ENOENT. */
std::vector<std::string> changes;
int creates_taken = 0;

// Ends each part with a bar, the last one too, so neighbouring parts cannot run together:
// "remove", "4", "E:\", "GONE.TXT" becomes "remove|4|E:\|GONE.TXT|".
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view part : parts) line.append(part).push_back('|');
    return line;
}

int table_create(int drive, std::string_view dir, std::string_view name, int* fd) {
    // Logged before the outcome is decided, so attempts that fail with EEXIST are counted as well.
    changes.push_back(joined({"create", std::to_string(drive), dir, name}));
    // The count is tested before it drops: starting from 2, two calls return EEXIST and the third
    // makes the file.
    if (creates_taken > 0 && creates_taken--) return EEXIST;
    *fd = memfd_create("table-new", MFD_CLOEXEC);
    return *fd < 0 ? EIO : 0;
}

int table_rename(int drive, std::string_view dir, std::string_view name, std::string_view to_dir,
                 std::string_view to_name) {
    changes.push_back(joined({"rename", std::to_string(drive), dir, name, to_dir, to_name}));
    return 0;
}

// Answers from the table but deletes no row, so later cases still find every file.
int table_remove(int drive, std::string_view dir, std::string_view name) {
    changes.push_back(joined({"remove", std::to_string(drive), dir, name}));
    return entry_of(dir, name) ? 0 : ENOENT;
}

const DriveBackend writable_table = {table_open_dir, table_list,   table_stat,   table_open_file, table_label,
                                     [](int) { return true; }, table_create, table_rename, table_remove};

struct Raised {
    unsigned code, status;
};
std::vector<Raised> raised;

// Notes the error and then fails the call, which the write test sees as errno 1.
void abort_handler(unsigned code, unsigned status, const uint8_t*) {
    raised.push_back({code, status});
    sys_fail_call(-1);
}

class DriveBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        c = fixture::make_temp_dir("backend");
        fixture::machine("C=" + c, c);
        // The drive string names only C:, so E: exists through this call alone. It also puts the
        // read-only table back after a test that mounted the writable one.
        drive_backend_mount(DRIVE_E, &table_backend);
        raised.clear();
        opens_to_write = 0;
        changes.clear();
        creates_taken = 0;
    }
    void TearDown() override {
        // The handler is set for the whole process and would otherwise stay in place for later
        // tests.
        sys_set_critical_handler(nullptr);
        fixture::remove_tree(c);
    }
    std::string c;
};

struct Listed {
    std::string name;
    uint8_t attrib;
    bool operator==(const Listed& o) const { return name == o.name && attrib == o.attrib; }
};

/* Every entry a find delivers for pattern and mask, or its errno. */
std::vector<Listed> find_all(const char* pattern, int mask, int* code) {
    std::vector<Listed> seen;
    FindBlock block;
    errno = 0;
    *code = 0;
    if (sys_find_first(pattern, mask, &block) != 0) {
        *code = errno;
        return seen;
    }
    // sys_find_first has already filled the block with the first entry, so it is stored before the
    // next one is asked for. The code covers the first call only; the end of the listing is not
    // reported.
    do seen.push_back({block.name, block.attrib});
    while (sys_find_next(&block) == 0);
    return seen;
}

TEST_F(DriveBackendTest, FindServesTheTableInItsOrderWithItsLabel) {
    const uint8_t dir = ATTR_DIRECTORY, file = ATTR_ARCHIVE | ATTR_READONLY;
    struct Case {
        const char* pattern;
        int mask;
        int code;
        std::vector<Listed> expected;
    };
    // Read-only and archive files show under any of these masks except where the pattern rules
    // them out, but hidden, system, directory and label entries need their own bits. With
    // ATTR_DIRECTORY alone, IO.SYS stays out because it is hidden and system. The label comes
    // first, and only in the root.
    const Case cases[] = {
        {"E:\\*.*", 0x3F, 0, {{"TABLEDSK", ATTR_VOLUME}, {"README.TXT", file}, {"DOCS", dir}, {"IO.SYS", 0x07}}},
        {"e:\\*.*", ATTR_DIRECTORY, 0, {{"README.TXT", file}, {"DOCS", dir}}},
        {"E:\\*.*", 0, 0, {{"README.TXT", file}}},
        {"E:\\*.*", ATTR_VOLUME, 0, {{"TABLEDSK", ATTR_VOLUME}, {"README.TXT", file}}},
        {"E:\\DOCS\\*.*", 0x3F, 0, {{".", dir}, {"..", dir}, {"LETTER.DOC", ATTR_ARCHIVE}}},
        {"E:\\docs\\L*.D?C", 0, 0, {{"LETTER.DOC", ATTR_ARCHIVE}}},
        {"E:\\*.XYZ", 0x3F, ERR_NO_MORE_FILES, {}},
        {"E:\\NODIR\\*.*", 0x3F, ERR_PATH_NOT_FOUND, {}},
    };
    for (const Case& k : cases) {
        int code = 0;
        std::vector<Listed> seen = find_all(k.pattern, k.mask, &code);
        EXPECT_EQ(code, k.code) << k.pattern;
        EXPECT_EQ(seen, k.expected) << k.pattern << " mask " << k.mask;
    }
}

TEST_F(DriveBackendTest, FindGivesTheTablesDatesAndSizes) {
    FindBlock block;
    ASSERT_EQ(sys_find_first("E:\\DOCS\\LETTER.DOC", 0, &block), 0);
    // The unary plus hands the macro a copy of the value instead of a reference to the member.
    EXPECT_EQ(+block.wr_time, 0x8421);
    EXPECT_EQ(+block.wr_date, 0x5a3f);
    EXPECT_EQ(+block.size, 5u);
    ASSERT_EQ(sys_find_first("E:\\README.TXT", 0, &block), 0);
    EXPECT_EQ(+block.wr_time, 0x7b20);
    EXPECT_EQ(+block.wr_date, 0x3a4c);
    EXPECT_EQ(+block.size, 11u);
}

TEST_F(DriveBackendTest, StreamsReadTheTablesFiles) {
    struct Case {
        const char* path;
        int code;
        const char* contents;
    };
    // The back end's ENOENT and EACCES must arrive as the DOS codes.
    const Case cases[] = {
        {"E:\\README.TXT", 0, "hello, disk"},
        {"e:\\docs\\letter.doc", 0, "dear "},
        {"E:\\DOCS\\NONE.TXT", ERR_NO_SUCH_FILE, nullptr},
        {"E:\\DOCS", ERR_PERMISSION_DENIED, nullptr},
    };
    for (const Case& k : cases) {
        errno = 0;
        SysFile* f = sys_fopen(k.path, "rb");
        if (k.code) {
            EXPECT_EQ(f, nullptr) << k.path;
            EXPECT_EQ(errno, k.code) << k.path;
            continue;
        }
        ASSERT_NE(f, nullptr) << k.path << " errno " << errno;
        char buffer[64] = {};
        size_t got = sys_fread(buffer, 1, sizeof buffer, f);
        EXPECT_EQ(std::string(buffer, got), k.contents) << k.path;
        EXPECT_EQ(sys_fclose(f), 0);
    }
}

TEST_F(DriveBackendTest, FileExistsAsksTheTable) {
    struct Case {
        const char* path;
        int exists;
        int code;
    };
    // E:\DOCS\.. leads to the root, which has no row of its own and must still exist. A missing
    // name and a missing directory give different codes.
    const Case cases[] = {
        {"E:\\README.TXT", 1, 0},
        {"e:\\docs\\letter.doc", 1, 0},
        {"E:\\DOCS", 1, 0},
        {"E:\\DOCS\\..", 1, 0},
        {"E:\\NONE.TXT", 0, ERR_NO_SUCH_FILE},
        {"E:\\NODIR\\X.TXT", 0, ERR_PATH_NOT_FOUND},
    };
    for (const Case& k : cases) {
        errno = 0;
        EXPECT_EQ(sys_file_exists(k.path), k.exists) << k.path;
        EXPECT_EQ(errno, k.code) << k.path;
    }
}

TEST_F(DriveBackendTest, ItsDirectoriesAreEnteredAndPathsFollowThem) {
    errno = 0;
    EXPECT_NE(sys_chdir("E:\\NODIR"), 0);
    EXPECT_EQ(errno, ERR_PATH_NOT_FOUND);
    ASSERT_EQ(sys_chdir("e:\\docs"), 0) << errno;
    // sys_chdir gave E: its directory; this makes E: the current drive, so the bare names below
    // mean E:\DOCS.
    sys_set_drive(DRIVE_E);
    char cwd[80];
    ASSERT_NE(sys_get_cwd(cwd, sizeof cwd), nullptr) << errno;
    EXPECT_STREQ(cwd, "E:\\DOCS");
    int code = 0;
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(find_all("*.*", 0x3F, &code),
              (std::vector<Listed>{{".", ATTR_DIRECTORY}, {"..", ATTR_DIRECTORY}, {"LETTER.DOC", ATTR_ARCHIVE}}));
    EXPECT_EQ(find_all("..\\R*.*", 0, &code), (std::vector<Listed>{{"README.TXT", ATTR_ARCHIVE | ATTR_READONLY}}));
    SysFile* f = sys_fopen("LETTER.DOC", "rb");
    ASSERT_NE(f, nullptr) << errno;
    char buffer[16] = {};
    EXPECT_EQ(sys_fread(buffer, 1, sizeof buffer, f), 5u);
    EXPECT_STREQ(buffer, "dear ");
    sys_fclose(f);
    EXPECT_EQ(sys_file_exists("..\\IO.SYS"), 1);
}

TEST_F(DriveBackendTest, EveryWriteIsRefusedAsWriteProtected) {
    sys_set_critical_handler(abort_handler);
    struct Case {
        const char* what;
        bool (*call)();
    };
    const Case cases[] = {
        {"fopen wb", [] { return sys_fopen("E:\\NEW.TXT", "wb") == nullptr; }},
        {"fopen ab", [] { return sys_fopen("E:\\README.TXT", "ab") == nullptr; }},
        {"fopen r+", [] { return sys_fopen("E:\\README.TXT", "r+b") == nullptr; }},
        {"fcreate_new", [] {
             // On success the new name is added to this buffer, so a refusal must leave it as it
             // was.
             char dir[32] = "E:\\DOCS\\";
             return sys_fcreate_new(dir, sizeof dir) == nullptr && std::strcmp(dir, "E:\\DOCS\\") == 0;
         }},
        {"rename", [] { return sys_rename("E:\\README.TXT", "E:\\OTHER.TXT") != 0; }},
        {"remove", [] { return sys_remove("E:\\DOCS\\LETTER.DOC") != 0; }},
    };
    for (const Case& k : cases) {
        raised.clear();
        errno = 0;
        EXPECT_TRUE(k.call()) << k.what;
        EXPECT_EQ(errno, 1) << k.what;  /* aborted at the critical error */
        ASSERT_EQ(raised.size(), 1u) << k.what;
        EXPECT_EQ(raised[0].code, 0u) << k.what;  /* write protected */
        // The low byte of the status holds the drive number, 4 for E:.
        EXPECT_EQ(raised[0].status & 0xFF, static_cast<unsigned>(DRIVE_E)) << k.what;
    }
    EXPECT_EQ(opens_to_write, 0);  /* refused before the back end was asked */
    int code = 0;
    EXPECT_EQ(find_all("E:\\*.*", 0x3F, &code).size(), 4u);  /* the table as it was */
}

/* On a table that may be written, every change is its own, with the
 * directory and names of the call's parse; none reaches the host. */
TEST_F(DriveBackendTest, ChangesOfAWritableTableAreItsOwn) {
    drive_backend_mount(DRIVE_E, &writable_table);
    struct Case {
        const char* what;
        int (*call)();
        int code;  /* errno after it, 0 for success */
        std::vector<std::string> asked;
    };
    // The table gets parsed names: with E: in \DOCS, "E:..\L.DOC" arrives as "E:\" and "L.DOC". A
    // failed sys_chdir returns -2, which matches neither expected result. Renames across drives or
    // of the root are refused without asking the table, so their lists are empty.
    const Case cases[] = {
        {"rename", [] { return sys_rename("E:\\README.TXT", "E:\\DOCS\\NOTE.TXT"); }, 0,
         {"rename|4|E:\\|README.TXT|E:\\DOCS|NOTE.TXT|"}},
        {"rename relative", [] { return sys_chdir("E:\\DOCS") != 0 ? -2 : sys_rename("E:LETTER.DOC", "E:..\\L.DOC"); }, 0,
         {"rename|4|E:\\DOCS|LETTER.DOC|E:\\|L.DOC|"}},
        {"rename to another drive", [] { return sys_rename("E:\\README.TXT", "C:\\README.TXT"); },
         ERR_NOT_SAME_DEVICE, {}},
        {"rename of the root", [] { return sys_rename("E:\\", "E:\\X"); }, ERR_PERMISSION_DENIED, {}},
        {"remove", [] { return sys_remove("E:\\DOCS\\LETTER.DOC"); }, 0, {"remove|4|E:\\DOCS|LETTER.DOC|"}},
        {"remove of a missing file", [] { return sys_remove("E:\\GONE.TXT"); }, ERR_NO_SUCH_FILE,
         {"remove|4|E:\\|GONE.TXT|"}},
    };
    for (const Case& k : cases) {
        changes.clear();
        errno = 0;
        EXPECT_EQ(k.call(), k.code ? -1 : 0) << k.what;
        EXPECT_EQ(errno, k.code) << k.what;
        EXPECT_EQ(changes, k.asked) << k.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(c));  /* the host drive as it was */
}

/* A new file of a writable table is made by its create, the next name
 * tried while the table says a name is taken; what is written goes to the
 * descriptor it gave. */
TEST_F(DriveBackendTest, NewFilesOfAWritableTableAreMadeByIt) {
    drive_backend_mount(DRIVE_E, &writable_table);
    // Two names are reported taken, so three creates are expected in the log.
    creates_taken = 2;
    char dir[32] = "E:\\DOCS\\";
    SysFile* f = sys_fcreate_new(dir, sizeof dir);
    ASSERT_NE(f, nullptr) << errno;
    ASSERT_EQ(changes.size(), 3u);
    // "E:\DOCS\" is 8 characters long, so dir + 8 is the name that was added, and it must be the
    // one asked for last.
    EXPECT_EQ(changes.back(), joined({"create", "4", "E:\\DOCS", dir + 8}));
    for (const std::string& line : changes) EXPECT_EQ(line.rfind("create|4|E:\\DOCS|", 0), 0u) << line;
    EXPECT_NE(changes[0], changes[2]);  /* a taken name is not asked again */
    EXPECT_EQ(sys_fwrite("data", 1, 4, f), 4u);
    EXPECT_EQ(sys_fclose(f), 0);
    EXPECT_TRUE(std::filesystem::is_empty(c));
}

}  // namespace
