// SPDX-License-Identifier: MIT
/* The emulated machine's drives and directories: the current drive and
 * each drive's own current directory, the process cwd following them,
 * existence tests, letters provided, device words, the CD-ROM extension,
 * the version and the floppy field, and the exit directory file. */
#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine/state/heap_limit.h"
#include "platform/machine/base/worker_pool.h"
#include "platform/machine_setup.h"
#include "tests/support/fixture.h"

namespace {

std::string process_cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string dos_cwd() {
    char buffer[80];
    return sys_get_cwd(buffer, sizeof buffer) ? buffer : "<null>";
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        c = fixture::make_temp_dir("mc");
        d = fixture::make_temp_dir("md");
        fixture::make_dir(c + "/Program Files/sub");
        fixture::make_dir(c + "/dos");
        fixture::make_file(c + "/dos/readme.txt");
        fixture::make_dir(d + "/data");
    }
    void TearDown() override {
        chdir("/");
        fixture::remove_tree(c);
        fixture::remove_tree(d);
    }
    std::string c, d;
};

TEST_F(MachineTest, StartsInTheHostCwdShownByShortNames) {
    fixture::machine("C=" + c + ";D=" + d, c + "/Program Files/sub");
    EXPECT_EQ(sys_get_drive(), 2);
    EXPECT_EQ(dos_cwd(), "C:\\PROGRA~1\\SUB");
    fixture::machine("C=" + c + ";D=" + d, d);
    EXPECT_EQ(sys_get_drive(), 3);
    EXPECT_EQ(dos_cwd(), "D:\\");
}

TEST_F(MachineTest, NestedDriveRootTakesTheLongestPrefix) {
    fixture::machine("C=" + c + ";E=" + c + "/dos", c + "/dos");
    EXPECT_EQ(sys_get_drive(), 4);
    EXPECT_EQ(dos_cwd(), "E:\\");
}

TEST_F(MachineTest, EachDriveKeepsItsOwnDirectoryAndTheProcessFollows) {
    fixture::machine("C=" + c + ";D=" + d, c);
    ASSERT_EQ(sys_chdir("D:\\DATA"), 0);
    EXPECT_EQ(dos_cwd(), "C:\\");  /* D: changed, C: stays current */
    ASSERT_EQ(sys_chdir("dos"), 0);
    EXPECT_EQ(dos_cwd(), "C:\\DOS");
    EXPECT_EQ(process_cwd(), c + "/dos");
    sys_set_drive(3);
    EXPECT_EQ(dos_cwd(), "D:\\DATA");
    EXPECT_EQ(process_cwd(), d + "/data");
    ASSERT_EQ(sys_chdir(".."), 0);
    ASSERT_EQ(sys_chdir(".."), 0);  /* stays at the root */
    EXPECT_EQ(dos_cwd(), "D:\\");
    sys_set_drive(2);
    EXPECT_EQ(dos_cwd(), "C:\\DOS");
    ASSERT_EQ(sys_chdir("\\progra~1\\SUB\\"), 0);
    EXPECT_EQ(dos_cwd(), "C:\\PROGRA~1\\SUB");
    ASSERT_EQ(sys_chdir("C:\\Program Files"), 0);  /* the host name itself */
    EXPECT_EQ(dos_cwd(), "C:\\PROGRA~1");
}

TEST_F(MachineTest, FailedChdirKeepsTheDirectory) {
    fixture::machine("C=" + c, c + "/dos");
    struct Case {
        const char* path;
        int code;
    };
    const Case cases[] = {{"C:\\NOPE", 3}, {"README.TXT", 3}, {"Q:\\", 15}, {"C:\\D*", 3}, {"", 3}};
    for (const Case& k : cases) {
        errno = 0;
        EXPECT_NE(sys_chdir(k.path), 0) << k.path;
        EXPECT_EQ(errno, k.code) << k.path;
    }
    EXPECT_EQ(dos_cwd(), "C:\\DOS");
}

TEST_F(MachineTest, GetCwdNeedsRoomAndAHostDirectory) {
    fixture::machine("C=" + c, c + "/Program Files/sub");
    char small[10];
    errno = 0;
    EXPECT_EQ(sys_get_cwd(small, sizeof small), nullptr);
    EXPECT_EQ(errno, 34);
    char exact[16];
    EXPECT_NE(sys_get_cwd(exact, 16), nullptr);  /* "C:\PROGRA~1\SUB" is 15 + NUL */
    fixture::machine("C=" + c, "/");
    errno = 0;
    EXPECT_EQ(dos_cwd(), "<null>");  /* the host cwd lies outside every drive */
    fixture::machine("C=" + c, c + "/dos");
    fixture::remove_tree(c + "/dos");
    EXPECT_EQ(dos_cwd(), "<null>");
}

TEST_F(MachineTest, SetDriveSelectsOnlyDrivesThatExist) {
    MachineOptions options;
    options.letters = 30;
    fixture::machine("C=" + c + ";D=" + d, c, options);
    EXPECT_EQ(sys_set_drive(7), 30);
    EXPECT_EQ(sys_get_drive(), 2);
    EXPECT_EQ(sys_set_drive(27), 30);
    EXPECT_EQ(sys_get_drive(), 2);
    sys_set_drive(0);
    EXPECT_EQ(sys_get_drive(), 0);  /* the empty floppy can be selected */
    fixture::machine("C=" + c + ";G=" + d, c);
    EXPECT_EQ(sys_set_drive(2), 7);
    fixture::machine("C=" + c, c);
    EXPECT_EQ(sys_set_drive(2), 5);
}

TEST_F(MachineTest, FileExists) {
    fixture::machine("C=" + c, c);
    struct Case {
        const char* path;
        int exists;
        int code;
    };
    const Case cases[] = {
        {"C:\\DOS\\README.TXT", 1, 0}, {"dos\\readme.txt", 1, 0},    {"C:\\DOS", 1, 0},
        {"C:\\DOS\\NOPE.TXT", 0, 2},   {"C:\\NOPE\\README.TXT", 0, 3}, {"C:\\DOS\\*.TXT", 0, 3},
        {"Z:\\X", 0, 15},              {"A:\\X", 0, 15},
    };
    for (const Case& k : cases) {
        errno = 0;
        EXPECT_EQ(sys_file_exists(k.path), k.exists) << k.path;
        EXPECT_EQ(errno, k.code) << k.path;
    }
}

TEST_F(MachineTest, DeviceWordsAndCdRom) {
    fixture::machine("C=" + c + ";D=" + d + ":cdrom;E=" + d + ":remote;F=" + d + ":shared;G=" + d + ":subst", c);
    struct Case {
        int drive;
        int ok;
        uint16_t flags;
        int cd;
    };
    const Case cases[] = {
        {1, 1, 0x0040, 0}, {2, 1, 0x0040, 0}, {3, 1, 0x0040, 0}, {4, 1, 0x1000, 1},
        {5, 1, 0x1000, 0}, {6, 1, 0x0240, 0}, {7, 1, 0x8040, 0}, {8, 0, 0, 0}, {27, 0, 0, 0},
    };
    for (const Case& k : cases) {
        uint16_t flags = 0;
        EXPECT_EQ(sys_drive_remote_flags(k.drive, &flags), k.ok) << k.drive;
        if (k.ok) {
            EXPECT_EQ(flags, k.flags) << k.drive;
        }
        EXPECT_EQ(sys_cd_drive_check(k.drive - 1) != 0, k.cd != 0) << k.drive;
    }
    CdPresence cd = sys_cd_present();
    EXPECT_EQ(cd.letters, 1);
    EXPECT_EQ(cd.version, 0x0215);
    MachineOptions options;
    options.cd_extension = false;
    options.version_major = 3;
    options.version_minor = 0;
    options.floppy_field = 1;
    fixture::machine("C=" + c + ";D=" + d + ":cdrom", c, options);
    cd = sys_cd_present();
    EXPECT_EQ(cd.letters, 0);
    EXPECT_EQ(cd.version, 0);
    EXPECT_EQ(sys_version().major, 3);
    EXPECT_EQ(sys_version().minor, 0);
    EXPECT_EQ(sys_floppy_count(), 1);
}

TEST_F(MachineTest, MalformedMapsAreRefusedWithAMessage) {
    const char* maps[] = {"C", "C=relative", "1=/tmp", "C=/tmp:floppy", "C=/tmp;C=/var", ""};
    for (const char* map : maps) {
        const char* why = nullptr;
        EXPECT_FALSE(plat_machine_setup(map, "/", MachineOptions{}, &why)) << map;
        EXPECT_NE(why, nullptr);
        if (why) {
            EXPECT_NE(std::string(why).find("OSTREL_DRIVES"), std::string::npos);
        }
    }
}

TEST_F(MachineTest, ShutdownWritesTheCurrentHostDirectory) {
    /* Relative settings name files of the start-up directory, although the
     * process cwd moves with the emulated one. */
    std::string file = c + "/lastdir";
    setenv("OSTREL_LASTDIR", "lastdir", 1);
    setenv("OSTREL_DRIVES", ("C=" + c + ";D=" + d).c_str(), 1);
    setenv("OSTREL_PRINTER", "out.prn", 1);
    ASSERT_EQ(chdir(c.c_str()), 0);
    const char* why = nullptr;
    ASSERT_TRUE(plat_machine_init(&why)) << why;
    ASSERT_EQ(sys_chdir("D:\\DATA"), 0);
    sys_set_drive(3);
    EXPECT_EQ(sys_fprintf(sys_printer(), "page"), 4);
    plat_machine_shutdown();
    std::ifstream printed(c + "/out.prn");
    std::string page((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page, "page");
    unsetenv("OSTREL_LASTDIR");
    unsetenv("OSTREL_DRIVES");
    unsetenv("OSTREL_PRINTER");
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, d + "/data\n");
}

/* Seconds a child takes to set the machine up in dir with OSTREL_LASTDIR
 * naming file and to shut it down; -1 when it has not ended after 10 s
 * (it is then killed). */
double seconds_to_shut_down(const std::string& dir, const std::string& file) {
    std::fflush(nullptr);
    worker_pool_stop();  /* forked from one thread: no worker holds a lock the child needs */
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        setenv("OSTREL_LASTDIR", file.c_str(), 1);
        setenv("OSTREL_DRIVES", ("C=" + dir).c_str(), 1);
        const char* why = nullptr;
        if (chdir(dir.c_str()) != 0 || !plat_machine_init(&why)) _exit(2);
        plat_machine_shutdown();
        _exit(0);
    }
    int status = 0;
    for (int waited = 0; waited < 1000; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child) {
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -2;
        }
        usleep(10 * 1000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

/* OSTREL_LASTDIR gets the exit directory in a regular file, replacing what
 * it held, or in a new one; a FIFO gets nothing, with a reader or without
 * one, and the exit does not wait for one. */
TEST_F(MachineTest, TheExitDirectoryGoesOnlyIntoARegularFile) {
    std::string fifo = c + "/fifo", file = c + "/file", fresh = c + "/fresh";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(file) << "a much longer text that was there before\n";
    double took = seconds_to_shut_down(c, fifo);
    std::printf("shut-down with a FIFO without a reader: %.3f s\n", took);
    EXPECT_GE(took, 0.0);
    EXPECT_LT(took, 2.0);  /* the exit only writes a line: it must not wait at all */
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_GE(seconds_to_shut_down(c, fifo), 0.0);
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO got the directory";
    close(reader);
    for (const std::string& target : {file, fresh}) {
        EXPECT_GE(seconds_to_shut_down(c, target), 0.0);
        EXPECT_EQ(fixture::read_file(target), c + "\n") << target;
    }
}

/* The log directory and heap limit settings as the program reads them:
 * the automatic drives (no OSTREL_DRIVES) keep C:'s log under HOME, a
 * mapped drive in its root, a relative OSTREL_TREELOG_DIR names a
 * directory of the start-up directory; a heap limit that is not a size
 * stops the set-up with a message. */
TEST_F(MachineTest, LogDirectoryAndHeapLimitSettings) {
    std::string key_of_c;  // c's path with every byte but letters, digits, - and _ as %XX
    for (unsigned char ch : c) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", ch);
        key_of_c += std::isalnum(ch) || ch == '-' || ch == '_' ? std::string(1, static_cast<char>(ch)) : hex;
    }
    struct Setting {
        bool mapped;          /* OSTREL_DRIVES names c as C:, else the mount table */
        const char* treelog;  /* OSTREL_TREELOG_DIR */
        std::string expected; /* the log's host path below c */
    };
    const Setting settings[] = {
        {false, nullptr, "/home/.local/state/ostrel/%2F.{{TREE}}.LOG"},  // the mount table's C: is "/"
        {true, nullptr, "/{{tree}}.log"},
        {true, "logs", "/logs/" + key_of_c + ".{{TREE}}.LOG"},
    };
    const char* saved_home = std::getenv("HOME");
    const std::string home = saved_home ? saved_home : "";
    ASSERT_EQ(chdir(c.c_str()), 0);
    setenv("HOME", (c + "/home").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    for (const Setting& k : settings) {
        SCOPED_TRACE(k.expected);
        if (k.mapped) setenv("OSTREL_DRIVES", ("C=" + c).c_str(), 1);
        else unsetenv("OSTREL_DRIVES");
        if (k.treelog) setenv("OSTREL_TREELOG_DIR", k.treelog, 1);
        else unsetenv("OSTREL_TREELOG_DIR");
        const char* why = nullptr;
        ASSERT_TRUE(plat_machine_init(&why)) << why;
        const char* host = plat_host_path("C:\\{{tree}}.log");
        EXPECT_EQ(host ? host : "<null>", c + k.expected);
    }
    unsetenv("OSTREL_TREELOG_DIR");
    for (const char* bad : {"lots", "12Q", "0", "-5", "99999999999999999999999", "4G4", "16E"}) {
        setenv("OSTREL_HEAP_LIMIT", bad, 1);
        const char* why = nullptr;
        EXPECT_FALSE(plat_machine_init(&why)) << bad;
        EXPECT_NE(std::string(why ? why : "").find("OSTREL_HEAP_LIMIT"), std::string::npos) << bad;
    }
    for (const char* good : {"512M", "2g", "65536", "1K", ""}) {
        setenv("OSTREL_HEAP_LIMIT", good, 1);
        const char* why = nullptr;
        EXPECT_TRUE(plat_machine_init(&why)) << good;
    }
    unsetenv("OSTREL_HEAP_LIMIT");
    unsetenv("OSTREL_DRIVES");
    if (saved_home) setenv("HOME", home.c_str(), 1);
    else unsetenv("HOME");
}

/* Every heap limit that fits in a size is taken, to the byte, up to the
 * largest; one more than that is refused, with a unit or without. */
TEST(HeapLimitSetting, TakesEverySizeThatFitsAndNothingBeyond) {
    struct Setting {
        const char* text;
        size_t bytes;  /* 0: refused */
    };
    const Setting settings[] = {
        {"18446744073709551615", SIZE_MAX},  {"18446744073709551610", SIZE_MAX - 5},
        {"1844674407370955161", SIZE_MAX / 10}, {"16777215T", SIZE_MAX - (size_t{1} << 40) + 1},
        {"17179869183G", SIZE_MAX - (size_t{1} << 30) + 1}, {"1K", 1024},
        {"18446744073709551616", 0},         {"18446744073709551620", 0},
        {"184467440737095516150", 0},        {"16777216T", 0},
        {"17179869184G", 0},
    };
    static_assert(SIZE_MAX == 18446744073709551615u, "a 64-bit size");
    for (const Setting& k : settings) {
        size_t bytes = 0;
        std::string message;
        EXPECT_EQ(heap_limit_setting(k.text, &bytes, &message), k.bytes != 0) << k.text << ": " << message;
        EXPECT_EQ(bytes, k.bytes) << k.text;  /* a refused text leaves it alone */
    }
}

/* OSTREL_THREADS sizes the machine's worker pool; unset or empty, the
 * CPUs the process may run on (at most 16); a text that is not a thread count stops the
 * set-up with a message naming it. */
TEST_F(MachineTest, ThreadsSetting) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int by_default = std::clamp(CPU_COUNT(&allowed), 1, 16);
    ASSERT_EQ(chdir(c.c_str()), 0);
    setenv("OSTREL_DRIVES", ("C=" + c).c_str(), 1);
    struct Setting {
        const char* text;  /* nullptr: unset */
        int threads;       /* 0: refused */
    };
    const Setting settings[] = {{"1", 1}, {"3", 3}, {"64", 64}, {"", by_default}, {nullptr, by_default},
                                {"0", 0}, {"65", 0}, {"many", 0}, {"4x", 0}, {" 4", 0}, {"-2", 0}};
    for (const Setting& k : settings) {
        SCOPED_TRACE(k.text ? k.text : "unset");
        worker_pool_configure(7);  /* neither a default nor a value above */
        if (k.text) setenv("OSTREL_THREADS", k.text, 1);
        else unsetenv("OSTREL_THREADS");
        const char* why = nullptr;
        bool ok = plat_machine_init(&why);
        EXPECT_EQ(ok, k.threads != 0) << (why ? why : "");
        if (ok) {
            EXPECT_EQ(worker_pool_size(), k.threads);
        } else {
            std::string message = why ? why : "";
            EXPECT_NE(message.find(std::string("OSTREL_THREADS: not a number of threads: \"") + k.text + "\""),
                      std::string::npos)
                << message;
            EXPECT_EQ(worker_pool_size(), 7) << "the set-up went on";
        }
    }
    unsetenv("OSTREL_THREADS");
    unsetenv("OSTREL_DRIVES");
}

}  // namespace
