#!/bin/sh
# How promptly the engine answers while busy (see bench/responsiveness.cpp):
# the stop of 16 flashes that each run a tool (stop call, last tool gone,
# worker pools drained) and the wait of calls queued to the FlashManager's
# thread during a 16-device property refresh. Medians over RUNS runs.
#
# Usage: bench/responsiveness.sh [runs]
# Env:   BNX_BENCH_BUILD_DIR (default build-bench-fm)
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-3}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench-fm}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_responsiveness devsim -j"$(nproc)" >/dev/null
PROGRAM="$BUILD/bench/bench_responsiveness"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cores $(nproc) runs $RUNS"
for WHAT in stop refresh; do
    : > "/tmp/bnx-bench-resp-$WHAT.txt"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        "$PROGRAM" "$WHAT" 2>/dev/null | tail -n 1 >> "/tmp/bnx-bench-resp-$WHAT.txt"
        run=$((run + 1))
    done
    if [ "$WHAT" = stop ]; then
        OK=$(awk '{ s += $7 } END { print s }' "/tmp/bnx-bench-resp-stop.txt")
        echo "stop of 16 flashes: stop_call_ms $(awk '{ print $9 }' /tmp/bnx-bench-resp-stop.txt | median)" \
             "tools_gone_ms $(awk '{ print $11 }' /tmp/bnx-bench-resp-stop.txt | median)" \
             "pools_drained_ms $(awk '{ print $13 }' /tmp/bnx-bench-resp-stop.txt | median)" \
             "(worst $(awk '{ print $13 }' /tmp/bnx-bench-resp-stop.txt | sort -n | tail -n 1)) runs_ok $OK/$RUNS"
    else
        echo "refresh of 16 devices: refresh_ms $(awk '{ print $7 }' /tmp/bnx-bench-resp-refresh.txt | median)" \
             "median_latency_ms $(awk '{ print $11 }' /tmp/bnx-bench-resp-refresh.txt | median)" \
             "max_latency_ms $(awk '{ print $13 }' /tmp/bnx-bench-resp-refresh.txt | median)" \
             "(worst $(awk '{ print $13 }' /tmp/bnx-bench-resp-refresh.txt | sort -n | tail -n 1))"
    fi
    rm -f "/tmp/bnx-bench-resp-$WHAT.txt"
done
