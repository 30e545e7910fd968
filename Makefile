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
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

.PHONY: all deps deps-run deps-test build run test test-fast test-asan test-tsan test-fuzz install bench fixtures clean

all: build

deps: deps-test

deps-run:
	@scripts/deps.sh run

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
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Every test: the normal build, the ASan+UBSan build, the ThreadSanitizer
# build, the fuzz targets.
test: test-fast test-asan test-tsan test-fuzz
	@echo "all test suites passed"

test-fast: deps-test
	$(CONFIGURE) -DOSTREL_REQUIRE_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps-test
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BENCH=OFF \
	  -DOSTREL_REQUIRE_TESTS=ON $(CMAKE_FLAGS)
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
	  -DOSTREL_REQUIRE_TESTS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(TSAN) -j $(JOBS) --target test_platform test_lib
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS)

test-fuzz: deps-test
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ) -j $(JOBS)
	ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS)

# Benchmarks: make the fixture trees once (FIXTURES=dir), then run.  The
# trees come from tools/make_fixtures, the same on every machine.
FIXTURES ?= /tmp/ostrel-fixtures
fixtures: build
	@missing=; for s in wide deep big; do test -d $(FIXTURES)/$$s || missing="$$missing $$s"; done; \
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
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ)
