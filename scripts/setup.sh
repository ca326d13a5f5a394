#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (only what is missing),
# then configures and builds into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing "${SORVANE_BUILD_PACKAGES[@]}"

BUILD_DIR=${SORVANE_BUILD_DIR:-build}
# The configuration is a preset of CMakePresets.json: dev unless SORVANE_PRESET
# names another (.ci/run takes ci, scripts/sanitize.sh asan-ubsan).
PRESET=${SORVANE_PRESET:-dev}
echo "==> Configuring ($PRESET) and building in $BUILD_DIR"
# SORVANE_CMAKE_ARGS adds options to every configure, for example
# -DCMAKE_COMPILE_WARNING_AS_ERROR=ON.
# shellcheck disable=SC2086
cmake --preset "$PRESET" -S . -B "$BUILD_DIR" ${SORVANE_CMAKE_ARGS:-} "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
