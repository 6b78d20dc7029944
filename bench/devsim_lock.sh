#!/bin/sh
# devsim under concurrent calls: calls per second and the longest wait for
# a devsim state lock, with DEVICES simulated devices and CONCURRENT fake
# tool calls running at all times for SECONDS (see devsim_lock.cpp), RUNS
# times. LOAD busy loops (default 0) keep the machine loaded meanwhile.
#
# Usage: bench/devsim_lock.sh [devices] [concurrent] [seconds] [runs]   (16 32 20 3)
# Env:   BNX_BENCH_BUILD_DIR (default build-bench-devsim, or build-bench-devsim-asan)
#        BNX_BENCH_SANITIZE=ON  AddressSanitizer+UBSan build, as the tests run
#        BNX_BENCH_LOAD=N       N busy loops beside the run
#        BNX_BENCH_REV=REV      measure that git revision instead of the work tree
#                               (built in its own folder under /tmp)
set -eu
cd "$(dirname "$0")/.."
DEVICES=${1:-16}
CONCURRENT=${2:-32}
SECONDS_=${3:-20}
RUNS=${4:-3}
SANITIZE=${BNX_BENCH_SANITIZE:-OFF}
LOAD=${BNX_BENCH_LOAD:-0}
SRC=$(pwd)
if [ "$SANITIZE" = ON ]; then
    SUFFIX=-asan
    TYPE=Debug
else
    SUFFIX=
    TYPE=Release
fi
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench-devsim$SUFFIX}
if [ -n "${BNX_BENCH_REV:-}" ]; then
    SRC=/tmp/bnx-bench-devsim-$(git rev-parse --short "$BNX_BENCH_REV")
    if [ ! -d "$SRC" ]; then
        mkdir -p "$SRC"
        git archive "$BNX_BENCH_REV" | tar -x -C "$SRC"
    fi
    BUILD=$SRC/build$SUFFIX
fi

cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE="$TYPE" -DBNX_SANITIZE="$SANITIZE" -DBNX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target bench_devsim_lock devsim -j4 >/dev/null

LOADERS=""
stop_load() { for pid in $LOADERS; do kill "$pid" 2>/dev/null || true; done; }
trap stop_load EXIT INT TERM
i=0
while [ "$i" -lt "$LOAD" ]; do
    sh -c 'while :; do :; done' &
    LOADERS="$LOADERS $!"
    i=$((i + 1))
done

echo "revision ${BNX_BENCH_REV:-work tree} build $TYPE sanitize $SANITIZE busy_loops $LOAD"
run=1
while [ "$run" -le "$RUNS" ]; do
    echo "run $run"
    "$BUILD/bench/bench_devsim_lock" "$DEVICES" "$CONCURRENT" "$SECONDS_"
    run=$((run + 1))
done
