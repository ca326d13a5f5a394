#!/usr/bin/env bash
# Builds the Debian package sorvane_<version>-1_<arch>.deb into build-package/
# (SORVANE_PACKAGE_DIR elsewhere) and checks it with lintian: a build of the
# programs alone, with Debian's hardening flags (dpkg-buildflags), packed by
# cpack. Install it with `apt install ./build-package/sorvane_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing "${SORVANE_BUILD_PACKAGES[@]}"

BUILD_DIR=${SORVANE_PACKAGE_DIR:-build-package}
jobs=${SORVANE_JOBS:-$(nproc)}

# The flags a Debian package is built with, every hardening feature on
# (read-only relocations bound at start, fortified string functions, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

echo "==> Configuring and building the programs in $BUILD_DIR"
cmake --preset release -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j"$jobs"

echo "==> Packing and checking the package"
bash tests/packaging/check_deb.sh . "$BUILD_DIR" "$BUILD_DIR"
