#!/usr/bin/env bash
# Prints SIZE (digits with an optional M or G for MiB, GiB) in bytes; refuses under 16 MiB.
# Usage: bench/install/size.sh SIZE
set -euo pipefail
if ! [[ "$1" =~ ^([0-9]+)([MmGg]?)$ ]]; then
  echo "size must be digits with an optional M or G, got $1" >&2
  exit 2
fi
case "${BASH_REMATCH[2]}" in
  [Gg]) bytes=$((10#${BASH_REMATCH[1]} << 30)) ;;
  [Mm]) bytes=$((10#${BASH_REMATCH[1]} << 20)) ;;
  *) bytes=${BASH_REMATCH[1]} ;;
esac
if [ "$bytes" -lt $((16 << 20)) ]; then
  echo "size must be at least 16M, got $1" >&2
  exit 2
fi
echo "$bytes"
