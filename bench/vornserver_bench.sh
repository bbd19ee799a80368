#!/usr/bin/env bash
# wrk on loopback against the whole vornserver program (a laid-out program
# folder: config.xml, the object database, the log, web/) and against nginx
# configured alike: two workers, one connection per request, precompressed
# gzip copies, no access log, "/version" answered from the configuration.
#
#   bench/vornserver_bench.sh [build folder] [seconds per run]
#
# Needs wrk and nginx (scripts/install-deps.sh bench) and a built
# <build>/vornserver. Prints one table row per case. Every wrk connection
# comes from 127.0.0.1, so CONNECTIONS (64) must stay well below the 200
# connections one client address may hold.
set -euo pipefail

BUILD=${1:-build}
SECONDS_PER_RUN=${2:-10}
SERVER_BIN="$BUILD/vornserver"
OUR_PORT=${OUR_PORT:-18091}
NGINX_PORT=${NGINX_PORT:-18092}
CONNECTIONS=${CONNECTIONS:-64}
BENCH_NAME=vornserver_bench
source "$(dirname "$0")/wrk_common.sh"
need_tools wrk nginx gzip curl
[ -x "$SERVER_BIN" ] || { echo "vornserver_bench: build $SERVER_BIN first" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vorn-server-bench-XXXXXX)
chmod 755 "$WORK"
OUR_PID=""
cleanup() {
  if [ -n "$OUR_PID" ]; then kill -TERM "$OUR_PID" 2>/dev/null || true; wait "$OUR_PID" 2>/dev/null || true; fi
  [ -f "$WORK/nginx.pid" ] && nginx -p "$WORK" -c "$WORK/nginx.conf" -s stop 2>/dev/null || true
  sleep 0.5
  rm -rf "$WORK"
}
trap cleanup EXIT

# The program folder; its web root has a preloaded script of jQuery's size.
PROGRAM="$WORK/program"
mkdir -p "$PROGRAM"/{web/jquery,web/css,templates,database,log,upload,files,pipe}
cp "$SERVER_BIN" "$PROGRAM/vornserver"
awk 'BEGIN { srand(7); for (i = 0; i < 2400; i++) printf "function f%d(a,b){return a*%d+b.length-%d;}\n", i, int(rand()*1000), i }' \
  > "$PROGRAM/web/jquery/jquery.min.js"
gzip -9 -k "$PROGRAM/web/jquery/jquery.min.js"   # nginx's precompressed copy
printf '<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>%s</PORT>\r\n\t</SERVER>\r\n</CONFIG>\r\n' "$OUR_PORT" > "$PROGRAM/config.xml"

start_nginx "$WORK" "$NGINX_PORT" "$PROGRAM/web" \
  'location = /version { return 200 "VORN Translation Server, vornserver 1.06, Linux edition"; }'

ulimit -n 20000
# taskset replaces itself with the server, so $! is the server's own id
# (a shell function here would put a subshell in between).
"${SERVER_PREFIX[@]}" "$PROGRAM/vornserver" &
OUR_PID=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$OUR_PORT/version" >/dev/null 2>&1 && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$OUR_PORT/version" >/dev/null || { echo "vornserver_bench: the server did not start" >&2; exit 1; }

RSS_BEFORE=$(resident_kib "$OUR_PID")

# run NAME PORT URL [header]: one wrk run, one table row.
run() {
  local name=$1 port=$2 url=$3 header=${4:-}
  wrk_measure "$port" "$url" "$CONNECTIONS" "$header"
  printf '| %-30s | %12s | %9s | %9s | %s%s |\n' "$name" "$WRK_RPS" "$WRK_P50" "$WRK_P99" "$WRK_ERRORS" "${WRK_NON2XX:+, non-2xx $WRK_NON2XX}"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| case | requests/s | p50 | p99 | errors |"
echo "|---|---|---|---|---|"
for target in vornserver:$OUR_PORT nginx:$NGINX_PORT; do
  name=${target%%:*}
  port=${target##*:}
  run "$name /version" "$port" /version
  run "$name cached script, raw" "$port" /jquery/jquery.min.js
  run "$name cached script, gzip" "$port" /jquery/jquery.min.js "Accept-Encoding: gzip, deflate"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "vornserver resident memory: ${RSS_BEFORE} KiB before, $(resident_kib "$OUR_PID") KiB after"
