#!/bin/sh
# bnxprod on a simulated production line, run as its main runs it (scan
# period 3000 ms as set at start, a blank-phone file opened through the
# window): the latency from plugging a board to the start of its firmware
# flash, with ONE_BY_ONE boards plugged one after another, each at a random
# moment of the scan period; and the time for TOGETHER boards that appear in
# the USB tree in one step, to the last flash start and to the last result.
# Each board flashes its firmware, then COMMANDS fastboot commands held
# COMMAND_DELAY_MS by the simulated device. Prints each run's figures (ms)
# and the medians over the runs, with the machine's core count.
#
# Usage: bench/production_line.sh [one_by_one] [together] [commands] [command_delay_ms] [runs]
# Env:   BNX_BENCH_BUILD_DIR (default build-bench), QT_QPA_PLATFORM (default offscreen)
set -eu
cd "$(dirname "$0")/.."
ONE_BY_ONE=${1:-8}
TOGETHER=${2:-16}
COMMANDS=${3:-3}
DELAY_MS=${4:-2000}
RUNS=${5:-3}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_production_line devsim -j"$(nproc)" >/dev/null
PROGRAM="$BUILD/bench/bench_production_line"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The value after the name in the figure lines of a file.
field() { awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) print $(i + 1) }' "$2"; }

SEQ=$(mktemp)
ALL=$(mktemp)
trap 'rm -f "$SEQ" "$ALL"' EXIT
echo "cores $(nproc) one_by_one $ONE_BY_ONE together $TOGETHER commands $COMMANDS command_delay_ms $DELAY_MS runs $RUNS"
run=1
while [ "$run" -le "$RUNS" ]; do
    "$PROGRAM" one-by-one "$ONE_BY_ONE" "$COMMANDS" "$DELAY_MS" "$run" 2>/dev/null | tail -n 1 | tee -a "$SEQ"
    "$PROGRAM" together "$TOGETHER" "$COMMANDS" "$DELAY_MS" "$run" 2>/dev/null | tail -n 1 | tee -a "$ALL"
    run=$((run + 1))
done
echo "one-by-one, median of runs: latency_median $(field latency_median "$SEQ" | median)" \
     "latency_p90 $(field latency_p90 "$SEQ" | median) latency_max $(field latency_max "$SEQ" | median)" \
     "pass_to_start_median $(field pass_to_start_median "$SEQ" | median)" \
     "succeeded $(field succeeded "$SEQ" | awk '{ s += $1 } END { print s }')/$((ONE_BY_ONE * RUNS))"
echo "together, median of runs: first_start $(field first_start "$ALL" | median)" \
     "last_start $(field last_start "$ALL" | median) wall $(field wall "$ALL" | median)" \
     "succeeded $(field succeeded "$ALL" | awk '{ s += $1 } END { print s }')/$((TOGETHER * RUNS))"
