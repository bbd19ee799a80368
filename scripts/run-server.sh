#!/usr/bin/env bash
# Lays out a program folder under ./run/ and starts vornserver in it, in the
# foreground. Ctrl-C stops the server in order.
#   scripts/run-server.sh [build folder]       (make run calls it)
#
# The folder holds the two programs (tmworker as "tmworker.mod", the name the
# server starts it by), the pages (web/, templates/, copied afresh from the
# repository on every run, with the script libraries from Debian's packages:
# scripts/lay-out-web.sh) and the data folders (database/, log/, upload/,
# files/, pipe/), which are kept between runs.
#
# On the first layout (no config.xml and no database yet) a random
# administrator password is generated; its MD5 digest goes into config.xml
# as the ADMIN_DIGEST setting, which the server gives the built-in "admin"
# account when it creates it, and the password is printed here once. It is
# never written anywhere else. The server replaces the digest by a salted
# hash at the first login.
set -euo pipefail

build="${1:-build}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
folder="$repo/run"

for program in vornserver tmworker; do
  if [ ! -x "$build/$program" ]; then
    echo "run-server: $build/$program is missing; run 'make run' (or 'make build') first" >&2
    exit 1
  fi
done

mkdir -p "$folder"/{web,templates,database,log,upload,files}
mkdir -p -m 0700 "$folder/pipe"
chmod 0700 "$folder/pipe"
install -m 0755 "$build/vornserver" "$folder/vornserver"
install -m 0755 "$build/tmworker" "$folder/tmworker.mod"
scripts/lay-out-web.sh "$folder"

if [ ! -e "$folder/config.xml" ] && [ ! -e "$folder/database/system.dbf" ]; then
  password="$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | cut -c1-16)"
  digest="$(printf '%s' "$password" | md5sum | cut -d' ' -f1)"
  umask 077
  printf '<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>9001</PORT>\r\n\t\t<ADMIN_DIGEST>%s</ADMIN_DIGEST>\r\n\t</SERVER>\r\n</CONFIG>\r\n' \
    "$digest" > "$folder/config.xml"
  cat <<MESSAGE
------------------------------------------------------------------
First start in $folder
Administrator account: admin
Password:              $password
This password is shown only now. Log in at http://localhost:9001/
------------------------------------------------------------------
MESSAGE
fi

echo "run-server: vornserver in $folder, port from config.xml (9001 by default); Ctrl-C stops it"
set +e
"$folder/vornserver"
code=$?
set -e
case "$code" in
  1) echo "run-server: vornserver stopped (see run/log/)"; exit 0 ;;
  0) echo "run-server: another vornserver already runs in $folder" >&2; exit 1 ;;
  255) echo "run-server: database/system.dbf cannot be opened, or an earlier database's files cannot be moved aside" >&2; exit 1 ;;
  *) echo "run-server: vornserver ended with $code" >&2; exit 1 ;;
esac
