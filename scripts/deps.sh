#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what a make target needs, when it is missing.
#   deps.sh run        building and running: compiler, CMake, Ninja, pkg-config, ncursesw,
#                      The Sleuth Kit's library (disk images), libvhdi and libvmdk
#                      (virtual disks; their headers include libbfio's)
#   deps.sh deb        building and running, and the Debian packaging tools:
#                      debhelper, dpkg-dev, lintian (make deb)
#   deps.sh test       all of the above and the test tools: GoogleTest, Google
#                      Benchmark, clang with the fuzzer and ThreadSanitizer runtimes
#                      of its own version, tmux, Python 3 with its JSON schema
#                      validator (the listings' schema), CUPS, FUSE 3 (a test file
#                      system that does not answer; without it those runs are skipped),
#                      pmccabe (function lengths), dosfstools and mtools (FAT
#                      images made by the tests), xorriso and genisoimage (CD
#                      images), qemu-utils (virtual disks), fdisk (partitions)
#   deps.sh check-run  only names what building lacks; installs nothing
# On Debian and its derivatives the packages come from apt-get (as root);
# elsewhere (no dpkg-query or apt-get) tools found on the PATH and libraries
# found by pkg-config are accepted, and each missing one is named.
set -eu
what=${1:-test}

run_packages=(g++ make cmake ninja-build pkg-config libncurses-dev libtsk-dev libvhdi-dev libvmdk-dev libbfio-dev)
test_packages=(libgtest-dev libbenchmark-dev clang tmux python3 python3-jsonschema locales cups libfuse3-dev fuse3 pmccabe mtools dosfstools xorriso genisoimage qemu-utils fdisk)
deb_packages=(debhelper dpkg-dev lintian)

# Commands and pkg-config modules of each set, for systems without dpkg.
run_commands=(c++ make cmake ninja pkg-config)
run_modules=(ncursesw tsk libvhdi libvmdk)
test_commands=(clang clang++ tmux python3 pmccabe mkfs.fat mcopy xorriso isoinfo qemu-img sfdisk)
test_modules=(gtest benchmark)
deb_commands=(dpkg-buildpackage dh lintian)

case $what in
  run|check-run) packages=("${run_packages[@]}"); commands=("${run_commands[@]}"); modules=("${run_modules[@]}") ;;
  deb) packages=("${run_packages[@]}" "${deb_packages[@]}")
       commands=("${run_commands[@]}" "${deb_commands[@]}"); modules=("${run_modules[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}" "${deb_packages[@]}")
        commands=("${run_commands[@]}" "${test_commands[@]}" "${deb_commands[@]}")
        modules=("${run_modules[@]}" "${test_modules[@]}") ;;
  *) echo "usage: deps.sh run|deb|test|check-run" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The fuzzer runtime of the clang that is installed: libclang-rt-N-dev for
# clang N (Debian 12: 14), which holds the ThreadSanitizer runtime too.
# Empty when clang is not there yet.
fuzzer_runtime() {
  command -v clang >/dev/null 2>&1 || return 0
  local major
  major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
  [ -n "$major" ] && echo "libclang-rt-$major-dev"
  return 0
}

# Without dpkg: look for the tools themselves.
check_without_dpkg() {
  local missing=()
  for c in "${commands[@]}"; do command -v "$c" >/dev/null 2>&1 || missing+=("command $c"); done
  if command -v pkg-config >/dev/null 2>&1; then
    for m in "${modules[@]}"; do pkg-config --exists "$m" || missing+=("library $m (pkg-config module $m)"); done
  fi
  if [ "$what" = test ] && command -v clang++ >/dev/null 2>&1; then
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null || missing+=("the libFuzzer runtime of clang")
    echo 'int main() { return 0; }' |
      clang++ -fsanitize=thread -x c++ - -o /dev/null 2>/dev/null || missing+=("the ThreadSanitizer runtime of clang")
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "missing for 'make ${what#check-}':" >&2
  for m in "${missing[@]}"; do echo "  $m" >&2; done
  if [ "$what" = check-run ]; then
    echo "make run installs them (Debian, as root), or install them with your system's package manager" >&2
  else
    echo "install them with your system's package manager" >&2
  fi
  exit 1
}

missing_packages() {
  missing=()
  for p in "$@"; do installed "$p" || missing+=("$p"); done
}

install_packages() {
  [ $# -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: $*" >&2
    echo "install them with: sudo apt-get update && sudo apt-get install -y --no-install-recommends $*" >&2
    exit 1
  fi
  echo "installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${apt_updated:-}" ]; then apt-get update -q; apt_updated=1; fi
  apt-get install -y -q --no-install-recommends "$@"
}

# Checking installs nothing, so it looks at the tools themselves, wherever
# they came from; so does every command where there is no dpkg.
if [ "$what" = check-run ] || ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  check_without_dpkg
  exit 0
fi

missing_packages "${packages[@]}"
install_packages "${missing[@]}"
# clang's own version decides the runtime, so it comes once clang is in.
if [ "$what" = test ]; then
  runtime=$(fuzzer_runtime)
  if [ -n "$runtime" ]; then
    missing_packages "$runtime"
    install_packages "${missing[@]}"
  fi
fi
