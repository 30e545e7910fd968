// SPDX-License-Identifier: MIT
/* Order of the directory list against a plain insertion sort written here
 * from the rule text: random fake directories (duplicates, prefixes, bytes
 * above 0x7F, "." and ".." anywhere, every kind of attribute) must list in
 * exactly the order, and with exactly the fields, the reference gives.  The
 * fast and the indexed placing of the library are both driven: in-order
 * runs, reversed runs and random ones. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/dir_order.h"
#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

/* ---- the reference: the rule text, transcribed plainly ------------------ */

struct RefEntry {
    std::string name, ext, time_text, date_text;
    int attr;
    // The generators store the entry's position in the found order here, so the size doubles as
    // its identity when names are equal.
    uint32_t size;
};

// Compares byte by byte; when one key is a prefix of the other, the shorter one is less. Equal
// keys give false both ways, and the stable order in reference_insert depends on that.
bool key_less(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Plain char may be signed, which would place 0x80 and above before the letters instead of
        // after them.
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::string two(int value) {
    std::string text = std::to_string(value % 100);
    return text.size() < 2 ? "0" + text : text;
}

// Splits the name and turns the packed words into texts, without any cutting to field widths. That
// holds because random_name makes bases of at most eight bytes and extensions of at most three
// plus the dot.
RefEntry reference_entry(const FakeEntry& f) {
    RefEntry r;
    std::string found = f.name;
    // "." and ".." keep an empty name and extension; reference_list then renames a ".." that
    // stands second.
    if (found != "." && found != "..") {
        // The last dot starts the extension. Without a dot, rfind gives npos and substr takes the
        // whole name.
        size_t dot = found.rfind('.');
        r.name = found.substr(0, dot);
        if (dot != std::string::npos) r.ext = found.substr(dot);
    }
    r.attr = f.attrib;
    r.size = f.size;
    int hour = f.wr_time >> 11, minute = (f.wr_time >> 5) & 63;
    // Random words can hold hours up to 31, and the rule is applied to them unchanged: hour 31
    // shows as 19 pm.
    int shown = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    r.time_text = two(shown) + ":" + two(minute) + (hour >= 12 ? " pm" : " am");
    int y = f.wr_date >> 9;
    // y runs from 0 to 127. 19 gives 99 (1999), 20 gives 00 (2000), 119 gives 99 (2099) and 127
    // gives 07 (2107).
    int year = y < 20 ? y + 80 : (y < 120 ? y - 20 : y - 120);  /* 2100-2107 -> 00-07 */
    r.date_text = two((f.wr_date >> 5) & 15) + "-" + two(f.wr_date & 31) + "-" + two(year);
    return r;
}

/* Walks the group from the first entry; in the directory group names that
 * begin with a backslash are never compared. */
void reference_insert(std::vector<RefEntry>* group, RefEntry e, bool dirs) {
    // Directories are ordered by name alone, files by name and extension together. The extension
    // must already be filled in with its blanks, or a file without one would compare as a shorter
    // key.
    std::string key = dirs ? e.name : e.name + e.ext;
    for (size_t i = 0; i < group->size(); ++i) {
        const RefEntry& w = (*group)[i];
        if (dirs && !w.name.empty() && w.name[0] == '\\') continue;
        // Strictly less, so an entry with an equal key goes behind those already there and
        // duplicates keep the order found.
        if (key_less(key, dirs ? w.name : w.name + w.ext)) {
            group->insert(group->begin() + static_cast<long>(i), e);
            return;
        }
    }
    group->push_back(e);
}

std::vector<RefEntry> reference_list(const std::vector<FakeEntry>& found) {
    std::vector<RefEntry> dirs, files;
    for (size_t i = 0; i < found.size(); ++i) {
        RefEntry e = reference_entry(found[i]);
        std::string name = found[i].name;
        if (e.attr == 0x10) {
            // Position matters as well as name: "." is dropped only as the very first entry, and
            // ".." is renamed only as the second, whatever came first. Elsewhere both stay in the
            // list with an empty name.
            if (i == 0 && name == ".") continue;
            if (i == 1 && name == "..") e.name = "\\..";
            // Has to precede the filling with blanks below, which would otherwise claim
            // directories without an extension too.
            if (e.ext.empty()) e.ext = " dir";
        }
        if (e.ext.empty()) e.ext = "    ";
        reference_insert(e.attr == 0x10 ? &dirs : &files, e, e.attr == 0x10);
    }
    dirs.insert(dirs.end(), files.begin(), files.end());
    return dirs;
}

/* ---- random fake directories -------------------------------------------- */

const char name_bytes[] = "AB_0~!-\x80\x9A\xE1\xFF";

std::string random_base(std::mt19937& rng, size_t most) {
    std::string base;
    size_t length = 1 + rng() % most;
    // The subtraction leaves out the closing NUL of the array; a NUL inside a name would cut its
    // text short.
    for (size_t i = 0; i < length; ++i) base += name_bytes[rng() % (sizeof name_bytes - 1)];
    return base;
}

// Of 100 picks, 15 repeat an earlier name, 10 take a prefix of one, 3 give "." or "..", 5 begin
// with a backslash and 67 are fresh. While there are no earlier names, the first two ranges fall
// through to the dots.
std::string random_name(std::mt19937& rng, const std::vector<std::string>& earlier) {
    unsigned pick = static_cast<unsigned>(rng() % 100);
    if (!earlier.empty() && pick < 15) return earlier[rng() % earlier.size()];          /* duplicate */
    if (!earlier.empty() && pick < 25) {                                                /* prefix */
        const std::string& other = earlier[rng() % earlier.size()];
        std::string base = other.substr(0, other.find('.'));
        // The base is empty when the earlier name was "." or ".."; the pick, below 25, then falls
        // through to the dots as well.
        if (!base.empty()) return base.substr(0, 1 + rng() % base.size());
    }
    if (pick < 28) return rng() % 2 ? "." : "..";
    if (pick < 33) return "\\" + random_base(rng, 3);
    std::string name = random_base(rng, 8);
    if (rng() % 2) name += "." + random_base(rng, 3);
    return name;
}

// Three of the twelve values are 0x10, so about a quarter of ordinary names land in the directory
// group and the rest among the files.
const uint8_t attributes[] = {0x10, 0x10, 0x10, 0x12, 0x11, 0x14, 0x30, 0x08, 0x00, 0x20, 0x21, 0x01};

struct FakeList {
    std::vector<std::string> names;  /* own the texts the entries point to */
    std::vector<FakeEntry> entries;
};

enum class Arrival { random, ascending, descending };

FakeList random_fake_list(std::mt19937& rng, size_t count, Arrival arrival) {
    FakeList list;
    for (size_t i = 0; i < count; ++i) list.names.push_back(random_name(rng, list.names));
    if (arrival != Arrival::random) {
        // Sorting the whole names makes entries arrive nearly in list order, or nearly reversed,
        // though not exactly, since the library compares directories without their extension.
        std::sort(list.names.begin(), list.names.end(), key_less);
        if (arrival == Arrival::descending) std::reverse(list.names.begin(), list.names.end());
    }
    /* The usual head of a subdirectory most of the time. */
    if (count >= 2 && rng() % 3 != 0) {
        list.names[0] = ".";
        list.names[1] = "..";
    }
    for (size_t i = 0; i < count; ++i) {
        uint8_t attr = attributes[rng() % sizeof attributes];
        // One in four gets the hidden bit and therefore goes to the file group, with its empty
        // name kept.
        if (list.names[i] == "." || list.names[i] == "..") attr = rng() % 4 ? 0x10 : 0x12;
        auto time = static_cast<uint16_t>(rng());
        auto date = static_cast<uint16_t>(rng());
        list.entries.push_back({nullptr, attr, time, date, static_cast<uint32_t>(i)});
    }
    // The pointers are taken last, once the names are final. Adding, sorting or replacing names
    // after this would leave them pointing at moved or changed text. Returning the list is fine,
    // since moving a vector keeps its elements in place.
    for (size_t i = 0; i < count; ++i) list.entries[i].name = list.names[i].c_str();
    return list;
}

class DirOrder : public ::testing::Test {
protected:
    void SetUp() override {
        plat_reset_faults();
        root_ = fixture::make_temp_dir("dirorder");
        fixture::make_dir(root_ + "/FAKE");
        fixture::machine("C=" + root_, root_);
    }
    void TearDown() override {
        plat_fake_dirs_clear();
        fixture::remove_tree(root_);
    }
    std::string root_;
};

void expect_same_list(const FileEntry* head, const std::vector<RefEntry>& want, const std::string& what) {
    const FileEntry* prev = nullptr;
    size_t i = 0;
    for (const FileEntry* e = head; e; prev = e, e = e->next, ++i) {
        ASSERT_LT(i, want.size()) << what << ": more entries than the reference";
        ASSERT_EQ(e->prev, prev) << what << " entry " << i;
        const RefEntry& r = want[i];
        // Compared before the texts because it tells which found entry this is. Two duplicates in
        // swapped order would have the same name but different sizes.
        ASSERT_EQ(e->size, static_cast<int32_t>(r.size)) << what << " entry " << i << " is not the reference's";
        EXPECT_EQ(e->name, r.name) << what << " entry " << i;
        EXPECT_EQ(e->ext, r.ext) << what << " entry " << i;
        EXPECT_EQ(e->time_text, r.time_text) << what << " entry " << i;
        EXPECT_EQ(e->date_text, r.date_text) << what << " entry " << i;
        EXPECT_EQ(e->attr, r.attr) << what << " entry " << i;
    }
    EXPECT_EQ(i, want.size()) << what << ": fewer entries than the reference";
}

TEST_F(DirOrder, RandomListsMatchThePlainInsertionSort) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure
    // named by run and list number can be repeated.
    std::mt19937 rng(20240601);
    const struct {
        Arrival arrival;
        int lists;
        size_t most;
    } runs[] = {
        {Arrival::random, 400, 60},
        {Arrival::random, 20, 1500},
        {Arrival::ascending, 40, 400},
        {Arrival::descending, 40, 400},
    };
    for (const auto& run : runs) {
        for (int n = 0; n < run.lists; ++n) {
            FakeList fake = random_fake_list(rng, 1 + rng() % run.most, run.arrival);
            plat_fake_dir("C:\\FAKE", fake.entries.data(), fake.entries.size());
            long live = plat_live_blocks();
            FileEntry* head = build_dir_list("C:\\FAKE\\*.*", 0x3F);
            std::string what = "run " + std::to_string(static_cast<int>(run.arrival)) + " list " + std::to_string(n);
            expect_same_list(head, reference_list(fake.entries), what);
            free_dir_list(head);
            ASSERT_EQ(plat_live_blocks(), live) << what;
            // An ASSERT inside expect_same_list leaves only that function, so the test has to stop
            // itself after the first list that differs.
            if (HasFatalFailure()) return;
        }
    }
}

/* The cases that decide the backslash rule, each in a short fixed list. */
TEST_F(DirOrder, ParentEntryIsNeverComparedButMayBePassedBy) {
    // In the third list "\.." goes before _X, since a backslash is 0x5C and an underscore 0x5F. _A
    // then passes over "\.." and stops at _X, and Z passes over it too, although Z is 0x5A. The
    // result is "\..", Z, _A, _X.
    const std::vector<std::vector<std::string>> cases = {
        {"ZED", "..", "AAA", "\xE1X"},  /* ".." second: "\.." after ZED; AAA goes first */
        {".", "..", "A", "\x80"},       /* "\.." first; nothing goes before it */
        {"_X", "..", "_A", "Z"},        /* "\.." sorts below "_": it goes in front of _X */
        {".", "ZZ", "..", "A"},         /* ".." third keeps its empty name */
        {"A", "..", "B", "C"},          /* "\.." last: B and C still go in front of it */
    };
    for (const auto& names : cases) {
        std::vector<FakeEntry> fake;
        for (size_t i = 0; i < names.size(); ++i) fake.push_back({names[i].c_str(), 0x10, 0, 0x21, static_cast<uint32_t>(i)});
        plat_fake_dir("C:\\FAKE", fake.data(), fake.size());
        FileEntry* head = build_dir_list("C:\\FAKE\\*.*", 0x3F);
        // The label uses the first three names, so every list above needs at least three.
        expect_same_list(head, reference_list(fake), names[0] + "," + names[1] + "," + names[2]);
        free_dir_list(head);
    }
}

TEST(DirOrderKeys, BytesCompareUnsignedAndPrefixesFirst) {
    const struct {
        const char* name_a;
        const char* ext_a;
        const char* name_b;
        const char* ext_b;
        // Expected sign for the names alone, and below it for name plus extension. A.B and the
        // directory A tie on the name, but the dot (0x2E) is above the blank (0x20), so the file
        // order is 1.
        int name_order;
        int file_order;
    } cases[] = {
        {"ABC", "    ", "ABC", ".TXT", 0, -1},   /* a blank is below a dot */
        {"AB", "    ", "ABC", "    ", -1, -1},   /* prefix first */
        {"A", ".B", "A", " dir", 0, 1},
        {"Z", "    ", "\x80", "    ", -1, -1},   /* bytes above 0x7F are large */
        {"\xFF", "    ", "\x80", "    ", 1, 1},
        {"SAME", ".X", "SAME", ".X", 0, 0},
    };
    for (const auto& c : cases) {
        FileEntry a{}, b{};
        std::strcpy(a.name, c.name_a);
        std::strcpy(a.ext, c.ext_a);
        std::strcpy(b.name, c.name_b);
        std::strcpy(b.ext, c.ext_b);
        // Only the sign of a comparison is checked, not its size.
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(compare_name_keys(&a, &b)), c.name_order) << c.name_a << " / " << c.name_b;
        EXPECT_EQ(sign(compare_file_keys(&a, &b)), c.file_order) << c.name_a << c.ext_a << " / " << c.name_b << c.ext_b;
        // Swapping the arguments must reverse the sign, or an insertion would depend on which
        // entry is passed first.
        EXPECT_EQ(sign(compare_file_keys(&b, &a)), -c.file_order);
    }
}

/* Fields without a NUL are read within their arrays only. */
TEST(DirOrderKeys, UnterminatedFieldsStayInBounds) {
    FileEntry a{}, b{};
    std::memset(a.name, 'A', sizeof a.name);
    // Fills the whole field, leaving an X where b.ext has the NUL after its four Xs. The names are
    // equal, so this byte makes a the larger key.
    std::memset(a.ext, 'X', sizeof a.ext);
    std::memset(b.name, 'A', sizeof b.name);
    std::strcpy(b.ext, "XXXX");
    std::memset(a.time_text, 'Q', sizeof a.time_text);
    EXPECT_GT(compare_file_keys(&a, &b), 0);  /* 9 As then 4 Xs against 9 As then XXXX */
    // Ends b's name after eight As, while a still has an A at index 8. The shorter name is a
    // prefix and sorts first.
    b.name[8] = '\0';
    EXPECT_GT(compare_name_keys(&a, &b), 0);
}

}  // namespace
