#!/usr/bin/env bash
# Installs what is missing, builds SetupDevice and packs it into setupdevice_<version>_<arch>.deb
# in the project folder, ready for: apt-get install ./setupdevice_*.deb
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh

cmake -S . -B build -G Ninja
cmake --build build
cpack -G DEB --config build/CPackConfig.cmake -B build/package
mv build/package/setupdevice_*.deb .
ls -1 "$PWD"/setupdevice_*.deb
