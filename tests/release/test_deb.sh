#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test_deb.sh OUT VERSION [JOBS]: the Debian packages as a user gets them
# (make test-package).  make deb builds them into OUT and lintian finds no
# error; then they are installed into a scratch root with dpkg --root, the
# installed program runs (--version, --tree, its bash completion), is
# stripped and has its debug symbols in ostrel-dbgsym, the example of
# libostrel-dev builds against the installed library both ways (its
# Makefile through pkg-config, its CMakeLists.txt through find_package)
# and runs, and a purge leaves the scratch root as empty as it was.
out=$1 version=$2 jobs=${3:-$(nproc)}
source "$(dirname "$0")/release_lib.sh" deb-test
same() { [ "$2" = "$3" ] || fail "$1: got $(printf %q "$2"), wanted $(printf %q "$3")"; }

"$repo/scripts/deb.sh" "$out" "$version" "$jobs"
built=$SECONDS

# A scratch root with an empty package database.  The libraries the
# program needs are the host's; the scratch database does not list them.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
before=$(cd "$root" && find . | sort)
force=(--force-depends)
[ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
dpkg --root="$root" "${force[@]}" -i "$out/ostrel_${version}_"*.deb "$out/libostrel-dev_${version}_"*.deb >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i into the scratch root"; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/bin/ostrel usr/share/man/man1/ostrel.1.gz usr/share/bash-completion/completions/ostrel \
  usr/share/zsh/vendor-completions/_ostrel usr/share/fish/vendor_completions.d/ostrel.fish \
  usr/include/ostrel/ostrel.h "usr/lib/$multiarch/libostrel.a" "usr/lib/$multiarch/pkgconfig/ostrel.pc" \
  "usr/lib/$multiarch/cmake/ostrel/ostrelConfig.cmake" usr/share/doc/libostrel-dev/examples/print_tree.cpp; do
  [ -e "$root/$f" ] || fail "not installed: /$f"
done

program=$root/usr/bin/ostrel
same "ostrel --version" "$("$program" --version)" "ostrel $version"
stripped "$program" || fail "/usr/bin/ostrel is not stripped"
# The package links the shared libtsk, which the distribution's updates reach.
readelf -d "$program" | grep -q 'NEEDED.*\[libtsk\.so' || fail "/usr/bin/ostrel does not link the shared libtsk"
build_id=$(readelf -n "$program" | sed -n 's/.*Build ID: *\([0-9a-f]*\).*/\1/p')
dpkg-deb -c "$out/ostrel-dbgsym_${version}_"*.deb | grep "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" >/dev/null ||
  fail "ostrel-dbgsym holds no debug file for build id $build_id"

drive=$work/drive
mkdir -p "$drive/ALPHA/INNER" "$drive/BETA"
export OSTREL_DRIVES="C=$drive" LC_ALL=C.UTF-8
same "ostrel --tree" "$(cd "$drive" && "$program" --tree)" \
  "$(printf 'Directory Tree of Drive C:\n\n <ROOT>\n  \u255f\u2500 ALPHA\n  \u2551  \u2559\u2500 INNER\n  \u2559\u2500 BETA')"
same "ostrel --tree DIR" "$(cd "$drive" && "$program" --tree "$drive/ALPHA")" \
  "$(printf 'Directory Tree of Drive D:\n\n <ROOT>\n  \u2559\u2500 INNER')"
same "installed bash completion of --t" \
  "$(bash --norc -c 'source "$1"; COMP_WORDS=(ostrel --t); COMP_CWORD=1; _ostrel; echo "${COMPREPLY[*]}"' bash \
    "$root/usr/share/bash-completion/completions/ostrel")" "--tree"

# The example, as a programmer builds it from the installed package.
tree=$(printf '<ROOT>\n \u255f\u2500 ALPHA\n \u2551  \u2559\u2500 INNER\n \u2559\u2500 BETA')
cp -r "$root/usr/share/doc/libostrel-dev/examples" "$work/example"
if PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" make -s -C "$work/example" >"$work/make.log" 2>&1; then
  same "the example built with its Makefile (pkg-config)" "$(cd "$drive" && "$work/example/print_tree" C)" "$tree"
else
  cat "$work/make.log"; fail "the example does not build with its Makefile"
fi
if cmake -S "$work/example" -B "$work/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/example-cmake" >>"$work/cmake.log" 2>&1; then
  same "the example built with CMake (find_package)" "$(cd "$drive" && "$work/example-cmake/print_tree" C)" "$tree"
else
  cat "$work/cmake.log"; fail "the example does not build with CMake"
fi

dpkg --root="$root" "${force[@]}" --purge ostrel libostrel-dev >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --purge in the scratch root"; }
left=$(cd "$root" && find . | sort | comm -13 <(printf '%s\n' "$before") - | grep -v '^\./var/lib/dpkg/' || true)
[ -z "$left" ] || fail "left in the scratch root after the purge: $left"
dpkg --root="$root" -l 2>/dev/null | grep -q '^ii' && fail "packages still installed after the purge"

echo "package test: build and lintian $((built - start)) s, install, run, example and purge $((SECONDS - built)) s"
finish
