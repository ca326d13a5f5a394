#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there; any sanitizer report fails
# its test, leaks included.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SORVANE_ASAN_BUILD_DIR:-build-asan}

# Set before the build too: the test lists are read by running the test programs.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

# The asan-ubsan preset: the programs no test runs are left out here too; -O1,
# as the sanitizers' authors advise: reports keep their frames, and the build
# is faster than at -O2. Further arguments go to the configure.
SORVANE_PRESET=asan-ubsan SORVANE_BUILD_DIR=$BUILD_DIR bash scripts/setup.sh "$@"
# Twice as many tests as cores at a time: most of them wait on sockets, timers
# and child processes rather than compute (SORVANE_TEST_JOBS overrides).
echo "==> Running the tests with the sanitizers"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${SORVANE_TEST_JOBS:-$(($(nproc) * 2))}" </dev/null
