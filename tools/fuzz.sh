#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60), one after another
# (JOBS=2 runs two at once). Usage: tools/fuzz.sh [SECONDS] [TARGET...]; targets: hexcodec
# configreader parametrfile valuestable. Findings land in build-fuzz/findings/<target>/, the grown corpus in
# build-fuzz/corpus/<target>/, the run's log in build-fuzz/<target>.log.
# A unit is given five minutes before it counts as hung: the runs are niced and other builds starve them.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(hexcodec configreader parametrfile valuestable)
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-1}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DSETUPDEVICE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 19 cmake --build "$BUILD" --target "${TARGETS[@]/#/fuzz_}" -- -j2

# Seeds: the corpus kept with the targets and the test fixtures of the same inputs.
seeds() {
    case "$1" in
        hexcodec) echo tests/fuzz/corpus/hexcodec ;;
        configreader) echo tests/data/configreader/config demo/config ;;
        parametrfile) echo tests/data/parametrfile ;;
        valuestable) echo tests/fuzz/corpus/valuestable ;;
    esac
}

run() {
    local target=$1
    mkdir -p "$BUILD/corpus/$target" "$BUILD/findings/$target"
    # shellcheck disable=SC2046
    nice -n 19 "$BUILD/tests/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -timeout=300 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$BUILD/findings/$target/" \
        "$BUILD/corpus/$target" $(seeds "$target") >"$BUILD/$target.log" 2>&1 || true
    local done_line execs findings
    done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$BUILD/$target.log" | tail -1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/$target.log")
    # Slow units are only reported: a starved nice run makes them, they fail nothing.
    findings=$(find "$BUILD/findings/$target" -type f ! -name 'slow-unit-*' | wc -l)
    printf '%-13s %ss  executions %s  %s  findings %s\n' "$target" "$SECONDS_EACH" "${execs:-?}" \
        "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$done_line")" "$findings"
    if grep -qE 'ERROR: (AddressSanitizer|libFuzzer)|runtime error|check failed' "$BUILD/$target.log"; then
        grep -m3 -E 'ERROR|runtime error|check failed' "$BUILD/$target.log" | sed 's/^/    /'
        return 1
    fi
}

status=0
running=0
for target in "${TARGETS[@]}"; do
    run "$target" || status=1 &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
wait || true
exit $status
