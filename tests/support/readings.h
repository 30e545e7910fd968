// SPDX-License-Identifier: MIT
/* The ways the machine may read the host for a tree scan, for tests that
 * must give the same results in every one: its pool size (1 = the
 * one-thread path, 8 = workers reading ahead of the scan), whether the
 * fixture counts as settled (lists kept, sub-directories opened relative to
 * their kept parent; fixture::settle_directories) or as just made (read
 * afresh each time), and whether the drive lies on a file system whose
 * reads may hang (by the mount table given: then reader processes read its
 * directories). */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace readings {

struct Reading {
    int threads;
    bool settled;
    bool slow = false;  /* the drive on a file system whose reads may hang: read by reader processes */
};

inline std::string text(const Reading& r) {
    return "threads" + std::to_string(r.threads) + (r.settled ? "_settled" : "_fresh") + (r.slow ? "_slow" : "");
}

inline void PrintTo(const Reading& r, std::ostream* out) { *out << text(r); }

/* Test names: "threads8_settled". */
inline std::string name(const ::testing::TestParamInfo<Reading>& info) { return text(info.param); }

inline auto every() {
    return ::testing::Values(Reading{1, false}, Reading{8, false}, Reading{1, true}, Reading{8, true});
}

/* Every reading of a drive whose reads may hang. */
inline auto every_slow() {
    return ::testing::Values(Reading{1, false, true}, Reading{8, false, true}, Reading{1, true, true},
                             Reading{8, true, true});
}

}  // namespace readings
