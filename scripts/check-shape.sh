#!/usr/bin/env bash
# The tree's shape, checked: every tracked C++ file as .clang-format lays it
# out, and no function in server/, platform/ or shared/ over 150 lines
# (clang-tidy's readability-function-size, run from the compile commands of
# a configured build folder; configuring is enough, nothing needs building).
#   scripts/check-shape.sh [BUILD]     BUILD defaults to ./build
# JOBS sets how many clang-tidy processes run at once (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
jobs=${JOBS:-$(nproc)}
# LevelDB's longest function is about 160 lines; ours stay under this.
max_function_lines=150

status=0

echo "check-shape: clang-format over the tracked C++ files"
if ! git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror; then
  echo "check-shape: the files above are off .clang-format (make format mends them)" >&2
  status=1
fi

if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-shape: no $build/compile_commands.json: configure the build first" >&2
  exit 1
fi

# The production sources of the compile commands: with the libraries built
# as unity builds (cmake/VornTargets.cmake), the batches that include them,
# so that each batch's shared headers are parsed once. Headers and the
# sources a batch includes are checked through the header filter; the sort
# below reports a header's function once although every batch that
# includes it sees it. Every tracked production source must be reached, or
# the check fails.
sources=$(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, re, subprocess, sys
root = sys.argv[2].rstrip("/") + "/"
own = re.compile(r"(server|platform|shared)/.*\.cc$")
checked, reached = set(), set()
for f in {e["file"] for e in json.load(open(sys.argv[1]))}:
    if f.startswith(root) and own.match(f[len(root):]):
        checked.add(f)
        reached.add(f[len(root):])
    elif f.endswith(".cxx") and "/Unity/" in f:
        included = re.findall(r'#include "([^"]+)"', open(f).read())
        mine = [i[len(root):] for i in included if i.startswith(root) and own.match(i[len(root):])]
        if mine:
            checked.add(f)
            reached.update(mine)
tracked = subprocess.run(["git", "-C", root, "ls-files", "server/*.cc", "platform/*.cc", "shared/*.cc"],
                         capture_output=True, text=True, check=True).stdout.split()
missing = sorted(set(tracked) - reached)
if missing:
    sys.exit("check-shape: not in the compile commands: " + " ".join(missing))
for f in sorted(checked):
    print(f)
PY
)
echo "check-shape: clang-tidy readability-function-size over $(wc -w <<<"$sources") sources, $jobs at a time"
outputs=$(mktemp -d)
trap 'rm -rf "$outputs"' EXIT
config="{CheckOptions: [{key: readability-function-size.LineThreshold, value: $max_function_lines}]}"
header_filter="^$root/(server|platform|shared)/"
# One output file per source, so that findings of parallel runs cannot
# interleave inside a diagnostic.
tidy_one() {
  clang-tidy -p "$build" --quiet --checks='-*,readability-function-size' --config="$config" \
    --header-filter="$header_filter" "$1" >"$outputs/$(tr / _ <<<"$1").txt" 2>/dev/null
}
export -f tidy_one
export build config header_filter outputs
if ! xargs -P "$jobs" -I{} bash -c 'tidy_one "$1"' _ {} <<<"$sources"; then
  # clang-tidy exits non-zero when a source does not parse; show why.
  cat "$outputs"/*.txt | grep -E 'error:' | sort -u >&2 || true
  echo "check-shape: clang-tidy could not check every source" >&2
  status=1
fi
# "file:line: 'Name' N lines", one line per function.
long=$(awk -v root="$root/" '
  / warning: function .* exceeds / { split($0, a, "'\''"); name = a[2]; next }
  name != "" && / note: [0-9]+ lines / {
    place = $1; sub(root, "", place); sub(/:[0-9]+:$/, ":", place)
    match($0, /[0-9]+ lines/); print place " " name " " substr($0, RSTART, RLENGTH)
    name = ""
  }' "$outputs"/*.txt | sort -u)
if [ -n "$long" ]; then
  echo "$long" >&2
  echo "check-shape: functions above are over $max_function_lines lines: cut them into named steps" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "check-shape: clean"
exit "$status"
