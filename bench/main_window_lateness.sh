#!/bin/sh
# Event-loop lateness of brannox's window while N simulated SoC boards flash
# at once (N = 16 unless given), against the same window idle. The window
# as brannox builds it, the log at DEBUG, a blank-phone file loaded and the
# on-demand mode started; then the N boards are attached together; each
# flashes its firmware, then COMMANDS fastboot commands held by the
# simulated device for COMMAND_DELAY_MS. The idle run sets up the same
# window and attaches nothing, for as long as the flash run lasted. A 10 ms
# timer on the window thread records how late each tick arrives. Runs
# alternate flash / idle; prints each run and the median over the runs of
# each run's median, 99th percentile and worst lateness, with the core count.
# Each run also tells, for its worst tick, how long the window thread ran and
# how long it waited for a CPU meanwhile.
#
# With "loglevel" the window's log is filled with ROWS messages (100000
# unless given) and TRACE is picked in its log-level list; the probe runs
# until the log view is rebuilt. Prints each run and the medians.
#
# With "reload" a flash archive of SIZE_MIB (1024 unless given) of
# incompressible images is loaded in the window's Flash panel, then loaded
# again while the first unpack is still in its folder; the probe runs
# through the second load. Runs alternate with a "fresh" second load (the
# first unpack removed before it). Prints each run and the medians.
#
# Usage: bench/main_window_lateness.sh [devices] [commands] [command_delay_ms] [runs]
#        bench/main_window_lateness.sh loglevel [rows] [runs]
#        bench/main_window_lateness.sh reload [size_mib] [runs]
# Env:   BNX_BENCH_BUILD_DIR (default build-bench), QT_QPA_PLATFORM (default offscreen),
#        BNX_BENCH_TMP (folder of the archive for "reload", default /tmp: a disk, as a
#        download folder is), BNX_BENCH_LOGIN (an address with a login, given to the
#        program as an option would be: every log line is then searched for it)
set -eu
cd "$(dirname "$0")/.."
. bench/archive.sh
DEVICES=${1:-16}
COMMANDS=${2:-3}
DELAY_MS=${3:-2000}
RUNS=${4:-3}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_main_window_lateness devsim -j"$(nproc)" >/dev/null
PROGRAM="$BUILD/bench/bench_main_window_lateness"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
summary() {
    echo "$1 median of runs: late_median_ms $(awk '{ print $8 }' "$2" | median)" \
         "late_p99_ms $(awk '{ print $10 }' "$2" | median)" \
         "late_max_ms $(awk '{ print $12 }' "$2" | median)" \
         "wall_ms $(awk '{ print $4 }' "$2" | median)"
}

if [ "${1:-}" = loglevel ]; then
    ROWS=${2:-100000}
    RUNS=${3:-3}
    CHANGE=$(mktemp)
    trap 'rm -f "$CHANGE"' EXIT
    echo "cores $(nproc) load $(cut -d' ' -f1-3 /proc/loadavg) rows $ROWS runs $RUNS"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        printf 'loglevel '
        "$PROGRAM" loglevel "$ROWS" 2>/dev/null | tail -n 1 | tee -a "$CHANGE"
        run=$((run + 1))
    done
    summary loglevel "$CHANGE"
    exit 0
fi

if [ "${1:-}" = reload ]; then
    SIZE_MIB=${2:-1024}
    RUNS=${3:-3}
    WORK=$(mktemp -d "${BNX_BENCH_TMP:-/tmp}/bnx-bench-reload.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT INT TERM
    write_flash_archive "$WORK/build.zip" "$SIZE_MIB"
    OVER=$WORK/over.txt
    FRESH=$WORK/fresh.txt
    : > "$OVER"
    : > "$FRESH"
    echo "cores $(nproc) load $(cut -d' ' -f1-3 /proc/loadavg) archive_mib $(du -m "$WORK/build.zip" | cut -f1) in $(df --output=fstype "$WORK" | tail -n 1) runs $RUNS"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        rm -rf "$WORK/build"
        printf 'over earlier unpack '
        "$PROGRAM" reload "$WORK/build.zip" 2>/dev/null | tail -n 1 | tee -a "$OVER"
        rm -rf "$WORK/build"
        printf 'fresh               '
        "$PROGRAM" reload "$WORK/build.zip" fresh 2>/dev/null | tail -n 1 | tee -a "$FRESH"
        run=$((run + 1))
    done
    summary "over earlier unpack" "$OVER"
    summary "fresh" "$FRESH"
    exit 0
fi

FLASH=$(mktemp)
IDLE=$(mktemp)
trap 'rm -f "$FLASH" "$IDLE"' EXIT
echo "cores $(nproc) devices $DEVICES commands $COMMANDS command_delay_ms $DELAY_MS runs $RUNS"
run=1
while [ "$run" -le "$RUNS" ]; do
    printf 'flash '
    "$PROGRAM" "$DEVICES" "$COMMANDS" "$DELAY_MS" 2>/dev/null | tail -n 1 | tee -a "$FLASH"
    wall=$(tail -n 1 "$FLASH" | awk '{ print $4 }')
    printf 'idle  '
    "$PROGRAM" 0 "$COMMANDS" "$DELAY_MS" "$wall" 2>/dev/null | tail -n 1 | tee -a "$IDLE"
    run=$((run + 1))
done
summary flash "$FLASH"
echo "flashes_succeeded $(awk '{ s += $2 } END { print s }' "$FLASH")/$((DEVICES * RUNS))"
summary "idle " "$IDLE"
