#!/usr/bin/env bash
# Builds the Debian packages krallix_<VERSION>_<arch>.deb and, where Qt WebEngine is found,
# krallix-render_<VERSION>_<arch>.deb: a release build with all of Debian's hardening flags
# (dpkg-buildflags with hardening=+all: bind-now, PIE, fortify, stack protector, ...) in
# ./build-package (or $KRALLIX_PACKAGE_BUILD_DIR), then cpack. The packages land in ./dist
# (or the folder given as the first argument).
# The metainfo's release date is the date of the last commit, so the same commit gives the
# same package.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-dist}")
build=${KRALLIX_PACKAGE_BUILD_DIR:-build-package}
for tool in cmake cpack dpkg-buildflags dpkg-shlibdeps; do
    command -v "$tool" >/dev/null ||
        { echo "$tool missing (packages cmake, dpkg-dev)" >&2; exit 2; }
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DBUILD_TESTING=OFF -DKRALLIX_BUILD_BENCH=OFF -DKRALLIX_BUILD_TOOLS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
ls "$out"/krallix*_"$(tr -d '[:space:]' <VERSION)"_*.deb
