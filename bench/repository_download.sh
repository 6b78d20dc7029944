#!/bin/sh
# Peak resident memory of one download of SIZE_MIB from artifactory-sim (a
# process of its own, on loopback): kadrel's repository flow (an archive by
# --uri, --download-only) and the simple downloader, each RUNS times, with
# the wall time of the download. The memory must not grow with the file.
#
# Usage: bench/repository_download.sh [size_mib] [runs]   (1024 3)
# Env:   BNX_BENCH_BUILD_DIR (default build-bench)
#        BNX_BENCH_REV=REV  measure the client of that git revision, built with
#                           this bench program in BUILD-rev-REV (inside the work
#                           tree, so the compiler cache serves the unchanged
#                           files); the server is always the work tree's
#        BNX_BENCH_TMP      where the served and the downloaded file go (/tmp)
set -eu
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-1024}
RUNS=${2:-3}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench}
SRC=$(pwd)

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target artifactory-sim bench_repository_download -j4 >/dev/null
SIM="$BUILD/tools/artifactory-sim/artifactory-sim"
PROGRAM="$BUILD/bench/bench_repository_download"
if [ -n "${BNX_BENCH_REV:-}" ]; then
    REV_SRC="$BUILD-rev-$(git rev-parse --short "$BNX_BENCH_REV")/src"
    if [ ! -d "$REV_SRC" ]; then
        mkdir -p "$REV_SRC"
        git archive "$BNX_BENCH_REV" | tar -x -C "$REV_SRC"
    fi
    cp "$SRC/bench/repository_download.cpp" "$SRC/bench/CMakeLists.txt" "$REV_SRC/bench/"
    cmake -S "$REV_SRC" -B "$REV_SRC/build" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF -DBNX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$REV_SRC/build" --target bench_repository_download -j4 >/dev/null
    PROGRAM="$REV_SRC/build/bench/bench_repository_download"
fi

WORK=$(mktemp -d "${BNX_BENCH_TMP:-/tmp}/bnx-bench-repository.XXXXXX")
SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
mkdir -p "$WORK/root/pellam-absp/bench" "$WORK/home"
# Random bytes: nothing on the way may shrink them.
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/root/pellam-absp/bench/flash.zip"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache"

"$SIM" --root "$WORK/root" --user bench:bench-pw --anonymous > "$WORK/sim.log" 2>&1 &
SIM_PID=$!
while ! grep -q 'listening on' "$WORK/sim.log"; do
    kill -0 "$SIM_PID" 2>/dev/null || { cat "$WORK/sim.log"; exit 1; }
    sleep 0.2
done
BASE=$(sed -n 's/.*listening on \(.*\)$/\1/p' "$WORK/sim.log")
URL="${BASE}pellam-absp/bench/flash.zip"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cores: $(nproc)"
echo "client: ${BNX_BENCH_REV:-work tree}; file: $SIZE_MIB MiB from artifactory-sim on loopback; $RUNS runs"
for MODE in flow simple; do
    : > "$WORK/$MODE.txt"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        "$PROGRAM" "$MODE" "$URL" bench bench-pw 2>/dev/null | grep '^result' | tee -a "$WORK/$MODE.txt"
        run=$((run + 1))
    done
    PEAK=$(awk '{ print $11 }' "$WORK/$MODE.txt" | median)
    START=$(awk '{ print $9 }' "$WORK/$MODE.txt" | median)
    MS=$(awk '{ print $6 }' "$WORK/$MODE.txt" | median)
    echo "$MODE: median peak RSS $((PEAK / 1024)) MiB (at start $((START / 1024)) MiB), median $MS ms"
done
