#!/usr/bin/env bash
# Runs the portal's browser tests: lays out a fresh program folder with the
# given vornserver, starts it on a free port, drives Debian's Chromium
# through playwright-core against it, and stops it again.
#   tests/browser/run-browser-tests.sh <vornserver binary> <output folder> [test script] [tmworker binary]
# The test script defaults to portal_test.mjs in this folder. With a
# tmworker binary the project pages have their worker (tmworker.mod in the
# program folder), as `make run` lays it out.
# Screenshots and the server log go to the output folder.
set -euo pipefail

binary="${1:?usage: run-browser-tests.sh <vornserver> <output folder>}"
output="${2:?usage: run-browser-tests.sh <vornserver> <output folder>}"
here="$(cd "$(dirname "$0")" && pwd)"
script="${3:-portal_test.mjs}"
worker="${4:-}"
repo="$(cd "$here/../.." && pwd)"

if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "run-browser-tests: playwright-core is missing; run scripts/install-deps.sh" >&2
  exit 1
fi

folder="$(mktemp -d /tmp/vorn-browser.XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT

mkdir -p "$folder"/{database,log,upload,files} "$output"
mkdir -m 0700 "$folder/pipe"
cp "$binary" "$folder/vornserver"
if [ -n "$worker" ]; then cp "$worker" "$folder/tmworker.mod"; fi
"$repo/scripts/lay-out-web.sh" "$folder"

# The port comes from below the kernel's ephemeral range, where outgoing
# connections cannot take it between the pick and the server's bind, and is
# reserved against the other test programs by a lock file (as the C++
# harnesses do, tests/support/server_ports.h). A port that some other
# program binds first makes the server log that it cannot listen: then the
# start is tried again on another port.
read -r ephemeral_first _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || ephemeral_first=32768
mkdir -p /tmp/vorn-test-ports
password="browser-$RANDOM-$RANDOM"
digest="$(printf '%s' "$password" | md5sum | cut -d' ' -f1)"
port_is_free() {
  node -e 'const s=require("net").createServer();s.once("error",()=>process.exit(1));s.listen(+process.argv[1],()=>s.close());' "$1"
}
started=""
for _ in 1 2 3 4 5; do
  while :; do
    port=$((10000 + (RANDOM * 32768 + RANDOM) % (ephemeral_first - 10000)))
    exec {port_lock}>"/tmp/vorn-test-ports/$port"
    if flock -n "$port_lock" && port_is_free "$port"; then break; fi
    exec {port_lock}>&-
  done
  printf '<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>%s</PORT>\r\n\t\t<ADMIN_DIGEST>%s</ADMIN_DIGEST>\r\n\t</SERVER>\r\n</CONFIG>\r\n' \
    "$port" "$digest" > "$folder/config.xml"
  "$folder/vornserver" &
  server_pid=$!
  for _ in $(seq 1 200); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/version"; then started=1; break; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$started" ] && break
  wait "$server_pid" || true
  server_pid=""
  if ! grep -q "Server cannot listen on port $port"$'\r' "$folder"/log/* 2>/dev/null; then break; fi
done
if [ -z "$started" ]; then
  echo "run-browser-tests: the server did not start" >&2
  cat "$folder"/log/* >&2 2>/dev/null || true
  exit 1
fi

set +e
VORN_URL="http://127.0.0.1:$port" VORN_ADMIN_PASSWORD="$password" VORN_OUTPUT="$output" \
  VORN_LOG_FOLDER="$folder/log" node "$here/$script"
result=$?
set -e
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""
cat "$folder"/log/* > "$output/server-${script%.mjs}.log" 2>/dev/null || true
exit $result
