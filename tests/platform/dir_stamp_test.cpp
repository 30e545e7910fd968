// SPDX-License-Identifier: MIT
/* The directory engine's freshness rule on a clock the test sets: a stamp
 * is settled only when mtime and ctime are both older than the grain, and
 * a guard trusts its directory within the second it was checked in. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/machine/base/clock.h"
#include "platform/machine/dirs/dir_stamp.h"
#include "tests/support/fixture.h"

namespace {

class DirStampTest : public ::testing::Test {
protected:
    void TearDown() override { clock_set(ClockSetting{}); }
};

TEST_F(DirStampTest, SettledOnlyWhenBothTimesAreOlderThanTheGrain) {
    struct Case {
        int64_t mtime_age, ctime_age;  /* seconds before the clock's wall time */
        bool settled;
    };
    const Case cases[] = {
        {3, 3, true},   {2, 3, false}, {3, 2, false}, {0, 0, false}, {100, 100, true},
        {-5, 100, false}, /* an mtime set into the future */
        {100, 1, false},  /* an mtime set back by hand moves ctime */
    };
    clock_set(clock_standing(1000000, 7));
    for (const Case& c : cases) {
        DirStamp s;
        s.mtime_sec = 1000000 - c.mtime_age;
        s.ctime_sec = 1000000 - c.ctime_age;
        EXPECT_EQ(dir_stamp_settled(s), c.settled) << "mtime " << c.mtime_age << " s old, ctime " << c.ctime_age;
    }
}

TEST_F(DirStampTest, GuardChecksOncePerSecondAndFollowsTheDirectory) {
    std::string dir = fixture::make_temp_dir("stamp");
    /* an old mtime, so the file made below moves it even within one tick */
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), old, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    ClockSetting clock = clock_standing(static_cast<int64_t>(st.st_ctim.tv_sec) + 10, 50);
    clock_set(clock);
    DirGuard guard = dir_guard_taken(dir_stamp_of(st));
    EXPECT_TRUE(dir_guard_holds(&guard, dir, false));
    fixture::make_file(dir + "/new");  /* moves the directory's stamp */
    EXPECT_TRUE(dir_guard_holds(&guard, dir, true));  /* checked this second: trusted */
    EXPECT_FALSE(dir_guard_holds(&guard, dir, false));
    clock.steady += 1000000;  /* the next second */
    clock_set(clock);
    EXPECT_FALSE(dir_guard_holds(&guard, dir, true));

    /* the new stamp, within the grain of the clock: never trusted */
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    guard = dir_guard_taken(dir_stamp_of(st));
    clock_set(clock_standing(static_cast<int64_t>(st.st_ctim.tv_sec) + 1, 60));
    EXPECT_FALSE(dir_guard_holds(&guard, dir, false));
    EXPECT_FALSE(dir_guard_holds(&guard, dir + "/new", false));  /* not a directory */
    fixture::remove_tree(dir);
}

}  // namespace
