#!/usr/bin/env bash
# Installs, from Debian's packages, what the build and the tests need.
# Idempotent: it asks apt only for packages that are missing, and runs
# `apt-get update` only when there is something to install.
#   scripts/install-deps.sh          build and test packages
#   scripts/install-deps.sh bench    also the tools the benchmark scripts drive
set -euo pipefail

packages=(
  build-essential cmake g++ make ninja-build pkg-config ccache lld clang-format clang-tidy
  # clang and its sanitizer and libFuzzer runtimes: the sanitizer builds and
  # the fuzz targets.
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libsqlite3-dev libsodium-dev libboost-dev libboost-regex-dev
  libfreetype-dev libpng-dev fonts-dejavu-core fonts-dejavu-extra
  curl gzip wrk ca-certificates
  # ss: a gateway test sees a request waiting in a stopped worker's socket.
  iproute2
  libjs-jquery libjs-jquery-ui libjs-jquery-ui-theme-smoothness libjs-jquery-datatables
  chromium-headless-shell nodejs fonts-wqy-zenhei
)
for extra in "$@"; do
  case "$extra" in
    # The search benchmarks' real-text memory is made from the English to
    # Chinese message catalogs of these packages (bench/real_text_corpus.h).
    # PostgreSQL: bench/pg_commit_bench.sh sets its commits beside the
    # flushed stores on the same disk.
    bench) packages+=(nginx-light gettext coreutils tar grep sed findutils
                      diffutils binutils make git wget apt dpkg procps psmisc
                      xz-utils libc-l10n iso-codes postgresql) ;;
    *) echo "install-deps: unknown group '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Debian's nodejs comes without npm, other builds of nodejs bring their own.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "install-deps: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' driver (playwright-core, pinned by the lock file). It
# downloads no browser: the tests drive Debian's Chromium headless shell.
browser="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -d "$browser/node_modules/playwright-core" ]; then
  (cd "$browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi
