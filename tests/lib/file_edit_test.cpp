// SPDX-License-Identifier: MIT
/* Editing a directory list in memory: deleting file entries, inserting new
 * ones at their sorted place, refusing directories and empty lists without
 * changing anything.  A random edit run checks links, order, stability of
 * equal keys and the heap count against a plain model of the list. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

// Applies delete_file_entry and insert_file_entry to directory lists and compares the returned
// pointer, errno, the texts and links of the list and the number of live heap blocks. Entries come
// from sys_malloc: an accepted insert hands its entry to the list, which free_dir_list releases,
// while a refused entry stays with the caller. The fixture notes the block count before a test and
// compares it at the end, so a test has to release what it made. Fixed tables cover the single
// cases; a random run then repeats each accepted edit on a Model that holds the same pointers in a
// vector.
FileEntry* make_entry(const char* name, const char* ext, int attr, int32_t size = 0) {
    auto* e = static_cast<FileEntry*>(sys_malloc(sizeof(FileEntry)));
    // Clears the links, so a new entry belongs to no list. It also supplies the final zero byte
    // that strncpy leaves out when a name fills its whole length.
    std::memset(e, 0, sizeof *e);
    std::strncpy(e->name, name, sizeof e->name - 1);
    std::strncpy(e->ext, ext, sizeof e->ext - 1);
    std::strcpy(e->time_text, "01:02 am");
    std::strcpy(e->date_text, "03-04-05");
    e->attr = static_cast<int16_t>(attr);
    e->size = size;
    return e;
}

struct EntryShape {
    // The name and ext texts are joined as they stand to form the sort key, so ext brings its own
    // dot, or blanks where there is no extension.
    const char* name;
    const char* ext;
    int attr;
};

/* Links the entries in the order given; returns the head. */
FileEntry* make_list(const std::vector<EntryShape>& shapes, std::vector<FileEntry*>* entries = nullptr) {
    FileEntry* head = nullptr;
    FileEntry* last = nullptr;
    int32_t n = 0;
    for (const EntryShape& s : shapes) {
        // The size numbers the entries 0, 1, 2 in list order.
        FileEntry* e = make_entry(s.name, s.ext, s.attr, n++);
        e->prev = last;
        if (last) last->next = e;
        else head = e;
        last = e;
        if (entries) entries->push_back(e);
    }
    return head;
}

/* "NAME.EXT" texts of the list, checking the back links on the way. */
std::vector<std::string> list_texts(const FileEntry* head) {
    std::vector<std::string> texts;
    const FileEntry* prev = nullptr;
    for (const FileEntry* e = head; e; prev = e, e = e->next) {
        EXPECT_EQ(e->prev, prev) << "broken back link at " << e->name;
        texts.push_back(std::string(e->name) + e->ext);
    }
    return texts;
}

class FileEdit : public ::testing::Test {
protected:
    void SetUp() override { live_ = plat_live_blocks(); }
    void TearDown() override { EXPECT_EQ(plat_live_blocks(), live_) << "blocks leaked"; }
    long live_ = 0;
};

// The result is the entry after the deleted one, or the one before it if the last was deleted, or
// null if the list is now empty. With three entries, deleting index 1 returns old index 2, and
// deleting index 2 returns old index 1.
TEST_F(FileEdit, DeleteReturnsTheEntryThatTookItsPlace) {
    const struct {
        const char* what;
        size_t count, victim;
        int returned;  /* index in the old list, -1 null */
    } cases[] = {
        {"only entry", 1, 0, -1},
        {"last entry", 3, 2, 1},
        {"middle entry", 3, 1, 2},
        {"head", 3, 0, 1},
    };
    // The third entry has 0x21, which lacks the directory bit 0x10, so an extra attribute bit
    // alone does not block the deletion.
    const std::vector<EntryShape> shapes = {{"A", "    ", 0x20}, {"B", ".C", 0x20}, {"C", "    ", 0x21}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FileEntry*> entries;
        FileEntry* head = make_list({shapes.begin(), shapes.begin() + static_cast<long>(c.count)}, &entries);
        // Neither the success value 0 nor the refusal value 13, so the call itself must set errno.
        errno = 99;
        FileEntry* got = delete_file_entry(entries[c.victim]);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(got, c.returned < 0 ? nullptr : entries[c.returned]);
        // Just the deletion of the first entry moves the start of the list. In the other cases the
        // returned entry lies further in, and taking it as head would lose what comes before it.
        if (c.victim == 0) head = got;
        std::vector<std::string> want;
        for (size_t i = 0; i < c.count; ++i)
            if (i != c.victim) want.push_back(std::string(shapes[i].name) + shapes[i].ext);
        EXPECT_EQ(list_texts(head), want);
        free_dir_list(head);
    }
}

TEST_F(FileEdit, DeleteRefusesNullAndDirectories) {
    std::vector<FileEntry*> entries;
    FileEntry* head =
        make_list({{"\\..", " dir", 0x10}, {"SUB", " dir", 0x10}, {"HID", "    ", 0x12}, {"A", "    ", 0x20}}, &entries);
    // The cast gives the braced list one element type, which a bare nullptr beside FileEntry
    // pointers would prevent. The attribute 0x12 shows that the bit 0x10 decides, not the exact
    // value.
    for (FileEntry* victim : {static_cast<FileEntry*>(nullptr), entries[0], entries[1], entries[2]}) {
        errno = 0;
        EXPECT_EQ(delete_file_entry(victim), nullptr);
        EXPECT_EQ(errno, 13);
    }
    EXPECT_EQ(list_texts(head), (std::vector<std::string>{"\\.. dir", "SUB dir", "HID    ", "A    "}));
    free_dir_list(head);
}

// The leading entries with attribute exactly 0x10 are passed without comparing. After them the new
// entry, with a-z turned to capitals, goes before the first entry whose name and extension are
// greater. For x.c in A, X.C, X.C, Z the two equal keys are passed and Z stops the search. A
// directory with further bits, such as 0x12, is compared like a file.
TEST_F(FileEdit, InsertPlacesTheEntryAtItsSortedPlace) {
    const struct {
        const char* what;
        std::vector<EntryShape> list;
        EntryShape entry;
        std::vector<std::string> want;
        bool new_head;  /* the entry went in front of the old head */
    } cases[] = {
        {"only directories: after the last one",
         {{"\\..", " dir", 0x10}, {"SUB", " dir", 0x10}},
         {"readme", ".txt", 0x20},
         {"\\.. dir", "SUB dir", "README.TXT"}, false},
        {"before the first file, which was the head",
         {{"B", "    ", 0x20}},
         {"A", ".TXT", 0x20},
         {"A.TXT", "B    "}, true},
        {"equal keys: after every one of them",
         {{"A", "    ", 0x20}, {"X", ".C", 0x20}, {"X", ".C", 0x01}, {"Z", "    ", 0x20}},
         {"x", ".c", 0x20},
         {"A    ", "X.C", "X.C", "X.C", "Z    "}, false},
        {"never before a leading directory",
         {{"ZZZ", " dir", 0x10}, {"M", "    ", 0x20}},
         {"AAA", "    ", 0x20},
         {"ZZZ dir", "AAA    ", "M    "}, false},
        {"a blank sorts below a dot",
         {{"ABC", ".TXT", 0x20}},
         {"ABC", "    ", 0x20},
         {"ABC    ", "ABC.TXT"}, true},
        {"last of the files",
         {{"\\..", " dir", 0x10}, {"A", "    ", 0x20}},
         {"B", "    ", 0x20},
         {"\\.. dir", "A    ", "B    "}, false},
        {"a directory among the files is compared",
         {{"A", "    ", 0x20}, {"M", "    ", 0x11}, {"Z", "    ", 0x20}},
         {"N", "    ", 0x20},
         {"A    ", "M    ", "N    ", "Z    "}, false},
        {"a directory sorted as a file may be passed in front",
         {{"SUB", " dir", 0x10}, {"HID", "    ", 0x12}, {"ZZ", "    ", 0x20}},
         {"A", "    ", 0x20},
         {"SUB dir", "A    ", "HID    ", "ZZ    "}, false},
        {"only a-z are upper-cased",
         {{"B", "    ", 0x20}},
         {"a\xe1z~", ".\x82q", 0x20},
         {"A\xe1Z~.\x82Q", "B    "}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileEntry* head = make_list(c.list);
        FileEntry* entry = make_entry(c.entry.name, c.entry.ext, c.entry.attr);
        errno = 99;
        FileEntry* got = insert_file_entry(head, entry);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(list_texts(got), c.want);
        // The caller must go on with the returned head, since an entry that sorts before the first
        // one becomes the new start.
        EXPECT_EQ(got, c.new_head ? entry : head);
        free_dir_list(got);
    }
}

TEST_F(FileEdit, InsertRefusesWithoutChangingAnything) {
    FileEntry* head = make_list({{"\\..", " dir", 0x10}, {"B", "    ", 0x20}});
    const struct {
        const char* what;
        bool with_head;
        int attr;  /* -1: no entry */
    } cases[] = {
        {"empty list", false, 0x20},
        {"no entry", true, -1},
        {"directory", true, 0x10},
        {"hidden directory", true, 0x12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lower-case text would show it if a refused call had already changed the letters to
        // capitals.
        FileEntry* entry = c.attr < 0 ? nullptr : make_entry("low", ".ext", c.attr);
        errno = 0;
        EXPECT_EQ(insert_file_entry(c.with_head ? head : nullptr, entry), nullptr);
        EXPECT_EQ(errno, 13);
        EXPECT_EQ(list_texts(head), (std::vector<std::string>{"\\.. dir", "B    "}));
        if (entry) {
            EXPECT_STREQ(entry->name, "low") << "a refused entry is left as it was";
            EXPECT_STREQ(entry->ext, ".ext");
            sys_free(entry);  /* still the caller's */
        }
    }
    free_dir_list(head);
}

/* ---- random edits against a model -------------------------------------- */

bool model_less(const FileEntry* a, const FileEntry* b) {
    std::string ka = std::string(a->name) + a->ext, kb = std::string(b->name) + b->ext;
    // The cast matters where char is signed: byte 0x80 would be negative there and sort before 'A'
    // instead of after it.
    return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

/* The expected list: the directory group as built, then the files in key
 * order with equal keys in the order they came. */
struct Model {
    // The entries belong to the real list; the model stores their addresses, so equal names remain
    // distinguishable.
    std::vector<FileEntry*> order;
    // Number of leading entries with attribute exactly 0x10, and so the index at which the search
    // for a file's place starts.
    size_t dir_group = 0;
};

// Takes over the order of the built list as it is. The key order of the files is checked
// separately after each edit.
Model model_of(FileEntry* head) {
    Model m;
    for (FileEntry* e = head; e; e = e->next) m.order.push_back(e);
    while (m.dir_group < m.order.size() && m.order[m.dir_group]->attr == 0x10) ++m.dir_group;
    return m;
}

// Has to run after insert_file_entry, because that call changes the name to capitals and the
// comparison here reads the changed text. Equal keys are passed, so with a directory, A, X.C and
// Z, a new X.C starts at index 1 and lands at index 3.
void model_insert(Model* m, FileEntry* entry) {
    size_t i = m->dir_group;
    while (i < m->order.size() && !model_less(entry, m->order[i])) ++i;
    m->order.insert(m->order.begin() + static_cast<long>(i), entry);
}

// Few names, some differing just in case, make equal keys frequent once they are in capitals. '_',
// '~' and 0x80 sort after the capital letters.
const char* const pool[] = {"a", "B", "ab", "AB", "abc", "Z9", "~X", "\x80", "_", "m", "MM", "readme"};
const char* const exts[] = {"    ", ".TXT", ".txt", ".C", ".c", ".CPP", ".\xe1"};

class FileEditRandom : public FileEdit {
protected:
    void SetUp() override {
        // The base class counts the blocks before anything else is set up, and its TearDown
        // compares them last, so this fixture's own set-up is covered by the leak check too.
        FileEdit::SetUp();
        plat_reset_faults();
        root_ = fixture::make_temp_dir("fileedit");
        fixture::make_dir(root_ + "/FAKE");
        fixture::machine("C=" + root_, root_);
    }
    void TearDown() override {
        plat_fake_dirs_clear();
        fixture::remove_tree(root_);
        FileEdit::TearDown();
    }
    std::string root_;
};

/* A built list: ".", "..", some directories, files and directories with
 * other bits set, in a random order of arrival. */
FileEntry* random_built_list(std::mt19937& rng) {
    static const char* const names[] = {".",  "..", "SRC", "A",     "B.TXT", "ZZ",  "HID",  "M.C",
                                        "MM", "AB", "X.X", "\x80Q", "_",     "SYS", "Q.QQ", "AB.C"};
    static const uint8_t attrs[] = {0x10, 0x10, 0x12, 0x11, 0x14, 0x20, 0x20, 0x21, 0x08};
    std::vector<FakeEntry> fake;
    size_t count = rng() % 14;
    for (size_t i = 0; i < count; ++i) {
        // The first two entries are "." and ".."; later ones are drawn from index 2 on and may
        // repeat.
        const char* name = i < 2 ? names[i] : names[2 + rng() % (std::size(names) - 2)];
        uint8_t attr = i < 2 ? 0x10 : attrs[rng() % std::size(attrs)];
        // The last field numbers the entries by arrival, from 0 to at most 13, which later tells
        // equal keys apart.
        fake.push_back({name, attr, 0, 0x21, static_cast<uint32_t>(i)});
    }
    // An empty list is a case of its own: the run then has a null head, on which every insert must
    // be refused.
    if (fake.empty()) return nullptr;
    plat_fake_dir("C:\\FAKE", fake.data(), fake.size());
    return build_dir_list("C:\\FAKE\\*.*", 0x3F);
}

TEST_F(FileEditRandom, TenThousandEditsKeepLinksOrderAndHeap) {
    std::mt19937 rng(7);
    // Inserted entries get sizes from 1000 up, above those of the built entries, so of two equal
    // keys the larger size came later.
    int32_t sequence = 1000;
    int edits = 0;
    while (edits < 10000) {
        FileEntry* head = random_built_list(rng);
        Model m = model_of(head);
        // Each list gets 100 steps, which makes 100 lists in the run. A delete step on an empty
        // list does nothing but still counts.
        for (int step = 0; step < 100; ++step, ++edits) {
            unsigned op = static_cast<unsigned>(rng() % 10);
            errno = 0;
            if (op < 5) {  /* insert a file, sometimes a refused directory */
                // One time in eight the attribute is 0x10, 0x12, 0x14 or 0x16. The shift binds
                // tighter than the OR, so the directory bit is present in each of them.
                int attr = rng() % 8 == 0 ? 0x10 | static_cast<int>(rng() % 4) << 1 : 0x20;
                FileEntry* entry = make_entry(pool[rng() % std::size(pool)], exts[rng() % std::size(exts)], attr, sequence++);
                FileEntry* got = insert_file_entry(head, entry);
                if (!head || (attr & 0x10)) {
                    ASSERT_EQ(got, nullptr);
                    ASSERT_EQ(errno, 13);
                    // A refused entry is in no list, so free_dir_list would not reach it.
                    sys_free(entry);
                } else {
                    ASSERT_NE(got, nullptr);
                    ASSERT_EQ(errno, 0);
                    head = got;
                    model_insert(&m, entry);
                }
            } else if (!m.order.empty()) {  /* delete any entry; directories are refused */
                size_t i = rng() % m.order.size();
                FileEntry* victim = m.order[i];
                // Tests the bit, which is wider than the exact 0x10 of dir_group: an entry with
                // 0x12 sits among the files and is refused all the same.
                bool refused = (victim->attr & 0x10) != 0;
                FileEntry* got = delete_file_entry(victim);
                if (refused) {
                    ASSERT_EQ(got, nullptr);
                    ASSERT_EQ(errno, 13);
                } else {
                    m.order.erase(m.order.begin() + static_cast<long>(i));
                    if (i < m.dir_group) --m.dir_group;
                    // After the erase, index i holds the former successor. If the last of three
                    // was deleted, i is 2 and the size is 2, so the entry at index 1 is expected;
                    // an emptied list gives null.
                    FileEntry* want = i < m.order.size() ? m.order[i] : (i > 0 ? m.order[i - 1] : nullptr);
                    ASSERT_EQ(got, want);
                    ASSERT_EQ(errno, 0);
                    // If this was the sole entry, head becomes null and the remaining inserts on
                    // this list are expected to fail.
                    if (i == 0) head = got;
                }
            }
            /* The list is exactly the model, linked both ways. */
            const FileEntry* prev = nullptr;
            size_t n = 0;
            for (const FileEntry* e = head; e; prev = e, e = e->next, ++n) {
                // Stops before the model is read past its end, should the list be longer than the
                // model or run in a circle.
                ASSERT_LT(n, m.order.size());
                ASSERT_EQ(e, m.order[n]) << "edit " << edits;
                ASSERT_EQ(e->prev, prev);
            }
            // The walk above would accept a list that ends too early; the count catches it.
            ASSERT_EQ(n, m.order.size());
            /* Files in key order, equal keys in the order they came. */
            for (size_t k = m.dir_group + 1; k < m.order.size(); ++k) {
                // Compares neighbours directly, so it does not rely on the place model_insert
                // chose. The first pair lies wholly behind the directory group, which follows its
                // own order.
                ASSERT_FALSE(model_less(m.order[k], m.order[k - 1])) << "edit " << edits;
                if (!model_less(m.order[k - 1], m.order[k])) {
                    // Neither key is less than the other, so they are equal, and the earlier
                    // arrival must have the smaller size.
                    ASSERT_LT(m.order[k - 1]->size, m.order[k]->size) << "edit " << edits;
                }
            }
        }
        free_dir_list(head);
        // Checked after each list, so a leak shows up within the 100 edits that caused it and not
        // just at the end of the run.
        ASSERT_EQ(plat_live_blocks(), live_);
    }
}

}  // namespace
