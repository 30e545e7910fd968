// SPDX-License-Identifier: MIT
/* FAT disk images as drives.  The images are made here with mkfs.fat and
 * mtools; what a find shows is checked against mtools' own reading of the
 * image (mdir) and against what the fixture put there, never against the
 * back end's output.  Damaged images are made by changing the bytes of a
 * good one: each gives a critical error, never a crash or a hang. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/error_codes.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/critical_log.h"
#include "tests/support/find_rows.h"
#include "tests/support/fixture.h"
#include "tests/support/image_tools.h"

namespace {

// Drive numbers count from 0 for A:, so D: is 3. The same number comes back in the low byte of a
// critical error's status, which is how the tests tell which drive raised it.
constexpr int DRIVE_D = 3;

using image_tools::bytes_of;
using image_tools::mdir_names;
using image_tools::noise;
using image_tools::put_bytes;
using image_tools::run;
using image_tools::shell_quote;
using image_tools::source;

// The date word keeps the years since 1980 above bit 9, the month above bit 5 and the day below:
// 31 May 1994 is 14 << 9 | 5 << 5 | 31, or 0x1CBF.
uint16_t fat_date(int year, int month, int day) {
    return image_tools::dos_date(year, month, day);
}
// The time word counts seconds in steps of two: 10:20:30 is 10 << 11 | 20 << 5 | 15, or 0x528F. An
// odd second would not survive the round trip.
uint16_t fat_time(int hour, int minute, int second) {
    return image_tools::dos_time(hour, minute, second);
}

using critical_log::raised;

using fixture::find_all;
using fixture::Listed;

// Each test works in a temporary directory of its own, which holds the images and the files copied
// into them and is drive C: as well. The machine, its critical handler and the list raised are
// shared by the whole process, so SetUp and TearDown put them back to a known state.
class FatImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fixture::make_temp_dir("fatimage");
        raised.clear();
    }
    void TearDown() override {
        // The order matters: the handler goes first, then a set-up with C: alone drops the images,
        // and only then is the tree removed. That set-up still needs dir to exist.
        sys_set_critical_handler(nullptr);
        fixture::machine("C=" + dir, dir);  /* closes the images */
        fixture::remove_tree(dir);
    }
    /* A 1.44 MB floppy labelled label with the fixture's files. */
    std::string floppy(const std::string& label) {
        // The path is fixed, and mkfs.fat -C will not write over a file that exists, so a test
        // calls this once and makes its other images under other names. The size is in units of
        // 1024 bytes.
        std::string image = dir + "/floppy.img";
        run("mkfs.fat -C -n " + label + " " + shell_quote(image) + " 1440");
        // The -m of mcopy keeps the host file's time, which source set to stamp; without it the
        // entries would carry the time of the test run and the date checks would fail. The text is
        // 13 bytes long, the size a find must show.
        mtools("mcopy -m", source(dir, "readme.txt", "hello, disk\r\n", stamp), "::README.TXT");
        run("mmd -i " + shell_quote(image) + " ::DOCS");
        /* "two" first: it takes the first alias, which byte order would give "one" */
        mtools("mcopy -m", source(dir, "two.txt", "two", stamp), "::Report number two.txt");
        mtools("mcopy -m", source(dir, "one.txt", "one!", stamp), "::Report number one.txt");
        mtools("mcopy -m", source(dir, "io.sys", "x", stamp), "::IO.SYS");
        mtools("mcopy -m", source(dir, "plain.dat", "", stamp), "::PLAIN.DAT");
        // At 512 bytes a sector, 70000 bytes take 137 sectors, so reading this file means
        // following a long chain. The tests call noise again with the same size and seed to know
        // what to expect, so both must stay the same there and here.
        mtools("mcopy -m", source(dir, "letter.doc", noise(70000, 7), stamp), "::DOCS/LETTER.DOC");
        // The attributes are set after the copying, and between them they cover the cases a search
        // tells apart: read-only, hidden and system, and none at all. Taking the archive bit off
        // PLAIN.DAT is what makes it list with attribute 0.
        run("mattrib -i " + shell_quote(image) + " +r ::README.TXT");
        run("mattrib -i " + shell_quote(image) + " +h +s +r ::IO.SYS");
        run("mattrib -i " + shell_quote(image) + " -a ::PLAIN.DAT");
        return image;
    }
    // Works on floppy.img alone, so floppy() has to have made it first; tests with another image
    // call run themselves.
    void mtools(const std::string& tool, const std::string& from, const std::string& to) {
        run(tool + " -i " + shell_quote(dir + "/floppy.img") + " " + shell_quote(from) + " " + shell_quote(to));
    }
    // Replaces the whole drive map and closes the images of the one before. Make all changes to an
    // image before this call: a file written while mounted counts as a disk taken out.
    void mount(const std::string& image) {
        fixture::machine("C=" + dir + ";D=" + image, dir);
    }
    std::string dir;
    // The seconds are even because a directory entry stores them in steps of two.
    const time_t stamp = fixture::utc(1994, 5, 31, 10, 20, 30);
};

// Checks names, attributes and order together: find_all gives the entries as they lie in the
// directory, so the expected lists are in the order floppy() made them and not in alphabetical
// order.
TEST_F(FatImageTest, FindShowsTheNamesAndAttributesTheDiskStores) {
    std::string image = floppy("MYDISK");
    mount(image);
    const uint8_t a = ATTR_ARCHIVE;
    struct Case {
        std::string pattern;
        int mask;
        std::vector<Listed> expected;
    };
    // Mask 0x3F asks for every kind of entry. Mask 0 still gives read-only and archive files but
    // leaves out the label, the directory and the hidden system file, so seven entries become
    // four. The DOCS case shows that a subdirectory lists its "." and ".." too.
    const Case cases[] = {
        {"D:\\*.*", 0x3F,
         {{"MYDISK", ATTR_VOLUME}, {"README.TXT", a | ATTR_READONLY}, {"DOCS", ATTR_DIRECTORY},
          {"REPORT~1.TXT", a}, {"REPORT~2.TXT", a},
          {"IO.SYS", a | ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM}, {"PLAIN.DAT", 0}}},
        {"D:\\*.*", 0, {{"README.TXT", a | ATTR_READONLY}, {"REPORT~1.TXT", a}, {"REPORT~2.TXT", a}, {"PLAIN.DAT", 0}}},
        {"D:\\REPORT~?.TXT", 0, {{"REPORT~1.TXT", a}, {"REPORT~2.TXT", a}}},
        {"D:\\DOCS\\*.*", 0x3F, {{".", ATTR_DIRECTORY}, {"..", ATTR_DIRECTORY}, {"LETTER.DOC", a}}},
    };
    for (const Case& k : cases) {
        int code = 0;
        EXPECT_EQ(find_all(k.pattern, k.mask, &code), k.expected) << k.pattern;
        EXPECT_EQ(code, 0) << k.pattern;
    }
    /* The same names, in the same order, as mtools reads them. */
    int code = 0;
    std::vector<std::string> ours;
    // 0x37 is 0x3F without the volume bit 0x08: the label is left out here because the names from
    // mdir are those of files and directories.
    for (const Listed& l : find_all("D:\\*.*", 0x37, &code)) ours.push_back(l.name);
    EXPECT_EQ(ours, mdir_names(image, "::"));
    EXPECT_NE(run("mdir -a -i " + shell_quote(image) + " ::").find("REPORT~1 TXT         3"), std::string::npos)
        << "REPORT~1.TXT is the long name made first (three bytes)";
}

TEST_F(FatImageTest, FindGivesTheStoredDatesAndSizes) {
    mount(floppy("DATES"));
    struct Case {
        const char* path;
        uint32_t size;
    };
    // The sizes are those of the contents floppy() wrote. REPORT~2.TXT is 4 bytes because the
    // second long name copied was the one holding "one!".
    const Case cases[] = {{"D:\\README.TXT", 13}, {"D:\\DOCS\\LETTER.DOC", 70000}, {"D:\\PLAIN.DAT", 0}, {"D:\\REPORT~2.TXT", 4}};
    for (const Case& k : cases) {
        FindBlock block;
        // 0x27 is read-only, hidden, system and archive: files of any attribute, but neither
        // directories nor the label. The assertion ends the test on failure, since the block would
        // hold nothing worth comparing.
        ASSERT_EQ(sys_find_first(k.path, 0x27, &block), 0) << k.path;
        // The unary plus passes gtest a copy of the value. Its macros take their arguments by
        // reference, and a reference cannot be bound to a field of a packed structure.
        EXPECT_EQ(+block.wr_date, fat_date(1994, 5, 31)) << k.path;
        EXPECT_EQ(+block.wr_time, fat_time(10, 20, 30)) << k.path;
        EXPECT_EQ(+block.size, k.size) << k.path;
    }
}

// A label is stored as 11 characters without a dot, and a find shows it split like a file name:
// HELLOWORLD1 becomes HELLOWOR and LD1, while a label of eight characters or fewer gets no dot.
TEST_F(FatImageTest, TheLabelIsTheVolumeEntryAsAnEightDotThreeName) {
    struct Case {
        const char* label;
        const char* shown;
    };
    const Case cases[] = {{"SHORT", "SHORT"}, {"HELLOWORLD1", "HELLOWOR.LD1"}, {"EIGHTCHR", "EIGHTCHR"}};
    for (const Case& k : cases) {
        std::string image = dir + "/label.img";
        // Every pass uses the same name, and mkfs.fat -C needs it free. On the first pass there is
        // nothing to remove, which does no harm as the result is not looked at.
        unlink(image.c_str());
        // The image starts with another label, so the name found later can only be the one mlabel
        // put there.
        run("mkfs.fat -C -n OTHER " + shell_quote(image) + " 720");
        run("mlabel -i " + shell_quote(image) + " ::" + k.label);
        mount(image);
        int code = 0;
        std::vector<Listed> seen = find_all("D:\\*.*", ATTR_VOLUME, &code);
        ASSERT_FALSE(seen.empty()) << k.label;
        EXPECT_EQ(seen[0], (Listed{k.shown, ATTR_VOLUME})) << k.label;
        EXPECT_EQ(find_all("D:\\DOCS\\*.*", ATTR_VOLUME, &code).size(), 0u);  /* the root only */
    }
}

// Compares whole files through the stream calls. The cases cover a short file, one of many
// clusters, one in pieces, the one between the pieces and an empty one.
TEST_F(FatImageTest, FilesReadBackByteForByte) {
    std::string image = floppy("READ");
    /* A file made in the gap another left: its clusters are not in one run. */
    mtools("mcopy -m", source(dir, "gap.bin", noise(3000, 1), stamp), "::GAP.BIN");
    // AFTER.BIN closes off the gap: once GAP.BIN is deleted, 6 sectors are free in front of it,
    // but the 9000 bytes of SPLIT.BIN need 18, so that file cannot lie whole in the gap.
    mtools("mcopy -m", source(dir, "after.bin", noise(5000, 2), stamp), "::AFTER.BIN");
    run("mdel -i " + shell_quote(image) + " ::GAP.BIN");
    mtools("mcopy -m", source(dir, "split.bin", noise(9000, 3), stamp), "::SPLIT.BIN");
    mount(image);
    struct Case {
        const char* path;
        std::string contents;
    };
    // The path of LETTER.DOC is in small letters on purpose: a name on the image is found whatever
    // the case it is asked for in.
    const Case cases[] = {
        {"D:\\README.TXT", "hello, disk\r\n"},
        {"d:\\docs\\letter.doc", noise(70000, 7)},
        {"D:\\SPLIT.BIN", noise(9000, 3)},
        {"D:\\AFTER.BIN", noise(5000, 2)},
        {"D:\\PLAIN.DAT", ""},
    };
    for (const Case& k : cases) {
        SysFile* f = sys_fopen(k.path, "rb");
        ASSERT_NE(f, nullptr) << k.path << " errno " << errno;
        // The buffer is 16 bytes longer than the file should be, so a read that runs on past the
        // end shows up as a wrong length. For README.TXT 29 bytes are asked for and 13 must come;
        // for PLAIN.DAT, 16 and none.
        std::string got(k.contents.size() + 16, '\0');
        got.resize(sys_fread(got.data(), 1, got.size(), f));
        // A plain comparison inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print up to
        // 70000 bytes of noise twice.
        EXPECT_TRUE(got == k.contents) << k.path << ": " << got.size() << " bytes";
        EXPECT_EQ(sys_fclose(f), 0);
    }
    int code = 0;
    EXPECT_EQ(find_all("D:\\GAP.BIN", 0x3F, &code).size(), 0u);  /* deleted: never listed */
    // A search that matches nothing ends with this code, whereas one that found something leaves
    // 0.
    EXPECT_EQ(code, ERR_NO_MORE_FILES);
}

/* A file is read where it lies on the image, a window at a time: no copy
 * of it is made, a seek goes where it says, and a stream still open when
 * its image is closed (a new set-up) fails its next read as a drive not
 * ready. */
TEST_F(FatImageTest, AFileIsReadWhereItLies) {
    std::string image = floppy("LIES");
    const std::string letter = noise(70000, 7);
    mount(image);
    SysFile* f = sys_fopen("D:\\DOCS\\LETTER.DOC", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(image_tools::memory_files(), 0) << "a copy of the file";
    struct Case {
        long offset;
        int whence;
        size_t at;  /* where that is */
    };
    // The offsets go forwards and backwards so that a read cannot just carry on from the last one.
    // 4095 makes the 16 bytes cross the 4096 boundary, -10 from the end is 70000 - 10 = 69990, and
    // 69999 leaves a single byte.
    const Case cases[] = {{35000, SEEK_SET, 35000}, {0, SEEK_SET, 0}, {4095, SEEK_SET, 4095}, {-10, SEEK_END, 69990},
                          {69999, SEEK_SET, 69999}, {100, SEEK_SET, 100}};
    for (const Case& k : cases) {
        ASSERT_EQ(sys_fseek(f, k.offset, k.whence), 0) << k.offset;
        char got[16];
        // Near the end fewer bytes are left than asked for: at 69990 it is min(16, 10) = 10, and
        // the read must give that short count rather than fail.
        size_t want = std::min<size_t>(sizeof got, letter.size() - k.at);
        ASSERT_EQ(sys_fread(got, 1, sizeof got, f), want) << k.offset;
        EXPECT_EQ(std::string(got, want), letter.substr(k.at, want)) << k.offset;
    }
    // A read of no bytes gives 0 and must not touch the buffer, which is null here.
    EXPECT_EQ(sys_fread(nullptr, 1, 0, f), 0u);
    mount(image);  /* a new set-up: the image the stream reads is closed */
    sys_set_critical_handler(critical_log::failing_handler);
    raised.clear();
    // The seek alone still succeeds, as only the read has to reach the image. The position is well
    // away from offset 100, where the last read was, so the bytes wanted are not the ones just
    // read.
    ASSERT_EQ(sys_fseek(f, 50000, SEEK_SET), 0);
    char byte;
    EXPECT_EQ(sys_fread(&byte, 1, 1, f), 0u);
    EXPECT_NE(sys_ferror(f), 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, DEV_NOT_READY);
    // The stream is still the caller's to close, even though its image has gone.
    sys_fclose(f);
}

/* The descriptor the machine holds on the image, by /proc. */
int image_access_mode(const std::string& image) {
    // Starts after the three standard streams. Descriptors from 1024 up are not looked at, so an
    // image held on one of those would be reported as not open.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[4096];
        std::string name = "/proc/self/fd/" + std::to_string(fd);
        // readlink puts no zero byte at the end, so the text is built from the length it returns.
        ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
        // Numbers that are not open fail here and are passed over. The comparison is by exact
        // text, so image must be the absolute path as the kernel gives it; a file since deleted
        // gets a suffix there and does not match.
        if (n <= 0 || std::string(link, static_cast<size_t>(n)) != image) continue;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        std::string key, flags;
        // The file is read as pairs of a key and a value. The flags are in octal, and O_ACCMODE
        // keeps only the access mode: 0100000 gives 0, which is O_RDONLY.
        while (info >> key >> flags)
            if (key == "flags:") return static_cast<int>(std::stol(flags, nullptr, 8)) & O_ACCMODE;
    }
    // No descriptor on the image. This cannot be taken for a mode, since O_RDONLY is 0.
    return -1;
}

// Every way to change a drive is tried: creating, appending, updating, renaming and removing. Each
// must fail through the critical handler, and the bytes of the image are compared before and
// after.
TEST_F(FatImageTest, WritesAreRefusedAsWriteProtectedAndTheImageStaysAsItWas) {
    std::string image = floppy("KEEP");
    std::string before = bytes_of(image);
    mount(image);
    // With the descriptor itself read-only, no path through the library could write to the file.
    EXPECT_EQ(image_access_mode(image), O_RDONLY);
    sys_set_critical_handler(critical_log::failing_handler);
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"fopen wb", [] { return sys_fopen("D:\\NEW.TXT", "wb") == nullptr; }},
        {"fopen ab", [] { return sys_fopen("D:\\README.TXT", "ab") == nullptr; }},
        {"fopen r+", [] { return sys_fopen("D:\\DOCS\\LETTER.DOC", "r+b") == nullptr; }},
        {"fcreate_new", [] {
             char target[32] = "D:\\";
             return sys_fcreate_new(target, sizeof target) == nullptr;
         }},
        {"rename", [] { return sys_rename("D:\\README.TXT", "D:\\OTHER.TXT") != 0; }},
        {"remove", [] { return sys_remove("D:\\PLAIN.DAT") != 0; }},
    };
    for (const Case& k : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) {  /* a retry meets the same tab */
            raised.clear();
            // A call that succeeds need not clear errno, so it is reset to keep one case's value
            // from passing for the next one's.
            errno = 0;
            EXPECT_TRUE(k.call()) << k.what;
            // 1 is what a call is left with once the handler has failed its critical error; the
            // other tests here see the same value, in errno or as the code of a find.
            EXPECT_EQ(errno, 1) << k.what;
            ASSERT_EQ(raised.size(), 1u) << k.what;
            EXPECT_EQ(raised[0].code, DEV_WRITE_PROTECTED) << k.what;
            EXPECT_EQ(raised[0].status & 0xFF, static_cast<unsigned>(DRIVE_D)) << k.what;
        }
    }
    // The image is closed before its bytes are compared, so anything written on closing would be
    // seen as well.
    fixture::machine("C=" + dir, dir);
    EXPECT_EQ(image_access_mode(image), -1) << "a new set-up closes the image";
    EXPECT_TRUE(bytes_of(image) == before) << "the image changed";
}

/* A drive on an image names its file, file system and label; its files
 * have no host path, and asking for one raises nothing. */
TEST_F(FatImageTest, AnImageDriveNamesItsFileAndWhatItHolds) {
    std::string a = floppy("TOOLDISK");
    std::string hard = dir + "/hard.img";
    // Without -n there is no label in the root directory. 8192 KB is 16384 sectors, and at one
    // sector a cluster that gives a count within FAT16's range.
    run("mkfs.fat -C -F 16 -s 1 " + shell_quote(hard) + " 8192");  /* no volume entry */
    std::string big = dir + "/big.img";
    // FAT32 needs at least 65525 clusters; 40000 KB is 80000 sectors, enough when each cluster is
    // one sector.
    run("mkfs.fat -C -F 32 -n BIG32 " + shell_quote(big) + " 40000");
    fixture::machine("C=" + dir + ";A=" + a + ";D=" + hard + ";E=" + big, dir);
    struct Case {
        int drive;
        std::string image;
        const char* medium;
    };
    // The numbers are those of the drive letters in the map: A: is 0, D: is 3 and E: is 4.
    const Case cases[] = {{0, a, "FAT12, label TOOLDISK"}, {3, hard, "FAT16, no label"}, {4, big, "FAT32, label BIG32"}};
    for (const Case& k : cases) {
        const char* medium = nullptr;
        const char* image = sys_drive_image(k.drive, &medium);
        ASSERT_NE(image, nullptr) << k.image;
        // k.image is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(image, k.image);
        EXPECT_STREQ(medium, k.medium);
    }
    // The second argument may be null when the caller does not want the description.
    EXPECT_EQ(sys_drive_image(2, nullptr), nullptr) << "a drive of host directories";
    EXPECT_EQ(sys_drive_image(1, nullptr), nullptr) << "no drive";
    sys_set_critical_handler(critical_log::failing_handler);
    // The root, a file, a directory with and without its closing backslash, a name that is not
    // there and the root of a second image must all get the same answer, so the result does not
    // depend on what the image holds.
    for (const char* path : {"A:\\", "A:\\README.TXT", "A:\\DOCS", "A:\\DOCS\\", "A:\\NOPE.TXT", "D:\\"}) {
        raised.clear();
        errno = 0;
        EXPECT_EQ(sys_host_path(path), nullptr) << path;
        EXPECT_EQ(errno, ERR_PATH_NOT_FOUND) << path;
        EXPECT_TRUE(raised.empty()) << path << ": a critical error";
    }
}

/* An image on A: or B: is a floppy in its drive: the equipment word counts
 * the floppy drives there are, whatever the machine's own setting. */
TEST_F(FatImageTest, FloppyImagesOnAAndBAreTheFloppyDrivesTheMachineReports) {
    std::string a = floppy("FIRST");
    std::string b = dir + "/second.img";
    run("mkfs.fat -C -n SECOND " + shell_quote(b) + " 720");
    struct Case {
        std::string map;
        int setting;  /* the machine's own floppy field */
        int field;
    };
    // The field is one less than the number of drives: 0 means one floppy drive, 1 means two. The
    // settings in the first four cases are the opposite of the answer expected, so a setting that
    // got through would show.
    const Case cases[] = {
        {"A=" + a, 1, 0},             /* one floppy: B: is the phantom of A: */
        {"A=" + a + ";B=" + b, 0, 1}, /* two */
        {"B=" + b, 0, 1},             /* A: an empty drive, B: the image */
        {"A=" + a + ";B=" + dir, 0, 1},
        {"D=" + a, 1, 1},             /* an image elsewhere leaves the setting */
        {"D=" + a, 0, 0},
    };
    for (const Case& k : cases) {
        MachineOptions options;
        options.floppy_field = k.setting;
        fixture::machine("C=" + dir + ";" + k.map, dir, options);
        EXPECT_EQ(sys_floppy_count(), k.field) << k.map << " setting " << k.setting;
    }
}

/* ---- disks taken out and put in --------------------------------------- */

std::string volume_label(const char* pattern, int* code) {
    // An empty result means either that there is no label or that the search failed; code tells
    // the two apart, and the caller must look at it before the next search overwrites it.
    std::vector<Listed> seen = find_all(pattern, ATTR_VOLUME, code);
    return seen.empty() ? std::string() : seen[0].name;
}

/* An image file moved, replaced or written while mapped is a disk taken
 * out: DRIVE NOT READY, once; Retry reads the file there then. */
TEST_F(FatImageTest, AnImageTakenAwayOrChangedIsADriveNotReadyUntilRetry) {
    const std::string image = floppy("FIRST");
    // Held in memory because the cases rename, replace and delete the file itself; each case
    // starts by writing these bytes back.
    const std::string first = bytes_of(image);
    const std::string second = dir + "/second.img", away = dir + "/away.img";
    struct Case {
        const char* what;
        std::function<void()> take_out;
        std::function<void()> on_error;  /* before the Retry; null: Retry as it is */
        const char* label;               /* the label the Retry finds */
    };
    // The four cases change different things: the name is gone for a while, the name leads to
    // another file, the same file has new contents, or the file is deleted and a new one with the
    // same bytes made.
    const Case cases[] = {
        {"moved away, then back", [&] { rename(image.c_str(), away.c_str()); },
         [&] { rename(away.c_str(), image.c_str()); }, "FIRST"},
        {"replaced by another image", [&] {
             run("mkfs.fat -C -n SECOND " + shell_quote(second) + " 720");
             // The rename puts the new file under the mapped name in one step. A descriptor
             // already open still leads to the old file, so the change can only be seen by looking
             // at the name again.
             rename(second.c_str(), image.c_str());
         }, nullptr, "SECOND"},
        {"written in place", [&] { run("mlabel -i " + shell_quote(image) + " ::THIRD"); }, nullptr, "THIRD"},
        {"removed, then copied back", [&] { unlink(image.c_str()); }, [&] { put_bytes(image, first); }, "FIRST"},
    };
    sys_set_critical_handler(critical_log::failing_handler);
    for (const Case& k : cases) {
        put_bytes(image, first);
        // Mounted after the bytes are restored, since writing them is itself a change to a mapped
        // file.
        mount(image);
        int code = 0;
        ASSERT_EQ(volume_label("D:\\*.*", &code), "FIRST") << k.what;
        k.take_out();
        raised.clear();
        // This call meets the change and fails. The handler does not retry by itself, so the Retry
        // is played by calling again further down.
        EXPECT_EQ(volume_label("D:\\*.*", &code), "") << k.what;
        EXPECT_EQ(code, 1) << k.what;
        ASSERT_EQ(raised.size(), 1u) << k.what;
        EXPECT_EQ(raised[0].code, DEV_NOT_READY) << k.what;
        EXPECT_EQ(raised[0].status & 0xFF, static_cast<unsigned>(DRIVE_D)) << k.what;
        if (k.on_error) k.on_error();
        raised.clear();
        // The first pass must pick up the file that is there now, and the second shows that it
        // stays accepted and is not reported as changed again.
        for (int retry = 0; retry < 2; ++retry)  /* the Retry, and the call after it */
            EXPECT_EQ(volume_label("D:\\*.*", &code), k.label) << k.what << " " << retry;
        EXPECT_TRUE(raised.empty()) << k.what;
    }
}

/* While the image is away every call of the drive fails after Abort; the
 * directory it was in is the same once it is back. */
TEST_F(FatImageTest, WhileTheImageIsAwayEveryCallIsNotReady) {
    const std::string image = floppy("AWAY");
    const std::string away = dir + "/away.img";
    mount(image);
    // Made before the image goes away, so that there is a current directory on D: to be kept.
    ASSERT_EQ(sys_chdir("D:\\DOCS"), 0);
    rename(image.c_str(), away.c_str());
    sys_set_critical_handler(critical_log::failing_handler);
    struct Case {
        const char* what;
        std::function<bool()> call;  /* true when it failed */
    };
    // The calls ask for things that exist on the image, so a success would mean an answer from
    // memory. The chdir must fail without moving, or the check of the current directory at the end
    // would find the root.
    const Case cases[] = {
        {"find", [] {
             FindBlock block;
             return sys_find_first("D:\\*.*", 0x3F, &block) != 0;
         }},
        {"fopen", [] { return sys_fopen("D:\\README.TXT", "rb") == nullptr; }},
        {"exists", [] { return sys_file_exists("D:\\README.TXT") == 0; }},
        {"chdir", [] { return sys_chdir("D:\\") != 0; }},
    };
    for (const Case& k : cases) {
        // The second attempt shows that the error is raised anew on each call for as long as the
        // image is away.
        for (int attempt = 0; attempt < 2; ++attempt) {
            raised.clear();
            errno = 0;
            EXPECT_TRUE(k.call()) << k.what;
            EXPECT_EQ(errno, 1) << k.what;
            ASSERT_EQ(raised.size(), 1u) << k.what;
            EXPECT_EQ(raised[0].code, DEV_NOT_READY) << k.what;
        }
    }
    rename(away.c_str(), image.c_str());
    // From here on nothing may be raised: the image is back under its name with the same contents,
    // and the drive works again without a new set-up.
    raised.clear();
    SysFile* f = sys_fopen("D:\\DOCS\\LETTER.DOC", "rb");
    ASSERT_NE(f, nullptr);
    sys_fclose(f);
    char cwd[80];
    // The directory was changed on D: while another drive could be current, so D: is made current
    // before asking for it.
    sys_set_drive(DRIVE_D);
    ASSERT_NE(sys_get_cwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "D:\\DOCS");
    EXPECT_TRUE(raised.empty());
}


/* ---- damaged images ------------------------------------------------------ */

/* A FAT16 image and where its parts lie, read from its boot sector. */
struct Fat16 {
    std::string bytes;
    // All of these are in bytes from the start of the image, or lengths in bytes, except fats,
    // which is the number of tables. They are worked out once, so a copy whose bytes are later cut
    // or changed still knows where everything was.
    size_t sector = 0, cluster = 0, fat = 0, fats = 0, fat_bytes = 0, root = 0, data = 0;

    // Nothing is checked here: b must be a whole, good FAT16 image, as mkfs.fat makes it.
    explicit Fat16(std::string b) : bytes(std::move(b)) {
        // Two bytes, low one first. The casts are needed because char may be signed, and a byte
        // such as 0xF8 would otherwise turn negative and spoil the result.
        auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
        sector = u16(11);
        cluster = static_cast<uint8_t>(bytes[13]) * sector;
        fat = u16(14) * sector;
        fats = static_cast<uint8_t>(bytes[16]);
        fat_bytes = u16(22) * sector;
        // The root directory comes right after the last copy of the table, and the clusters begin
        // after the root's entries of 32 bytes each: 512 entries would take 16384 bytes.
        root = fat + fats * fat_bytes;
        data = root + u16(17) * 32;
    }
    // The first data cluster is number 2, so with clusters of 512 bytes cluster 5 lies 3 * 512 =
    // 1536 bytes into the data. Numbers 0 and 1 have no place on the disk.
    size_t cluster_at(size_t c) const { return data + (c - 2) * cluster; }
    /* The offset of the entry name11 ("DOCS       ") in the directory at. */
    size_t entry(size_t at, const char* name11) const {
        // Walks straight on through the bytes, up to 16 clusters, and does not follow the chain,
        // so the entry has to lie near the start of its directory. The second condition keeps the
        // comparison inside the image.
        for (size_t e = at; e < at + cluster * 16 && e + 32 <= bytes.size(); e += 32)
            if (bytes.compare(e, 11, name11) == 0) return e;
        // The failure is recorded but does not stop the test, so an offset that can still be used
        // is returned.
        ADD_FAILURE() << "no entry " << name11;
        return at;
    }
    // Bytes 26 and 27 hold the whole number on FAT16; only FAT32 keeps a higher half elsewhere in
    // the entry.
    size_t first_cluster(size_t entry_at) const {
        return static_cast<uint8_t>(bytes[entry_at + 26]) | static_cast<uint8_t>(bytes[entry_at + 27]) << 8;
    }
    void set_first_cluster(size_t entry_at, size_t c) {
        bytes[entry_at + 26] = static_cast<char>(c & 0xFF);
        bytes[entry_at + 27] = static_cast<char>(c >> 8);
    }
    // An entry of the table is two bytes, so that of cluster 5 is 10 bytes in. Only the first copy
    // is read, which is enough because set_next keeps the copies alike.
    size_t next(size_t c) const {
        return static_cast<uint8_t>(bytes[fat + 2 * c]) | static_cast<uint8_t>(bytes[fat + 2 * c + 1]) << 8;
    }
    // If one copy were left as it was, a reader that used it would miss the damage.
    void set_next(size_t c, size_t next) {  /* in every copy of the table */
        for (size_t i = 0; i < fats; ++i) {
            bytes[fat + i * fat_bytes + 2 * c] = static_cast<char>(next & 0xFF);
            bytes[fat + i * fat_bytes + 2 * c + 1] = static_cast<char>(next >> 8);
        }
    }
};

TEST_F(FatImageTest, DamagedImagesGiveACriticalErrorAndNoCrash) {
    std::string good = dir + "/good.img";
    // One sector a cluster keeps the sums simple: the 40000 bytes of BIG.BIN take 79 clusters, and
    // the disk has fewer than 32768, so a cluster number such as 0xFF00 lies far outside it.
    run("mkfs.fat -C -F 16 -s 1 -n DAMAGED " + shell_quote(good) + " 16384");
    run("mmd -i " + shell_quote(good) + " ::DOCS ::DOCS/SUB");
    run("mcopy -i " + shell_quote(good) + " " + shell_quote(source(dir, "big.bin", noise(40000, 9), stamp)) +
        " ::DOCS/BIG.BIN");
    // Stays unchanged for the whole test: the cases read their offsets from it and damage a copy.
    const Fat16 layout(bytes_of(good));
    const size_t docs_entry = layout.entry(layout.root, "DOCS       ");
    const size_t docs = layout.first_cluster(docs_entry);
    const size_t sub_entry = layout.entry(layout.cluster_at(docs), "SUB        ");
    const size_t big_entry = layout.entry(layout.cluster_at(docs), "BIG     BIN");
    const size_t big = layout.first_cluster(big_entry);
    struct Case {
        const char* what;
        std::function<void(Fat16&)> damage;
        std::function<bool()> call;  /* true when it failed */
        unsigned code;
    };
    auto lists = image_tools::find_fails;
    auto reads = image_tools::open_fails;
    // The code tells the kind of damage. Clusters beyond the image are a sector not found; a chain
    // that loops, stops early or runs into a free or bad cluster is a data error; an entry at odds
    // with the disk is a general failure. Ending after big + 3 leaves 4 clusters, 2048 bytes, of
    // 40000. The size bytes ff ff ff 7f read as 0x7FFFFFFF on a 16 MB disk.
    const Case cases[] = {
        {"image cut short before a directory",
         [&](Fat16& d) { d.bytes.resize(layout.cluster_at(docs)); }, lists("D:\\DOCS\\*.*"), DEV_SECTOR_NOT_FOUND},
        {"image cut short inside a file",
         [&](Fat16& d) { d.bytes.resize(layout.cluster_at(big) + 2048); }, reads("D:\\DOCS\\BIG.BIN"),
         DEV_SECTOR_NOT_FOUND},
        {"a file's chain loops", [&](Fat16& d) { d.set_next(big, big); }, reads("D:\\DOCS\\BIG.BIN"), DEV_DATA_ERROR},
        {"a file's chain loops further on", [&](Fat16& d) { d.set_next(big + 5, big + 2); }, reads("D:\\DOCS\\BIG.BIN"),
         DEV_DATA_ERROR},
        {"a file's chain leaves the disk", [&](Fat16& d) { d.set_next(big, 0xFF00); }, reads("D:\\DOCS\\BIG.BIN"),
         DEV_SECTOR_NOT_FOUND},
        {"a file's chain ends before its size", [&](Fat16& d) { d.set_next(big + 3, 0xFFFF); },
         reads("D:\\DOCS\\BIG.BIN"), DEV_DATA_ERROR},
        {"a file's chain runs into a free cluster", [&](Fat16& d) { d.set_next(big, 0); }, reads("D:\\DOCS\\BIG.BIN"),
         DEV_DATA_ERROR},
        {"a file's chain runs into a bad cluster", [&](Fat16& d) { d.set_next(big, 0xFFF7); },
         reads("D:\\DOCS\\BIG.BIN"), DEV_DATA_ERROR},
        {"a directory's chain loops", [&](Fat16& d) { d.set_next(docs, docs); }, lists("D:\\DOCS\\*.*"),
         DEV_DATA_ERROR},
        {"a directory's chain leaves the disk", [&](Fat16& d) { d.set_next(docs, 0xFF00); }, lists("D:\\DOCS\\*.*"),
         DEV_SECTOR_NOT_FOUND},
        {"a file larger than the disk", [&](Fat16& d) { d.bytes.replace(big_entry + 28, 4, "\xff\xff\xff\x7f", 4); },
         reads("D:\\DOCS\\BIG.BIN"), DEV_GENERAL_FAILURE},
        {"a directory contains itself", [&](Fat16& d) { d.set_first_cluster(sub_entry, docs); },
         lists("D:\\DOCS\\SUB\\SUB\\SUB\\*.*"), DEV_GENERAL_FAILURE},
        {"a directory leads into another", [&](Fat16& d) { d.set_first_cluster(sub_entry, 0); },
         lists("D:\\DOCS\\SUB\\*.*"), DEV_GENERAL_FAILURE},
    };
    sys_set_critical_handler(critical_log::failing_handler);
    for (const Case& k : cases) {
        // A fresh copy for each case, so that damage does not add up from one to the next.
        Fat16 damaged = layout;
        k.damage(damaged);
        std::string image = dir + "/damaged.img";
        put_bytes(image, damaged.bytes);
        mount(image);
        int code = 0;
        // All the damage lies below the root, so the drive must mount and list its root; an error
        // comes only when the damaged part is reached.
        EXPECT_FALSE(find_all("D:\\*.*", 0x3F, &code).empty()) << k.what << ": the root still lists";
        image_tools::expect_critical_twice(k.call, k.code, DRIVE_D, k.what);
    }
}

/* The library stops a directory's chain where it comes back on itself,
 * without a word: the chain's end is checked, so a directory of several
 * clusters whose last leads back to its first is a data error, at once. */
TEST_F(FatImageTest, ADirectoryChainThatLoopsIsADataError) {
    std::string image = dir + "/loop.img";
    run("mkfs.fat -C -F 16 -s 1 " + shell_quote(image) + " 16384");
    run("mmd -i " + shell_quote(image) + " ::DOCS");
    std::string names;
    // An entry is 32 bytes and a cluster 512, so 16 fit in one. 40 files with "." and ".." make at
    // least 42 entries, which need three clusters or more.
    for (int i = 0; i < 40; ++i) names += " " + shell_quote(source(dir, "f" + std::to_string(i) + ".txt", "x", stamp));
    run("mcopy -i " + shell_quote(image) + names + " ::DOCS/");
    Fat16 layout(bytes_of(image));
    size_t docs = layout.first_cluster(layout.entry(layout.root, "DOCS       "));
    size_t last = docs;
    // Follows the chain to its last cluster: values from 0xFFF8 up mark the end and are not
    // cluster numbers.
    for (size_t next; (next = layout.next(last)) < 0xFFF8;) last = next;
    // With a single cluster the change would only make a cluster lead to itself, which is not the
    // case tested here.
    ASSERT_NE(last, docs) << "DOCS takes more than one cluster";
    layout.set_next(last, docs);
    mount(image);
    int code = 0;
    // The good image is listed first, to show that the whole chain can be read before its end is
    // changed.
    EXPECT_EQ(find_all("D:\\DOCS\\*.*", 0x3F, &code).size(), 42u);  /* ".", ".." and the 40 files */
    put_bytes(image, layout.bytes);
    mount(image);
    sys_set_critical_handler(critical_log::failing_handler);
    // The clusters before the loop are sound, yet none of their names may be given: the chain is
    // checked before the first entry is handed out.
    EXPECT_TRUE(find_all("D:\\DOCS\\*.*", 0x3F, &code).empty());
    EXPECT_EQ(code, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, DEV_DATA_ERROR);
}

/* Every directory path of the drive's tree scan ("DOCS\\SUB"), in its order. */
std::vector<std::string> scanned_dirs(int drive) {
    std::vector<std::string> paths;
    DirNode* tree = build_dir_tree(drive);
    // The first node is the root itself, which has no path to give, so the list starts at the one
    // after it. A scan that gives no tree leaves the result empty.
    for (const DirNode* n = tree ? tree->next : nullptr; n; n = n->next) {
        std::string path = n->name;
        // Climbs to the root and puts each parent's name in front: from DEEP by way of SUB to DOCS
        // gives DOCS\SUB\DEEP. Level 0 is the root, whose name is left out.
        for (const DirNode* up = n->parent; up && up->level > 0; up = up->parent) path = std::string(up->name) + "\\" + path;
        paths.push_back(path);
    }
    // The paths are strings of their own, so they outlast the nodes freed here.
    free_dir_tree(tree);
    return paths;
}

/* The directories mdir -/ lists below the root of image, as "DOCS\\SUB". */
std::vector<std::string> mdir_dirs(const std::string& image) {
    std::vector<std::string> paths;
    std::istringstream lines(run("mdir -/ -a -i " + shell_quote(image) + " ::/"));
    std::string line;
    while (std::getline(lines, line)) {
        // The heading up to and including "::/" is 17 characters long. A line of just that length
        // is the heading of the root, which the scan does not give either.
        if (line.compare(0, 17, "Directory for ::/") != 0 || line.size() == 17) continue;
        std::string path = line.substr(17);
        for (char& c : path) c = c == '/' ? '\\' : c;
        paths.push_back(path);
    }
    return paths;
}

/* A walk down the disk, as the tree scan makes one, opens each directory
 * from the entry its parent's listing gave: the directory must still be
 * the one that entry names, or the drive reports a damaged disk; the scan
 * then ends on it, with the tree up to there. */
TEST_F(FatImageTest, AWalkDownTheDiskChecksEachDirectoryAgainstItsParentsEntry) {
    std::string good = dir + "/walk.img";
    run("mkfs.fat -C -F 16 -s 1 " + shell_quote(good) + " 16384");
    // The names are made in alphabetical order at each level. The test relies on this: mdir's list
    // is compared unsorted with a scan that is sorted.
    run("mmd -i " + shell_quote(good) + " ::DOCS ::DOCS/OTHER ::DOCS/SUB ::DOCS/SUB/DEEP ::DOCS/SUB/DEEP/DEEPER ::TOOLS");
    const Fat16 layout(bytes_of(good));
    const size_t docs = layout.first_cluster(layout.entry(layout.root, "DOCS       "));
    const size_t sub_entry = layout.entry(layout.cluster_at(docs), "SUB        ");
    const size_t sub = layout.first_cluster(sub_entry);
    const size_t deep_entry = layout.entry(layout.cluster_at(sub), "DEEP       ");
    std::vector<std::string> whole = mdir_dirs(good);
    ASSERT_EQ(whole.size(), 6u);
    struct Case {
        const char* what;
        std::function<void(Fat16&)> damage;
        const char* failing;  /* the listing that meets the damage; null: none */
        std::vector<std::string> tree;
    };
    // A damaged directory itself stays in the tree, because its name came from its parent's
    // listing; what lies below it is lost. With SUB led back to DOCS, DEEP and DEEPER are missing,
    // and with DEEP led there only DEEPER is. TOOLS comes from the root's listing and is there
    // each time.
    const Case cases[] = {
        {"undamaged", [](Fat16&) {}, nullptr, whole},
        {"a directory contains itself", [&](Fat16& d) { d.set_first_cluster(sub_entry, docs); }, "D:\\DOCS\\SUB\\*.*",
         {"DOCS", "DOCS\\OTHER", "DOCS\\SUB", "TOOLS"}},
        {"a directory leads into another", [&](Fat16& d) { d.set_first_cluster(deep_entry, docs); },
         "D:\\DOCS\\SUB\\DEEP\\*.*", {"DOCS", "DOCS\\OTHER", "DOCS\\SUB", "DOCS\\SUB\\DEEP", "TOOLS"}},
    };
    sys_set_critical_handler(critical_log::failing_handler);
    for (const Case& k : cases) {
        Fat16 damaged = layout;
        k.damage(damaged);
        std::string image = dir + "/damaged.img";
        put_bytes(image, damaged.bytes);
        mount(image);
        raised.clear();
        std::vector<std::string> tree = scanned_dirs(DRIVE_D);
        // The order of the scan is not what is tested, so it is taken out before comparing.
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(tree, k.tree) << k.what;
        ASSERT_EQ(raised.size(), k.failing ? 1u : 0u) << k.what;
        if (!k.failing) continue;
        EXPECT_EQ(raised[0].code, DEV_GENERAL_FAILURE) << k.what;
        /* the same walk by finds, each level listed before the next */
        int code = 0;
        std::string pattern = k.failing;
        // Lists each level above the failing one. For D:\DOCS\SUB\*.* the backslashes are at 2, 7
        // and 11, so the loop lists D:\*.* and D:\DOCS\*.* and stops before 11.
        for (size_t at = 2, last = pattern.rfind('\\'); at < last; at = pattern.find('\\', at + 1))
            EXPECT_FALSE(find_all(pattern.substr(0, at) + "\\*.*", 0x3F, &code).empty()) << k.what << " at " << at;
        // Cleared after the good levels, so that the one error counted is the failing listing's
        // own.
        raised.clear();
        EXPECT_TRUE(find_all(pattern, 0x3F, &code).empty()) << k.what;
        ASSERT_EQ(raised.size(), 1u) << k.what;
        EXPECT_EQ(raised[0].code, DEV_GENERAL_FAILURE) << k.what;
    }
}

TEST_F(FatImageTest, AFileThatIsNoImageIsRefusedAtSetUpByName) {
    std::string fat = dir + "/fat.img";
    run("mkfs.fat -C " + shell_quote(fat) + " 1440");
    struct Case {
        const char* file;
        std::string contents;
        const char* found;
    };
    std::string no_boot = bytes_of(fat);
    // Only the boot sector is blanked; the tables and the directory behind it stay, and they alone
    // must not make the file pass for an image.
    std::fill(no_boot.begin(), no_boot.begin() + 512, '\0');
    /* The boot sector's fields changed: sector size, sectors per cluster,
     * reserved sectors, number of tables, root entries, total sectors,
     * sectors per table. */
    auto boot_with = [&](size_t at, std::string bytes) {
        std::string image = bytes_of(fat);
        image.replace(at, bytes.size(), bytes);
        return image;
    };
    const char* bad_boot = "a FAT boot sector with fields no FAT file system has";
    // Each boot sector case spoils one field and leaves the rest good. 0xFFFF root entries would
    // take 65535 * 32 = 2097120 bytes, more than the whole 1474560 bytes of the disk.
    const Case cases[] = {
        {"notes.img", "just some text\n", "no FAT file system and no partition table"},
        {"empty.img", "", "an empty file"},
        {"noboot.img", no_boot, "no FAT file system and no partition table"},
        {"sector0.img", boot_with(11, std::string(2, '\0')), bad_boot},
        {"sector3.img", boot_with(11, std::string("\x03\x00", 2)), bad_boot},
        {"cluster0.img", boot_with(13, std::string(1, '\0')), bad_boot},
        {"reserved0.img", boot_with(14, std::string(2, '\0')), bad_boot},
        {"fats0.img", boot_with(16, std::string(1, '\0')), bad_boot},
        {"root.img", boot_with(17, "\xff\xff"), bad_boot},
        {"total0.img", boot_with(19, std::string(2, '\0')), bad_boot},
        {"fatsize0.img", boot_with(22, std::string(2, '\0')), bad_boot},
    };
    for (const Case& k : cases) {
        std::string path = dir + "/" + k.file;
        put_bytes(path, k.contents);
        std::string why = image_tools::refusal(dir, path);
        EXPECT_NE(why.find(k.found), std::string::npos) << why;
    }
    int status = 0;
    // The status is asked for so that a machine without mkfs.ext2 skips this part instead of
    // failing the test.
    run("command -v mkfs.ext2", &status);
    if (status == 0) {
        std::string ext = dir + "/ext.img";
        run("mkfs.ext2 -q -F " + shell_quote(ext) + " 1024");
        const char* why = nullptr;
        EXPECT_FALSE(plat_machine_setup(("C=" + dir + ";D=" + ext).c_str(), dir.c_str(), MachineOptions{}, &why));
        EXPECT_NE(std::string(why ? why : "").find("a file system of type ext2"), std::string::npos) << why;
    }
}

struct Partition {
    // Both are counted in sectors of 512 bytes, start from the beginning of the disk.
    uint32_t start, sectors;
    uint8_t type;
};

/* An MBR partition table: an entry of 16 bytes a partition from byte 446,
 * its type at 4, its first sector at 8 and its length at 12, and the
 * signature 55 AA at 510. */
void write_partition_table(const std::string& disk, const std::vector<Partition>& parts) {
    std::string mbr(512, '\0');
    // Writes the low byte first: 18432, which is 0x4800, becomes 00 48 00 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) mbr[at + i] = static_cast<char>(v >> (8 * i));
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        // Four entries fill the bytes from 446 up to the signature at 510, so parts may hold no
        // more than four; a fifth would run over the signature. The fields not written stay zero.
        size_t at = 446 + 16 * i;
        mbr[at + 4] = static_cast<char>(parts[i].type);
        put32(at + 8, parts[i].start);
        put32(at + 12, parts[i].sectors);
    }
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    // Opened without creating or shortening, so the disk file must exist already, and what lies
    // behind its first sector is kept.
    int fd = open(disk.c_str(), O_WRONLY);
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, mbr.data(), mbr.size(), 0), 512);
    close(fd);
}

TEST_F(FatImageTest, APartitionedDiskGivesItsFirstFatPartitionOrTheOneNamed) {
    std::string disk = dir + "/disk.img";
    run("truncate -s 24M " + shell_quote(disk));
    // 24 MB is 49152 sectors, and the three partitions follow one another up to sector 43008. The
    // first has a type that is not FAT, so that "the first FAT partition" and "partition 1" are
    // not the same.
    write_partition_table(disk, {{2048, 16384, 0x83}, {18432, 12288, 0x06}, {30720, 12288, 0x06}});
    // The offset is in sectors and must match the table, but the size is in KB: 6144 KB is the
    // partition's 12288 sectors.
    run("mkfs.fat -F 16 -s 1 -n FIRST --offset=18432 " + shell_quote(disk) + " 6144");
    run("mkfs.fat -F 16 -s 1 -n SECOND --offset=30720 " + shell_quote(disk) + " 6144");
    std::string past_end = dir + "/past.img";  /* a good first partition, a second past the disk's end */
    put_bytes(past_end, bytes_of(disk));
    write_partition_table(past_end, {{18432, 12288, 0x06}, {60000, 12288, 0x06}});
    struct Case {
        std::string entry;
        const char* label;
    };
    // The number after # counts partitions from 1, whatever their type. Without one the first FAT
    // partition is taken, which here is the same as #2.
    const Case cases[] = {{disk, "FIRST"}, {disk + "#2", "FIRST"}, {disk + "#3", "SECOND"}};
    for (const Case& k : cases) {
        fixture::machine("C=" + dir + ";D=" + k.entry, dir);
        int code = 0;
        std::vector<Listed> seen = find_all("D:\\*.*", ATTR_VOLUME, &code);
        ASSERT_FALSE(seen.empty()) << k.entry;
        EXPECT_EQ(seen[0].name, k.label) << k.entry;
    }
    struct Refused {
        std::string entry;
        const char* found;
    };
    // The last sector in the message is 60000 + 12288 - 1 = 72287. The table is judged as a whole:
    // #1 names a sound partition and is still refused because the second runs past the end.
    const Refused refused[] = {{disk + "#1", "partition 1 holds no FAT file system"},
                               {disk + "#4", "a partition table without a partition 4"},
                               /* which the library takes for no table at all */
                               {past_end, "partition 2 (sectors 60000 to 72287) lies past the image's end (49152 sectors)"},
                               {past_end + "#1", "partition 2 (sectors 60000 to 72287) lies past the image's end"}};
    for (const Refused& k : refused) {
        const char* why = nullptr;
        EXPECT_FALSE(plat_machine_setup(("C=" + dir + ";D=" + k.entry).c_str(), dir.c_str(), MachineOptions{}, &why));
        EXPECT_NE(std::string(why ? why : "").find(k.found), std::string::npos) << (why ? why : "");
    }
}

TEST_F(FatImageTest, StartingOnAnImageMakesItTheCurrentDriveAtItsRoot) {
    std::string big = dir + "/hard.img";
    run("mkfs.fat -C -F 16 -s 1 -n HARD " + shell_quote(big) + " 8192");
    struct Case {
        std::string image;
        const char* cwd;
    };
    // The floppy image becomes A: and the hard disk image D:, the letter left free between C: and
    // E: in the map set below.
    const Case cases[] = {{floppy("FLOPPY"), "A:\\"}, {big, "D:\\"}};
    const char* saved = std::getenv("OSTREL_DRIVES");
    // Copied at once, because setenv may make the pointer from getenv useless. After that saved
    // only tells whether the variable was set.
    std::string kept = saved ? saved : "";
    setenv("OSTREL_DRIVES", ("C=" + dir + ";E=" + dir).c_str(), 1);
    for (const Case& k : cases) {
        const char* why = nullptr;
        ASSERT_TRUE(plat_machine_init(&why, k.image.c_str())) << (why ? why : "");
        char cwd[80];
        ASSERT_NE(sys_get_cwd(cwd, sizeof cwd), nullptr) << k.image;
        EXPECT_STREQ(cwd, k.cwd);
        EXPECT_EQ(plat_cwd_failure(), nullptr);
        EXPECT_EQ(plat_subst_cwd(), sys_get_drive());  /* the image is a drive of its own */
        int code = 0;
        // The pattern has no drive letter, so a label can be found only if the image really is the
        // current drive.
        EXPECT_FALSE(find_all("*.*", ATTR_VOLUME, &code).empty()) << k.image;
    }
    // A variable that was not set is removed again and not left empty, as the two are different to
    // a program that asks for it.
    if (saved) setenv("OSTREL_DRIVES", kept.c_str(), 1);
    else unsetenv("OSTREL_DRIVES");
    plat_machine_shutdown();
}

}  // namespace
