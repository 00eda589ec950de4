#!/usr/bin/env bash
# Configures and builds Krallix in ./build (or $KRALLIX_BUILD_DIR); extra arguments go to the
# configure step (e.g. --preset asan).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRALLIX_BUILD_DIR:-build}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${KRALLIX_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
