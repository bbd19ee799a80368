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
BENCH_NAME=http_bench
source "$(dirname "$0")/wrk_common.sh"
need_tools wrk nginx gzip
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

start_nginx "$WORK" "$NGINX_PORT" "$WEB"

ulimit -n 20000
# taskset replaces itself with the server, so $! is the server's own id.
"${SERVER_PREFIX[@]}" "$SERVER_BIN" --serve="$WEB/" --port="$OUR_PORT" > "$WORK/server.out" 2>&1 &
OUR_PID=$!
for _ in $(seq 50); do grep -q listening "$WORK/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q listening "$WORK/server.out" || { echo "http_bench: the server did not start:" >&2; cat "$WORK/server.out" >&2; exit 1; }

descriptors() { ls "/proc/$1/fd" | wc -l; }
FD_BEFORE=$(descriptors "$OUR_PID")
RSS_BEFORE=$(resident_kib "$OUR_PID")

# run NAME PORT URL CONNECTIONS [header]: one wrk run, one table row.
run() {
  local name=$1 port=$2 url=$3 conns=$4 header=${5:-}
  wrk_measure "$port" "$url" "$conns" "$header"
  printf '| %-34s | %5s | %12s | %9s | %10s | %s%s |\n' "$name" "$conns" "$WRK_RPS" "$WRK_P99" "$WRK_TRANSFER" "$WRK_ERRORS" \
    "${WRK_NON2XX:+, non-2xx $WRK_NON2XX}"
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
