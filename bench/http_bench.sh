#!/usr/bin/env bash
# wrk on loopback against the test build of the HTTP server core and against
# nginx configured alike: two workers, one connection per request, sendfile,
# precompressed gzip copies, no access log.
#
#   bench/http_bench.sh [build folder] [seconds per run]
#
# Needs wrk and nginx (scripts/install-deps.sh bench) and a built
# <build>/bench/http_server_bench. Prints one table row per case and, for
# our server, the descriptors and resident memory before and after the runs.
set -euo pipefail

BUILD=${1:-build}
SECONDS_PER_RUN=${2:-10}
SERVER_BIN="$BUILD/bench/http_server_bench"
OUR_PORT=${OUR_PORT:-18081}
NGINX_PORT=${NGINX_PORT:-18082}
THREADS=${WRK_THREADS:-4}
# Both servers get the same two CPUs and wrk the others, so that neither
# server competes with the load generator.
SERVER_CPUS=${SERVER_CPUS:-0,1}
CLIENT_CPUS=${CLIENT_CPUS:-2-$(($(nproc) - 1))}
pin() { local cpus=$1; shift; if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then taskset -c "$cpus" "$@"; else "$@"; fi; }
SERVER_PREFIX=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then SERVER_PREFIX=(taskset -c "$SERVER_CPUS"); fi

for tool in wrk nginx gzip; do
  command -v "$tool" >/dev/null || { echo "http_bench: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 2; }
done
[ -x "$SERVER_BIN" ] || { echo "http_bench: build $SERVER_BIN first" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vorn-http-bench-XXXXXX)
chmod 755 "$WORK"
OUR_PID=""
cleanup() {
  [ -n "$OUR_PID" ] && kill "$OUR_PID" 2>/dev/null && wait "$OUR_PID" 2>/dev/null || true
  [ -f "$WORK/nginx.pid" ] && nginx -p "$WORK" -c "$WORK/nginx.conf" -s stop 2>/dev/null || true
  sleep 0.5
  rm -rf "$WORK"
}
trap cleanup EXIT

# The web root: a preloaded script of jQuery's size, a small page, 50 MiB.
WEB="$WORK/web"
mkdir -p "$WEB/jquery" "$WEB/css"
awk 'BEGIN { srand(7); for (i = 0; i < 2400; i++) printf "function f%d(a,b){return a*%d+b.length-%d;}\n", i, int(rand()*1000), i }' \
  > "$WEB/jquery/jquery.min.js"
head -c 1024 /dev/zero | tr '\0' 'h' > "$WEB/small.html"
head -c $((50 * 1024 * 1024)) /dev/urandom > "$WEB/big.bin"
gzip -9 -k "$WEB/jquery/jquery.min.js"   # nginx's precompressed copy

cat > "$WORK/nginx.conf" <<EOF
user root;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  gzip_static on;
  default_type text/plain;
  types { application/x-javascript js; text/html html; }
  server {
    listen 127.0.0.1:$NGINX_PORT backlog=2048;
    root $WEB;
  }
}
EOF
pin "$SERVER_CPUS" nginx -p "$WORK" -c "$WORK/nginx.conf"

ulimit -n 20000
# taskset replaces itself with the server, so $! is the server's own id.
"${SERVER_PREFIX[@]}" "$SERVER_BIN" --serve="$WEB/" --port="$OUR_PORT" > "$WORK/server.out" 2>&1 &
OUR_PID=$!
for _ in $(seq 50); do grep -q listening "$WORK/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q listening "$WORK/server.out" || { echo "http_bench: the server did not start:" >&2; cat "$WORK/server.out" >&2; exit 1; }

descriptors() { ls "/proc/$1/fd" | wc -l; }
resident_kib() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }
FD_BEFORE=$(descriptors "$OUR_PID")
RSS_BEFORE=$(resident_kib "$OUR_PID")

# run NAME PORT URL CONNECTIONS [header]: one wrk run, one table row.
run() {
  local name=$1 port=$2 url=$3 conns=$4 header=${5:-}
  local args=(-t"$THREADS" -c"$conns" -d"${SECONDS_PER_RUN}s" --latency -H "Connection: close")
  [ -n "$header" ] && args+=(-H "$header")
  local out
  out=$(pin "$CLIENT_CPUS" wrk "${args[@]}" "http://127.0.0.1:$port$url" 2>&1)
  local rps p99 transfer errors non2xx
  rps=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  transfer=$(awk '/Transfer\/sec/ { print $2 }' <<<"$out")
  errors=$(grep -o 'Socket errors:.*' <<<"$out" || echo "none")
  non2xx=$(grep -o 'Non-2xx or 3xx responses: [0-9]*' <<<"$out" | awk '{ print $NF }' || true)
  printf '| %-34s | %5s | %12s | %9s | %10s | %s%s |\n' "$name" "$conns" "$rps" "$p99" "$transfer" "$errors" \
    "${non2xx:+, non-2xx $non2xx}"
}

echo "| case | conns | requests/s | p99 | transfer/s | errors |"
echo "|---|---|---|---|---|---|"
for target in vorn:$OUR_PORT nginx:$NGINX_PORT; do
  name=${target%%:*}
  port=${target##*:}
  run "$name cached script, gzip" "$port" /jquery/jquery.min.js 64 "Accept-Encoding: gzip, deflate"
  run "$name cached script, raw" "$port" /jquery/jquery.min.js 64
  run "$name small file from disk" "$port" /small.html 64
  run "$name 50 MiB file" "$port" /big.bin 8
  run "$name small file, 1900 connections" "$port" /small.html 1900
done

sleep 3
FD_AFTER=$(descriptors "$OUR_PID")
RSS_AFTER=$(resident_kib "$OUR_PID")
echo
echo "vorn server descriptors: $FD_BEFORE before, $FD_AFTER after; resident memory: ${RSS_BEFORE} KiB before, ${RSS_AFTER} KiB after"
