#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (window tests run offscreen).
# Arguments go to the configure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "$@"
BUILD_DIR=${SORVANE_BUILD_DIR:-build}
echo "==> Running the tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" </dev/null
