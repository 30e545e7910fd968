# SPDX-License-Identifier: MIT
# The two commands of the README: `make run` and `make test`.  Each installs
# what it needs when it is missing (apt-get, as root): `make run` what
# building and running need, `make test` the test tools as well.  `make
# build` and `make install` never install packages; they only name what is
# missing.
JOBS   ?= $(shell nproc)
BUILD  ?= build
ASAN   ?= build-asan
TSAN   ?= build-tsan
FUZZ   ?= build-fuzz
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
# The version is CMake's project(VERSION), the one place it is written.
VERSION := $(shell sed -n 's/^project.ostrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB    ?= build-deb
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

.PHONY: all deps deps-run deps-deb deps-test build run test test-fast test-asan test-tsan test-fuzz test-package \
  test-dist install uninstall dist deb bench fixtures clean

all: build

deps: deps-test

deps-run:
	@scripts/deps.sh run

deps-deb:
	@scripts/deps.sh deb

deps-test:
	@scripts/deps.sh test

$(BUILD)/build.ninja: CMakeLists.txt
	@scripts/deps.sh check-run
	$(CONFIGURE)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: deps-run build
	@./$(BUILD)/ostrel

# PREFIX (default /usr/local) and DESTDIR as usual: make install PREFIX=~/.local
# Built without -Werror (a build/ the tests set up is configured again).
install:
	@scripts/deps.sh check-run
	$(CONFIGURE) -DOSTREL_WERROR=OFF
	cmake --build $(BUILD) -j $(JOBS)
	@scripts/install.sh install $(BUILD) "$(PREFIX)" "$(DESTDIR)"

# Removes what make install put there (same PREFIX and DESTDIR), from the
# install manifest that it wrote into the build directory.
uninstall:
	@scripts/install.sh uninstall $(BUILD) "$(PREFIX)" "$(DESTDIR)"

# ostrel-$(VERSION).tar.gz of the committed tree (git archive of HEAD).
dist:
	@scripts/dist.sh $(VERSION)

# The Debian packages ostrel, libostrel-dev and ostrel-dbgsym, built with
# dpkg-buildpackage from a copy of the tree in $(DEB)/, then lintian.
deb: deps-deb
	@scripts/deb.sh $(DEB) $(VERSION) $(JOBS)

# Every test: the normal build, the ASan+UBSan build, the ThreadSanitizer
# build, the fuzz targets, the Debian packages, the release tarball.
test: test-fast test-asan test-tsan test-fuzz test-package test-dist
	@echo "all test suites passed"

# The test builds treat warnings as errors; the others do not.
WERROR = -DOSTREL_WERROR=ON

test-fast: deps-test
	$(CONFIGURE) -DOSTREL_REQUIRE_TESTS=ON $(WERROR)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps-test
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BENCH=OFF \
	  -DOSTREL_REQUIRE_TESTS=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# The platform and library tests under ThreadSanitizer: the machine's worker
# threads, the only threads there are, run below them (the program reaches
# them only through the library).
# clang's runtime (the fuzzers' package) runs them about three times as fast
# as g++'s.  The first report ends the run, also in a forked child, whose
# exit code the tests check.
test-tsan: deps-test
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_TSAN=ON -DOSTREL_BENCH=OFF \
	  -DOSTREL_REQUIRE_TESTS=ON $(WERROR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(TSAN) -j $(JOBS) --target test_platform test_lib
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS)

test-fuzz: deps-test
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON $(WERROR) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ) -j $(JOBS)
	ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS)

# make deb, then the packages installed into a scratch root, run, the
# example built against them, and purged.
test-package: deps-test
	@tests/release/test_deb.sh $(DEB) $(VERSION) $(JOBS)

# make dist, unpacked elsewhere: make install and uninstall, make test-fast.
test-dist: deps-test
	@tests/release/test_dist.sh $(VERSION) $(JOBS)

# Benchmarks: make the fixture trees and disk images once (FIXTURES=dir),
# then run.  They come from tools/make_fixtures, the same on every machine.
FIXTURES ?= /tmp/ostrel-fixtures
fixtures: build
	@missing=; for s in wide deep big; do test -d $(FIXTURES)/$$s || missing="$$missing $$s"; done; \
	  for s in floppy fat32; do test -f $(FIXTURES)/$$s.img || missing="$$missing $$s"; done; \
	  test -z "$$missing" || ./$(BUILD)/make_fixtures $(FIXTURES) $$missing

bench: deps-test fixtures
	$(CONFIGURE) -DOSTREL_REQUIRE_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	@scripts/run-bench.sh $(BUILD) $(FIXTURES)

# The library's outputs over the fixtures, with 1 and with 8 threads, against
# each other and tools/equality.sha256.
.PHONY: equality
equality: build fixtures
	@scripts/equality.sh $(BUILD) $(FIXTURES)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ) $(DEB)
