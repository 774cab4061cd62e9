#!/usr/bin/env bash
# Builds the benchmarks and prints every figure with its floor: bench/run.sh [PAIRS] [FIGURE...]
# (figures: startup reader page idle flasher station, or page200 alone; all when none is named). BUILD_DIR chooses the build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
PAIRS=${1:-9}
shift || true
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target bench >/dev/null
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
echo "SetupDevice benchmarks, $(date -u +%Y-%m-%d), $PAIRS alternating pairs, $(nproc) cores"
BIN=$(realpath "$BUILD_DIR")
"$BIN/bench/bench_setupdevice" "$PWD" "$BIN" "$PAIRS" "$@"
