#!/bin/sh
# Builds every libFuzzer target of tests/fuzz/ with clang and runs each for
# a while under AddressSanitizer. Not part of CI.
#
#   tests/fuzz/run.sh            # 60 seconds per target
#   tests/fuzz/run.sh 600        # longer runs
#   tests/fuzz/run.sh 60 group_file_fuzz import_fuzz   # some targets only
#
# The project's libraries are built once with clang and the fuzzer's
# instrumentation (a CMake build in $OUT/lib); each target links them. The
# worker's targets start from seeds that the worker's own writers make
# (make_fuzz_seeds.cc); the web targets from the texts below.
#
# Outputs (libraries, binaries, corpora, crash files) go to build-fuzz/ in
# the repository, or to $FUZZ_OUT. Needs clang and its libFuzzer runtime
# (scripts/install-deps.sh installs both).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${FUZZ_OUT:-$ROOT/build-fuzz}
SECONDS_PER_TARGET=${1:-60}
[ $# -gt 0 ] && shift
CC=${CC_FUZZ:-clang}
CXX=${CXX_FUZZ:-clang++}
SANITIZE=${FUZZ_SANITIZE:-address}
JOBS=${FUZZ_JOBS:-4}

ALL_TARGETS="check_posted_html_fuzz html_decode_fuzz query_string_fuzz
  http_request_fuzz group_file_fuzz registry_fuzz data_file_fuzz
  mounted_memory_fuzz import_fuzz document_transfer_fuzz"
TARGETS=${*:-$ALL_TARGETS}

mkdir -p "$OUT"

echo "building the libraries with $CXX"
cmake -S "$ROOT" -B "$OUT/lib" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DVORN_SANITIZE="fuzzer-no-link,$SANITIZE" -DVORN_WERROR=OFF \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF >/dev/null
cmake --build "$OUT/lib" -j "$JOBS" \
  --target vorn_tmworker_lib vorn_web vorn_web_html vorn_web_util >/dev/null

L="$OUT/lib"
LIBS="-Wl,--start-group $L/libvorn_tmworker_lib.a $L/libvorn_tmworker_memory.a \
  $L/libvorn_tmworker_project.a $L/libvorn_tmworker_link.a $L/libvorn_engine.a \
  $L/libvorn_web.a $L/libvorn_web_html.a $L/libvorn_web_util.a \
  $L/libvorn_shared.a $L/libvorn_platform.a -Wl,--end-group \
  -lboost_regex -lz -lpthread"
CXXFLAGS="-std=c++20 -g -O1 -fno-omit-frame-pointer -I$ROOT"

build() {
  name=$1
  echo "building $name"
  # shellcheck disable=SC2086
  $CXX $CXXFLAGS -fsanitize="fuzzer,$SANITIZE" -o "$OUT/$name" \
    "$ROOT/tests/fuzz/$name.cc" $LIBS
}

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

# The worker's seeds, from the worker's writers.
# shellcheck disable=SC2086
$CXX $CXXFLAGS -fsanitize="$SANITIZE" -o "$OUT/make_fuzz_seeds" \
  "$ROOT/tests/fuzz/make_fuzz_seeds.cc" $LIBS
"$OUT/make_fuzz_seeds" "$OUT/corpus"

seed check_posted_html_fuzz \
  '<p style="color:red">a &amp; b<br/></p>' \
  '<img src="/upload/image/12" alt="" /><a href="http://x/?a=1&amp;b=2">l</a>' \
  '<!-- c --><table><tr><td>x</td></tr></table>' \
  '<script>alert(1)</script><img/onerror=x src=y>'
seed html_decode_fuzz '&amp;&lt;&#x41;&#65601;&#X41;&nbsp;' 'a&b;c&#;'
seed query_string_fuzz 'a=1&b=x%2Fy&&c=%zz&=1&d' 'content=%3Cp%3E&a=b=c'
# The first byte of an HTTP seed picks the size of the pieces it is fed in.
seed http_request_fuzz \
  "$(printf '\007GET /echo?a=b HTTP/1.0\r\nHost: x\r\nCookie: session=1; b=2\r\n\r\n')" \
  "$(printf '\003POST /get_mail HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello')" \
  "$(printf '\001get / HTTP/1.0\r\nBad header\r\n\r\n')"

status=0
for target in $TARGETS; do
  build "$target"
  echo "running $target for $SECONDS_PER_TARGET s"
  dict=""
  if [ "$target" = check_posted_html_fuzz ]; then
    dict="-dict=$ROOT/tests/fuzz/html.dict"
  fi
  mkdir -p "$OUT/corpus/$target" "$OUT/crashes/$target"
  # shellcheck disable=SC2086
  if ! "$OUT/$target" "$OUT/corpus/$target" $dict \
      -max_total_time="$SECONDS_PER_TARGET" -max_len=8192 -rss_limit_mb=4096 \
      -print_final_stats=1 \
      -artifact_prefix="$OUT/crashes/$target/" >"$OUT/$target.log" 2>&1; then
    echo "$target FAILED: see $OUT/$target.log and $OUT/crashes/$target/" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$OUT/$target.log" || true
  fi
done
exit $status
