#!/bin/sh
# Cost of scripts/test.sh from a fresh clone: clones the current commit into
# a temporary folder, runs scripts/test.sh there without the compiler cache
# (CCACHE_DISABLE=1) and prints the cores it ran on, its wall time, the CPU
# time of the build and the tests (user and system, all waited-for
# children) and the load average before and after. The clone is removed
# afterwards (a sanitized build takes about 8 GB).
#
# Usage: bench/test_cost.sh [cpu list for taskset, e.g. 0,1]
set -eu
cd "$(dirname "$0")/.."
CPUS=${1:-}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/bnx-test-cost.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
git clone -q . "$WORK/src"
git -C "$WORK/src" checkout -q "$(git rev-parse HEAD)"
cd "$WORK/src"
RUN=scripts/test.sh
[ -n "$CPUS" ] && RUN="taskset -c $CPUS scripts/test.sh"
CORES=$(${CPUS:+taskset -c "$CPUS"} nproc)
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)
code=0
# shellcheck disable=SC2086
CCACHE_DISABLE=1 /usr/bin/time -f '%e %U %S' -o "$WORK/time" $RUN > "$WORK/log" 2>&1 || code=$?
LOAD1=$(cut -d' ' -f1-3 /proc/loadavg)
tail -n 3 "$WORK/log"
awk -v cores="$CORES" -v all="$(nproc --all)" -v l0="$LOAD0" -v l1="$LOAD1" -v code="$code" '{
    printf "cores %d (of %d) exit %d wall_s %.0f cpu_s %.0f (user %.0f, system %.0f) load_before %s load_after %s\n",
           cores, all, code, $1, $2 + $3, $2, $3, l0, l1 }' "$WORK/time"
exit "$code"
