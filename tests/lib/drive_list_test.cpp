// SPDX-License-Identifier: MIT
/* The drive list against emulated machines: versions with and without the
 * flag and CD-ROM queries, one or two floppies, letters with and without a
 * drive, more letters than the table holds, every drive kind of the drive
 * map.  Each case starts from the table's initial contents. */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

// Runs build_drive_list on emulated machines and compares the resulting records of drive_table
// with expected letters, links, flags and trees. The table is global and outlives a test, so it is
// reset before and after each one. A case sets up the machine first and builds afterwards, because
// the build reads letters, versions and drive kinds from the machine that is current at that
// moment. The host directories made in SetUp are what the drive maps point at, and list_letters
// turns the linked records into a short text that can be compared at once.
class DriveList : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fixture::make_temp_dir("drives");
        for (const char* d : {"c", "d", "e", "f", "g", "h"}) fixture::make_dir(root_ + "/" + d);
        reset_drive_table();
    }
    void TearDown() override {
        reset_drive_table();
        fixture::remove_tree(root_);
    }
    std::string dir(const char* d) const { return root_ + "/" + d; }
    std::string root_;
};

/* The letters of the list from A: on, '?' for a negative drive number. */
std::string list_letters(const DriveRec* head) {
    std::string text;
    const DriveRec* prev = nullptr;
    for (const DriveRec* d = head; d; prev = d, d = d->next) {
        EXPECT_EQ(d->prev, prev) << "at record " << (d - drive_table);
        // Drive 2 gives 'C'. A record with a negative number stays in the list, so its letter
        // keeps its position in the text.
        text += d->drive < 0 ? '?' : static_cast<char>('A' + d->drive);
        // A chain without a loop gives at most DRIVE_COUNT characters. One more means the links
        // run in a circle, so the walk stops here and the over-long text fails the caller's
        // comparison.
        if (text.size() > DRIVE_COUNT) break;
    }
    return text;
}

TEST_F(DriveList, InitialTableHoldsAAndBLinked) {
    const DriveRec* a = &drive_table[0];
    const DriveRec* b = &drive_table[1];
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->drive, 0);
    EXPECT_EQ(b->drive, 1);
    for (int i = 2; i < DRIVE_COUNT; ++i) {
        const DriveRec& r = drive_table[i];
        // An untouched record has drive 0, the same number as A:, and not -1. Being outside the
        // links is what marks it as unused.
        EXPECT_TRUE(!r.next && !r.prev && !r.tree && !r.dev_flags && !r.cd_flag && !r.drive) << i;
    }
}

TEST_F(DriveList, LettersFloppiesAndTheCurrentDrive) {
    const struct {
        const char* what;
        std::string map;
        const char* cwd;
        int letters, floppy_field;
        const char* list;
        int current;  /* before and after */
    } cases[] = {
        {"five letters, drives behind C: and D:", "C=" + dir("c") + ";D=" + dir("d"), "c", 5, 1, "ABCD?", 2},
        {"one floppy: B: is the phantom", "C=" + dir("c"), "c", 3, 0, "A?C", 2},
        {"two letters: A: and B: alone", "C=" + dir("c"), "c", 2, 1, "AB", 0},
        {"one letter still lists A: and B:", "C=" + dir("c"), "c", 1, 0, "A?", 0},
        {"current drive D: is current again", "C=" + dir("c") + ";D=" + dir("d") + ";F=" + dir("f"), "d", 7, 1,
         "ABCD?F?", 3},
        {"more letters than the table: never past Z:", "C=" + dir("c") + ";Z=" + dir("e"), "c", 40, 1,
         "ABC??????????????????????Z", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_drive_table();
        MachineOptions options;
        options.letters = c.letters;
        options.floppy_field = c.floppy_field;
        fixture::machine(c.map, dir(c.cwd), options);
        // The maps give no directory to A: or B:, so the working directory cannot make either of
        // them current; a call has to select it.
        if (c.current < 2) sys_set_drive(c.current);
        EXPECT_EQ(sys_get_drive(), c.current);
        // Cleared after the set-up calls, so that a value found after the build can come from the
        // build alone.
        errno = 0;
        DriveRec* head = build_drive_list();
        EXPECT_EQ(head, &drive_table[0]);
        EXPECT_EQ(list_letters(head), c.list);
        // The same value was checked before the build, so a build that switches drives on its way
        // has to switch back.
        EXPECT_EQ(sys_get_drive(), c.current);
        EXPECT_EQ(errno, 0) << "a failed query is no failure of the build";
        for (int i = 0; i < DRIVE_COUNT; ++i) EXPECT_EQ(drive_table[i].tree, nullptr);
    }
}

TEST_F(DriveList, LetterWithoutADriveHasNoFlags) {
    MachineOptions options;
    options.letters = 5;
    fixture::machine("C=" + dir("c") + ";D=" + dir("d"), dir("c"), options);
    build_drive_list();
    // Index 4 is E:, the last of the five letters and one the map leaves out. It is listed with
    // drive -1, and its next link is null because it ends the list.
    const DriveRec& e = drive_table[4];
    EXPECT_EQ(e.drive, -1);
    EXPECT_EQ(e.dev_flags, 0);
    EXPECT_EQ(e.cd_flag, 0);
    EXPECT_EQ(e.next, nullptr);
    EXPECT_NE(drive_table[2].dev_flags, 0) << "a drive that answers reports a word";
}

// Both queries start at version 3.10, compared as two numbers: 3.9 is below it although 9 looks
// larger than 1, and 2.11 is below it although 11 exceeds 10. Without the CD extension, 6.22 still
// asks for the flags but gets no CD-ROM answer.
TEST_F(DriveList, DriveKindsAndTheVersionThatAsksForThem) {
    const std::string map = "C=" + dir("c") + ";D=" + dir("d") + ":cdrom;E=" + dir("e") + ":remote;F=" +
                            dir("f") + ":shared;G=" + dir("g") + ":subst";
    const struct {
        uint8_t major, minor;
        bool cd_extension;
        bool flags_asked, cd_asked;
    } cases[] = {
        {3, 0, true, false, false},  {3, 9, true, false, false}, {2, 11, true, false, false},
        {3, 10, true, true, true},   {6, 22, true, true, true},  {6, 22, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + (c.cd_extension ? "" : " no CD"));
        reset_drive_table();
        MachineOptions options;
        options.version_major = c.major;
        options.version_minor = c.minor;
        options.cd_extension = c.cd_extension;
        options.floppy_field = 1;
        fixture::machine(map, dir("c"), options);
        build_drive_list();
        EXPECT_EQ(list_letters(&drive_table[0]), "ABCDEFG");
        const struct {
            int index;
            // All bits of must have to be set and all bits of must_not clear. For E: the word
            // needs 0x1000 and may have neither 0x8000 nor 0x0200, which together make 0x8200. The
            // CD-ROM row has zero in both, so its word just has to be nonzero.
            uint16_t must, must_not;
            bool cd;
        } drives[] = {
            {2, 0, 0x9200, false},     /* local */
            {3, 0, 0, true},           /* CD-ROM */
            {4, 0x1000, 0x8200, false},
            {5, 0x0200, 0x9000, false},
            {6, 0x8000, 0x1200, false},
        };
        for (const auto& d : drives) {
            const DriveRec& r = drive_table[d.index];
            if (c.flags_asked) {
                EXPECT_NE(r.dev_flags, 0) << d.index;
                EXPECT_EQ(r.dev_flags & d.must, d.must) << d.index;
                EXPECT_EQ(r.dev_flags & d.must_not, 0) << d.index;
            } else {
                EXPECT_EQ(r.dev_flags, 0) << d.index;
            }
            EXPECT_EQ(r.cd_flag != 0, c.cd_asked && d.cd) << d.index;
        }
        // Goes over the whole table, so records outside the seven listed letters are held to the
        // same rule.
        for (int i = 0; i < DRIVE_COUNT; ++i) {
            if (!c.flags_asked) {
                EXPECT_EQ(drive_table[i].dev_flags, 0) << i;
            }
            if (!c.cd_asked) {
                EXPECT_EQ(drive_table[i].cd_flag, 0) << i;
            }
        }
    }
}

/* A second build on another machine gives what a first build gives, and
 * leaves the trees that the records hold where they are. */
TEST_F(DriveList, RebuildForgetsTheFormerMachineButKeepsTrees) {
    MachineOptions big;
    big.letters = 8;
    big.floppy_field = 0;
    fixture::machine("C=" + dir("c") + ";D=" + dir("d") + ":cdrom;E=" + dir("e") + ":remote", dir("c"), big);
    build_drive_list();
    // A local object is enough, as the test compares just its address.
    DirNode node{};
    drive_table[2].tree = &node;
    // Record 2 is still listed after the second build and record 4 is not, so both situations are
    // covered.
    drive_table[4].tree = &node;

    MachineOptions small;
    small.letters = 3;
    small.floppy_field = 1;
    // Version 3.0 asks neither query, so words left from the first build are not overwritten by
    // new answers; the build has to clear them itself.
    small.version_major = 3;
    small.version_minor = 0;
    fixture::machine("C=" + dir("c"), dir("c"), small);
    build_drive_list();
    EXPECT_EQ(list_letters(&drive_table[0]), "ABC");
    EXPECT_EQ(drive_table[2].next, nullptr);
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const DriveRec& r = drive_table[i];
        EXPECT_EQ(r.dev_flags, 0) << i;
        EXPECT_EQ(r.cd_flag, 0) << i;
        if (i > 2) {
            // D: and E: were linked before and now lie beyond the three letters. Their links and
            // drive numbers must be back at zero.
            EXPECT_TRUE(!r.next && !r.prev && !r.drive) << i;
        }
    }
    EXPECT_EQ(drive_table[2].tree, &node);
    EXPECT_EQ(drive_table[4].tree, &node);
}

TEST_F(DriveList, ResetRestoresTheInitialContentsAfterABuild) {
    MachineOptions options;
    options.letters = 6;
    fixture::machine("C=" + dir("c") + ";D=" + dir("d") + ":cdrom", dir("c"), options);
    build_drive_list();
    DirNode node{};
    drive_table[2].tree = &node;
    // Unlike a rebuild, the reset also sets the tree pointers to null.
    reset_drive_table();
    EXPECT_EQ(drive_table[0].next, &drive_table[1]);
    EXPECT_EQ(drive_table[1].prev, &drive_table[0]);
    EXPECT_EQ(drive_table[1].next, nullptr);
    EXPECT_EQ(drive_table[1].drive, 1);
    for (int i = 2; i < DRIVE_COUNT; ++i) {
        const DriveRec& r = drive_table[i];
        EXPECT_TRUE(!r.next && !r.prev && !r.tree && !r.dev_flags && !r.cd_flag && !r.drive) << i;
    }
}

}  // namespace
