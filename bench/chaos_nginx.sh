#!/usr/bin/env bash
# Mirrors the sample site from nginx on loopback while nginx answers "503"
# to a share of requests and closes kept connections often, then checks every
# archive with bench/chaos_runs.py --url. nginx runs from a temporary folder
# (its own config, pid, logs, temp paths) and is stopped when the script ends.
#
#   bash bench/chaos_nginx.sh [BUILD_DIR] [RUNS (1-3)] [BUSY_PERCENT (10)]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${SORVANE_BUILD_DIR:-$here/../build}}
runs=${2:-1-3}
busy=${3:-10}
site=$(cd "$build/demo/site" && pwd)
work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/logs" "$work/temp"
# The site's redirects, as the sample server answers them.
redirects=$(awk '{ printf "        location = /%s { return %s /%s; }\n", $1, $2, $3 }' "$site/redirects.txt")
cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
    access_log $work/logs/access.log;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    types { text/html htm; application/zip zip; }
    # A kept connection serves two requests and is closed after a second idle.
    keepalive_requests 2;
    keepalive_timeout 1s;
    split_clients "\${request_id}" \$busy { $busy% 1; * 0; }
    server {
        listen 127.0.0.1:$port;
        root $site;
        autoindex off;
        location / {
            if (\$busy) { return 503; }
        }
$redirects
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
trap 'kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; sleep 0.2; rm -rf "$work"' EXIT
sleep 0.3
status=0
python3 "$here/chaos_runs.py" --build "$build" --url "http://127.0.0.1:$port/" --seeds "$runs" --runs cli1,cli \
    --keep "${TMPDIR:-/tmp}/chaos-nginx" || status=$?
echo "nginx answers: $(awk '{print $9}' "$work/logs/access.log" | sort | uniq -c | tr '\n' ' ')"
exit $status
