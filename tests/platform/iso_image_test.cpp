// SPDX-License-Identifier: MIT
/* CD images as CD Rom drives.  The images are made here with genisoimage
 * and xorriso; what a find shows is checked against isoinfo's reading of
 * the primary volume and against what the fixture put there, never against
 * the back end's output.  Damaged images are made by changing the bytes
 * of a good one: each gives a critical error, never a crash or a hang. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/error_codes.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/critical_log.h"
#include "tests/support/find_rows.h"
#include "tests/support/fixture.h"
#include "tests/support/image_tools.h"

namespace {

using image_tools::bytes_of;
using image_tools::dos_date;
using image_tools::dos_time;
using image_tools::noise;
using image_tools::put_bytes;
using image_tools::run;
using image_tools::shell_quote;
using critical_log::raised;
using fixture::find_all;
using fixture::Listed;

// Drive numbers count from 0 for A, so D is 3 and DRIVE_D + 1, used below for the FAT image, is E.
constexpr int DRIVE_D = 3;

/* A valid 8.3 name as the machine shows one: upper case, base 1-8,
 * extension 0-3, no character 8.3 names refuse. */
bool valid_short(const std::string& name) {
    // The split is at the first dot, so a name without one is all base. In A.B.C the rest is B.C,
    // which is three characters and passes the length test; the search for a second dot is what
    // turns it down there.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    // Lower case letters fail here because they are neither upper case, digits nor in the list.
    // The tilde is in the list, so aliases pass. The casts matter: isupper and isdigit are
    // undefined for a negative char.
    for (char c : base + ext)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              std::strchr("_~!#$%&'()-@^`{}", c)))
            return false;
    return true;
}

class IsoImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fixture::make_temp_dir("isoimage");
        raised.clear();
        tree = dir + "/src";
        fixture::make_dir(tree);
        fixture::make_dir(tree + "/DOCS");
        fixture::make_dir(tree + "/DOCS/SUB");
        // Eleven bytes with the line end, the size FindGivesTheRecordedDatesAndSizes expects.
        // Changing any contents or time in this tree means changing the tables in the tests below.
        image_tools::source(tree, "README.TXT", "hello, cd\r\n", stamp);
        image_tools::source(tree, "HIDDEN.SYS", "x", stamp);
        image_tools::source(tree, "OLD.TXT", "old", fixture::utc(1975, 6, 1, 12));
        image_tools::source(tree, "NOEXT", "", stamp);
        // The two names that do not fit 8.3 have different contents, so a test that opens them by
        // alias can tell that each alias leads to its own file.
        image_tools::source(tree, "Second long name.txt", "two", stamp);
        image_tools::source(tree, "Another long name.txt", "one!", stamp);
        // At 2048 bytes a sector this file takes 35 sectors (34 hold only 69632 bytes), so reads
        // and seeks cross many sector borders. The tests call noise with the same arguments again
        // to get the bytes to compare with.
        image_tools::source(tree + "/DOCS", "LETTER.DOC", noise(70000, 7), stamp);
        image_tools::source(tree + "/DOCS/SUB", "DEEP.DAT", "deep", later);
        // Directory times are set only after the files are in place, since creating an entry in a
        // directory changes its modification time. DOCS is later expected to show this date.
        for (const char* d : {"/DOCS/SUB", "/DOCS"}) {
            struct timespec times[2] = {{later, 0}, {later, 0}};
            utimensat(AT_FDCWD, (tree + d).c_str(), times, 0);
        }
    }
    void TearDown() override {
        // This runs even when an ASSERT ended the test early, so a failing handler does not stay
        // installed for the next test. The images are closed before the tree that holds them is
        // removed.
        sys_set_critical_handler(nullptr);
        fixture::machine("C=" + dir, dir);  /* closes the images */
        fixture::remove_tree(dir);
    }
    /* The fixture's tree as a CD image made by genisoimage with options. */
    std::string cd(const std::string& options, const std::string& label = "TOOLSCD") {
        // Each call uses the same path, so a second call replaces the image an earlier one
        // returned. Unlinking first makes the new image a new file: whoever still has the old one
        // open or mapped keeps the old bytes, instead of seeing them truncated and rewritten.
        std::string image = dir + "/cd.iso";
        unlink(image.c_str());
        // The options go in unquoted so that one string can carry several, such as "-J -R"; the
        // label and the paths are quoted. The -hidden option sets the existence bit that
        // expected_of turns into ATTR_HIDDEN.
        run("genisoimage -quiet -V " + shell_quote(label) + " -hidden HIDDEN.SYS " + options + " -o " +
            shell_quote(image) + " " + shell_quote(tree));
        return image;
    }
    void mount(const std::string& image) { fixture::machine("C=" + dir + ";D=" + image, dir); }
    std::string dir, tree;
    const time_t stamp = fixture::utc(1994, 5, 31, 10, 20, 30);
    // The odd second is deliberate input for the date test: DOS times count seconds in twos, so 59
    // must show as 58.
    const time_t later = fixture::utc(2003, 11, 9, 23, 58, 59);
};

/* What isoinfo reads of dir, as the drive must show it: the names that
 * are 8.3 as they are, the rest marked "?" (an alias); the directory bit,
 * read-only on files, hidden where the existence bit is set. */
std::vector<Listed> expected_of(const std::string& image, const std::string& dir) {
    // The order isoinfo gives is kept, because the callers compare entry by entry with what a find
    // returns. The records hold no "." or "..", so a caller listing a subdirectory has to take
    // those off first.
    std::vector<Listed> out;
    for (const image_tools::IsoinfoRecord& r : image_tools::isoinfo_records(image, dir)) {
        uint8_t attrib = r.directory ? ATTR_DIRECTORY : ATTR_READONLY;
        if (r.flags & 0x01) attrib |= ATTR_HIDDEN;
        out.push_back({valid_short(r.name) ? r.name : "?", attrib});
    }
    return out;
}

TEST_F(IsoImageTest, FindShowsThePrimaryVolumesNamesAttributesAndOrder) {
    struct Case {
        const char* what;
        std::string options;
    };
    // The names shown must come from the primary volume in each case, also when Joliet and Rock
    // Ridge offer longer ones. The last two cases put names in the primary volume itself that need
    // an alias.
    const Case cases[] = {
        {"level 1", ""},
        {"level 1 with Joliet and Rock Ridge names beside it", "-J -R"},
        {"level 2 names longer than 8.3", "-iso-level 2"},
        {"31-character names", "-l"},
    };
    for (const Case& k : cases) {
        std::string image = cd(k.options);
        mount(image);
        // The slash form is what isoinfo takes; the loop below turns it into a machine path, so
        // "/DOCS/" becomes "D:\DOCS\" and then "D:\DOCS\*.*".
        for (const char* sub : {"/", "/DOCS/", "/DOCS/SUB/"}) {
            std::string pattern = "D:" + std::string(sub);
            for (char& c : pattern) c = c == '/' ? '\\' : c;
            int code = 0;
            // Mask 0x37 takes in read-only, hidden, system, directory and archive but not the
            // volume bit 0x08, so no label entry shifts the indexes against isoinfo's list. Masks
            // of 0x3F elsewhere add the label.
            std::vector<Listed> seen = find_all(pattern + "*.*", 0x37, &code);
            if (std::string(sub) != "/") {
                ASSERT_GE(seen.size(), 2u) << k.what << " " << sub;
                EXPECT_EQ(seen[0], (Listed{".", ATTR_DIRECTORY})) << k.what << " " << sub;
                EXPECT_EQ(seen[1], (Listed{"..", ATTR_DIRECTORY})) << k.what << " " << sub;
                seen.erase(seen.begin(), seen.begin() + 2);
            }
            std::vector<Listed> want = expected_of(image, sub);
            // Has to be an ASSERT: the loop below indexes want by positions in seen.
            ASSERT_EQ(seen.size(), want.size()) << k.what << " " << sub;
            std::set<std::string> names;
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].attrib, want[i].attrib) << k.what << " " << sub << " " << seen[i];
                EXPECT_TRUE(valid_short(seen[i].name)) << k.what << " " << seen[i];
                // An alias has no counterpart in isoinfo's output, so for "?" only its form, its
                // attributes and its uniqueness are checked, not its exact spelling.
                if (want[i].name != "?") {
                    EXPECT_EQ(seen[i].name, want[i].name) << k.what;
                }
                EXPECT_TRUE(names.insert(seen[i].name).second) << k.what << ": " << seen[i] << " twice";
            }
        }
    }
}

// The image is built again for the second mount, so equal lists show that the aliases follow from
// the names on the disc and not from something kept from the first mount.
TEST_F(IsoImageTest, ALongNameGetsTheSameAliasAtEachMountAndFindsItsFile) {
    mount(cd("-iso-level 2"));
    int code = 0;
    std::vector<Listed> first = find_all("D:\\*.*", 0x37, &code);
    mount(cd("-iso-level 2"));
    EXPECT_EQ(find_all("D:\\*.*", 0x37, &code), first);
    std::vector<std::string> aliases;
    for (const Listed& l : first)
        if (l.name.find('~') != std::string::npos) aliases.push_back(l.name);
    ASSERT_EQ(aliases.size(), 2u) << "the two long names";
    std::set<std::string> contents;
    for (const std::string& alias : aliases) {
        SysFile* f = sys_fopen(("D:\\" + alias).c_str(), "rb");
        ASSERT_NE(f, nullptr) << alias;
        char buffer[16] = {};
        contents.insert(std::string(buffer, sys_fread(buffer, 1, sizeof buffer, f)));
        sys_fclose(f);
    }
    // Compared as a set, so either alias may belong to either file, but both contents must turn
    // up. Two aliases leading to the same file would leave one element and fail.
    EXPECT_EQ(contents, (std::set<std::string>{"one!", "two"}));
}

TEST_F(IsoImageTest, FindGivesTheRecordedDatesAndSizes) {
    mount(cd("-J -R"));
    struct Case {
        const char* path;
        int mask;
        uint16_t date, time;
        uint32_t size;
    };
    // Plain files are found with 0x27, which lacks the directory bit 0x10; DOCS needs 0x37. Its
    // size is that of its directory extent, one 2048-byte sector. The time 23:58:59 comes back as
    // 23:58:58.
    const Case cases[] = {
        {"D:\\README.TXT", 0x27, dos_date(1994, 5, 31), dos_time(10, 20, 30), 11},
        {"D:\\OLD.TXT", 0x27, dos_date(1980, 1, 1), dos_time(0, 0, 0), 3},  /* 1975: before any DOS date */
        {"D:\\NOEXT", 0x27, dos_date(1994, 5, 31), dos_time(10, 20, 30), 0},
        {"D:\\DOCS", 0x37, dos_date(2003, 11, 9), dos_time(23, 58, 58), 2048},
        {"D:\\DOCS\\LETTER.DOC", 0x27, dos_date(1994, 5, 31), dos_time(10, 20, 30), 70000},
        {"D:\\DOCS\\SUB\\DEEP.DAT", 0x27, dos_date(2003, 11, 9), dos_time(23, 58, 58), 4},
    };
    for (const Case& k : cases) {
        FindBlock block;
        ASSERT_EQ(sys_find_first(k.path, k.mask, &block), 0) << k.path;
        // The unary plus gives EXPECT_EQ a promoted copy of the field; the macro would otherwise
        // bind a reference to the member itself.
        EXPECT_EQ(+block.wr_date, k.date) << k.path;
        EXPECT_EQ(+block.wr_time, k.time) << k.path;
        EXPECT_EQ(+block.size, k.size) << k.path;
    }
    /* isoinfo reads the same days */
    for (const image_tools::IsoinfoRecord& r : image_tools::isoinfo_records(dir + "/cd.iso", "/DOCS/SUB/"))
        EXPECT_EQ(dos_date(r.year, r.month, r.day), dos_date(2003, 11, 9)) << r.name;
}

/* The entries with the volume bit a find with mask 0x3F gives. */
size_t labels(const std::string& pattern) {
    int code = 0;
    size_t n = 0;
    // Mask 0x3F also returns files and directories, so the entries are filtered by the volume bit;
    // each match adds 1 to n.
    for (const Listed& l : find_all(pattern, 0x3F, &code)) n += (l.attrib & ATTR_VOLUME) != 0;
    return n;
}

TEST_F(IsoImageTest, TheLabelIsThePrimaryVolumeIdentifierInTheRootOnly) {
    struct Case {
        const char* volume_id;
        const char* shown;
    };
    // A label is cut to 11 characters and shown as 8 and 3: CDROM_TOOLS_2 keeps CDROM_TOOLS, which
    // splits into CDROM_TO and OLS. Lower case is raised and a space is kept.
    const Case cases[] = {{"TOOLSCD", "TOOLSCD"}, {"CDROM_TOOLS_2", "CDROM_TO.OLS"}, {"my disc", "MY DISC"}};
    for (const Case& k : cases) {
        mount(cd("-J", k.volume_id));
        int code = 0;
        std::vector<Listed> seen = find_all("D:\\*.*", 0x3F, &code);
        ASSERT_FALSE(seen.empty()) << k.volume_id;
        // The label must also come first, ahead of the root's files.
        EXPECT_EQ(seen[0], (Listed{k.shown, ATTR_VOLUME})) << k.volume_id;
        EXPECT_EQ(labels("D:\\*.*"), 1u) << k.volume_id;
        EXPECT_EQ(labels("D:\\DOCS\\*.*"), 0u) << k.volume_id << ": the root only";
    }
}

/* A CD image moved away is a disc taken out: DRIVE NOT READY on each
 * call until it is back; another image put in its place is read afresh. */
TEST_F(IsoImageTest, AnImageTakenAwayIsNotReadyAndAnotherIsReadAfresh) {
    const std::string image = cd("-J", "FIRSTCD"), away = dir + "/away.iso";
    mount(image);
    sys_set_critical_handler(critical_log::failing_handler);
    ASSERT_EQ(rename(image.c_str(), away.c_str()), 0);
    // Two rounds show that the error comes again on each call and is not replaced by an empty
    // success after the first. The log is cleared each round, so the count of one belongs to that
    // round's find alone; the failed open comes after the count.
    for (int attempt = 0; attempt < 2; ++attempt) {
        raised.clear();
        int code = 0;
        EXPECT_TRUE(find_all("D:\\*.*", 0x3F, &code).empty()) << attempt;
        ASSERT_EQ(raised.size(), 1u) << attempt;
        EXPECT_EQ(raised[0].code, DEV_NOT_READY) << attempt;
        EXPECT_EQ(sys_fopen("D:\\README.TXT", "rb"), nullptr) << attempt;
    }
    ASSERT_EQ(rename(away.c_str(), image.c_str()), 0);
    raised.clear();
    int code = 0;
    std::vector<Listed> seen = find_all("D:\\*.*", ATTR_VOLUME, &code);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].name, "FIRSTCD");
    /* a file is read where it lies, a window at a time, with no copy */
    const std::string letter = noise(70000, 7);
    SysFile* f = sys_fopen("D:\\DOCS\\LETTER.DOC", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(image_tools::memory_files(), 0) << "a copy of the file";
    char got[16];
    // Offset 50000 lies in the file's sector 24, 848 bytes in (24 * 2048 = 49152), so the read
    // starts neither at the file's beginning nor on a sector border.
    ASSERT_EQ(sys_fseek(f, 50000, SEEK_SET), 0);
    ASSERT_EQ(sys_fread(got, 1, sizeof got, f), sizeof got);
    EXPECT_EQ(std::string(got, sizeof got), letter.substr(50000, sizeof got));
    // The stream f stays open across the change. It belongs to the first disc, and the reads at
    // the end of the test depend on its still being open here.
    const std::string second = cd("-J", "SECONDCD");  /* written over the mapped file's path */
    raised.clear();
    // The result is ignored on purpose: this call only uses up the one error that reports the
    // change, and the next find reads the new disc.
    find_all("D:\\*.*", ATTR_VOLUME, &code);  /* the change: not ready once */
    seen = find_all("D:\\*.*", ATTR_VOLUME, &code);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].name, "SECONDCD");
    EXPECT_EQ(second, image);
    raised.clear();  /* the stream on the disc taken out: not ready */
    // The seek is expected to succeed even though the disc is gone; the error is due at the read,
    // which needs the disc's data.
    ASSERT_EQ(sys_fseek(f, 100, SEEK_SET), 0);
    EXPECT_EQ(sys_fread(got, 1, 1, f), 0u);
    EXPECT_NE(sys_ferror(f), 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, DEV_NOT_READY);
    sys_fclose(f);
}

TEST_F(IsoImageTest, FilesReadBackByteForByte) {
    mount(cd("-J -R"));
    struct Case {
        const char* path;
        std::string contents;
    };
    // The lower case path checks that lookup ignores case, and NOEXT that an empty file opens and
    // reads as zero bytes instead of failing.
    const Case cases[] = {
        {"D:\\README.TXT", "hello, cd\r\n"},
        {"d:\\docs\\letter.doc", noise(70000, 7)},
        {"D:\\DOCS\\SUB\\DEEP.DAT", "deep"},
        {"D:\\NOEXT", ""},
    };
    for (const Case& k : cases) {
        SysFile* f = sys_fopen(k.path, "rb");
        ASSERT_NE(f, nullptr) << k.path << " errno " << errno;
        // The buffer is 16 bytes longer than the expected contents, so a read running past the
        // file's end gives a longer string and fails the comparison. The resize cuts it to what
        // was really read.
        std::string got(k.contents.size() + 16, '\0');
        got.resize(sys_fread(got.data(), 1, got.size(), f));
        EXPECT_TRUE(got == k.contents) << k.path << ": " << got.size() << " bytes";
        EXPECT_EQ(sys_fclose(f), 0);
    }
    EXPECT_EQ(sys_fopen("D:\\DOCS", "rb"), nullptr);
    EXPECT_EQ(sys_fopen("D:\\MISSING.TXT", "rb"), nullptr);
}

TEST_F(IsoImageTest, ACdImageIsACdRomDriveThatCannotBeWritten) {
    std::string image = cd("");
    std::string fat = dir + "/fat.img";
    // mkfs.fat counts in blocks of 1024 bytes, so -C with 1440 creates a 1474560-byte floppy
    // image.
    run("mkfs.fat -C " + shell_quote(fat) + " 1440");
    fixture::machine("C=" + dir + ";D=" + image + ";E=" + fat, dir);
    EXPECT_EQ(sys_cd_drive_check(DRIVE_D), 1);
    EXPECT_EQ(sys_cd_drive_check(DRIVE_D + 1), 0) << "a FAT image is no CD";
    EXPECT_EQ(sys_cd_present().letters, 1);
    std::string before = bytes_of(image);
    sys_set_critical_handler(critical_log::failing_handler);
    // Each entry returns true when the write was refused. Opening with "r+b" has to fail at the
    // open already, before any byte is written.
    const std::function<bool()> writes[] = {
        [] { return sys_fopen("D:\\NEW.TXT", "wb") == nullptr; },
        [] { return sys_fopen("D:\\README.TXT", "r+b") == nullptr; },
        [] { return sys_remove("D:\\README.TXT") != 0; },
        [] { return sys_rename("D:\\README.TXT", "D:\\OTHER.TXT") != 0; },
    };
    for (const auto& write : writes) {
        raised.clear();
        EXPECT_TRUE(write());
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].code, DEV_WRITE_PROTECTED);
    }
    // D is dropped before the comparison, so that closing the image is covered too: a change
    // written only at that point would still be seen.
    fixture::machine("C=" + dir, dir);
    EXPECT_TRUE(bytes_of(image) == before) << "the image changed";
}

TEST_F(IsoImageTest, StartingOnASmallCdImageGivesItTheNextFreeLetterNotA) {
    std::string image = cd("");
    // 2949120 is 2880 * 1024. An image below it could be taken for a floppy by its size alone,
    // which is the case this test needs; if the fixture grew past it, the test would prove
    // nothing.
    ASSERT_LT(bytes_of(image).size(), 2949120u) << "smaller than the largest floppy";
    const char* saved = std::getenv("OSTREL_DRIVES");
    // Copied into a string because setenv may invalidate the pointer getenv returned; saved is
    // used afterwards only to tell whether the variable was set.
    std::string kept = saved ? saved : "";
    // C and E are taken and D is left free between them, so the image must land on D and not after
    // the last letter in use.
    setenv("OSTREL_DRIVES", ("C=" + dir + ";E=" + dir).c_str(), 1);
    const char* why = nullptr;
    ASSERT_TRUE(plat_machine_init(&why, image.c_str())) << (why ? why : "");
    char cwd[80];
    ASSERT_NE(sys_get_cwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "D:\\");
    EXPECT_EQ(sys_cd_drive_check(DRIVE_D), 1);
    if (saved) setenv("OSTREL_DRIVES", kept.c_str(), 1);
    else unsetenv("OSTREL_DRIVES");
    plat_machine_shutdown();
}

TEST_F(IsoImageTest, AnImageMadeByXorrisoListsItsNestedDirectories) {
    std::string image = dir + "/x.iso";
    run("xorriso -outdev " + shell_quote(image) + " -volid XORRISO -map " + shell_quote(tree) + " /");
    mount(image);
    int code = 0;
    std::vector<Listed> seen = find_all("D:\\DOCS\\SUB\\*.*", 0x37, &code);
    // The three are ".", ".." and DEEP.DAT, which is why the file is at index 2.
    ASSERT_EQ(seen.size(), 3u) << code;
    EXPECT_EQ(seen[2], (Listed{"DEEP.DAT", ATTR_READONLY}));
    EXPECT_EQ(find_all("D:\\*.*", 0x3F, &code)[0], (Listed{"XORRISO", ATTR_VOLUME}));
    std::vector<Listed> root = find_all("D:\\*.*", 0x37, &code);
    std::vector<Listed> want = expected_of(image, "/");
    ASSERT_EQ(root.size(), want.size());
    // Names that need an alias are skipped, since expected_of cannot tell their spelling; the size
    // check above still counts them.
    for (size_t i = 0; i < root.size(); ++i)
        if (want[i].name != "?") {
            EXPECT_EQ(root[i], want[i]);
        }
}

/* ---- damaged images ------------------------------------------------------ */

/* A CD image and where its records lie: the primary volume descriptor at
 * 32768, its root record at 156 of it; a record's extent at 2, data length
 * at 10, identifier length at 32, identifier at 33. */
struct Cd {
    std::string bytes;
    explicit Cd(std::string b) : bytes(std::move(b)) {}
    // Reads the little-endian half, from the highest byte down: 10 08 00 00 gives 0x0810. The cast
    // keeps bytes of 0x80 and above from being sign-extended into the result.
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        return v;
    }
    // The field is eight bytes, the little-endian half first and its mirror image after it.
    // 0x00FFFFFF is written as FF FF FF 00 00 FF FF FF. Writing both halves keeps them in
    // agreement, so the damage is the value itself and not a mismatch.
    void put32(size_t at, uint32_t v) {  /* both halves of a both-endian field */
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
            bytes[at + 7 - static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        }
    }
    size_t root() const { return size_t{u32(32768 + 156 + 2)} * 2048; }
    /* The offset of the record named id in the directory at. */
    size_t record(size_t at, const std::string& id) const {
        // A record's first byte is its length, and a zero there ends the walk; only the
        // directory's first sector is searched. The comparison is by prefix, so "LETTER.DOC" also
        // matches an identifier with a version after it, such as "LETTER.DOC;1".
        for (size_t r = at; r < at + 2048 && bytes[r] != 0; r += static_cast<uint8_t>(bytes[r]))
            if (bytes.compare(r + 33, id.size(), id) == 0 && static_cast<uint8_t>(bytes[r + 32]) >= id.size()) return r;
        // The test is marked failed but goes on with the directory's own offset, so the caller
        // still gets an offset within the image.
        ADD_FAILURE() << "no record " << id;
        return at;
    }
    size_t extent_at(size_t record_at) const { return size_t{u32(record_at + 2)} * 2048; }
};

TEST_F(IsoImageTest, DamagedImagesGiveACriticalErrorAndNoCrash) {
    // The offsets are taken once from the good image. They hold for each case because each one
    // damages its own fresh copy of it.
    const Cd layout(bytes_of(cd("")));
    const size_t docs_record = layout.record(layout.root(), "DOCS");
    const size_t docs = layout.extent_at(docs_record);
    const size_t sub_record = layout.record(docs, "SUB");
    const size_t letter_record = layout.record(docs, "LETTER.DOC");
    struct Case {
        const char* what;
        std::function<void(Cd&)> damage;
        std::function<bool()> call;  /* true when it failed */
        unsigned code;
    };
    auto lists = image_tools::find_fails;
    auto reads = image_tools::open_fails;
    // The cut leaves the first 4096 of LETTER.DOC's 70000 bytes, so its record is intact and only
    // its data is missing. The two loops are made by pointing a directory's extent at DOCS itself
    // or at the root. An identifier length of 200 would need 33 + 200 = 233 bytes, more than that
    // record has.
    const Case cases[] = {
        {"image cut short inside a file",
         [&](Cd& d) { d.bytes.resize(layout.extent_at(letter_record) + 4096); }, reads("D:\\DOCS\\LETTER.DOC"),
         DEV_SECTOR_NOT_FOUND},
        {"a file's extent past the image's end", [&](Cd& d) { d.put32(letter_record + 2, 0x00FFFFFF); },
         reads("D:\\DOCS\\LETTER.DOC"), DEV_SECTOR_NOT_FOUND},
        {"a directory contains itself", [&](Cd& d) { d.put32(sub_record + 2, static_cast<uint32_t>(docs / 2048)); },
         lists("D:\\DOCS\\SUB\\SUB\\*.*"), DEV_GENERAL_FAILURE},
        {"a directory leads back to the root",
         [&](Cd& d) { d.put32(docs_record + 2, static_cast<uint32_t>(layout.root() / 2048)); },
         lists("D:\\DOCS\\*.*"), DEV_GENERAL_FAILURE},
        {"a directory longer than any", [&](Cd& d) { d.put32(sub_record + 10, 0x7FFFFFFF); },
         lists("D:\\DOCS\\SUB\\*.*"), DEV_GENERAL_FAILURE},
        {"an identifier longer than its record", [&](Cd& d) { d.bytes[letter_record + 32] = static_cast<char>(200); },
         lists("D:\\DOCS\\*.*"), DEV_GENERAL_FAILURE},
    };
    sys_set_critical_handler(critical_log::failing_handler);
    for (const Case& k : cases) {
        Cd damaged = layout;
        k.damage(damaged);
        std::string image = dir + "/damaged.iso";
        put_bytes(image, damaged.bytes);
        mount(image);
        int code = 0;
        // Each kind of damage must stay confined to the file or directory it hits: the volume
        // still mounts, and only the call that reaches the damaged part fails.
        EXPECT_FALSE(find_all("D:\\*.*", 0x3F, &code).empty()) << k.what << ": the root still lists";
        image_tools::expect_critical_twice(k.call, k.code, DRIVE_D, k.what);
    }
    /* The library reads every directory when it opens the volume. */
    std::string cut = dir + "/cut.iso";
    // Here the image ends just where the extent of DOCS begins, so that directory cannot be read
    // at all. Unlike the cases above, the image is then refused as a whole, with a message,
    // instead of giving a critical error later.
    put_bytes(cut, layout.bytes.substr(0, docs));
    EXPECT_NE(image_tools::refusal(dir, cut).find("not a disk image that can be read"), std::string::npos);
}

}  // namespace
