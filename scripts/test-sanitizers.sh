#!/usr/bin/env bash
# Builds the asan preset (AddressSanitizer with LeakSanitizer, and UndefinedBehaviorSanitizer)
# in ./build-asan and runs every test under it; any finding, a leak included, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --preset asan "${launcher[@]}" >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j2
