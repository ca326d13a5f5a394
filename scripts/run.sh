#!/usr/bin/env bash
# Installs what is missing, builds, serves the bundled sample site on
# 127.0.0.1 and starts Sorvane against it; stops the server when Sorvane exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${SORVANE_BUILD_DIR:-build}
export SORVANE_BUILD_DIR=$BUILD_DIR

echo "==> Starting the sample site server"
bash scripts/serve-demo.sh start "$BUILD_DIR"
trap 'echo "==> Stopping the sample site server"; bash scripts/serve-demo.sh stop "$BUILD_DIR" || true' EXIT
# The address the server really serves on (SORVANE_DEMO_PORT, or one already
# running from this build), from its "serving http://127.0.0.1:PORT/" line.
SITE=$(sed -n 's/^serving \(http:[^ ]*\/\).*/\1/p' "$BUILD_DIR/demo/server.out" | head -n 1)
if [ -z "$SITE" ]; then
  echo "==> The sample site server did not say its address (see $BUILD_DIR/demo/server.out)" >&2
  exit 1
fi

echo "==> Starting Sorvane against $SITE (press 一覧取得 to read the catalogue)"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD_DIR/sorvane" --site "$SITE"
else
  echo "    No display found: running Sorvane under Xvfb (xvfb-run). It runs invisibly;"
  echo "    to see it, run this command from a desktop session or with a DISPLAY set."
  xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/sorvane" --site "$SITE"
fi
