// SPDX-License-Identifier: MIT
/* Tree scans with the read-ahead on while another thread keeps changing
 * the drive: it makes, renames, moves and removes directories at random
 * places (a fixed seed) in a fixture of 1500, and notes every name each
 * directory ever had under each parent.  Every scan must give a list the
 * one-thread path could have given: well formed, siblings sorted and never
 * twice the same, and every node a directory that was at some moment under
 * its parent by that name (a directory, not a path: the scan opens a
 * sub-directory relative to its parent's handle, which follows the parent
 * when it is renamed).  Some scans are cut short at a random point, by a
 * critical error answered with Abort, by no memory for a node or by the
 * user.  Nothing may leak, stay open or stay at work.  Once the changes
 * stop, the next scan gives exactly the tree as it now stands, and so
 * does every way of reading.
 * Rounds alternate the host's clock (most directories changing, read
 * afresh) with one that has every directory settled (kept lists, relative
 * opens of directories that may have gone since).
 * And scans while another thread keeps replacing a directory by a link,
 * to a tree outside the drive or to another directory of it, and putting
 * it back: every node must still be a directory that was under its parent
 * by that name. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/critical_log.h"
#include "tests/support/fixture.h"
#include "tests/support/process_state.h"
#include "tests/support/readings.h"
#include "tests/support/tree_check.h"

namespace {

namespace fs = std::filesystem;
using tree_check::Row;
using Rows = std::vector<Row>;

constexpr int max_depth = 7;       /* "C:\" and 7 names of 4 characters: far within the pattern */
constexpr int target_dirs = 1500;  /* the changer keeps the tree near this size */
constexpr int name_pool = 400;     /* names repeat, so a name comes back under a parent for another directory */

/* The fixture's directories as the changer knows them.  Only the changer
 * touches the fixture (mkdir, rename, rmdir: it opens no descriptor), so
 * this is the host's tree exactly. */
class ChangingTree {
public:
    explicit ChangingTree(std::string root) : root_(std::move(root)) { dirs_.push_back({-1, "", 0, {}}); }

    int alive() const { return static_cast<int>(alive_.size()); }

    /* Host path of a random directory below the root. */
    std::string random_path(std::mt19937& rng) { return path(random_dir(rng, false)); }

    /* Directory ids a parent ever held under a name. */
    const std::vector<int>* ever(int parent, const std::string& name) const {
        auto it = ever_.find({parent, name});
        return it == ever_.end() ? nullptr : &it->second;
    }

    /* The tree as it stands, as the scan lists it. */
    Rows rows() const {
        Rows out = {{0, "<ROOT>"}};
        add_rows(0, &out);
        return out;
    }

    /* One random change; false with a message when the host refused one
     * the model allowed. */
    bool change(std::mt19937& rng, std::string* error) {
        int weights[4] = {4, 2, 2, 3};  /* make, rename in place, move, remove */
        if (alive() > target_dirs * 11 / 10) weights[3] *= 3;
        if (alive() < target_dirs * 9 / 10) weights[0] *= 3;
        std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
        switch (pick(rng)) {
        case 0: return make_random(rng, error);
        case 1: return rename_random(rng, error, false);
        case 2: return rename_random(rng, error, true);
        default: return remove_random(rng, error);
        }
    }

    bool make_random(std::mt19937& rng, std::string* error) {
        int parent = random_dir(rng, true);
        if (dirs_[parent].depth >= max_depth) return true;
        std::string name = free_name(parent, rng);
        if (name.empty()) return true;
        std::error_code ec;
        if (!fs::create_directory(path(parent) + "/" + name, ec)) return refused("mkdir", ec, error);
        int id = static_cast<int>(dirs_.size());
        dirs_.push_back({parent, name, dirs_[parent].depth + 1, {}});
        link(parent, name, id);
        index_.push_back(static_cast<int>(alive_.size()));
        alive_.push_back(id);
        return true;
    }

private:
    struct Dir {
        int parent;
        std::string name;
        int depth;
        std::map<std::string, int> children;
    };

    void add_rows(int id, Rows* out) const {
        for (const auto& [name, child] : dirs_[id].children) {
            out->push_back({dirs_[child].depth, name});
            add_rows(child, out);
        }
    }

    std::string path(int id) const {
        std::string p;
        for (; id != 0; id = dirs_[id].parent) p = "/" + dirs_[id].name + p;
        return root_ + p;
    }

    int random_dir(std::mt19937& rng, bool root_too) {
        if (!root_too && alive_.size() <= 1) return -1;
        for (;;) {
            int id = alive_[rng() % alive_.size()];
            if (root_too || id != 0) return id;
        }
    }

    std::string free_name(int parent, std::mt19937& rng) {
        for (int tries = 0; tries < 8; ++tries) {
            std::string name = "N" + std::to_string(rng() % name_pool);
            if (!dirs_[parent].children.count(name)) return name;
        }
        return "";
    }

    void link(int parent, const std::string& name, int id) {
        dirs_[parent].children[name] = id;
        std::vector<int>& ids = ever_[{parent, name}];
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }

    int height(int id) const {
        int h = 0;
        for (const auto& entry : dirs_[id].children) h = std::max(h, 1 + height(entry.second));
        return h;
    }

    void set_depths(int id, int depth) {
        dirs_[id].depth = depth;
        for (const auto& entry : dirs_[id].children) set_depths(entry.second, depth + 1);
    }

    bool within(int id, int ancestor) const {
        for (; id >= 0; id = dirs_[id].parent)
            if (id == ancestor) return true;
        return false;
    }

    bool rename_random(std::mt19937& rng, std::string* error, bool move) {
        int id = random_dir(rng, false);
        if (id < 0) return true;
        int to = move ? random_dir(rng, true) : dirs_[id].parent;
        if (within(to, id) || dirs_[to].depth + 1 + height(id) > max_depth) return true;
        std::string name = free_name(to, rng);
        if (name.empty()) return true;
        if (std::rename(path(id).c_str(), (path(to) + "/" + name).c_str()) != 0)
            return refused("rename", std::error_code(errno, std::generic_category()), error);
        dirs_[dirs_[id].parent].children.erase(dirs_[id].name);
        dirs_[id].parent = to;
        dirs_[id].name = name;
        link(to, name, id);
        set_depths(id, dirs_[to].depth + 1);
        return true;
    }

    /* A directory with all below it, deepest first; a big sub-tree gives
     * way to a leaf of it, so the tree stays near its size. */
    bool remove_random(std::mt19937& rng, std::string* error) {
        int id = random_dir(rng, false);
        if (id < 0) return true;
        if (subtree_size(id) > 30)
            while (!dirs_[id].children.empty()) id = dirs_[id].children.begin()->second;
        return remove_subtree(id, error);
    }

    int subtree_size(int id) const {
        int n = 1;
        for (const auto& entry : dirs_[id].children) n += subtree_size(entry.second);
        return n;
    }

    bool remove_subtree(int id, std::string* error) {
        while (!dirs_[id].children.empty())
            if (!remove_subtree(dirs_[id].children.begin()->second, error)) return false;
        std::error_code ec;
        if (!fs::remove(path(id), ec)) return refused("rmdir", ec, error);
        dirs_[dirs_[id].parent].children.erase(dirs_[id].name);
        int at = index_[id];
        alive_[at] = alive_.back();
        index_[alive_[at]] = at;
        alive_.pop_back();
        return true;
    }

    bool refused(const char* what, const std::error_code& ec, std::string* error) const {
        *error = std::string(what) + " failed in " + root_ + ": " + ec.message();
        return false;
    }

    std::string root_;
    std::vector<Dir> dirs_;
    std::vector<int> alive_ = {0};  /* ids of the directories there now */
    std::vector<int> index_ = {0};  /* id -> place in alive_ (directories gone keep a stale one) */
    std::map<std::pair<int, std::string>, std::vector<int>> ever_;
};

/* The changer: its own thread, changing the tree until told to stop. */
class Changer {
public:
    Changer(ChangingTree& tree, std::mt19937& rng) : tree_(tree), rng_(rng) {
        thread_ = std::thread([this] {
            while (!stop_.load() && tree_.change(rng_, &error_)) changes_.fetch_add(1);
            running_.store(false);
        });
    }
    ~Changer() { stop(); }
    long changes() const { return changes_.load(); }
    /* Waits until the changer has made this many changes (or has failed). */
    void wait_for(long changes) const {
        while (running_.load() && changes_.load() < changes) std::this_thread::yield();
    }
    /* Stops and joins; the host's first refusal, or empty. */
    const std::string& stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    ChangingTree& tree_;
    std::mt19937& rng_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{true};
    std::atomic<long> changes_{0};
    std::string error_;
    std::thread thread_;
};

/* The first fault of a scan's list against what the drive ever held, or
 * empty. */
std::string fault_of(const DirNode* tree, const ChangingTree& model) {
    std::string shape = tree_check::check_tree(tree);
    if (!shape.empty()) return shape;
    std::vector<const DirNode*> nodes;
    for (const DirNode* n = tree; n; n = n->next) nodes.push_back(n);
    for (const DirNode* n : nodes)
        if (n->next_sibling && std::strcmp(n->name, n->next_sibling->name) == 0)
            return std::string("two siblings named ") + n->name;
    /* the directories each node may have been, through its parent's */
    std::vector<int> parents = tree_check::parent_indices(tree);
    std::vector<std::vector<int>> could_be(nodes.size());
    could_be[0] = {0};
    for (size_t i = 1; i < nodes.size(); ++i) {
        for (int parent_dir : could_be[static_cast<size_t>(parents[i])])
            if (const std::vector<int>* ids = model.ever(parent_dir, nodes[i]->name))
                could_be[i].insert(could_be[i].end(), ids->begin(), ids->end());
        if (could_be[i].empty()) {
            std::string path;
            for (size_t k = i; k != 0; k = static_cast<size_t>(parents[k])) path = "\\" + std::string(nodes[k]->name) + path;
            return "C:" + path + " was never a directory under its parent";
        }
    }
    return "";
}

/* The root, a directory of it and below that a name that was somewhere
 * in the tree but never under that directory; empty when there is none. */
Rows misplaced(const Rows& now, const ChangingTree& model) {
    for (const Row& top : now) {
        const std::vector<int>* ids = top.level == 1 ? model.ever(0, top.name) : nullptr;
        if (!ids) continue;
        for (const Row& below : now) {
            if (below.level < 2) continue;
            bool ever_there = false;
            for (int id : *ids) ever_there = ever_there || model.ever(id, below.name);
            if (!ever_there) return {{0, "<ROOT>"}, top, {2, below.name}};
        }
    }
    return {};
}

/* The rows with the first node of level 1 given twice. */
Rows doubled(Rows rows) {
    rows.insert(rows.begin() + 1, rows[1]);
    return rows;
}

/* How a scan ends: run through, or cut short at a random point by a
 * critical error answered with Abort at a find call, by no memory for a
 * node, or by the user (the progress handler asks to stop, as at Ctrl+C). */
enum class Ending { whole, aborted, no_memory, stopped };

unsigned progress_calls = 0, stop_at_call = 0;
int stopping_handler(const SysProgress*) { return ++progress_calls >= stop_at_call ? 1 : 0; }

/* A scan of drive C with its end marked as the program marks it, checked
 * for what it leaves behind.  Null when it ran out of memory. */
DirNode* marked_scan(Ending ending = Ending::whole, unsigned at = 0) {
    long descriptors = process_state::open_descriptors();
    if (ending == Ending::aborted) {
        sys_set_critical_handler(critical_log::failing_handler);
        plat_inject_critical(FaultSite::find, at, 2, 2);
    }
    if (ending == Ending::no_memory) plat_fail_alloc(at);
    if (ending == Ending::stopped) {
        progress_calls = 0;
        stop_at_call = at;
        sys_set_progress_handler(stopping_handler);
        plat_progress_clock(100);  /* a call of the handler at every find first */
    }
    sys_progress_begin(1);
    DirNode* tree = build_dir_tree(2);
    sys_progress_end();
    plat_progress_clock(0);
    sys_set_progress_handler(nullptr);
    plat_reset_faults();
    sys_set_critical_handler(nullptr);
    EXPECT_EQ(process_state::open_descriptors(), descriptors) << "a directory stayed open after the scan";
    EXPECT_TRUE(tree || ending == Ending::no_memory) << "the scan failed";
    return tree;
}

/* Replaces a random directory by a link and puts it back, over and over,
 * on its own thread, until told to stop: the directory is parked outside
 * the drive meanwhile.  The links lead to a tree outside the drive or to
 * another directory of the drive (which is never under the parent by that
 * name).  Only this thread touches the drive while it runs. */
class LinkSwapper {
public:
    LinkSwapper(ChangingTree& tree, std::mt19937& rng, std::string bait, std::string parked)
        : tree_(tree), rng_(rng), bait_(std::move(bait)), parked_(std::move(parked)) {
        thread_ = std::thread([this] {
            while (!stop_.load() && swap_once()) swaps_.fetch_add(1);
        });
    }
    ~LinkSwapper() { stop(); }
    long swaps() const { return swaps_.load(); }
    /* Stops and joins; the host's first refusal, or empty. */
    const std::string& stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    bool swap_once() {
        std::string dir = tree_.random_path(rng_);
        std::string to = rng_() % 2 ? bait_ : tree_.random_path(rng_);
        if (std::rename(dir.c_str(), parked_.c_str()) != 0) return refused("rename away", dir);
        if (symlink(to.c_str(), dir.c_str()) != 0) return refused("symlink", dir);
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
        if (unlink(dir.c_str()) != 0) return refused("unlink", dir);
        if (std::rename(parked_.c_str(), dir.c_str()) != 0) return refused("rename back", dir);
        return true;
    }
    bool refused(const char* what, const std::string& dir) {
        error_ = std::string(what) + " failed for " + dir + ": " + std::strerror(errno);
        return false;
    }

    ChangingTree& tree_;
    std::mt19937& rng_;
    std::string bait_, parked_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::string error_;
    std::thread thread_;
};

class DirTreeStress : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("stress");
        plat_reset_faults();
        plat_fake_dirs_clear();
        sys_set_progress_handler(nullptr);
    }
    void TearDown() override {
        fixture::machine("C=" + root, root);
        fixture::remove_tree(root);
    }
    void set_up(const readings::Reading& reading, long second = 1) {
        MachineOptions options;
        options.threads = reading.threads;
        fixture::machine("C=" + root, root, options);
        if (reading.settled) fixture::settle_directories(second);
    }
    std::string root;
};

TEST_F(DirTreeStress, ScansWhileTheDriveChangesGiveTreesThatCouldHaveBeen) {
    std::mt19937 rng(20261222);  /* the changer's */
    std::mt19937 points(7);      /* where scans are cut short */
    ChangingTree model(root);
    std::string error;
    while (model.alive() < target_dirs) ASSERT_TRUE(model.make_random(rng, &error)) << error;

    const long blocks = plat_live_blocks();
    long second = 1;
    for (int round = 0; round < 4; ++round) {
        const bool settled = round % 2 == 1;
        SCOPED_TRACE(testing::Message() << "round " << round << (settled ? ", settled" : ", host's clock"));
        set_up({8, settled}, second);
        std::vector<DirNode*> trees;
        {
            Changer changer(model, rng);
            changer.wait_for(20);
            const unsigned dirs = static_cast<unsigned>(target_dirs);
            /* each way of cutting a scan short once with each clock */
            const Ending cut = round < 2 ? Ending::aborted : Ending::stopped;
            for (Ending ending : {Ending::whole, cut, Ending::no_memory}) {
                if (settled) fixture::settle_directories(++second);  /* kept directories checked again */
                /* a find call (about three a directory), a node or a find first, somewhere in the scan */
                unsigned at = 1 + static_cast<unsigned>(points() % (ending == Ending::aborted ? 3 * dirs : dirs));
                if (DirNode* tree = marked_scan(ending, at)) trees.push_back(tree);
            }
            ASSERT_EQ(changer.stop(), "");
        }
        /* The changes stopped: the next scan on the same machine, with
         * what the scans meanwhile kept, gives the tree exactly. */
        DirNode* after = marked_scan();
        EXPECT_TRUE(tree_check::rows_of(after) == model.rows()) << "the scan after the changes";
        free_dir_tree(after);
        for (size_t scan = 0; scan < trees.size(); ++scan) {
            EXPECT_EQ(fault_of(trees[scan], model), "") << "scan " << scan;
            free_dir_tree(trees[scan]);
        }
        EXPECT_EQ(plat_live_blocks(), blocks);
        EXPECT_TRUE(process_state::threads_go_idle()) << "a thread is still at work";
    }

    /* The drive left alone: exactly the tree as it stands, every way. */
    const Rows now = model.rows();
    ASSERT_GT(now.size(), 3u);
    /* The check itself: the tree as it stands passes; a name put under a
     * directory that never held it, or a sibling doubled, does not. */
    const Rows wrong_parent = misplaced(now, model);
    ASSERT_FALSE(wrong_parent.empty());
    for (const auto& [rows, passes] : {std::pair{now, true}, std::pair{wrong_parent, false}, std::pair{doubled(now), false}}) {
        DirNode* made = tree_check::make_tree(rows);
        EXPECT_EQ(fault_of(made, model).empty(), passes);
        free_dir_tree(made);
    }
    for (const readings::Reading& reading : {readings::Reading{1, false}, readings::Reading{8, false},
                                             readings::Reading{1, true}, readings::Reading{8, true}}) {
        SCOPED_TRACE(readings::text(reading));
        set_up(reading);
        for (int scan = 0; scan < (reading.settled ? 2 : 1); ++scan) {  /* the second on what the first kept */
            DirNode* tree = marked_scan();
            EXPECT_EQ(tree_check::check_tree(tree), "");
            EXPECT_TRUE(tree_check::rows_of(tree) == now) << "scan " << scan << ": " << tree_check::count_nodes(tree)
                                                          << " nodes, the drive holds " << now.size();
            free_dir_tree(tree);
        }
        EXPECT_EQ(plat_live_blocks(), blocks);
    }
}

TEST_F(DirTreeStress, ScansWhileDirectoriesAreSwappedForLinksStayInTheDrive) {
    std::mt19937 rng(20260115);
    ChangingTree model(root);
    std::string error;
    while (model.alive() < target_dirs / 3) ASSERT_TRUE(model.make_random(rng, &error)) << error;
    std::string outside = fixture::make_temp_dir("stress-outside");
    for (const char* d : {"bait/OUT1/OUT11", "bait/OUT2/OUT21/OUT211", "bait/OUT3"}) fixture::make_dir(outside + "/" + d);

    const long blocks = plat_live_blocks();
    int faulty = 0, scans = 0;
    for (const readings::Reading& reading : {readings::Reading{1, false}, readings::Reading{8, false},
                                             readings::Reading{1, true}, readings::Reading{8, true}}) {
        SCOPED_TRACE(readings::text(reading));
        set_up(reading);
        std::vector<DirNode*> trees;
        {
            LinkSwapper swapper(model, rng, outside + "/bait", outside + "/parked");
            for (int scan = 0; scan < 25; ++scan) trees.push_back(marked_scan());
            ASSERT_EQ(swapper.stop(), "");
            EXPECT_GT(swapper.swaps(), 0);
        }
        for (DirNode* tree : trees) {
            std::string fault = fault_of(tree, model);
            if (!fault.empty() && faulty++ < 5) ADD_FAILURE() << "scan " << scans << ": " << fault;
            ++scans;
            free_dir_tree(tree);
        }
        /* every directory back: exactly the tree */
        DirNode* tree = marked_scan();
        EXPECT_TRUE(tree_check::rows_of(tree) == model.rows());
        free_dir_tree(tree);
        EXPECT_EQ(plat_live_blocks(), blocks);
        EXPECT_TRUE(process_state::threads_go_idle()) << "a thread is still at work";
    }
    std::printf("%d of %d trees scanned while directories were swapped for links held a name from elsewhere\n",
                faulty, scans);
    fixture::remove_tree(outside);
}

}  // namespace
