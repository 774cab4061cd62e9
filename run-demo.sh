#!/usr/bin/env bash
# Installs what is missing, builds SetupDevice, prepares the demo workspace demo-run/ and starts
# the program there beside a virtual XMEGA modem (KVG100) plugged in on a simulated USB bus.
# Without a display it runs under Xvfb, saves a screenshot and ends.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh

cmake -S . -B build -G Ninja
cmake --build build

work=$PWD/demo-run
mkdir -p "$work/config" "$work/log" "$work/modem"
cp demo/config/setupdevice.xml "$work/config/setupdevice.xml"
cp -r demo/help "$work/"
# Modem mode: the page of the plugged modem shows at once.
cp demo/config/setupdevice.ini "$work/config/setupdevice.ini"
cp build/setupdevice "$work/setupdevice"
cp build/flasher/dfutool "$work/setupdevice.dll"
# The modem's EEPROM outlives the demo: what the program writes is there at the next start.
[ -f "$work/modem/kvg100.eeprom" ] || cp demo/modem/kvg100.eeprom "$work/modem/kvg100.eeprom"
modem=("$PWD/build/tools/virtualmodem/setupdevice-virtualmodem" --model KVG100
       --eeprom modem/kvg100.eeprom --)
cd "$work"

if [ -n "${DISPLAY:-}" ]; then
    echo "The virtual modem unplugs and plugs in again on: kill -USR1 <its pid>"
    exec "${modem[@]}" ./setupdevice
fi

shot=$work/screenshot.png
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    shot=$1; shift
    "$@" ./setupdevice & pid=$!
    sleep 5
    import -window root "$shot"
    kill $pid; wait $pid 2>/dev/null || true' _ "$shot" "${modem[@]}"
echo "No display: the program ran under Xvfb beside a virtual KVG100 modem; screenshot saved to $shot"
