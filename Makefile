# Thin front of the CMake build. Every target installs what it needs first.
.PHONY: all linux windows test demo dist fuzz bench deps clean

all: linux

deps:
	@scripts/install-deps.sh all

linux:
	@scripts/install-deps.sh linux
	cmake --preset linux >/dev/null
	cmake --build --preset linux

windows:
	@scripts/install-deps.sh windows
	cmake --preset win32 >/dev/null
	cmake --build --preset win32
	cmake --preset win64 >/dev/null
	cmake --build --preset win64

# The Windows tests are registered in the Linux tree and run the win32 and
# win64 trees' outputs under Wine, so one test run (and one summary) covers
# every build. The tests run as many at a time as there are processors
# (TEST_JOBS, or CTEST_PARALLEL_LEVEL, chooses another number); those that
# use several processors or must not meet say so to ctest themselves.
TEST_JOBS ?= $(or $(CTEST_PARALLEL_LEVEL),$(shell nproc 2>/dev/null),2)

test: deps linux windows
	ctest --preset linux -j$(TEST_JOBS)

demo: linux
	scripts/demo.sh

dist: windows
	scripts/dist.sh

# Each harness for FUZZ_SECONDS (default 60) in build/fuzz (clang-14).
fuzz:
	@scripts/install-deps.sh linux
	scripts/fuzz.sh

bench: linux
	scripts/bench.sh

clean:
	rm -rf build
