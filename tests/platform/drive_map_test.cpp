// SPDX-License-Identifier: MIT
/* The automatic drive map from a mount table text and the OSTREL_DRIVES
 * form: pseudo and system file systems skipped, escapes decoded, kinds from
 * the file system type, at most up to Z:, and malformed settings refused. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/machine/setup/drive_map.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/fixture.h"

namespace {

const char* sample_mountinfo =
    "22 1 0:21 / / rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
    "23 22 0:22 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:23 / /dev rw,nosuid - tmpfs tmpfs rw,size=65536k\n"
    "25 24 0:24 / /dev/pts rw - devpts devpts rw\n"
    "26 22 0:25 / /sys ro - sysfs sysfs ro\n"
    "27 26 0:26 / /sys/fs/cgroup ro - cgroup2 cgroup rw\n"
    "28 24 0:27 / /dev/shm rw - tmpfs shm rw\n"
    "30 22 8:1 / /home rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw\n"
    "31 22 8:2 / /mnt/my\\040disk rw - ext4 /dev/sdb1 rw\n"
    "32 22 0:40 / /srv/share rw - nfs4 server:/x rw\n"
    "33 22 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
    "34 22 0:41 / /run rw - tmpfs tmpfs rw\n"
    "35 22 0:42 / /tmp rw - tmpfs tmpfs rw\n"
    "36 22 0:43 / /mnt/remote rw - fuse.sshfs host:/ rw\n"
    "37 22 0:44 / /home rw - ext4 /dev/sdc1 rw\n"
    "38 22 0:45 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
    "39 22 0:46 / /mnt/dvd ro - udf /dev/sr1 ro\n"
    "40 22 0:47 / /mnt/smb rw - cifs //s/x rw\n"
    "garbage line\n";

TEST(DriveMap, FromSampleMountTable) {
    /* the fixed drives in mount order, then the ones at the places of
     * removable media by path */
    EXPECT_STREQ(plat_drive_map_from_mountinfo(sample_mountinfo),
                 "C=/;D=/home;E=/srv/share:remote;F=/tmp;G=/media/cdrom:cdrom;H=/mnt/dvd:cdrom;"
                 "I=/mnt/my disk;J=/mnt/remote:remote;K=/mnt/smb:remote");
    EXPECT_STREQ(plat_drive_map_from_mountinfo(""), "C=/");
}

std::string mount_line(int id, const char* point, const char* type) {
    return std::to_string(id) + " 22 0:" + std::to_string(id) + " / " + point + " rw,relatime - " + type + " src rw\n";
}

/* Removable media: where they are mounted (/media, /mnt, /run/media/USER
 * for the user's own name only), what kind of drive each file system
 * makes, their letters after every fixed drive in the byte order of
 * their mount points whatever the order they were mounted in. */
TEST(DriveMap, RemovableMediaComeAfterTheFixedDrivesByMountPoint) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> mounts;  /* point, type; after "/" */
        const char* user;
        const char* map;
    };
    const Case cases[] = {
        {"mounted in any order, listed by path",
         {{"/mnt/zip", "vfat"}, {"/media/anna/STICK", "exfat"}, {"/srv", "xfs"}, {"/mnt/a\\040b", "ext4"}},
         "anna", "C=/;D=/srv;E=/media/anna/STICK;F=/mnt/a b;G=/mnt/zip"},
        {"CD-ROMs: iso9660, udf and an ISO image on FUSE; network shares stay remote",
         {{"/media/cdrom", "iso9660"}, {"/mnt/dvd", "udf"}, {"/mnt/iso", "fuse.fuseiso"}, {"/mnt/nas", "nfs4"},
          {"/mnt/disk", "fuseblk"}},
         "anna", "C=/;D=/media/cdrom:cdrom;E=/mnt/disk;F=/mnt/dvd:cdrom;G=/mnt/iso:cdrom;H=/mnt/nas:remote"},
        {"/run/media of the user only, by the whole name",
         {{"/run/media/anna/KEY", "vfat"}, {"/run/media/bob/KEY", "vfat"}, {"/run/media/annabel/KEY", "vfat"},
          {"/run/media/anna", "tmpfs"}, {"/run/user/1000", "tmpfs"}},
         "anna", "C=/;D=/run/media/anna;E=/run/media/anna/KEY"},
        {"no /run/media at all for a user without a name",
         {{"/run/media/anna/KEY", "vfat"}, {"/mnt/x", "vfat"}}, "", "C=/;D=/mnt/x"},
        {"a tmpfs of one's own at a removable place is a drive, the kernel's file systems are not",
         {{"/mnt/ram", "tmpfs"}, {"/mnt/proc", "proc"}, {"/media/c", "cgroup2"}, {"/mediafiles", "ext4"}},
         "anna", "C=/;D=/mediafiles;E=/mnt/ram"},
        {"the places themselves and a point mounted twice (one letter)",
         {{"/mnt", "ext4"}, {"/media", "ext4"}, {"/mnt", "btrfs"}}, "anna", "C=/;D=/media;E=/mnt"},
    };
    for (const Case& c : cases) {
        std::string text = mount_line(1, "/", "ext4");
        int id = 2;
        for (const auto& [point, type] : c.mounts) text += mount_line(id++, point, type);
        EXPECT_STREQ(plat_drive_map_from_mountinfo(text.c_str(), c.user), c.map) << c.what;
    }
}

TEST(DriveMap, StopsAtZ) {
    std::string text = "1 0 0:1 / / rw - ext4 /dev/root rw\n";
    for (int i = 0; i < 40; ++i)
        text += std::to_string(100 + i) + " 1 0:9 / /data/m" + std::to_string(i) + " rw - ext4 /dev/x rw\n";
    std::string map = plat_drive_map_from_mountinfo(text.c_str());
    EXPECT_NE(map.find(";Z=/data/m22"), std::string::npos);
    EXPECT_EQ(map.find("/data/m23"), std::string::npos);
}

TEST(DriveMap, KindsLettersAndSettings) {
    std::string c = fixture::make_temp_dir("mapc");
    fixture::machine("c=" + c + ";e=" + c + "/:remote;", c);
    uint16_t flags = 0;
    EXPECT_EQ(sys_drive_remote_flags(3, &flags), 1);
    EXPECT_EQ(sys_drive_remote_flags(4, &flags), 0);
    EXPECT_EQ(sys_drive_remote_flags(5, &flags), 1);
    EXPECT_EQ(flags, 0x1000);
    EXPECT_EQ(sys_set_drive(2), 5);

    setenv("OSTREL_DRIVES", "C=/tmp;D=nowhere", 1);
    const char* why = nullptr;
    EXPECT_FALSE(plat_machine_init(&why));
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("D=nowhere"), std::string::npos) << why;
    unsetenv("OSTREL_DRIVES");
    fixture::remove_tree(c);
}

TEST(DriveMap, MountPointsOfOtherDrivesAreSystemDirectories) {
    std::string c = fixture::make_temp_dir("mountc");
    fixture::make_dir(c + "/mnt/data");
    fixture::make_dir(c + "/mnt/plain");
    fixture::machine("C=" + c + ";D=" + c + "/mnt/data", c);
    FindBlock block;
    std::string found;
    for (int rc = sys_find_first("C:\\MNT\\*.*", 0x3F, &block); rc == 0; rc = sys_find_next(&block))
        found += std::string(block.name) + "=" + std::to_string(block.attrib) + " ";
    EXPECT_EQ(found, ".=16 ..=16 DATA=20 PLAIN=16 ");
    fixture::remove_tree(c);
}

/* The file system that holds a path: the deepest mount point at or above
 * it (the later one where a point is mounted twice), by whole names; and
 * which file systems may stop answering reads. */
TEST(DriveMap, TheFileSystemAtAPathAndWhetherItsReadsMayHang) {
    struct Case {
        const char* path;
        const char* type;
        bool may_hang;
    };
    const Case cases[] = {
        {"/", "overlay", false},
        {"/usr/lib", "overlay", false},
        {"/home", "ext4", false},           /* mounted twice: the later one */
        {"/home/user/x", "ext4", false},
        {"/homes", "overlay", false},       /* not below /home */
        {"/mnt/my disk/a", "ext4", false},  /* escapes decoded */
        {"/srv/share/x", "nfs4", true},
        {"/mnt/remote", "fuse.sshfs", true},
        {"/mnt/smb/a/b", "cifs", true},
        {"/media/cdrom", "iso9660", false},
        {"/tmp/t", "tmpfs", false},
        {"/proc/sys/fs/binfmt_misc", "binfmt_misc", false},
    };
    for (const Case& c : cases) {
        std::string type = mount_type_at(sample_mountinfo, c.path);
        EXPECT_EQ(type, c.type) << c.path;
        EXPECT_EQ(reads_may_hang_on(type), c.may_hang) << c.path;
    }
    EXPECT_EQ(mount_type_at("", "/x"), "");
    for (const char* type : {"fuse", "fuseblk", "fuse.rclone", "9p", "afs", "ceph", "smb3", "smbfs", "nfs"})
        EXPECT_TRUE(reads_may_hang_on(type)) << type;
    for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "fuselike", "vfat", ""})
        EXPECT_FALSE(reads_may_hang_on(type)) << type;
}

}  // namespace
