#!/usr/bin/env bash
# Installs what is missing, builds SetupDevice, prepares the demo workspace demo-run/ and starts
# the program there. Without a display it runs under Xvfb, saves a screenshot and ends.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh

cmake -S . -B build -G Ninja
cmake --build build

work=$PWD/demo-run
mkdir -p "$work/config" "$work/log"
cp demo/config/setupdevice.xml "$work/config/setupdevice.xml"
cp -r demo/help "$work/"
# The demo opens in template mode on the GSM modem, so a page shows with no modem plugged in.
cp demo/config/setupdevice.ini "$work/config/setupdevice.ini"
cp build/setupdevice "$work/setupdevice"
cp build/tools/dfutool "$work/setupdevice.dll"
cd "$work"

if [ -n "${DISPLAY:-}" ]; then
    exec ./setupdevice
fi

shot=$work/screenshot.png
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    ./setupdevice & pid=$!
    sleep 3
    import -window root "$1"
    kill $pid; wait $pid 2>/dev/null || true' _ "$shot"
echo "No display: the program ran under Xvfb; screenshot saved to $shot"
