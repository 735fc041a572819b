# Thin wrapper over CMake. `make test` and `make demo` are the two commands of the README.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
# Seconds each fuzz target runs: `make fuzz` for a real run, `make test` only so they never rot.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: all deps build asan-build clang-build tsan-build release-build fuzz-build test test-plain \
  test-asan test-clang test-tsan test-fuzz demo bench fuzz package abi-baseline clean format \
  format-check

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELSC_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQELSC_WERROR=ON -DQELSC_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# GCC warns at -O3 about things it passes at -O2, so Release must build with -Werror too. Its
# tests are those of the plain build: it is only built.
release-build: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DQELSC_WERROR=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: asan-build
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The same build and tests with clang, which warns about other things than GCC and compiles
# the code its own way. The whole suite runs: it takes under two minutes on two cores.
clang-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQELSC_WERROR=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS)

test-clang: clang-build
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

# ThreadSanitizer builds only the suite that reads values from several threads at once: the
# other suites run on one thread, where it could find nothing, and building them all once more
# would cost minutes. Its test runs every context kind itself, so it runs once, not under ctest
# (which would run it a second time for the arena contexts).
tsan-build: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELSC_WERROR=ON \
	  -DQELSC_SANITIZE_THREAD=ON -DQELSC_BUILD_TOOLS=OFF -DQELSC_BUILD_BENCH=OFF -DQELSC_INSTALL=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target concurrent_reads_test

test-tsan: tsan-build
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/concurrent_reads_test

# The libFuzzer targets need clang; they build in a tree of their own.
fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQELSC_BUILD_FUZZERS=ON -DQELSC_BUILD_TESTS=OFF -DQELSC_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Everything: the normal build and its tests, the same tests under ASan and UBSan, the tests
# built by clang, the concurrent reads under TSan, a short run of every fuzz target, the Release
# build, and last the layout of the sources (so that a layout slip hides no test result). One
# line per stage on the terminal and a summary at the end; the whole output goes to TEST_LOG.
TEST_LOG ?= test.log
TEST_STAGES = test-plain test-asan test-clang test-tsan test-fuzz release-build format-check
test:
	@MAKE="$(MAKE)" scripts/run-tests $(TEST_LOG) $(TEST_STAGES)

# The main job on a bundled sample: JSON to UBJSON, its listing, and back to JSON.
# Each command is shown as it runs, and runs as shown from the top of the tree.
demo: build
	@echo '$$ $(BUILD)/js2qel < examples/sample.json > $(BUILD)/sample.ubj'
	@$(BUILD)/js2qel < examples/sample.json > $(BUILD)/sample.ubj
	@echo '$$ $(BUILD)/qelq < $(BUILD)/sample.ubj'
	@$(BUILD)/qelq < $(BUILD)/sample.ubj
	@echo '$$ $(BUILD)/qels2js < $(BUILD)/sample.ubj'
	@$(BUILD)/qels2js < $(BUILD)/sample.ubj

bench: build
	bench/run $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

# The ABI baseline that the tests hold the shared library to (scripts/check-abi), made anew from
# the plain build, with the version it belongs to: once a change of the ABI is announced (a new
# soname, or additions at a new minor version), or when the additions of an unreleased version
# are complete. CONTRIBUTING.md says when.
abi-baseline: build
	scripts/abi-dump . $(BUILD) > packaging/abi/libqelsc.abi
	sed -n 's/^project(qelsc VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt > packaging/abi/libqelsc.version

# The sources clang-format keeps in shape: `make format` rewrites them, `make format-check` (part
# of `make test`) fails when `make format` would change a file, and shows every place it would.
# Versions of clang-format lay code out differently, so both use the one that comes with clang-14.
CLANG_FORMAT ?= clang-format-14
FORMAT_SOURCES = find include lib tests tools lexmap plugins bench fuzz examples \
  \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0

format:
	$(FORMAT_SOURCES) | xargs -0 $(CLANG_FORMAT) -i

format-check:
	$(FORMAT_SOURCES) | xargs -0 $(CLANG_FORMAT) --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)
