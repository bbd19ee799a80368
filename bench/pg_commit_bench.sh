#!/usr/bin/env bash
# Stores flushed before their answer beside PostgreSQL's commits on the
# same disk: tm_edit_bench's BM_StoreTmFlushedInFlight (1, 4 and 16 stores
# in flight, each answered once an fdatasync covers it) of each build
# folder, then pgbench with 1, 4 and 16 clients of single-row INSERTs into
# a PostgreSQL cluster with synchronous_commit on (its default), made for
# the run under TMPDIR, where tm_edit_bench keeps its journal too. They
# take turns ROUNDS times, so that a change of the disk's speed (a shared
# disk's flush varies more than ten times over) falls on each.
# PostgreSQL's server runs on SERVER_CPUS and pgbench on CLIENT_CPUS;
# tm_edit_bench, whose clients are threads, on both.
#
#   SERVER_CPUS=3 CLIENT_CPUS=2 bench/pg_commit_bench.sh [build folders] [seconds per pgbench run] [rounds]
#
# `build folders`: one or more, separated by commas ("base,build" sets two
# trees side by side). Needs PostgreSQL's server and pgbench
# (scripts/install-deps.sh bench); as root the cluster runs as the user
# postgres, since initdb refuses root. Prints one row per run: what ran,
# in flight, per second, fdatasync per store (ours), p50 and p99 in ms.
set -euo pipefail

BUILDS=${1:-build}
SECONDS_PER_RUN=${2:-4}
ROUNDS=${3:-3}
SERVER_CPUS=${SERVER_CPUS:-3}
CLIENT_CPUS=${CLIENT_CPUS:-2}
PG_BIN=${PG_BIN:-$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -1)}
[ -x "$PG_BIN/pgbench" ] || { echo "pg_commit_bench: no pgbench (scripts/install-deps.sh bench)" >&2; exit 2; }
IFS=, read -r -a FOLDERS <<<"$BUILDS"
for folder in "${FOLDERS[@]}"; do
  [ -x "$folder/bench/tm_edit_bench" ] || { echo "pg_commit_bench: build $folder/bench/tm_edit_bench first" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorn-pg-commit-XXXXXX")
chmod 755 "$WORK"
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then su postgres -s /bin/bash -c "$*"; else bash -c "$*"; fi
}
[ "$(id -u)" -eq 0 ] && chown postgres "$WORK"
stop_cluster() {
  if [ -f "$WORK/data/postmaster.pid" ]; then
    as_pg "'$PG_BIN/pg_ctl' -D '$WORK/data' -m fast -w stop" >/dev/null 2>&1 || true
  fi
}
trap 'stop_cluster; rm -rf "$WORK"' EXIT

as_pg "'$PG_BIN/initdb' -D '$WORK/data' -A trust -U postgres" >"$WORK/initdb.log"
cat >>"$WORK/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$WORK'
synchronous_commit = on
EOF
as_pg "taskset -c '$SERVER_CPUS' '$PG_BIN/pg_ctl' -D '$WORK/data' -l '$WORK/server.log' -w start" >/dev/null
as_pg "'$PG_BIN/psql' -q -h '$WORK' -c 'create table pairs (id bigserial primary key, src text, tar text)' postgres"
# One pair of the length of a stored sentence pair, as the store bench's.
cat >"$WORK/insert.sql" <<'EOF'
INSERT INTO pairs (src, tar) VALUES ('the quick brown fox jumps over the lazy dog ' || :client_id || ' ' || random(), 'zhe shi yi ge ce shi ju zi ' || random());
EOF
chmod 644 "$WORK/insert.sql"

printf '%-24s %9s %12s %14s %8s %8s\n' run in_flight per_second fdatasync_store p50_ms p99_ms
for round in $(seq "$ROUNDS"); do
  for folder in "${FOLDERS[@]}"; do
    # Its journal goes into the folder it runs in.
    program=$(cd "$folder" && pwd)/bench/tm_edit_bench
    (cd "$WORK" && taskset -c "$SERVER_CPUS,$CLIENT_CPUS" "$program" \
      --benchmark_filter=BM_StoreTmFlushedInFlight --benchmark_format=csv 2>/dev/null) |
      awk -F, -v name="$folder#$round" '
        /^name/ { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); column[$i] = i }; next }
        /BM_StoreTmFlushedInFlight/ {
          split($1, parts, "threads:");
          printf "%-24s %9d %12.0f %14.3f %8.2f %8.2f\n", name, parts[2] + 0,
                 $column["items_per_second"], $column["fdatasync_per_store"],
                 $column["p50_ms"], $column["p99_ms"] }'
  done
  for clients in 1 4 16; do
    rm -f "$WORK"/pgbench_log.*
    as_pg "cd '$WORK' && taskset -c '$CLIENT_CPUS' '$PG_BIN/pgbench' -h '$WORK' -n -c $clients \
           -j $((clients < 4 ? clients : 4)) -T $SECONDS_PER_RUN -l -f '$WORK/insert.sql' postgres" \
      >"$WORK/pgbench.out" 2>&1
    cat "$WORK"/pgbench_log.* | awk '{ print $3 / 1000 }' | sort -n |
      awk -v name="postgresql#$round" -v clients="$clients" -v seconds="$SECONDS_PER_RUN" '
        { latency[NR] = $1 }
        END { printf "%-24s %9d %12.0f %14s %8.2f %8.2f\n", name, clients, NR / seconds, "-",
                     latency[int(NR / 2) + 1], latency[int(NR * 0.99) + 1] }'
  done
done
