// SPDX-License-Identifier: MIT
/* A drive whose files come from a table, behind the drive back-end table
 * alone: find and the streams serve it with the table's names, attributes,
 * dates, sizes and label, in its order, and every write is refused as on a
 * write-protected disk, with nothing of the host touched. */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

constexpr int DRIVE_E = 4;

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

const TableFile* entry_of(std::string_view dir, std::string_view name) {
    for (const TableFile& f : table)
        if (dir == f.dir && ascii_upper_equal(name, f.entry.name)) return &f;
    return nullptr;
}

int table_open_dir(int, std::string_view dir) {
    for (const TableFile& f : table)
        if (dir == f.dir) return 0;
    return ENOENT;
}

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

int table_open_file(int, std::string_view dir, std::string_view name, bool for_writing, bool, int* fd) {
    if (for_writing) {
        ++opens_to_write;
        return EROFS;
    }
    const TableFile* f = entry_of(dir, name);
    if (!f) return ENOENT;
    if (!f->contents) return EACCES;
    *fd = memfd_create("table-file", MFD_CLOEXEC);
    size_t length = std::strlen(f->contents);
    if (*fd < 0 || write(*fd, f->contents, length) != static_cast<ssize_t>(length)) return EIO;
    return lseek(*fd, 0, SEEK_SET) == 0 ? 0 : EIO;
}

std::string table_label(int) {
    return "TABLEDSK";
}

bool table_writable(int) {
    return false;
}

const DriveBackend table_backend = {table_open_dir, table_list, table_stat, table_open_file, table_label, table_writable};

struct Raised {
    unsigned code, status;
};
std::vector<Raised> raised;

void abort_handler(unsigned code, unsigned status, const uint8_t*) {
    raised.push_back({code, status});
    sys_fail_call(-1);
}

class DriveBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        c = fixture::make_temp_dir("backend");
        fixture::machine("C=" + c, c);
        drive_backend_mount(DRIVE_E, &table_backend);
        raised.clear();
        opens_to_write = 0;
    }
    void TearDown() override {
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
    sys_set_drive(DRIVE_E);
    char cwd[80];
    ASSERT_NE(sys_get_cwd(cwd, sizeof cwd), nullptr) << errno;
    EXPECT_STREQ(cwd, "E:\\DOCS");
    int code = 0;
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
        EXPECT_EQ(raised[0].status & 0xFF, static_cast<unsigned>(DRIVE_E)) << k.what;
    }
    EXPECT_EQ(opens_to_write, 0);  /* refused before the back end was asked */
    int code = 0;
    EXPECT_EQ(find_all("E:\\*.*", 0x3F, &code).size(), 4u);  /* the table as it was */
}

}  // namespace
