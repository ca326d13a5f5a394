#!/usr/bin/env bash
# Builds the download, HTTP, catalogue and command tests (the code with threads
# of its own: the run engine, the transfer worker, the HTTP client, List's page
# readers, the command's lanes and signal thread) with ThreadSanitizer into
# build-tsan/ and runs them there; any race report fails its test. Only those
# four test programs (and sorvane-mirror) are built, to keep the step short; the
# window program is not, so the tests of its command line are left out. Debian's libcurl and Qt
# are not instrumented, so what happens inside them is not seen.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SORVANE_TSAN_BUILD_DIR:-build-tsan}

# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing "${SORVANE_BUILD_PACKAGES[@]}"

# Set before the build too: the test lists are read by running the test programs.
# The command's tests start sorvane-mirror from a test process that has threads
# of its own (the scripted servers); the child only calls exec, so a fork there
# is safe, and the program it runs is itself instrumented.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"

# GCC 12's ThreadSanitizer cannot place its shadow memory when the kernel
# randomises mappings with more than 28 bits; there it runs without address
# space randomisation.
RUN=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ] \
  && setarch "$(uname -m)" -R true 2>/dev/null; then
  RUN=(setarch "$(uname -m)" -R)
fi

echo "==> Configuring and building the download, HTTP, catalogue and command tests with ThreadSanitizer in $BUILD_DIR"
# shellcheck disable=SC2086
cmake --preset tsan -S . -B "$BUILD_DIR" ${SORVANE_CMAKE_ARGS:-} "$@" >/dev/null
"${RUN[@]}" cmake --build "$BUILD_DIR" -j"$(nproc)" --target download_tests net_tests catalogue_tests cli_tests
# Twice as many tests as cores at a time: most of them wait on sockets, timers
# and child processes rather than compute (SORVANE_TEST_JOBS overrides).
echo "==> Running the download, HTTP, catalogue and command tests with ThreadSanitizer"
"${RUN[@]}" ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j"${SORVANE_TEST_JOBS:-$(($(nproc) * 2))}" -R '^(download|net|catalogue|cli)\.' -E '^cli\.WindowCommandLine' </dev/null
