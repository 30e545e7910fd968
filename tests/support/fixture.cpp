// SPDX-License-Identifier: MIT
/* Fixture directories and machine set-up shared by the test suites. */
#include "tests/support/fixture.h"

#include "platform/machine/base/clock.h"
#include "platform/machine_hooks.h"
#include "platform/machine/dirs/dir_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace fixture {

// An unset or empty TMPDIR falls back to /tmp. On failure the result is an empty string, which
// remove_tree takes as nothing to remove.
std::string make_temp_dir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ostrel-" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the pattern is kept apart for the
    // failure message.
    std::string buffer = pattern;
    if (!mkdtemp(buffer.data())) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return {};
    }
    return buffer;
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    if (path.empty()) return;
    // Make unreadable test directories removable again first.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The walk enters a directory only at the next increment, so the owner's rights added here
        // come in time for it. Links are left out because permissions follows them and would
        // change a directory outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

static void set_mtime(const std::string& path, time_t mtime) {
    // Zero means keep the time the host gave, so a fixture cannot be dated to the epoch itself.
    if (mtime == 0) return;
    auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(mtime));
    std::error_code ec;
    fs::last_write_time(path, when, ec);
    if (ec) ADD_FAILURE() << "cannot set the time of " << path << ": " << ec.message();
}

void make_file(const std::string& path, size_t size, time_t mtime) {
    std::error_code ec;
    // An error here is not reported on its own: without its parent directory the open below fails
    // and reports it.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        ADD_FAILURE() << "cannot create " << path;
        return;
    }
    std::string block(4096, 'x');
    // Whole blocks first, then the rest: a size of 10000 is written as 4096, 4096 and 1808 bytes.
    // Size 0 writes nothing and leaves an empty file.
    for (size_t left = size; left > 0;) {
        size_t n = left < block.size() ? left : block.size();
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // Closing comes before the time is set, since buffered bytes written out later would move the
    // modification time to now.
    out.close();
    set_mtime(path, mtime);
}

void make_dir(const std::string& path, time_t mtime) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) ADD_FAILURE() << "cannot create " << path << ": " << ec.message();
    set_mtime(path, mtime);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// struct tm counts years from 1900 and months from 0, so utc(2020, 1, 1) fills in 120 and 0 and
// gives 1577836800. timegm reads the fields as UTC whatever TZ says.
time_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

bool unnamed_files_allowed(const std::string& dir) {
    // O_TMPFILE needs an access mode that can write. The file has no name, so closing it leaves
    // nothing behind in dir.
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void machine(const std::string& drive_map, const std::string& host_cwd, const MachineOptions& options) {
    const char* why = nullptr;
    bool ok = plat_machine_setup(drive_map.c_str(), host_cwd.c_str(), options, &why);
    // ASSERT_TRUE leaves only this function: the calling test runs on after a failed set-up unless
    // it checks for a fatal failure itself.
    ASSERT_TRUE(ok) << "machine set-up failed: " << (why ? why : "?");
}

void settle_directories(long second) {
    clock_set(clock_standing(static_cast<int64_t>(std::time(nullptr)) + 10, second));
}

void race_clock(int64_t step_ms) {
    // Starting from the setting in force keeps its other fields as they were; only the monotonic
    // part is replaced.
    ClockSetting racing = clock_setting();
    racing.steady_fixed = true;
    racing.steady = clock_micros();
    // The step is held in microseconds, so a step_ms of 5 becomes 5000.
    racing.step = step_ms * 1000;
    clock_set(racing);
}

ClockRacer::ClockRacer(std::string path, int64_t step_ms)
    : thread([path = std::move(path), step_ms] {
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (read_file(path).empty() && std::chrono::steady_clock::now() < deadline)
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
          race_clock(step_ms);
      }) {}

ClockRacer::~ClockRacer() {
    // A std::thread destroyed while still joinable ends the process. If path stays empty, this
    // join can last until the 10 s limit has passed.
    thread.join();
}

}  // namespace fixture
