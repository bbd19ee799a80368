#!/usr/bin/env bash
# Lays the portal's files into a program folder: web/ and templates/ from
# the repository, and jQuery, jQuery UI with its theme and DataTables from
# Debian's packages into web/jquery/ under the names the server preloads.
# The libraries are never kept in the repository.
#   scripts/lay-out-web.sh <program folder>
set -euo pipefail

folder="${1:?usage: lay-out-web.sh <program folder>}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
js=/usr/share/javascript

mkdir -p "$folder/web" "$folder/templates"
cp -R "$repo/web/." "$folder/web/"
cp -R "$repo/templates/." "$folder/templates/"

jquery="$folder/web/jquery"
mkdir -p "$jquery/themes"
for pair in "jquery/jquery.min.js:jquery.min.js" \
            "jquery-ui/jquery-ui.min.js:jquery-ui.min.js" \
            "jquery-datatables/jquery.dataTables.min.js:jquery.dataTables.min.js"; do
  source="$js/${pair%%:*}"
  if [ ! -e "$source" ]; then
    echo "lay-out-web: $source is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
  cp -L "$source" "$jquery/${pair##*:}"
done
rm -rf "$jquery/themes/smoothness"
cp -RL "$js/jquery-ui-themes/smoothness" "$jquery/themes/smoothness"
