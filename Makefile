# The two commands of the README: `make run` and `make test`.  Both install
# what is missing (apt-get, as root), configure and build first.
JOBS   ?= $(shell nproc)
BUILD  ?= build
ASAN   ?= build-asan
FUZZ   ?= build-fuzz
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-fast test-asan test-fuzz install bench fixtures clean

all: build

deps:
	@scripts/deps.sh

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/ostrel

install: build
	cmake --install $(BUILD)

# Every test: the normal build, the ASan+UBSan build, the fuzz targets.
test: test-fast test-asan test-fuzz
	@echo "all test suites passed"

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

test-fuzz: deps
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ) -j $(JOBS)
	ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS)

# Benchmarks: make the fixture trees once (FIXTURES=dir), then run.
FIXTURES ?= /tmp/ostrel-fixtures
fixtures:
	@test -d $(FIXTURES)/big || bash ../shared/bench/make_fixtures.sh $(FIXTURES)

bench: build fixtures
	@scripts/run-bench.sh $(BUILD) $(FIXTURES)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
