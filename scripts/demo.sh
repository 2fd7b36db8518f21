#!/usr/bin/env bash
# Sets up, builds, starts the demo publisher on loopback and runs the installer's main job
# against it. Until the install workflow exists it stops after building, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DMORVANE_CORE_TESTS=OFF
echo "demo: built build/bin/morvane-downloader and build/bin/morvane-headless."
echo "demo: the install workflow is not built yet, so there is nothing to run against the publisher."
