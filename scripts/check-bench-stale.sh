#!/usr/bin/env bash
# bench/README.md's rule, checked: a figure measured before a change to the
# code it times is marked *stale*. Each row of the "Where things stand"
# table names, in its `sources` column, the files and folders the figure
# times; the row fails when git log shows a commit after the row's commit
# that touched one of them and the row is not marked *stale*. A source that
# is not in the tree fails too, so that a misspelt name cannot hide a change.
#   scripts/check-bench-stale.sh [README]     README defaults to bench/README.md
# Needs the history back to the oldest row's commit (a full clone).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${1:-bench/README.md}" <<'PY'
import re, subprocess, sys

path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def git(*args):
    return subprocess.run(["git", *args], capture_output=True, text=True)


# The table under the heading, up to the first line that is not a row.
try:
    start = lines.index("## Where things stand")
except ValueError:
    sys.exit(f"check-bench-stale: {path} has no '## Where things stand' section")
rows = []
for number, line in enumerate(lines[start + 1:], start + 2):
    if line.startswith("|"):
        rows.append((number, line))
    elif rows:
        break
if len(rows) < 3:
    sys.exit(f"check-bench-stale: no table under 'Where things stand' in {path}")
header = cells(rows[0][1])
for column in ("benchmark", "commit", "sources"):
    if column not in header:
        sys.exit(f"check-bench-stale: the table in {path} has no '{column}' column")

failures = []
checked = 0
for number, line in rows[2:]:
    row = dict(zip(header, cells(line)))
    where = f"{path}:{number} ({row['benchmark']})"
    commit = row["commit"].split()[-1] if row["commit"] else ""
    sources = re.findall(r"`([^`]+)`", row["sources"])
    if not sources:
        failures.append(f"{where}: names no sources")
        continue
    if git("rev-parse", "--verify", "--quiet", commit + "^{commit}").returncode != 0:
        failures.append(f"{where}: commit '{commit}' is not in this clone's history")
        continue
    missing = [s for s in sources if not git("ls-files", "--error-unmatch", "--", s).stdout]
    if missing:
        failures.append(f"{where}: not in the tree: {' '.join(missing)}")
        continue
    checked += 1
    if "*stale*" in line:
        continue
    changes = git("log", "--format=%h %s", f"{commit}..HEAD", "--", *sources).stdout.splitlines()
    if changes:
        failures.append(f"{where}: {len(changes)} commit{'s' if len(changes) > 1 else ''} since {commit} "
                        f"changed its sources, "
                        f"the last {changes[0][:90]}; run it again or mark it *stale*")

for failure in failures:
    print(failure, file=sys.stderr)
if failures:
    sys.exit(1)
print(f"check-bench-stale: {checked} rows, none changed since its figure unless marked stale")
PY
