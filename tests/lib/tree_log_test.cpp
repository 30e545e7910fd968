// SPDX-License-Identifier: MIT
/* Tests of the tree log: the exact bytes written, reading back every link,
 * the link rules against a plain walk of ancestors and predecessors on
 * random level sequences, hostile files (truncated, wrong magic, level
 * jumps, names without NUL, 100 MB of noise, a directory or FIFO as the
 * log), paths, out of memory, and Retry / Abort at every stream call, where
 * a failed write must leave the previous log as it was. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

namespace {

using tree_check::Row;
using Rows = std::vector<Row>;
using tree_check::Snapshot;
using tree_check::snapshot;
using Bytes = std::string;

// A log opens with these seven bytes, and the records follow with no count or gap, so record i
// starts at offset 7 + 14 * i. The sizes and offsets in the tests below are worked out from that.
const Bytes MAGIC = "{{log}}";

/* Retry for the first 'retries' answers, then Abort; the fault happens once. */
struct StreamScript {
    int retries = 0;
    int calls = 0;
};
// Global because the critical handler is a plain function with no argument for its state. SetUp
// clears it, and each round that injects a fault sets it anew, so calls counts the faults of that
// round alone.
StreamScript script;

void scripted_handler(unsigned /*code*/, unsigned /*status*/, const uint8_t* /*header*/) {
    ++script.calls;
    // The call is counted before the comparison, so with retries = 1 the first fault gives 1 <= 1
    // and asks for Retry, and a second would give 2 <= 1 and Abort. With retries = 0 the first
    // fault already aborts.
    retry_flag = script.calls <= script.retries ? 1 : 0;
    sys_fail_call(-1);
}

// Builds one 14-byte record: the level's low byte, then 13 bytes of name padded with NULs. Level 1
// with "DOS" gives 01, the three letters and ten NULs. Levels above 255 wrap here, 256 to 0.
Bytes record(int level, const Bytes& name) {
    Bytes r(14, '\0');
    r[0] = static_cast<char>(level & 0xFF);
    // As many bytes are replaced as are put in, so the record stays 14 bytes long. A name of 13
    // bytes or more fills the field and leaves no NUL, which NameWithoutNulIsCutAtTwelve relies
    // on.
    r.replace(1, std::min<size_t>(name.size(), 13), name.substr(0, 13));
    return r;
}

Bytes log_of(const Rows& rows) {
    Bytes out = MAGIC;
    for (const Row& row : rows) out += record(row.level, row.name);
    return out;
}

// Nine rows, so a log of 7 + 14 * 9 = 133 bytes. The levels run 0 1 2 3 2 1 2 1 2: they rise by
// one and fall back to a shallower level several times, and row 7 has a name of the full twelve
// characters.
const Rows SAMPLE = {{0, "<ROOT>"}, {1, "DOS"},  {2, "UTIL"},         {3, "BIN"}, {2, "X"},
                     {1, "TEMP"},   {2, "A1"}, {1, "WXYZABCD.EFG"}, {2, "Z"}};

// Every test gets an empty temporary directory as drive C: and must free each tree it makes or
// reads, because TearDown compares the live heap blocks with the count taken at the end of SetUp.
class TreeLog : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("tree-log");
        fixture::machine("C=" + root, root);
        plat_reset_faults();
        script = StreamScript{};
        blocks = plat_live_blocks();
    }
    void TearDown() override {
        // The handler and any armed fault go first, so that neither can act on the cleanup or on
        // the next test.
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
        fixture::remove_tree(root);
        EXPECT_EQ(plat_live_blocks(), blocks) << "heap blocks left over";
    }
    std::string host(const char* name = "{{tree}}.log") const { return root + "/" + name; }
    // Replaces the whole file. The stream is closed when the function returns, so the bytes are in
    // the file before a test calls read_tree_log.
    void put(const Bytes& bytes, const char* name = "{{tree}}.log") const {
        std::ofstream out(host(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened gives an empty string, not an error, so a missing log shows up
    // as a mismatch in the caller's comparison.
    Bytes get(const char* name = "{{tree}}.log") const {
        std::ifstream in(host(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const char* name) const { return std::filesystem::exists(host(name)); }
    /* The names of new files ("*.$$$") left in the drive's root. */
    std::string new_files_left() const {
        // Returns the names rather than a flag, so a failed comparison with "" shows which files
        // were left.
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(root))
            if (e.path().extension() == ".$$$") names += e.path().filename().string() + " ";
        return names;
    }
    std::string root;
    long blocks = 0;
};

TEST_F(TreeLog, WritesMagicAndOneRecordPerNode) {
    DirNode* alone = tree_check::make_tree({{0, "<ROOT>"}});
    ASSERT_EQ(write_tree_log(nullptr, alone, 2), 1);
    // The length is given because the record holds NULs; without it the string would end at the
    // level byte 0.
    EXPECT_EQ(get(), MAGIC + Bytes("\x00\x3C\x52\x4F\x4F\x54\x3E\x00\x00\x00\x00\x00\x00\x00", 14));
    EXPECT_EQ(get().size(), 21u);
    free_dir_tree(alone);

    DirNode* tree = tree_check::make_tree(SAMPLE);
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    Bytes bytes = get();
    EXPECT_EQ(bytes.size(), 7 + 14 * SAMPLE.size());
    EXPECT_EQ(bytes, log_of(SAMPLE));
    // A twelve-character name leaves one NUL.
    EXPECT_EQ(bytes.substr(7 + 14 * 7, 14), Bytes("\x01" "WXYZABCD.EFG", 13) + Bytes(1, '\0'));
    EXPECT_EQ(new_files_left(), "");
    free_dir_tree(tree);
}

// A level the level byte cannot hold would read back as another tree (or
// be refused by the reader): the write is refused before the log is touched.
TEST_F(TreeLog, LevelAboveByteIsRefusedBeforeTheLogIsTouched) {
    const Bytes old = log_of({{0, "<ROOT>"}, {1, "OLD"}});
    DirNode* tree = tree_check::make_tree({{0, "<ROOT>"}, {1, "A"}});
    for (int16_t level : {int16_t{256}, int16_t{0x0102}, int16_t{-1}}) {
        SCOPED_TRACE(level);
        put(old);
        // The level is changed in the finished list, since record() and the file can only hold a
        // byte. The low bytes of 256, 0x0102 and -1 are 0, 2 and 255, so a writer that just cut
        // the level down would store a different one.
        tree->next->level = level;
        unsigned long calls = plat_call_count(FaultSite::stream);
        errno = 0;
        EXPECT_EQ(write_tree_log(nullptr, tree, 2), 0);
        EXPECT_EQ(errno, 13);
        // An unchanged count shows that the refusal comes before any stream call, so the levels
        // must be checked over the list before the first record is written.
        EXPECT_EQ(plat_call_count(FaultSite::stream), calls);
        EXPECT_EQ(get(), old);
    }
    tree->next->level = 255;  // the deepest level a log holds
    EXPECT_EQ(write_tree_log(nullptr, tree, 2), 1);
    // Offset 21 is 7 + 14, the start of the second record. The literal is split because A is a hex
    // digit and would otherwise be read as part of the \xFF escape.
    EXPECT_EQ(get().substr(21, 2), Bytes("\xFF" "A", 2));
    free_dir_tree(tree);
}

TEST_F(TreeLog, ReadsBackEveryLink) {
    DirNode* tree = tree_check::make_tree(SAMPLE);
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    DirNode* back = read_tree_log(nullptr, 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(snapshot(back), snapshot(tree));
    EXPECT_EQ(tree_check::check_tree(back), "");
    free_dir_tree(back);
    free_dir_tree(tree);

    // Levels 0, 1, 2, 2, 1.
    put(log_of({{0, "<ROOT>"}, {1, "A"}, {2, "B"}, {2, "C"}, {1, "D"}}));
    back = read_tree_log(nullptr, 2);
    EXPECT_EQ(tree_check::parent_indices(back), (std::vector<int>{-1, 0, 1, 1, 0}));
    // D, of level 1, comes after C, of level 2. Its parent is the root, and the last earlier child
    // of the root is A, so A's sibling is index 4. B and C share the parent A, which makes 3 the
    // sibling of B.
    EXPECT_EQ(tree_check::sibling_indices(back), (std::vector<int>{-1, 4, 3, -1, -1}));
    free_dir_tree(back);
}

TEST_F(TreeLog, ShortAndEmptyFiles) {
    struct Case {
        const char* what;
        Bytes bytes;
        int error;  // errno after; 77 = left as it was
    };
    const std::vector<Case> cases = {
        {"empty file", "", 77},
        {"six bytes of the magic", "{{log}", 77},
        {"the magic alone", MAGIC, 77},
        {"the magic and half a record", MAGIC + Bytes("\0<RO", 4), 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.bytes);
        // A value the reader does not set itself, so that 77 afterwards proves errno was left
        // alone. That is how a caller tells a log without a complete record from a refused one,
        // which sets 12 or 13.
        errno = 77;
        EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
        EXPECT_EQ(errno, c.error);
    }
}

TEST_F(TreeLog, WrongMagicInAnyByteIsRefused) {
    const Bytes good = log_of(SAMPLE);
    for (size_t i = 0; i < 7; ++i) {
        for (char bad : {'\0', 'x', '{'}) {
            Bytes bytes = good;
            // Bytes 0 and 1 of the magic are '{' themselves; putting '{' there would leave a valid
            // log that is rightly read.
            if (bytes[i] == bad) continue;
            bytes[i] = bad;
            put(bytes);
            errno = 0;
            EXPECT_EQ(read_tree_log(nullptr, 2), nullptr) << i;
            EXPECT_EQ(errno, 12) << i;
        }
    }
}

TEST_F(TreeLog, TruncatedAtEveryOffset) {
    const Bytes good = log_of(SAMPLE);
    for (size_t length = 0; length <= good.size(); ++length) {
        SCOPED_TRACE(length);
        put(good.substr(0, length));
        errno = 77;
        DirNode* back = read_tree_log(nullptr, 2);
        // Only whole records count. A length of 34 gives (34 - 7) / 14 = 1, the root alone, and 35
        // gives 2. The test for less than 7 comes first because length is unsigned and the
        // subtraction would wrap.
        size_t complete = length < 7 ? 0 : (length - 7) / 14;
        Rows want(SAMPLE.begin(), SAMPLE.begin() + static_cast<long>(complete));
        EXPECT_EQ(tree_check::rows_of(back), want);
        // A cut inside a later record still delivers the records before it as a well-linked tree;
        // below 21 bytes there is none and the list is null.
        EXPECT_EQ(tree_check::check_tree(back), complete ? "" : "null list");
        if (!complete) {
            EXPECT_EQ(errno, 77);
        }
        free_dir_tree(back);
    }
}

// 13 name bytes without a NUL keep 12 of them; nothing past the record.
TEST_F(TreeLog, NameWithoutNulIsCutAtTwelve) {
    // Two such records in a row: a reader that looked for the NUL past its record would add the
    // next one's level byte and name to the first name.
    put(MAGIC + record(0, "<ROOT>") + record(1, "ABCDEFGHIJKLM") + record(1, "NOPQRSTUVWXYZ"));
    DirNode* back = read_tree_log(nullptr, 2);
    EXPECT_EQ(tree_check::rows_of(back), (Rows{{0, "<ROOT>"}, {1, "ABCDEFGHIJKL"}, {1, "NOPQRSTUVWXY"}}));
    EXPECT_EQ(tree_check::check_log_tree(back), "");
    free_dir_tree(back);
}

/* The link rules as a plain walk: for a shallower level, up Q's ancestors
 * to one of level L - 1, then back from Q to the first node with that
 * parent.  Refused (empty result) when a record falls outside the rules. */
struct Linked {
    bool refused = false;
    std::vector<int> parent, sibling;
};
// Works out parent and sibling as indices, -1 for none, in quadratic time but with no shortcuts,
// as the measure for read_tree_log. p and q are the level and index of the record before. With p
// starting at 0 and q at -1, a first record may have level 0 or 1, and level 2 is already a jump.
Linked plain_links(const std::vector<int>& levels) {
    Linked out;
    out.parent.assign(levels.size(), -1);
    out.sibling.assign(levels.size(), -1);
    int p = 0, q = -1;
    for (int i = 0; i < static_cast<int>(levels.size()); ++i) {
        int l = levels[i];
        if (l == p && q < 0) {
        } else if (l == p) {
            // Holds at the top as well: after a first record of level 1, another of level 1 gets
            // parent -1 and becomes the sibling of the first.
            out.parent[i] = out.parent[q];
            out.sibling[q] = i;
        } else if (l == p + 1) {
            out.parent[i] = q;
        } else if (l < p) {
            // For levels 1, 2, 1 the climb starts at index 0, whose level is 1 and not the 0
            // wanted, and runs off the top: refused. A level 0 after a deeper one would need an
            // ancestor of level -1 and is refused the same way.
            int a = out.parent[q];
            while (a >= 0 && levels[a] != l - 1) a = out.parent[a];
            if (a < 0) return {true, {}, {}};
            out.parent[i] = a;
            // Going backwards meets the latest child of a first, the one that has no sibling yet.
            // In SAMPLE, row 5 (level 1) passes rows 4, 3 and 2, which have other parents, and is
            // linked to row 1.
            for (int j = q; j >= 0; --j) {
                if (out.parent[j] == a) {
                    out.sibling[j] = i;
                    break;
                }
            }
        } else {
            return {true, {}, {}};
        }
        p = l;
        q = i;
    }
    return out;
}

// The seed is fixed, so each run tests the same 400 sequences. Both the links and the decision to
// refuse are compared with plain_links.
TEST_F(TreeLog, LinksMatchThePlainRulesOnRandomLevels) {
    std::mt19937 rng(5);
    int refused = 0, accepted = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<int> levels;
        int first = rng() % 10 == 0 ? static_cast<int>(rng() % 3) : 0;
        levels.push_back(first);
        size_t count = 1 + rng() % 60;
        bool hostile = round % 4 == 0;
        while (levels.size() < count) {
            int prev = levels.back();
            int next;
            // Otherwise the next level lies between two shallower and one deeper, never below 1.
            // In every fourth round about one step in twenty takes any byte value instead, which
            // is where most refusals come from.
            if (hostile && rng() % 20 == 0) next = static_cast<int>(rng() % 256);  // any level at all
            else next = std::max(1, prev + 1 - static_cast<int>(rng() % 4));
            levels.push_back(next);
        }
        Bytes bytes = MAGIC;
        // The size so far makes each name different, N7, N21, N35 and so on, and short enough for
        // its field.
        for (int level : levels) bytes += record(level, "N" + std::to_string(bytes.size()));
        put(bytes);
        errno = 0;
        DirNode* back = read_tree_log(nullptr, 2);
        Linked want = plain_links(levels);
        if (want.refused) {
            ++refused;
            EXPECT_EQ(back, nullptr) << "round " << round;
            EXPECT_EQ(errno, 13) << "round " << round;
            continue;
        }
        ++accepted;
        ASSERT_NE(back, nullptr) << "round " << round;
        EXPECT_EQ(tree_check::parent_indices(back), want.parent) << "round " << round;
        EXPECT_EQ(tree_check::sibling_indices(back), want.sibling) << "round " << round;
        EXPECT_EQ(tree_check::check_log_tree(back), "") << "round " << round;
        free_dir_tree(back);
    }
    // These bounds guard the test itself: if the generator changed so that nearly all sequences
    // were refused, or nearly none, the comparison above would prove little.
    EXPECT_GT(refused, 20);
    EXPECT_GT(accepted, 200);
}

TEST_F(TreeLog, RecordsNoTreeCanHoldAreRefused) {
    struct Case {
        const char* what;
        std::vector<int> levels;
    };
    const std::vector<Case> cases = {
        {"a jump of two levels", {0, 1, 3}},
        {"a first record of level 2", {2, 3}},
        {"a second level 0 after a deeper one", {0, 1, 0}},
        {"a shallower level without a root above it", {1, 2, 1}},
        {"a jump to level 255", {0, 1, 2, 255}},
        {"a wrapped level: 256 stored as 0", {0, 1, 2, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = MAGIC;
        // The names are all the same and valid, so only the levels can cause the refusal. In the
        // last case it comes at the fifth record, where level 0 follows level 1 and no ancestor
        // can be its parent.
        for (int level : c.levels) bytes += record(level, "X");
        put(bytes);
        errno = 0;
        EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
        EXPECT_EQ(errno, 13);
    }
}

/* Fast noise: xorshift64. */
void fill_noise(std::string& buffer, uint64_t& state) {
    // Fills whole groups of eight bytes and leaves a shorter tail as it was; both callers pass
    // sizes divisible by eight. The state goes on from call to call, so chunks differ, and it must
    // not start at 0, from which xorshift never leaves.
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&buffer[i], &state, 8);
    }
}

TEST_F(TreeLog, HundredMegabytesOfNoise) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (bool with_magic : {false, true}) {
        SCOPED_TRACE(with_magic);
        {
            std::ofstream out(host(), std::ios::binary | std::ios::trunc);
            std::string chunk(1 << 20, '\0');
            for (int i = 0; i < 100; ++i) {
                fill_noise(chunk, state);
                if (i == 0 && with_magic) chunk.replace(0, 7, MAGIC);
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            }
        }
        errno = 0;
        DirNode* back = read_tree_log(nullptr, 2);
        EXPECT_EQ(tree_check::check_log_tree(back), "");
        free_dir_tree(back);
        // Without the magic the first bytes decide, with 12. With it, reading goes on until a
        // noise level breaks the link rules, with 13, and the nodes made up to then must be freed,
        // as TearDown checks.
        EXPECT_EQ(errno, with_magic ? 13 : 12);
    }
    // Noise names on well-formed levels: every name kept within its record.
    std::string names(14 * 100000, '\0');
    fill_noise(names, state);
    Bytes bytes = MAGIC;
    int level = 0;
    for (size_t i = 0; i < 100000; ++i) {
        // The noise byte modulo 3 makes the level rise by one, stay or fall by one. The cast to
        // unsigned char keeps the remainder from being negative, and the lower limit of 1 leaves
        // the first record as the only root.
        level = i == 0 ? 0 : std::clamp(level + 1 - static_cast<int>(static_cast<unsigned char>(names[i * 14]) % 3), 1, 200);
        names[i * 14] = static_cast<char>(level);
        bytes.append(names, i * 14, 14);
    }
    put(bytes);
    errno = 0;
    DirNode* back = read_tree_log(nullptr, 2);
    ASSERT_NE(back, nullptr) << "errno " << errno;
    EXPECT_EQ(tree_check::count_nodes(back), 100000);
    EXPECT_EQ(tree_check::check_log_tree(back), "");
    free_dir_tree(back);
}

// Neither read nor replaced: errno 5, as opening it would have given.
TEST_F(TreeLog, DirectoryFifoOrReadOnlyFileAsTheLog) {
    DirNode* tree = tree_check::make_tree(SAMPLE);
    auto neither_read_nor_written = [&](const char* what) {
        SCOPED_TRACE(what);
        errno = 0;
        EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
        EXPECT_EQ(errno, 5);
        errno = 0;
        EXPECT_EQ(write_tree_log(nullptr, tree, 2), 0);
        EXPECT_EQ(errno, 5);
    };
    fixture::make_dir(host());
    neither_read_nor_written("a directory");
    EXPECT_TRUE(std::filesystem::is_directory(host()));
    std::filesystem::remove(host());

    // Opening a FIFO for reading in the ordinary blocking way waits for a writer, and there is
    // none here. The log's type has to be noticed without such an open, or this test would hang
    // instead of failing.
    ASSERT_EQ(std::system(("mkfifo '" + host() + "'").c_str()), 0);
    neither_read_nor_written("a FIFO");
    EXPECT_TRUE(std::filesystem::is_fifo(host()));
    std::filesystem::remove(host());

    const Bytes old = log_of({{0, "<ROOT>"}, {1, "OLD"}});
    put(old);
    // Renaming a new file over the log needs no write permission on the log itself, so a writer
    // working that way must look at the old file's mode to refuse this one. Reading it still
    // works, as checked below.
    std::filesystem::permissions(host(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    errno = 0;
    EXPECT_EQ(write_tree_log(nullptr, tree, 2), 0);
    EXPECT_EQ(errno, 5);
    EXPECT_EQ(get(), old);
    DirNode* back = read_tree_log(nullptr, 2);
    EXPECT_EQ(tree_check::rows_of(back), (Rows{{0, "<ROOT>"}, {1, "OLD"}}));
    free_dir_tree(back);
    EXPECT_EQ(new_files_left(), "");
    free_dir_tree(tree);
}

TEST_F(TreeLog, PathRules) {
    DirNode* tree = tree_check::make_tree(SAMPLE);
    // Null tree: nothing opened, errno untouched.
    unsigned long calls = plat_call_count(FaultSite::stream);
    errno = 77;
    EXPECT_EQ(write_tree_log(nullptr, nullptr, 2), 0);
    EXPECT_EQ(errno, 77);
    EXPECT_EQ(plat_call_count(FaultSite::stream), calls);

    // 79 characters are accepted, 80 refused with errno 20 before any open.
    const std::string dirs = "AAAAAAAA/AAAAAAAA/AAAAAAAA/AAAAAAAA/AAAAAAAA/AAAAAAAA/";
    fixture::make_dir(root + "/" + dirs + "AAAAAAA.B");
    // The longer directory exists too, so the 80-character path can only be refused for its
    // length. The count is 3 for the drive, 54 for six directories, 10 or 11 for the last one and
    // 12 for the file name.
    fixture::make_dir(root + "/" + dirs + "AAAAAAA.BC");
    std::string dos = "C:\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\";
    std::string fits = dos + "AAAAAAA.B\\{{tree}}.log";
    std::string too_long = dos + "AAAAAAA.BC\\{{tree}}.log";
    ASSERT_EQ(fits.size(), 79u);
    ASSERT_EQ(too_long.size(), 80u);
    EXPECT_EQ(write_tree_log(fits.c_str(), tree, 2), 1);
    DirNode* back = read_tree_log(fits.c_str(), 2);
    EXPECT_EQ(snapshot(back), snapshot(tree));
    free_dir_tree(back);
    calls = plat_call_count(FaultSite::stream);
    errno = 0;
    EXPECT_EQ(write_tree_log(too_long.c_str(), tree, 2), 0);
    EXPECT_EQ(errno, 20);
    errno = 0;
    EXPECT_EQ(read_tree_log(too_long.c_str(), 2), nullptr);
    EXPECT_EQ(errno, 20);
    EXPECT_EQ(plat_call_count(FaultSite::stream), calls);

    // Two caller's paths in a row: the second, shorter one is opened exactly.
    DirNode* other = tree_check::make_tree({{0, "<ROOT>"}, {1, "OTHER"}});
    ASSERT_EQ(write_tree_log("C:\\LONGNAME.LOG", tree, 2), 1);
    ASSERT_EQ(write_tree_log("C:\\A.LOG", other, 2), 1);
    back = read_tree_log("C:\\LONGNAME.LOG", 2);
    EXPECT_EQ(snapshot(back), snapshot(tree));
    free_dir_tree(back);
    back = read_tree_log("C:\\A.LOG", 2);
    EXPECT_EQ(snapshot(back), snapshot(other));
    free_dir_tree(back);
    // The default path follows the drive letter.
    EXPECT_EQ(write_tree_log(nullptr, other, 2), 1);
    EXPECT_EQ(get(), log_of({{0, "<ROOT>"}, {1, "OTHER"}}));
    errno = 0;
    // Drive 2 is C: and 3 is D:, which SetUp does not map, so a default path that ignored the
    // drive number would find the log just written.
    EXPECT_EQ(read_tree_log(nullptr, 3), nullptr);
    EXPECT_NE(errno, 0);
    free_dir_tree(other);
    free_dir_tree(tree);
}

TEST_F(TreeLog, OutOfMemoryAtEveryRecord) {
    put(log_of(SAMPLE));
    // Failing the first to the ninth allocation presumes at least one for each record; with fewer,
    // the last rounds would return a tree. The later the failure, the more nodes are already
    // linked and have to be freed.
    for (unsigned fail_at = 1; fail_at <= SAMPLE.size(); ++fail_at) {
        SCOPED_TRACE(fail_at);
        plat_fail_alloc(fail_at);
        errno = 0;
        EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
        EXPECT_EQ(errno, 8);
        plat_fail_alloc(0);
        EXPECT_EQ(plat_live_blocks(), blocks);
    }
}

/* Stream calls of one clean write and one clean read of SAMPLE. */
class TreeLogCritical : public TreeLog {
protected:
    // Counts the calls in fault-free runs, which give the critical tests the range for nth. The
    // handler is installed only afterwards, so it plays no part in the counting.
    void SetUp() override {
        TreeLog::SetUp();
        tree = tree_check::make_tree(SAMPLE);
        old_tree = tree_check::make_tree({{0, "<ROOT>"}, {1, "OLD"}});
        unsigned long start = plat_call_count(FaultSite::stream);
        ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
        write_calls = plat_call_count(FaultSite::stream) - start;
        start = plat_call_count(FaultSite::stream);
        DirNode* back = read_tree_log(nullptr, 2);
        read_calls = plat_call_count(FaultSite::stream) - start;
        free_dir_tree(back);
        sys_set_critical_handler(scripted_handler);
    }
    void TearDown() override {
        // The trees were made after TreeLog::SetUp counted the heap blocks, so they must be freed
        // before its TearDown counts them again.
        free_dir_tree(tree);
        free_dir_tree(old_tree);
        TreeLog::TearDown();
    }
    DirNode* tree = nullptr;
    DirNode* old_tree = nullptr;
    unsigned long write_calls = 0;
    unsigned long read_calls = 0;
};

// The failure of any one stream call, open to close, fails the write and
// leaves the previous log whole; nothing of the new one stays behind.
TEST_F(TreeLogCritical, AbortedWriteKeepsThePreviousLog) {
    // For nine rows this is 15 calls. It makes sure the loop reaches the records as well as the
    // calls around them.
    ASSERT_GE(write_calls, 3 + SAMPLE.size() + 3);
    for (unsigned long nth = 1; nth <= write_calls; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_EQ(write_tree_log(nullptr, old_tree, 2), 1);
        const Bytes before = get();
        script = StreamScript{0, 0};
        // Armed after the old tree has been written, so that the nth call falls in the write under
        // test.
        plat_inject_critical(FaultSite::stream, static_cast<unsigned>(nth), 2, 2);
        errno = 0;
        EXPECT_EQ(write_tree_log(nullptr, tree, 2), 0);
        EXPECT_EQ(errno, 1);
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(get(), before);
        EXPECT_EQ(new_files_left(), "");
        plat_reset_faults();
    }
}

// Retry at any stream call but the close gives the same file as a clean
// write; a close that fails cannot be repeated and fails the write.
TEST_F(TreeLogCritical, RetriedWriteGivesTheSameFile) {
    const Bytes clean = log_of(SAMPLE);
    for (unsigned long nth = 1; nth <= write_calls; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_EQ(write_tree_log(nullptr, old_tree, 2), 1);
        script = StreamScript{1, 0};
        plat_inject_critical(FaultSite::stream, static_cast<unsigned>(nth), 2, 2);
        int result = write_tree_log(nullptr, tree, 2);
        // One call even for the close, where the answer is Retry: the failed close is reported
        // once and not tried again.
        EXPECT_EQ(script.calls, 1);
        if (nth < write_calls) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(get(), clean);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(errno, 1);
            EXPECT_EQ(get(), log_of({{0, "<ROOT>"}, {1, "OLD"}}));
        }
        EXPECT_EQ(new_files_left(), "");
        plat_reset_faults();
    }
}

TEST_F(TreeLogCritical, ReadRetriedOrAbortedAtEveryCall) {
    const Snapshot whole = snapshot(tree);
    for (unsigned long nth = 1; nth <= read_calls; ++nth) {
        for (int retries : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "call " << nth << ", retries " << retries);
            script = StreamScript{retries, 0};
            plat_inject_critical(FaultSite::stream, static_cast<unsigned>(nth), 2, 2);
            errno = 0;
            DirNode* back = read_tree_log(nullptr, 2);
            EXPECT_EQ(script.calls, 1);
            // The close ends a read that has all it needs.
            if (retries || nth == read_calls) {
                // The last stream call of a read is its close. By then all records are in memory,
                // so even an Abort there returns the whole tree.
                EXPECT_EQ(snapshot(back), whole);
            } else {
                EXPECT_EQ(back, nullptr);
                EXPECT_EQ(errno, 1);
            }
            free_dir_tree(back);
            plat_reset_faults();
        }
    }
}

/* A random tree in pre-order with levels rising by at most one. */
Rows random_rows(std::mt19937& rng, size_t count) {
    Rows rows = {{0, "<ROOT>"}};
    while (rows.size() < count) {
        int level = std::max(1, rows.back().level + 1 - static_cast<int>(rng() % 3));
        std::string name(1 + rng() % 12, 'A');
        // Gives the bytes 0x21 to 0xFE, so no NUL can end a name early, and bytes above 0x7F are
        // covered too. With 1 to 12 of them a name always comes back uncut.
        for (char& c : name) c = static_cast<char>(0x21 + rng() % 0xDE);
        rows.push_back({level, name});
    }
    return rows;
}

TEST_F(TreeLog, RandomTreesRoundTrip) {
    std::mt19937 rng(31);
    for (int round = 0; round < 30; ++round) {
        DirNode* tree = tree_check::make_tree(random_rows(rng, 1 + rng() % 400));
        ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
        DirNode* back = read_tree_log(nullptr, 2);
        ASSERT_EQ(snapshot(back), snapshot(tree)) << "round " << round;
        free_dir_tree(back);
        free_dir_tree(tree);
    }
}

TEST_F(TreeLog, ScannedFixtureRoundTrips) {
    std::mt19937 rng(8);
    std::vector<std::string> made = {""};
    for (int i = 0; i < 150; ++i) {
        std::string parent = made[rng() % made.size()];
        // A parent with seven slashes is already seven directories deep and gets no children,
        // which keeps the paths short. Skipped tries make nothing, so fewer than 150 directories
        // may result.
        if (std::count(parent.begin(), parent.end(), '/') > 6) continue;
        // The same number can come up twice under one parent; the directory is then entered in
        // made again, which only makes it likelier to be chosen as a parent.
        std::string dir = parent + "D" + std::to_string(rng() % 1000) + "/";
        fixture::make_dir(root + "/" + dir);
        made.push_back(dir);
    }
    DirNode* tree = build_dir_tree(2);
    // The scanned tree is checked before it is written, so that a difference found after reading
    // back points to the log and not to the scan.
    ASSERT_EQ(tree_check::check_tree(tree), "");
    ASSERT_GT(tree_check::count_nodes(tree), 100);
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    DirNode* back = read_tree_log(nullptr, 2);
    EXPECT_EQ(snapshot(back), snapshot(tree));
    EXPECT_EQ(tree_check::check_tree(back), "");
    free_dir_tree(back);
    free_dir_tree(tree);
}

}  // namespace
