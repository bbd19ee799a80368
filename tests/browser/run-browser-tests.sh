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

port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});')"
password="browser-$RANDOM-$RANDOM"
digest="$(printf '%s' "$password" | md5sum | cut -d' ' -f1)"
printf '<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>%s</PORT>\r\n\t\t<ADMIN_DIGEST>%s</ADMIN_DIGEST>\r\n\t</SERVER>\r\n</CONFIG>\r\n' \
  "$port" "$digest" > "$folder/config.xml"

"$folder/vornserver" &
server_pid=$!
for _ in $(seq 1 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/version" && break
  sleep 0.1
done

set +e
VORN_URL="http://127.0.0.1:$port" VORN_ADMIN_PASSWORD="$password" VORN_OUTPUT="$output" \
  node "$here/$script"
result=$?
set -e
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""
cat "$folder"/log/* > "$output/server-${script%.mjs}.log" 2>/dev/null || true
exit $result
