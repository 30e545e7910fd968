#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test_dist.sh VERSION [JOBS]: make dist as a user gets it (make test-dist).
# The tarball, unpacked in a temporary directory with no git around it,
# holds every committed file; make install there builds without -Werror,
# installs a stripped program and make uninstall takes it all away again;
# then make test-fast builds it with -Werror and passes.
version=$1 jobs=${2:-$(nproc)}
source "$(dirname "$0")/release_lib.sh" dist-test
# Compile lines with our -Werror (not distribution flags such as -Werror=format-security).
werror_lines() { grep -c -E -e '-Werror( |")' "$1/compile_commands.json" || true; }

tarball=$("$repo/scripts/dist.sh" "$version" "$work")
[ "$tarball" = "$work/ostrel-$version.tar.gz" ] || fail "make dist made $tarball"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
tree=$work/unpacked/ostrel-$version
in_tar=$(cd "$tree" && find . ! -type d | sed 's|^\./||' | sort)
committed=$(git -C "$repo" ls-tree -r --name-only HEAD | sort)
[ "$in_tar" = "$committed" ] || fail "the tarball and HEAD differ: $(diff <(echo "$in_tar") <(echo "$committed") | head -5)"

cd "$tree"
prefix=$work/prefix
mkdir "$prefix"
if make install PREFIX="$prefix" JOBS="$jobs" >"$work/install.log" 2>&1; then
  [ "$(werror_lines build)" = 0 ] || fail "make install compiled with -Werror"
  [ "$("$prefix/bin/ostrel" --version)" = "ostrel $version" ] || fail "the installed ostrel says $("$prefix/bin/ostrel" --version)"
  stripped "$prefix/bin/ostrel" || fail "make install installed the program not stripped"
  make uninstall PREFIX="$prefix" >>"$work/install.log" 2>&1 || fail "make uninstall failed"
  [ -z "$(ls -A "$prefix")" ] || fail "left in the prefix after make uninstall: $(cd "$prefix" && find . | head -5)"
else
  tail -n 20 "$work/install.log"; fail "make install failed in the unpacked tree"
fi
installed=$SECONDS

if make test-fast JOBS="$jobs" >"$work/test.log" 2>&1; then
  [ "$(werror_lines build)" != 0 ] || fail "make test-fast compiled without -Werror"
  grep -E "tests passed" "$work/test.log"
else
  tail -n 30 "$work/test.log"; fail "make test-fast failed in the unpacked tree"
fi
echo "dist test: make install and uninstall $((installed - start)) s, make test-fast $((SECONDS - installed)) s"
finish
