#!/bin/sh
# Parallel flashing through the FlashManager: N simulated SoC boards (N = 1,
# 4, 16) flashed at once from one blank-phone file (firmware download through
# the Vantix stand-in library, then COMMANDS fastboot commands, each held by
# the simulated device for COMMAND_DELAY_MS). Prints, per N, the wall time
# from the start of the flashes to the last result and the CPU time of the
# FlashManager's thread, the moments the last firmware download ended and
# the last OS flash started (the rest is the OS flash itself), then the
# parallel efficiency T(1) / T(16) (ideal 1.0).
#
# Usage: bench/flashmanager_parallel.sh [commands] [command_delay_ms] [runs] [scan_period_ms]
# Env:   BNX_BENCH_BUILD_DIR (default build-bench-fm)
set -eu
cd "$(dirname "$0")/.."
COMMANDS=${1:-3}
DELAY_MS=${2:-2000}
RUNS=${3:-3}
PERIOD_MS=${4:-2500}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench-fm}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_flashmanager_parallel devsim -j"$(nproc)" >/dev/null
PROGRAM="$BUILD/bench/bench_flashmanager_parallel"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cores $(nproc) commands $COMMANDS command_delay_ms $DELAY_MS scan_period_ms $PERIOD_MS runs $RUNS"
for N in 1 4 16; do
    : > "/tmp/bnx-bench-fm-$N.txt"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        "$PROGRAM" "$N" "$COMMANDS" "$DELAY_MS" "$PERIOD_MS" 2>/dev/null | tail -n 1 >> "/tmp/bnx-bench-fm-$N.txt"
        run=$((run + 1))
    done
    WALL=$(awk '{ print $4 }' "/tmp/bnx-bench-fm-$N.txt" | median)
    CPU=$(awk '{ print $6 }' "/tmp/bnx-bench-fm-$N.txt" | median)
    FIRMWARE=$(awk '{ print $12 }' "/tmp/bnx-bench-fm-$N.txt" | median)
    OS=$(awk '{ print $14 }' "/tmp/bnx-bench-fm-$N.txt" | median)
    OK=$(awk '{ s += $2 } END { print s }' "/tmp/bnx-bench-fm-$N.txt")
    echo "N=$N wall_ms(median) $WALL manager_cpu_ms(median) $CPU last_firmware_done_ms $FIRMWARE last_os_start_ms $OS flashes_succeeded $OK/$((N * RUNS))"
    eval "WALL_$N=$WALL"
    rm -f "/tmp/bnx-bench-fm-$N.txt"
done
awk -v t1="$WALL_1" -v t16="$WALL_16" 'BEGIN { printf "parallel efficiency T(1)/T(16) = %.2f\n", t1 / t16 }'
