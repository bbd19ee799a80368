#!/usr/bin/env bash
# The tail of small static files: wrk on loopback against the whole
# vornserver program and against nginx on the same CPUs (one core unless
# SERVER_CPUS names more), both serving the same small file from disk (795
# bytes, not one of the preloaded files), one connection per request, at 16
# and 64 connections. The servers take turns, one running at a time, ROUNDS
# times, so that a change of the machine's load falls on each.
#
#   SERVER_CPUS=4 CLIENT_CPUS=6-7 bench/static_file_bench.sh [build folders] [seconds per run] [rounds]
#
# `build folders`: one or more, separated by commas (say "base,build" to
# set the programs of two trees side by side); each <folder>/vornserver
# takes its turn, then nginx. nginx runs as many workers as the server has
# CPUs (one on one core), as its "worker_processes auto" would. Both run in
# a session of their own, as a daemon does: with the kernel's automatic
# task groups a process shares its CPU time with everything of its session
# (the builds started from the same shell, on other cores), whatever its
# nice value, and nginx, which detaches, would be measured with more of the
# core. GROUP_NICE (say -10), when set, is given to both servers' groups
# and to wrk's, for a machine where other work shares the server's core or
# the client's (wrk waiting for its core shows as the servers' tail; on a
# loaded host, nginx's p99 at 16 connections went from 90-490 ms to 7-13 ms
# when wrk had the servers' nice value). WRK_THREADS: wrk's threads (4).
# Needs wrk, nginx, curl and setsid (scripts/install-deps.sh bench). Prints
# one table row per run: requests/s, p50, p99, errors.
set -euo pipefail

BUILDS=${1:-build}
SECONDS_PER_RUN=${2:-10}
ROUNDS=${3:-3}
PORT=${PORT:-18093}
SERVER_CPUS=${SERVER_CPUS:-0}
BENCH_NAME=static_file_bench
source "$(dirname "$0")/wrk_common.sh"
NGINX_WORKERS=$(pin "$SERVER_CPUS" nproc)
need_tools wrk nginx curl setsid
IFS=, read -r -a FOLDERS <<<"$BUILDS"
for folder in "${FOLDERS[@]}"; do
  [ -x "$folder/vornserver" ] || { echo "static_file_bench: build $folder/vornserver first" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/vorn-static-bench-XXXXXX)
chmod 755 "$WORK"
OUR_PID=""
stop_servers() {
  if [ -n "$OUR_PID" ]; then kill -TERM "$OUR_PID" 2>/dev/null || true; wait "$OUR_PID" 2>/dev/null || true; fi
  OUR_PID=""
  if [ -f "$WORK/nginx.pid" ]; then nginx -p "$WORK" -c "$WORK/nginx.conf" -s stop 2>/dev/null || true; fi
  for _ in $(seq 50); do [ -f "$WORK/nginx.pid" ] || break; sleep 0.1; done
}
trap 'stop_servers; rm -rf "$WORK"' EXIT

PROGRAM="$WORK/program"
mkdir -p "$PROGRAM"/{web/css,templates,database,log,upload,files,pipe}
# A style sheet of 795 bytes: a small file of the portal's kind.
awk 'BEGIN { for (i = 0; i < 30; i++) printf ".c%02d{margin:0 %dpx;color:#%06d}\n", i, i, i * 7 }' |
  head -c 795 > "$PROGRAM/web/css/small.css"
printf '<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>%s</PORT>\r\n\t</SERVER>\r\n</CONFIG>\r\n' "$PORT" > "$PROGRAM/config.xml"
ulimit -n 20000

# start NAME: the server NAME ("nginx" or a build folder) on the server CPUs.
start() {
  if [ "$1" = nginx ]; then
    start_nginx "$WORK" "$PORT" "$PROGRAM/web"
  else
    cp "$1/vornserver" "$PROGRAM/vornserver"
    # taskset replaces itself with the server, so $! is the server's own id.
    (cd "$PROGRAM" && exec setsid "${SERVER_PREFIX[@]}" ./vornserver) &
    OUR_PID=$!
  fi
  for _ in $(seq 100); do
    if [ "$(curl -sf "http://127.0.0.1:$PORT/css/small.css" 2>/dev/null | wc -c)" = 795 ]; then
      if [ -n "${GROUP_NICE:-}" ]; then
        local pid=$OUR_PID
        [ "$1" = nginx ] && pid=$(cat "$WORK/nginx.pid")
        echo "$GROUP_NICE" > "/proc/$pid/autogroup"
      fi
      return 0
    fi
    sleep 0.1
  done
  echo "static_file_bench: $1 does not serve the file" >&2
  exit 1
}

echo "server CPUs $SERVER_CPUS (nginx workers: $NGINX_WORKERS), wrk CPUs $CLIENT_CPUS; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| round | server | connections | requests/s | p50 | p99 | errors |"
echo "|---|---|---|---|---|---|---|"
if [ -n "${GROUP_NICE:-}" ]; then WRK_GROUP_NICE=$GROUP_NICE; fi
for round in $(seq "$ROUNDS"); do
  for server in "${FOLDERS[@]}" nginx; do
    start "$server"
    for conns in 16 64; do
      wrk_measure "$PORT" /css/small.css "$conns"
      printf '| %s | %s | %s | %s | %s | %s | %s%s |\n' "$round" "$server" "$conns" "$WRK_RPS" "$WRK_P50" "$WRK_P99" \
        "$WRK_ERRORS" "${WRK_NON2XX:+, non-2xx $WRK_NON2XX}"
    done
    stop_servers
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
