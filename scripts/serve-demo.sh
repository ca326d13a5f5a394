#!/usr/bin/env bash
# Serves the generated sample site on 127.0.0.1 in the background.
#
#   scripts/serve-demo.sh [BUILD_DIR]         start (BUILD_DIR defaults to build)
#   scripts/serve-demo.sh stop [BUILD_DIR]    stop the server started from BUILD_DIR
#   scripts/serve-demo.sh status [BUILD_DIR]  tell whether it runs
#
# The port is 8750 (the program's default site is http://127.0.0.1:8750/)
# unless SORVANE_DEMO_PORT says otherwise. The site comes from
# BUILD_DIR/demo/site (the demo_site build target). Kept in BUILD_DIR/demo:
# server.pid, server.out (the server's own output) and requests.log (one line
# per request: method, path, status).
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
action=start
case "${1:-}" in
  start|stop|status) action=$1; shift ;;
esac
BUILD_DIR=${1:-$REPO/build}
DEMO_DIR=$BUILD_DIR/demo
SITE=$DEMO_DIR/site
PID_FILE=$DEMO_DIR/server.pid
OUT_FILE=$DEMO_DIR/server.out
LOG_FILE=$DEMO_DIR/requests.log
PORT=${SORVANE_DEMO_PORT:-8750}

running_pid() {
  # The pid from the file, if that process is still our server.
  [ -f "$PID_FILE" ] || return 1
  local pid
  pid=$(cat "$PID_FILE")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  grep -q serve_site.py "/proc/$pid/cmdline" 2>/dev/null || return 1
  echo "$pid"
}

case $action in
  stop)
    if pid=$(running_pid); then
      echo "==> Stopping the sample site server (pid $pid)"
      kill -TERM "$pid"
      for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      if kill -0 "$pid" 2>/dev/null; then
        echo "==> The server did not stop; sending SIGKILL to pid $pid"
        kill -KILL "$pid" 2>/dev/null || true
      fi
    else
      echo "==> No sample site server is running from $BUILD_DIR"
    fi
    rm -f "$PID_FILE"
    exit 0
    ;;
  status)
    if pid=$(running_pid); then
      echo "==> The sample site server runs (pid $pid): $(head -n1 "$OUT_FILE" 2>/dev/null)"
    else
      echo "==> No sample site server is running from $BUILD_DIR"
      exit 1
    fi
    exit 0
    ;;
esac

if pid=$(running_pid); then
  echo "==> The sample site server already runs (pid $pid): $(head -n1 "$OUT_FILE" 2>/dev/null)"
  exit 0
fi
if [ ! -f "$SITE/expected-catalogue.txt" ]; then
  echo "==> No sample site in $SITE." >&2
  echo "    Generate it first: cmake --build $BUILD_DIR --target demo_site" >&2
  exit 1
fi
command -v python3 >/dev/null || { echo "==> python3 is needed to serve the site" >&2; exit 1; }

echo "==> Serving the sample site $SITE on http://127.0.0.1:$PORT/"
: >"$OUT_FILE"
python3 "$REPO/demo/serve_site.py" --root "$SITE" --port "$PORT" --log "$LOG_FILE" \
  >"$OUT_FILE" 2>&1 </dev/null &
pid=$!
echo "$pid" >"$PID_FILE"

# Ready when it prints its "serving" line and answers a request.
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "==> The server could not start:" >&2
    sed 's/^/    /' "$OUT_FILE" >&2
    rm -f "$PID_FILE"
    exit 1
  fi
  if grep -q '^serving ' "$OUT_FILE" && (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    echo "==> Ready (pid $pid); requests are logged to $LOG_FILE"
    echo "    Stop it with: scripts/serve-demo.sh stop${1:+ $BUILD_DIR}"
    exit 0
  fi
  sleep 0.1
done
echo "==> The server did not answer within 10 s; stopping it (pid $pid)" >&2
kill -TERM "$pid" 2>/dev/null || true
rm -f "$PID_FILE"
exit 1
