#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (GUI tests on Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
build=${KRALLIX_BUILD_DIR:-build}
cd "$build"
ctest --output-on-failure -j2
