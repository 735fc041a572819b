# Thin wrapper over CMake. `make test` and `make demo` are the two commands of the README.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
# Seconds each fuzz target runs: `make fuzz` for a real run, `make test` only so they never rot.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: all deps build asan-build release-build fuzz-build test test-plain test-asan test-fuzz demo bench fuzz package clean format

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

# The libFuzzer targets need clang; they build in a tree of their own.
fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQELSC_BUILD_FUZZERS=ON -DQELSC_BUILD_TESTS=OFF -DQELSC_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Everything: the normal build and its tests, the same tests under ASan and UBSan, a short run
# of every fuzz target, and the Release build.
test: test-plain test-asan test-fuzz release-build

# The main job on a bundled sample: JSON to UBJSON, its listing, and back to JSON.
demo: build
	@echo '$$ js2qel < examples/sample.json > sample.ubj'
	@$(BUILD)/js2qel < examples/sample.json > $(BUILD)/sample.ubj
	@echo '$$ qelq < sample.ubj'
	@$(BUILD)/qelq < $(BUILD)/sample.ubj
	@echo '$$ qels2js < sample.ubj'
	@$(BUILD)/qels2js < $(BUILD)/sample.ubj
	@echo

bench: build
	bench/run $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

format:
	find include lib tests tools lexmap plugins bench fuzz examples \
	  \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0 \
	  | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)
