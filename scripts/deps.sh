#!/usr/bin/env bash
# Installs the Debian packages Krallix needs to build, run and test, when any is missing.
set -euo pipefail
packages=(build-essential cmake qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
          xvfb xauth libcurl4-openssl-dev tinyproxy-bin nginx-light wget aria2 time
          fonts-dejavu-core fonts-liberation2 qt6-translations-l10n desktop-file-utils
          appstream python3 lintian clang-format libqt6sql6-sqlite
          qt6-webengine-dev qt6-image-formats-plugins libavif-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
