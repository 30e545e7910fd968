// SPDX-License-Identifier: MIT
/* VHD and VMDK virtual disks as drives: a FAT floppy, an MBR disk with FAT
 * partitions (sfdisk) and a CD image, each wrapped by qemu-img in every
 * form it writes, show what the raw image holds as mtools and isoinfo read
 * it.  A file with a virtual disk's magic that is none is refused at
 * set-up by name. */
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/error_codes.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/find_rows.h"
#include "tests/support/fixture.h"
#include "tests/support/image_tools.h"

namespace {

using image_tools::bytes_of;
using image_tools::put_bytes;
using image_tools::run;
using image_tools::shell_quote;

constexpr int DRIVE_D = 3;

/* A raw image, what a drive on it shows, and how to read it apart. */
struct Raw {
    const char* what;
    std::string image;
    std::string entry_suffix;  /* "#N" for a partition */
    std::string label;
    std::string file;          /* a file of the root and its bytes */
    std::string contents;
    bool cd;
    std::vector<std::string> names;  /* the root's names, as the other reader lists them */
};

class VirtualDiskTest : public ::testing::Test {
protected:
    void SetUp() override { dir = fixture::make_temp_dir("vdisk"); }
    void TearDown() override {
        fixture::machine("C=" + dir, dir);
        fixture::remove_tree(dir);
    }
    std::string put(const std::string& name, const std::string& contents) {
        return image_tools::source(dir, name, contents, fixture::utc(1999, 12, 31, 23, 59, 58));
    }
    Raw floppy() {
        std::string image = dir + "/floppy.img";
        run("mkfs.fat -C -n FLOPPY " + shell_quote(image) + " 1440");
        run("mmd -i " + shell_quote(image) + " ::UTILS");
        run("mcopy -i " + shell_quote(image) + " " + shell_quote(put("a.txt", "floppy file")) + " ::AUTOEXEC.BAT");
        return {"a FAT floppy", image, "", "FLOPPY", "AUTOEXEC.BAT", "floppy file", false,
                image_tools::mdir_names(image, "::")};
    }
    /* Two FAT16 partitions from sectors 2048 and 18432; the second is asked for. */
    Raw partitioned() {
        std::string image = dir + "/disk.img";
        run("truncate -s 24M " + shell_quote(image));
        run("printf 'label: dos\\nstart=2048, size=16384, type=6\\nstart=18432, type=6\\n' | sfdisk -q " +
            shell_quote(image));
        run("mkfs.fat -F 16 -s 1 -n FIRST --offset=2048 " + shell_quote(image) + " 8192");
        run("mkfs.fat -F 16 -s 1 -n SECOND --offset=18432 " + shell_quote(image) + " 15360");
        std::string second = image + "@@" + std::to_string(18432 * 512);
        run("mcopy -i " + shell_quote(second) + " " + shell_quote(put("b.txt", "second partition")) + " ::DATA.TXT");
        run("mmd -i " + shell_quote(second) + " ::GAMES");
        return {"an MBR disk's second partition", image, "#2", "SECOND", "DATA.TXT", "second partition", false,
                image_tools::mdir_names(second, "::")};
    }
    Raw cd() {
        std::string tree = dir + "/cdtree";
        fixture::make_dir(tree);
        fixture::make_dir(tree + "/DRIVERS");
        image_tools::source(tree, "SETUP.EXE", "setup bytes", fixture::utc(1996, 3, 4));
        std::string image = dir + "/cd.iso";
        run("genisoimage -quiet -J -V DRIVERCD -o " + shell_quote(image) + " " + shell_quote(tree));
        std::vector<std::string> names;
        for (const image_tools::IsoinfoRecord& r : image_tools::isoinfo_records(image, "/")) names.push_back(r.name);
        return {"a CD image", image, "", "DRIVERCD", "SETUP.EXE", "setup bytes", true, names};
    }
    std::string dir;
};

TEST_F(VirtualDiskTest, EachFormatShowsTheDiskItHolds) {
    struct Format {
        const char* name;
        const char* options;
    };
    const Format formats[] = {
        {"vpc", ""},                                 /* a dynamic VHD */
        {"vpc", "-o subformat=fixed"},               /* a raw image with a footer */
        {"vmdk", ""},                                /* a sparse extent */
        {"vmdk", "-o subformat=monolithicFlat"},     /* a descriptor naming a flat extent */
        {"vmdk", "-o subformat=streamOptimized"},    /* compressed grains */
    };
    for (const Raw& raw : {floppy(), partitioned(), cd()}) {
        for (const Format& f : formats) {
            std::string what = std::string(raw.what) + " in " + f.name + " " + f.options;
            std::string wrapped = dir + "/wrapped." + f.name;
            run("qemu-img convert -f raw -O " + std::string(f.name) + " " + f.options + " " + shell_quote(raw.image) +
                " " + shell_quote(wrapped));
            std::string before = bytes_of(wrapped);
            fixture::machine("C=" + dir + ";D=" + wrapped + raw.entry_suffix, dir);
            std::vector<std::string> names;
            std::string label;
            for (const fixture::FindRow& r : fixture::find_rows("D:\\*.*", 0x3F)) {
                if (r.attrib & ATTR_VOLUME) label = r.name;
                else names.push_back(r.name);
            }
            EXPECT_EQ(label, raw.label) << what;
            EXPECT_EQ(names, raw.names) << what;
            EXPECT_EQ(sys_cd_drive_check(DRIVE_D), raw.cd ? 1 : 0) << what;
            SysFile* file = sys_fopen(("D:\\" + raw.file).c_str(), "rb");
            ASSERT_NE(file, nullptr) << what;
            char buffer[64] = {};
            EXPECT_EQ(std::string(buffer, sys_fread(buffer, 1, sizeof buffer, file)), raw.contents) << what;
            sys_fclose(file);
            fixture::machine("C=" + dir, dir);
            EXPECT_TRUE(bytes_of(wrapped) == before) << what << ": the virtual disk changed";
        }
    }
}

TEST_F(VirtualDiskTest, AFileWithAVirtualDisksMagicThatIsNoneIsRefusedByName) {
    std::string vhd = dir + "/disk.vpc";
    run("qemu-img convert -f raw -O vpc " + shell_quote(floppy().image) + " " + shell_quote(vhd));
    std::string sparse = dir + "/disk.vmdk";
    run("qemu-img convert -f raw -O vmdk " + shell_quote(dir + "/floppy.img") + " " + shell_quote(sparse));
    struct Case {
        const char* file;
        std::string contents;
        const char* found;
    };
    const Case cases[] = {
        {"magic.vhd", "conectix" + std::string(600, '\0'), "a VHD virtual disk that cannot be read"},
        {"cut.vhd", bytes_of(vhd).substr(0, 1024), "a VHD virtual disk that cannot be read"},
        {"magic.vmdk", "KDMV" + std::string(600, '\0'), "a VMDK virtual disk that cannot be read"},
        {"cut.vmdk", bytes_of(sparse).substr(0, 300), "a VMDK virtual disk that cannot be read"},
        {"text.vmdk", "# Disk DescriptorFile\nversion=1\n", "a VMDK virtual disk that cannot be read"},
    };
    for (const Case& k : cases) {
        std::string path = dir + "/" + k.file;
        put_bytes(path, k.contents);
        std::string said = image_tools::refusal(dir, path);
        EXPECT_NE(said.find(k.found), std::string::npos) << said;
    }
}

}  // namespace
