// SPDX-License-Identifier: MIT
/* What each reset occasion drops of what the machine keeps between calls:
 * an open search, a pending new file, a kept listing and a test's clock of
 * the directory engine.  A step left out of an occasion leaves stale state
 * behind (a search into a drive that changed, a kept listing of a mount
 * point that is now a drive root); a step added drops what must last (the
 * listings a scan's end keeps for the next scan). */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/disk.h"
#include "platform/machine/base/clock.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/machine/setup/machine_reset.h"
#include "platform/machine/state/new_files.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/fixture.h"

namespace {

enum class After { dropped, kept, either };

struct ResetCase {
    const char* name;
    ResetOccasion occasion;
    After search, pending, listing, clock;
};

const ResetCase cases[] = {
    {"scan_end", ResetOccasion::scan_end, After::dropped, After::kept, After::kept, After::kept},
    {"new_drive", ResetOccasion::new_drive, After::dropped, After::dropped, After::dropped, After::kept},
    {"setup", ResetOccasion::setup, After::dropped, After::dropped, After::dropped, After::dropped},
    {"shutdown", ResetOccasion::shutdown, After::either, After::either, After::dropped, After::either},
};

void expect(After wanted, bool dropped, const char* what, const char* occasion) {
    if (wanted == After::either) return;
    EXPECT_EQ(dropped, wanted == After::dropped) << what << " after " << occasion;
}

class ResetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("reset");
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) fixture::make_file(root + "/" + name);
        fixture::machine("C=" + root, root);
        fixture::settle_directories();
    }
    void TearDown() override {
        new_files_forget();
        fixture::machine("C=" + root, root);  /* the workers and the printer again, after a shut-down */
        fixture::remove_tree(root);
    }
    std::string root;
};

class MachineReset : public ResetFixture, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(MachineReset, DropsWhatItsOccasionDropsAndKeepsTheRest) {
    const ResetCase& c = GetParam();
    FindBlock block;
    ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    bool named = false;
    int host_errno = 0;
    int file = new_file_create(dir, "PENDING.$$$", "pending", 2, &named, &host_errno);
    ASSERT_GE(file, 0) << host_errno;
    int error = 0;
    ListingRef listing = listing_cached(root, &error);
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(listing_cached(root, &error), listing) << "a settled directory's listing is kept";
    int64_t settled_wall = clock_wall();

    machine_reset(c.occasion);

    expect(c.search, sys_find_next(&block) != 0, "the open search", c.name);
    expect(c.pending, new_file_drive("pending") < 0, "the pending new file", c.name);
    expect(c.listing, listing_cached(root, &error) != listing, "the kept listing", c.name);
    expect(c.clock, clock_wall() != settled_wall, "the engine's test clock", c.name);
    close(file);
    close(dir);
}

/* The calls that reset, each through its occasion (the table above). */
struct ResetCall {
    const char* name;
    void (*call)(const std::string& root);
    After search, listing;
};

const ResetCall calls[] = {
    {"progress_end", [](const std::string&) { sys_progress_end(); }, After::dropped, After::kept},
    {"subst_cwd", [](const std::string&) { ASSERT_GE(plat_subst_cwd(), 0); }, After::dropped, After::dropped},
    {"machine_setup", [](const std::string& root) { fixture::machine("C=" + root, root); }, After::dropped,
     After::dropped},
    {"machine_shutdown", [](const std::string&) { plat_machine_shutdown(); }, After::either, After::dropped},
};

TEST_F(ResetFixture, EachCallThatResetsTakesItsOccasion) {
    for (const ResetCall& c : calls) {
        fixture::machine("C=" + root, root);
        fixture::settle_directories();
        FindBlock block;
        ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);
        int error = 0;
        ListingRef listing = listing_cached(root, &error);
        ASSERT_EQ(listing_cached(root, &error), listing) << c.name;
        c.call(root);
        expect(c.search, sys_find_next(&block) != 0, "the open search", c.name);
        expect(c.listing, listing_cached(root, &error) != listing, "the kept listing", c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Occasions, MachineReset, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ResetCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
