#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need: Debian packages and the npm
# packages of the agreement page. Safe to run again; it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  libcurl4-openssl-dev libssl-dev openssl libarchive-dev liblzma-dev libjsoncpp-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  # the engine's name lookups: time-outs and cancellation on the caller's thread
  libc-ares-dev
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin libgl-dev libxcb1-dev
  7zip p7zip-full libarchive-tools nginx curl aria2 xvfb xauth x11-utils xdotool iproute2 python3 xxhash
  libglib2.0-bin python3-pyftpdlib desktop-file-utils tmux
  clang libclang-rt-14-dev
  fonts-noto-core fonts-noto-cjk
  openbox trayer
  # Qt's Wayland plugin, and weston (headless) for the window tests' run under Wayland
  qt6-wayland weston
  # the accessibility test reads the window as a screen reader does: a private bus and AT-SPI
  dbus-daemon at-spi2-core python3-pyatspi
  # a btrfs loop mount with a qgroup limit: a disk quota that runs out while df shows space
  btrfs-progs
  # the format and lint checks (scripts/format.sh, scripts/lint.sh)
  clang-format clang-tidy
  # where an install's time goes (bench/install/profile.sh): system calls and CPU samples
  strace linux-perf
)

# Node.js may come from its own packaging on the machine; Debian's npm only where none is there.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: run as root:  sudo $0" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The agreement page's scripts come from npm at build time, pinned by package-lock.json.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
echo "setup: done"
