#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (only what is missing),
# then configures and builds into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing "${SORVANE_BUILD_PACKAGES[@]}"

BUILD_DIR=${SORVANE_BUILD_DIR:-build}
echo "==> Configuring and building in $BUILD_DIR"
# SORVANE_CMAKE_ARGS adds options to every configure (CI sets -DSORVANE_WERROR=ON).
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${SORVANE_CMAKE_ARGS:-} "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
