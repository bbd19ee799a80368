#!/usr/bin/env bash
# Installs, from Debian's packages, what the build and the tests need.
# Idempotent: it asks apt only for packages that are missing, and runs
# `apt-get update` only when there is something to install.
#   scripts/install-deps.sh          build and test packages
#   scripts/install-deps.sh bench    also the tools the benchmark scripts drive
#   scripts/install-deps.sh fuzz     also clang's libFuzzer runtime
set -euo pipefail

packages=(
  build-essential cmake g++ make pkg-config ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libsqlite3-dev libsodium-dev libboost-dev libboost-regex-dev
  libfreetype-dev libpng-dev fonts-dejavu-core xfonts-unifont
  curl gzip wrk ca-certificates
)
for extra in "$@"; do
  case "$extra" in
    # The search benchmarks' real-text memory is made from the English to
    # Chinese message catalogs of these packages (bench/real_text_corpus.h).
    bench) packages+=(nginx-light gettext coreutils tar grep sed findutils
                      diffutils binutils make git wget apt dpkg procps psmisc
                      xz-utils libc-l10n iso-codes) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "install-deps: unknown group '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "install-deps: installing ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
