// SPDX-License-Identifier: MIT
/* DOS path translation: drive prefixes, separators, "." and "..", aliases
 * and host names in any case, wildcards in odd places, over-long paths,
 * missing drives, new names, and that no path ever leaves a drive's root. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

// Checks the DOS path parser and the host path lookup against two temporary trees mounted as C:
// and D:, which each test gets anew. The machine starts in C:\DOS, so relative names are expected
// there. Some tests ask for a host path and compare it with strings built from the tree roots. The
// others call dos_parse directly and compare the fields of the DosPath it fills, for names that
// need not be on the disk.
class DosPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        c = fixture::make_temp_dir("pc");
        d = fixture::make_temp_dir("pd");
        fixture::make_file(c + "/Program Files/Read Me.txt");
        fixture::make_file(c + "/dos/command.com");
        fixture::make_dir(c + "/dos/sub");
        fixture::make_dir(d + "/x");
        symlink("/", (c + "/escape").c_str());
        fixture::machine("C=" + c + ";D=" + d, c + "/dos");
    }
    // Steps out of the trees first, so the process is not left in a directory that has been
    // deleted.
    void TearDown() override {
        chdir("/");
        fixture::remove_tree(c);
        fixture::remove_tree(d);
    }
    // Folds both outcomes into one string, so a table row can expect either a path or an errno
    // such as "<3>".
    std::string host(const char* dos) {
        const char* h = plat_host_path(dos);
        return h ? h : "<" + std::to_string(errno) + ">";
    }
    std::string c, d;
};

/* The service the program shows host paths with: only what the disk
 * holds, errno kept on success and set on failure. */
TEST_F(DosPathTest, HostPathServiceNamesOnlyWhatExists) {
    struct Case {
        const char* dos;
        std::string expected;  /* "<code>" when it fails */
    };
    // D:\X exists but holds no NEW.TXT, which gives 2; D:\NONE is itself missing, which gives 3.
    // The plain translation in the next test accepts D:\X\NEW.TXT as a new name.
    const Case cases[] = {
        {"C:\\PROGRA~1\\README~1.TXT", c + "/Program Files/Read Me.txt"},
        {"C:\\DOS\\SUB\\", c + "/dos/sub"},
        {"C:\\DOS\\SUB\\..", c + "/dos"},
        {"C:\\", c},
        {"D:\\X\\NEW.TXT", "<2>"},
        {"D:\\NONE\\NEW.TXT", "<3>"},
    };
    for (const Case& k : cases) {
        // A marker that differs from the codes expected here, set again for each case because a
        // failure overwrites it.
        errno = 77;
        const char* h = sys_host_path(k.dos);
        EXPECT_EQ(h ? std::string(h) : "<" + std::to_string(errno) + ">", k.expected) << k.dos;
        if (h) {
            EXPECT_EQ(errno, 77) << k.dos;
        }
    }
}

TEST_F(DosPathTest, TranslatesToHostPaths) {
    struct Case {
        const char* dos;
        std::string expected;
    };
    // Names on the disk come back in the host's spelling, a new last name in the caller's. "C:"
    // means the drive's current directory, "C:\" its root, and ".." at the root stays there. In
    // C:\ESCAPE\..\..\DOS the first ".." cancels ESCAPE as text and the second has nothing to
    // remove, leaving /dos under the C: tree; following the link to "/" would have left it.
    const Case cases[] = {
        {"C:\\DOS\\COMMAND.COM", c + "/dos/command.com"},
        {"c:/dos/Command.Com", c + "/dos/command.com"},
        {"COMMAND.COM", c + "/dos/command.com"},
        {"sub", c + "/dos/sub"},
        {"..\\PROGRA~1\\README~1.TXT", c + "/Program Files/Read Me.txt"},
        {"C:\\program files\\read me.txt", c + "/Program Files/Read Me.txt"},
        {"C:\\DOS\\.\\SUB\\..\\COMMAND.COM", c + "/dos/command.com"},
        {"C:\\..\\..\\DOS", c + "/dos"},
        {"C:\\", c},
        {"C:", c + "/dos"},
        {"D:X", d + "/x"},
        {"D:\\X\\NEW.TXT", d + "/x/NEW.TXT"},
        {"C:\\DOS\\new.Txt", c + "/dos/new.Txt"},
        {"C:\\ESCAPE\\..\\..\\DOS", c + "/dos"},
    };
    for (const Case& k : cases) EXPECT_EQ(host(k.dos), k.expected) << k.dos;
}

TEST_F(DosPathTest, RefusedPaths) {
    struct Case {
        const char* dos;
        int code;
    };
    // Code 15 is for the drive, 3 for the rest: a missing directory, a wildcard before the last
    // part, an empty part, a file used as a directory. "a b c.txt" names no file and is refused,
    // while the existing "read me.txt" is translated above.
    const Case cases[] = {
        {"C:\\NODIR\\FILE.TXT", 3}, {"C:\\D*S\\COMMAND.COM", 3}, {"C:\\DOS\\\\COMMAND.COM", 3},
        {"Q:\\DOS", 15},            {"1:\\DOS", 15},             {"C:\\DOS\\COMMAND.COM\\X", 3},
        {"", 3},                    {"C:\\DOS\\a b c.txt", 3},
    };
    for (const Case& k : cases) EXPECT_EQ(host(k.dos), "<" + std::to_string(k.code) + ">") << k.dos;
}

TEST_F(DosPathTest, LengthLimitIsTheScanPatternsOwn159Characters) {
    // "C:\" is 3 characters, and 3 + 156 = 159 is the longest text accepted; one more "A" makes
    // 160 and gives 3.
    std::string at_limit = "C:\\" + std::string(156, 'A');
    std::string over = at_limit + "A";
    DosPath parts;
    EXPECT_EQ(dos_parse(at_limit.c_str(), PathUse::existing, &parts), 0);
    EXPECT_EQ(dos_parse(over.c_str(), PathUse::existing, &parts), 3);
    std::string huge(100000, 'x');
    EXPECT_EQ(dos_parse(huge.c_str(), PathUse::pattern, &parts), 3);
}

TEST_F(DosPathTest, SplitKeepsWildcardsOnlyInAPatternsLastPart) {
    struct Case {
        const char* dos;
        PathUse use;
        int code;
        const char* dir;
        const char* last;
    };
    // The directory comes back in upper case with no trailing separator except at a root. A
    // trailing separator is accepted for a directory but not for a pattern, which needs a last
    // part. Z:\A parses although no Z: is mounted.
    const Case cases[] = {
        {"*.*", PathUse::pattern, 0, "C:\\DOS", "*.*"},
        {"C:\\a\\b\\*.txt", PathUse::pattern, 0, "C:\\A\\B", "*.TXT"},
        {"C:\\a*\\x", PathUse::pattern, 3, "", ""},
        {"C:\\A\\", PathUse::pattern, 3, "", ""},
        {"C:\\A\\", PathUse::directory, 0, "C:\\A", ""},
        {"C:\\A\\*.TXT", PathUse::existing, 3, "", ""},
        {"C:\\A\\..", PathUse::existing, 0, "C:\\", ""},
        {"Z:\\A", PathUse::directory, 0, "Z:\\A", ""},
    };
    for (const Case& k : cases) {
        DosPath parts;
        ASSERT_EQ(dos_parse(k.dos, k.use, &parts), k.code) << k.dos;
        // The dir and last of a failing row are only fillers and are not compared.
        if (k.code) continue;
        EXPECT_EQ(parts.dir, k.dir) << k.dos;
        EXPECT_EQ(parts.last, k.last) << k.dos;
    }
}

/* A record parsed before takes over the names it shares with the next
 * path; whatever came before, the parse must equal a fresh one. */
TEST_F(DosPathTest, AKeptParseEqualsAFreshOne) {
    struct Step {
        const char* dos;
        PathUse use;
        int drive = -1;  /* the current drive from then on, if set */
    };
    // SUB, SUBX and SU share their first letters, so names may be taken over only when they match
    // whole.
    const std::vector<std::vector<Step>> runs = {
        /* a scan going down, to a sibling, back up, then elsewhere */
        {{"C:\\*.*", PathUse::pattern},
         {"C:\\DOS\\*.*", PathUse::pattern},
         {"C:\\DOS\\SUB\\*.*", PathUse::pattern},
         {"C:\\DOS\\SUBX\\*.*", PathUse::pattern},
         {"C:\\DOS\\SU\\*.*", PathUse::pattern},
         {"C:\\DOS\\*.*", PathUse::pattern},
         {"C:\\PROGRA~1\\*.*", PathUse::pattern},
         {"D:\\PROGRA~1\\*.*", PathUse::pattern}},
        /* the same names in another case, through "." and "..", relative */
        {{"C:\\DOS\\SUB\\*.*", PathUse::pattern},
         {"C:\\dos\\SUB\\*.*", PathUse::pattern},
         {"C:\\DOS\\..\\DOS\\SUB\\X", PathUse::existing},
         {"C:\\DOS\\SUB\\X", PathUse::existing},
         {"C:\\DOS\\.\\SUB", PathUse::directory},
         {"C:\\DOS\\SUB", PathUse::directory},
         {"SUB\\*.*", PathUse::pattern},
         {"C:\\DOS\\SUB\\*.*", PathUse::pattern}},
        /* failures in between, other separators, a trailing one */
        {{"C:\\DOS\\SUB\\*.*", PathUse::pattern},
         {"C:\\DOS\\SUB\\\\*.*", PathUse::pattern},
         {"C:\\DOS\\SUB\\A", PathUse::new_ok},
         {"C:\\DOS\\SUB\\A*\\B", PathUse::pattern},
         {"C:\\DOS\\SUB\\A\\B", PathUse::pattern},
         {"C:/DOS/SUB/A/*.*", PathUse::pattern},
         {"C:\\DOS\\SUB\\", PathUse::directory},
         {"C:\\DOS\\SUB", PathUse::pattern},
         {"C:\\DOS\\SUB\\..", PathUse::existing},
         {"C:\\", PathUse::directory},
         {"C:\\DOS\\SUB\\A\\B", PathUse::pattern}},
        /* from the root of the current drive, which changes */
        {{"\\DOS\\SUB\\*.*", PathUse::pattern, 2},
         {"\\DOS\\SUB\\X", PathUse::existing, 3},
         {"C:\\DOS\\SUB\\*.*", PathUse::pattern},
         {"\\DOS\\SUB\\*.*", PathUse::pattern, 2}},
    };
    for (const std::vector<Step>& run : runs) {
        // Lives through the whole run, so each parse starts from what the step before left in it,
        // even a failed one.
        DosPath kept;
        for (const Step& step : run) {
            // The change lasts for the following steps that name no drive of their own; the last
            // run ends by going back to 2, which is C:.
            if (step.drive >= 0) sys_set_drive(step.drive);
            DosPath fresh;
            int code = dos_parse(step.dos, step.use, &fresh);
            ASSERT_EQ(dos_parse(step.dos, step.use, &kept), code) << step.dos;
            if (code) continue;
            EXPECT_EQ(kept.drive, fresh.drive) << step.dos;
            EXPECT_EQ(kept.dir, fresh.dir) << step.dos;
            EXPECT_EQ(kept.ends, fresh.ends) << step.dos;
            EXPECT_EQ(kept.last, fresh.last) << step.dos;
            EXPECT_EQ(kept.key, fresh.key) << step.dos;
            // In the key each name starts at a multiple of read_ahead_key_level. The size is
            // asserted first because substr throws when its start lies past the end.
            ASSERT_EQ(kept.key.size(), kept.depth() * read_ahead_key_level) << step.dos;
            for (size_t i = 0; i < kept.depth(); ++i)
                EXPECT_EQ(kept.key.substr(i * read_ahead_key_level, kept.name(i).size()), kept.name(i)) << step.dos;
        }
    }
}

TEST_F(DosPathTest, RandomPathsNeverLeaveTheDrive) {
    const char* parts[] = {".", "..", "DOS", "SUB", "PROGRA~1", "ESCAPE", "X"};
    // The fixed seed gives the same 2000 paths on every run, so a failure can be repeated.
    std::mt19937 random(42);
    for (int i = 0; i < 2000; ++i) {
        std::string path = random() % 2 ? "C:\\" : "";
        int n = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < n; ++k) {
            if (k) path += random() % 2 ? "\\" : "/";
            path += parts[random() % 7];
        }
        const char* h = plat_host_path(path.c_str());
        if (!h) continue;
        std::string result = h;
        // The added "/" keeps a neighbour out: with a root of /tmp/pc, the path /tmp/pcx would
        // pass a bare prefix test.
        bool inside = result == c || result.rfind(c + "/", 0) == 0;
        EXPECT_TRUE(inside) << path << " -> " << result;
        /* a path through the link to "/" stays textually under the drive */
    }
}

}  // namespace
