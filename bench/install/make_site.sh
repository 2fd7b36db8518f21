#!/usr/bin/env bash
# Makes, once, a site for the install benchmarks and prints its folder: a game of BYTES bytes
# unpacked in one content profile (compressed: mostly already-compressed data, random bytes
# standing in; half: half and half; text: mostly text), packed by `7zz a` as it does by default
# or with -mmt=8, and two packages of BYTES/16 bytes each, laid out as the publisher's hosts
# serve them. Kept in $TMPDIR/morvane-install-bench, keyed by profile, size and packing.
# Usage: bench/install/make_site.sh BUILD_DIR PROFILE PACKING BYTES
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1 profile=$2 packing=$3 bytes=$4
case "$profile" in
  compressed) text_percent=10 ;;
  half) text_percent=50 ;;
  text) text_percent=90 ;;
  *) echo "unknown profile $profile (compressed, half, text)" >&2; exit 2 ;;
esac
case "$packing" in
  default) options=() ;;
  mmt8) options=(-mmt=8) ;;
  *) echo "unknown packing $packing (default, mmt8)" >&2; exit 2 ;;
esac
cache="${TMPDIR:-/tmp}/morvane-install-bench"

mkdir -p "$cache"
# One maker at a time: two benchmarks started together share the cache.
exec 9>"$cache/.lock"
flock 9

# The two packages, shared by every archive of one size.
packages="$cache/packages-$bytes"
if [ ! -f "$packages/data.vpk" ]; then
  rm -rf "$packages" "$packages.part"
  mkdir -p "$packages.part"
  head -c $((bytes / 16)) /dev/urandom > "$packages.part/art.vpk"
  head -c $((bytes / 16)) /dev/urandom > "$packages.part/data.vpk"
  mv "$packages.part" "$packages"
fi

dir="$cache/$profile-$bytes-$packing-v1"
if [ ! -f "$dir/site/en_my/version.dat" ]; then
  echo "making $dir (once; packing takes a while)" >&2
  rm -rf "$dir"
  mkdir -p "$dir/tree" "$dir/staged/1" "$dir/staged/2"
  "$build/bench/extract_bench" generate "$dir/tree" "$bytes" "$text_percent"
  # The game's starter, which the installer runs at the end.
  printf '#!/bin/sh\n{ echo started; echo "folder=$(pwd)"; } > played.txt\n' > "$dir/tree/play.exe"
  chmod 755 "$dir/tree/play.exe"
  (cd "$dir/tree" && nice 7zz a "${options[@]}" ../staged/1/morvane.7z . >/dev/null)
  rm -rf "$dir/tree"
  ln "$packages/art.vpk" "$dir/staged/2/art.vpk"
  ln "$packages/data.vpk" "$dir/staged/2/data.vpk"
  version=1.0.3 site="$dir/site"
  mkdir -p "$site/en_my/$version" "$site/en_my/1" "$site/en_my/2" "$site/1" "$site/2"
  "$build/bin/morvane-publisher" mklist "$dir/staged" > "$site/en_my/$version/checkdownloadlist.dat"
  for f in 1/morvane.7z 2/art.vpk 2/data.vpk; do
    ln -f "$dir/staged/$f" "$site/en_my/$f"
    ln -f "$dir/staged/$f" "$site/$f"
  done
  # Written last: its presence marks the site as whole.
  printf '%s\r\n' "$version" > "$site/en_my/version.dat"
fi
echo "$dir/site"
