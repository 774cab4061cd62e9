#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run SetupDevice (only those missing).
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qttranslations5-l10n libqt5sql5-sqlite libqt5sql5-psql postgresql libusb-1.0-0-dev
    umockdev libumockdev-dev dfu-programmer avrdude
    xvfb xauth xdotool imagemagick fonts-dejavu-core
    file lintian desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
