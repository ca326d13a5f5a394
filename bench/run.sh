#!/usr/bin/env bash
# The benchmark: Sorvane (window and sorvane-mirror) against curl and wget on
# the same work, over loopback. Installs what it needs when missing, builds,
# generates the sites, makes a test CA, serves the sites with nginx on
# 127.0.0.1 over http and over https with HTTP/2 offered (plus a delaying relay
# in front of each, for the latency and 20 ms cases), runs the rounds and
# prints the tables.
#
#   bash bench/run.sh [--rounds N] [--only CASE[,CASE...]] [--out FILE.json]
#                     [--two-cores [--cpus LIST]] [--first-round N]
#   bash bench/run.sh --merge A.json B.json... --out FILE.json
#
# Cases: big, small, list, cancel, latency, http, https, http-20ms, https-20ms
# (the default set; "transports" names the last four) and rows (named in
# --only: it takes long). --two-cores pins every contestant to two cores,
# taskset -c 0,1 unless --cpus LIST (or SORVANE_BENCH_CPUS) names others; the
# servers then run on the cores left. Results: bench/results/<date>.json
# unless --out is given, with the tables beside it as <date>.md. Not part of
# the test run (.ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

# shellcheck source=scripts/packages.sh
. scripts/packages.sh
# Pieces of a run merge without servers or a build.
if [ "${1:-}" = "--merge" ]; then
  exec python3 bench/bench.py "$@"
fi

install_missing nginx curl wget wget2 libxml2-utils util-linux time openssl
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# The cores the contestants are pinned to, if any; the servers keep off them.
PINNED=${SORVANE_BENCH_CPUS:-}
args=("$@")
for i in "${!args[@]}"; do
  case ${args[$i]} in
    --two-cores) PINNED=${PINNED:-0,1} ;;
    --cpus) PINNED=${args[$((i + 1))]:-} ;;
  esac
done
SERVER_PIN=()
if [ -n "$PINNED" ]; then
  SERVER_CPUS=$(python3 - "$PINNED" <<'PY'
import os, sys
pinned = set()
for part in sys.argv[1].split(","):
    low, _, high = part.partition("-")
    pinned.update(range(int(low), int(high or low) + 1))
print(",".join(str(c) for c in sorted(os.sched_getaffinity(0) - pinned)))
PY
)
  if [ -n "$SERVER_CPUS" ]; then SERVER_PIN=(taskset -c "$SERVER_CPUS"); fi
  echo "==> Contestants on cores $PINNED, servers on ${SERVER_CPUS:-the same cores}"
fi

# The window driver is the benchmark's own program: build it whatever the folder had.
bash scripts/setup.sh -DSORVANE_BUILD_BENCH=ON
BUILD_DIR=${SORVANE_BUILD_DIR:-build}
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
DATA_DIR=${SORVANE_BENCH_DIR:-$BUILD_DIR/bench-data}
mkdir -p "$DATA_DIR"

echo "==> Generating the sites in $DATA_DIR/sites"
"$BUILD_DIR/demo/sorvane_print_layout" >"$DATA_DIR/layout.txt"
python3 bench/make_sites.py --layout "$DATA_DIR/layout.txt" --out "$DATA_DIR/sites"

# Servers live in a temporary folder and stop with this script, however it ends.
RUN_DIR=$(mktemp -d /tmp/sorvane-bench.XXXXXX)
NGINX_PID=""
RELAY_PID=""
TLS_RELAY_PID=""
cleanup() {
  for pid in $TLS_RELAY_PID $RELAY_PID $NGINX_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $TLS_RELAY_PID $RELAY_PID $NGINX_PID; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
NGINX_PORT=$(free_port)
TLS_PORT=$(free_port)
RELAY_PORT=$(free_port)
TLS_RELAY_PORT=$(free_port)

# A test CA made for this run, and the server's certificate for 127.0.0.1 signed by it.
TLS_DIR="$RUN_DIR/tls"
mkdir -p "$TLS_DIR"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Sorvane bench CA" \
  -keyout "$TLS_DIR/ca.key" -out "$TLS_DIR/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$TLS_DIR/server.key" -out "$TLS_DIR/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$TLS_DIR/server.ext"
openssl x509 -req -in "$TLS_DIR/server.csr" -CA "$TLS_DIR/ca.pem" -CAkey "$TLS_DIR/ca.key" \
  -CAcreateserial -days 2 -extfile "$TLS_DIR/server.ext" -out "$TLS_DIR/server.pem" 2>/dev/null

# Non-root friendly: pid, logs and temp files in the run folder. As root the
# workers keep root's rights, so the sites below the build folder stay readable.
USER_LINE=""
if [ "$(id -u)" -eq 0 ]; then USER_LINE="user root;"; fi
mkdir -p "$RUN_DIR/logs" "$RUN_DIR/tmp"
cat >"$RUN_DIR/nginx.conf" <<EOF
$USER_LINE
daemon off;
worker_processes 4;
pid $RUN_DIR/nginx.pid;
error_log $RUN_DIR/logs/error.log warn;
events { worker_connections 1024; }
http {
  # One line per request, read by the benchmark for each pass: which port
  # (transport), protocol, method, connection and status.
  log_format bench '\$server_port \$server_protocol \$request_method \$connection \$status';
  access_log $RUN_DIR/logs/access.log bench;
  client_body_temp_path $RUN_DIR/tmp/body;
  proxy_temp_path $RUN_DIR/tmp/proxy;
  fastcgi_temp_path $RUN_DIR/tmp/fastcgi;
  uwsgi_temp_path $RUN_DIR/tmp/uwsgi;
  scgi_temp_path $RUN_DIR/tmp/scgi;
  types { text/html htm html; application/zip zip; text/plain txt; }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $DATA_DIR/sites;
    location / { }
  }
  # The same sites over https, HTTP/2 offered in the handshake (ALPN) beside HTTP/1.1.
  server {
    listen 127.0.0.1:$TLS_PORT ssl http2;
    ssl_certificate $TLS_DIR/server.pem;
    ssl_certificate_key $TLS_DIR/server.key;
    root $DATA_DIR/sites;
    location / { }
  }
}
EOF
"${SERVER_PIN[@]}" "$NGINX" -p "$RUN_DIR" -c "$RUN_DIR/nginx.conf" -e "$RUN_DIR/logs/error.log" &
NGINX_PID=$!
"${SERVER_PIN[@]}" python3 bench/relay.py --listen "$RELAY_PORT" --to "$NGINX_PORT" --delay-ms 10 &
RELAY_PID=$!
"${SERVER_PIN[@]}" python3 bench/relay.py --listen "$TLS_RELAY_PORT" --to "$TLS_PORT" --delay-ms 10 &
TLS_RELAY_PID=$!

wait_for() {
  local url=$1
  shift
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null -f --max-time 2 "$@" "$url"; then return 0; fi
    sleep 0.1
  done
  echo "bench: no answer from $url" >&2
  return 1
}
wait_for "http://127.0.0.1:$NGINX_PORT/small/files.txt"
wait_for "http://127.0.0.1:$RELAY_PORT/latency/files.txt"
wait_for "https://127.0.0.1:$TLS_PORT/small/files.txt" --cacert "$TLS_DIR/ca.pem"
wait_for "https://127.0.0.1:$TLS_RELAY_PORT/small/files.txt" --cacert "$TLS_DIR/ca.pem"
echo "==> nginx on 127.0.0.1:$NGINX_PORT (http) and :$TLS_PORT (https, HTTP/2 offered);" \
  "delaying relays on :$RELAY_PORT (http) and :$TLS_RELAY_PORT (https)"

python3 bench/bench.py --build "$BUILD_DIR" --data "$DATA_DIR" \
  --server "http://127.0.0.1:$NGINX_PORT/" --relay "http://127.0.0.1:$RELAY_PORT/" \
  --tls-server "https://127.0.0.1:$TLS_PORT/" --tls-relay "https://127.0.0.1:$TLS_RELAY_PORT/" \
  --ca-file "$TLS_DIR/ca.pem" --access-log "$RUN_DIR/logs/access.log" \
  --results "$ROOT/bench/results" "$@"
