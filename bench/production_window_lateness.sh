#!/bin/sh
# Event-loop lateness of bnxprod's window while its rows follow N simulated
# SoC boards flashing at once (N = 16 unless given): the window as bnxprod
# builds it, a blank-phone file opened through its Open action (on-demand
# mode), then the N boards attached together; each flashes its firmware,
# then COMMANDS fastboot commands held by the simulated device for
# COMMAND_DELAY_MS. A 10 ms timer on the window thread records how late each
# tick arrives, from the boards attached to the last result. Prints the
# median over the runs of each run's median, 99th percentile and worst
# lateness, with the machine's core count.
#
# With CLOSE_FIRMWARE_MS set, each board's firmware download takes that
# long and the window is closed while all N run: the ticks are measured
# through the close (which waits for the downloads) and 100 ms after it;
# wall_ms is then the close's duration and flashes_succeeded the downloads
# running at the close.
#
# Usage: bench/production_window_lateness.sh [devices] [commands] [command_delay_ms] [runs] [scan_period_ms]
# Env:   BNX_BENCH_BUILD_DIR (default build-bench), QT_QPA_PLATFORM (default offscreen),
#        CLOSE_FIRMWARE_MS (unset: the flashing run)
set -eu
cd "$(dirname "$0")/.."
DEVICES=${1:-16}
COMMANDS=${2:-3}
DELAY_MS=${3:-2000}
RUNS=${4:-3}
PERIOD_MS=${5:-1000}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_production_window_lateness devsim -j"$(nproc)" >/dev/null
PROGRAM="$BUILD/bench/bench_production_window_lateness"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
echo "cores $(nproc) devices $DEVICES commands $COMMANDS command_delay_ms $DELAY_MS scan_period_ms $PERIOD_MS runs $RUNS" \
     "close_firmware_ms ${CLOSE_FIRMWARE_MS:-none}"
run=1
while [ "$run" -le "$RUNS" ]; do
    "$PROGRAM" "$DEVICES" "$COMMANDS" "$DELAY_MS" "$PERIOD_MS" 2>/dev/null | tail -n 1 | tee -a "$OUT"
    run=$((run + 1))
done
echo "median of runs: late_median_ms $(awk '{ print $8 }' "$OUT" | median)" \
     "late_p99_ms $(awk '{ print $10 }' "$OUT" | median)" \
     "late_max_ms $(awk '{ print $12 }' "$OUT" | median)" \
     "wall_ms $(awk '{ print $4 }' "$OUT" | median)" \
     "flashes_succeeded $(awk '{ s += $2 } END { print s }' "$OUT")/$((DEVICES * RUNS))"
