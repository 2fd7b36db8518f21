#!/usr/bin/env bash
# Whole-install benchmark over three content profiles: games of BENCH_SIZE bytes unpacked (some
# large files, many small ones) that are mostly already-compressed data (random bytes stand in),
# half and half, or mostly text; each packed by `7zz a` as it does by default and once with
# -mmt=8, served with two packages of BENCH_SIZE/16 bytes each from three loopback nginx HTTPS
# hosts. Times morvane-headless against curl + 7zz x and against the limit, unlimited and at
# 40 MB/s per connection, and prints one table.
# Usage: bench/install/run.sh [BUILD_DIR] [ROUNDS]
# Environment (all optional):
#   BENCH_SIZE      unpacked bytes of each game, digits with an optional M or G (default 1G)
#   BENCH_PROFILES  any of: compressed half text (default all three)
#   BENCH_PACKINGS  any of: default mmt8 (default both)
#   BENCH_LINKS     any of: unlimited 40m (default both)
# The archives and packages are made once and kept in $TMPDIR/morvane-install-bench (keyed by
# profile, size and packing); the installs themselves go to a work folder deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-3}
size=${BENCH_SIZE:-1G}
profiles=${BENCH_PROFILES:-compressed half text}
packings=${BENCH_PACKINGS:-default mmt8}
links=${BENCH_LINKS:-unlimited 40m}

case "$size" in
  *[Gg]) bytes=$((${size%?} << 30)) ;;
  *[Mm]) bytes=$((${size%?} << 20)) ;;
  *) bytes=$size ;;
esac
if ! [[ "$bytes" =~ ^[0-9]+$ ]] || [ "$bytes" -lt $((16 << 20)) ]; then
  echo "BENCH_SIZE must be at least 16M" >&2
  exit 2
fi

nice cmake --build "$build" --target install_bench extract_bench morvane-headless morvane-publisher >/dev/null
cache="${TMPDIR:-/tmp}/morvane-install-bench"
mkdir -p "$cache"

text_percent() {
  case "$1" in
    compressed) echo 10 ;;
    half) echo 50 ;;
    text) echo 90 ;;
    *) echo "unknown profile $1 (compressed, half, text)" >&2; exit 2 ;;
  esac
}

packing_options() {
  case "$1" in
    default) echo "" ;;
    mmt8) echo "-mmt=8" ;;
    *) echo "unknown packing $1 (default, mmt8)" >&2; exit 2 ;;
  esac
}

# The two packages, shared by every archive of one size.
packages="$cache/packages-$bytes"
if [ ! -f "$packages/data.vpk" ]; then
  rm -rf "$packages"
  mkdir -p "$packages.part"
  head -c $((bytes / 16)) /dev/urandom > "$packages.part/art.vpk"
  head -c $((bytes / 16)) /dev/urandom > "$packages.part/data.vpk"
  mv "$packages.part" "$packages"
fi

# One site per archive: made once, then reused while its key matches.
make_site() {
  local profile=$1 packing=$2
  local key
  key="$profile-$bytes-$packing-v1"
  local dir="$cache/$key"
  if [ ! -f "$dir/site/en_my/version.dat" ]; then
    echo "making $dir (once; packing takes a while)" >&2
    rm -rf "$dir"
    mkdir -p "$dir/tree" "$dir/staged/1" "$dir/staged/2"
    "$build/bench/extract_bench" generate "$dir/tree" "$bytes" "$(text_percent "$profile")"
    # The game's starter, which the installer runs at the end.
    printf '#!/bin/sh\n{ echo started; echo "folder=$(pwd)"; } > played.txt\n' > "$dir/tree/play.exe"
    chmod 755 "$dir/tree/play.exe"
    # shellcheck disable=SC2046
    (cd "$dir/tree" && nice 7zz a $(packing_options "$packing") ../staged/1/morvane.7z . >/dev/null)
    rm -rf "$dir/tree"
    ln "$packages/art.vpk" "$dir/staged/2/art.vpk"
    ln "$packages/data.vpk" "$dir/staged/2/data.vpk"
    local version=1.0.3 site="$dir/site"
    mkdir -p "$site/en_my/$version" "$site/en_my/1" "$site/en_my/2" "$site/1" "$site/2"
    "$build/bin/morvane-publisher" mklist "$dir/staged" > "$site/en_my/$version/checkdownloadlist.dat"
    for f in 1/morvane.7z 2/art.vpk 2/data.vpk; do
      ln -f "$dir/staged/$f" "$site/en_my/$f"
      ln -f "$dir/staged/$f" "$site/$f"
    done
    printf '%s\r\n' "$version" > "$site/en_my/version.dat"
  fi
  echo "$profile/$packing=$dir/site"
}

cases=()
for profile in $profiles; do
  for packing in $packings; do
    cases+=("$(make_site "$profile" "$packing")")
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install-bench-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/morvane-publisher" make-certs "$work/certs" >/dev/null
"$build/bench/install_bench" "$work/certs" "$work" "$rounds" "$links" "${cases[@]}"
