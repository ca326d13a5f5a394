#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (window tests run offscreen).
# Arguments go to the configure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "$@"
BUILD_DIR=${SORVANE_BUILD_DIR:-build}
# Twice as many tests as cores at a time: most of them wait on sockets, timers
# and child processes rather than compute (SORVANE_TEST_JOBS overrides).
echo "==> Running the tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${SORVANE_TEST_JOBS:-$(($(nproc) * 2))}" </dev/null
