# Sourced by http_bench.sh and vornserver_bench.sh (set BENCH_NAME first):
# CPU pinning, the tool check, nginx configured like our server, and one wrk
# run. Not a program of its own.

THREADS=${WRK_THREADS:-4}
# Both servers get the same two CPUs and wrk the others, so that neither
# server competes with the load generator.
SERVER_CPUS=${SERVER_CPUS:-0,1}
CLIENT_CPUS=${CLIENT_CPUS:-2-$(($(nproc) - 1))}
pin() { local cpus=$1; shift; if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then taskset -c "$cpus" "$@"; else "$@"; fi; }
SERVER_PREFIX=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then SERVER_PREFIX=(taskset -c "$SERVER_CPUS"); fi

# need_tools TOOL...: stops the benchmark when one is not installed.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$BENCH_NAME: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 2; }
  done
}

# start_nginx WORK PORT ROOT [LOCATION]: nginx on the server CPUs with
# NGINX_WORKERS workers (two unless set), one connection per request,
# sendfile, precompressed gzip copies and no access log, serving ROOT;
# LOCATION is one more line of its server block. Its files live in WORK (stop it with nginx -p WORK -c WORK/nginx.conf
# -s stop).
start_nginx() {
  local work=$1 port=$2 root=$3 location=${4:-}
  cat > "$work/nginx.conf" <<EOF
user root;
worker_processes ${NGINX_WORKERS:-2};
pid $work/nginx.pid;
error_log $work/nginx-error.log;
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
    listen 127.0.0.1:$port backlog=2048;
    root $root;
${location:+    $location
}  }
}
EOF
  pin "$SERVER_CPUS" nginx -p "$work" -c "$work/nginx.conf"
}

resident_kib() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }

# wrk_measure PORT URL CONNECTIONS [header]: one wrk run of SECONDS_PER_RUN
# seconds; sets WRK_RPS, WRK_P50, WRK_P99, WRK_TRANSFER, WRK_ERRORS and
# WRK_NON2XX (empty when every response was 2xx or 3xx). WRK_GROUP_NICE,
# when set, runs wrk in a session of its own whose task group has that nice
# value: on a host where other work shares the client's CPUs, wrk's own
# waits for its core would otherwise be the latency it reports.
wrk_measure() {
  local port=$1 url=$2 conns=$3 header=${4:-}
  local args=(-t"$THREADS" -c"$conns" -d"${SECONDS_PER_RUN}s" --latency -H "Connection: close")
  [ -n "$header" ] && args+=(-H "$header")
  local group=()
  if [ -n "${WRK_GROUP_NICE:-}" ]; then
    # The nice value is set before wrk starts, by the session's first process.
    # shellcheck disable=SC2016
    group=(setsid -w sh -c 'echo "$1" > /proc/self/autogroup && shift && exec "$@"' sh "$WRK_GROUP_NICE")
  fi
  local out
  out=$(pin "$CLIENT_CPUS" "${group[@]}" wrk "${args[@]}" "http://127.0.0.1:$port$url" 2>&1)
  WRK_RPS=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
  WRK_P50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  WRK_P99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  WRK_TRANSFER=$(awk '/Transfer\/sec/ { print $2 }' <<<"$out")
  WRK_ERRORS=$(grep -o 'Socket errors:.*' <<<"$out" || echo "none")
  WRK_NON2XX=$(grep -o 'Non-2xx or 3xx responses: [0-9]*' <<<"$out" | awk '{ print $NF }' || true)
}
