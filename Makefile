# Thin wrapper over CMake. `make test` and `make demo` are the two commands of the README.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all deps build asan-build test test-plain test-asan demo clean format

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELSC_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQELSC_WERROR=ON -DQELSC_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: asan-build
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Everything: the normal build and its tests, then the same tests under ASan and UBSan.
test: test-plain test-asan

demo: build
	$(BUILD)/qelsc_version_example

format:
	find include lib tests tools lexmap plugins bench fuzz examples \
	  \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0 \
	  | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
