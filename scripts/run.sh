#!/usr/bin/env bash
# Installs what is missing, builds and starts Krallix (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
build=${KRALLIX_BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a "$build/apps/krallix" "$@"
fi
exec "$build/apps/krallix" "$@"
