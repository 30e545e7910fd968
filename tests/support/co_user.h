// SPDX-License-Identifier: MIT
/* Another user of the machine for tests that a user's files stay the
 * user's: a forked child that becomes uid and gid 65534 without further
 * groups (the tests run as root) and does what that user would. */
#pragma once

#include <sys/types.h>

#include <functional>

namespace co_user {

constexpr uid_t NOBODY = 65534;

/* Whether another user can be had: the tests run as root. */
bool available();

/* body's exit code, run in a forked child as NOBODY; 99 when the child
 * could not become that user, 128 + n when signal n ended it. */
int run(const std::function<int()>& body);

}  // namespace co_user
