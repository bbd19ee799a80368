#!/bin/sh
# Builds the libFuzzer targets of the web layer with clang and runs each for
# a while under AddressSanitizer. Not part of CI.
#
#   tests/fuzz/run.sh            # 60 seconds per target
#   tests/fuzz/run.sh 600        # longer runs
#
# Outputs (binaries, corpora, crash files) go to build-fuzz/ in the
# repository, or to $FUZZ_OUT. Needs clang and libclang-rt-dev.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${FUZZ_OUT:-$ROOT/build-fuzz}
SECONDS_PER_TARGET=${1:-60}
CXX=${CXX_FUZZ:-clang++}
SANITIZE=${FUZZ_SANITIZE:-fuzzer,address}

mkdir -p "$OUT"
CXXFLAGS="-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=$SANITIZE -I$ROOT"

HTML="$ROOT/server/web/html"
UTIL="$ROOT/server/web/util"
build() {
  name=$1
  shift
  echo "building $name"
  # shellcheck disable=SC2086
  $CXX $CXXFLAGS -o "$OUT/$name" "$ROOT/tests/fuzz/$name.cc" "$@"
}

build check_posted_html_fuzz "$HTML/posted_html.cc" "$HTML/html_tokenizer.cc" \
  "$HTML/html_entities.cc" "$ROOT/platform/utf.cc" -lboost_regex
build html_decode_fuzz "$HTML/html_entities.cc" "$ROOT/platform/utf.cc"
build query_string_fuzz "$UTIL/request_helpers.cc" "$ROOT/shared/query_string.cc" \
  "$ROOT/shared/packed_time.cc"

seed() {
  dir="$OUT/corpus/$1"
  shift
  mkdir -p "$dir"
  i=0
  for text in "$@"; do
    i=$((i + 1))
    printf '%s' "$text" > "$dir/seed$i"
  done
}

seed check_posted_html_fuzz \
  '<p style="color:red">a &amp; b<br/></p>' \
  '<img src="/upload/image/12" alt="" /><a href="http://x/?a=1&amp;b=2">l</a>' \
  '<!-- c --><table><tr><td>x</td></tr></table>' \
  '<script>alert(1)</script><img/onerror=x src=y>'
seed html_decode_fuzz '&amp;&lt;&#x41;&#65601;&#X41;&nbsp;' 'a&b;c&#;'
seed query_string_fuzz 'a=1&b=x%2Fy&&c=%zz&=1&d' 'content=%3Cp%3E&a=b=c'

status=0
for target in check_posted_html_fuzz html_decode_fuzz query_string_fuzz; do
  echo "running $target for $SECONDS_PER_TARGET s"
  dict=""
  if [ "$target" = check_posted_html_fuzz ]; then
    dict="-dict=$ROOT/tests/fuzz/html.dict"
  fi
  mkdir -p "$OUT/crashes/$target"
  # shellcheck disable=SC2086
  if ! "$OUT/$target" "$OUT/corpus/$target" $dict \
      -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$OUT/crashes/$target/" >"$OUT/$target.log" 2>&1; then
    echo "$target FAILED: see $OUT/$target.log and $OUT/crashes/$target/" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$OUT/$target.log" || true
  fi
done
exit $status
