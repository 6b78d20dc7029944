#!/bin/sh
# Loading a 1 GiB flash archive of incompressible images, compared with 7z's
# own unpack of the same archive (the loader lists the archive, unpacks it
# into a fresh folder, checks the result, moves it in place and reads the
# flash.xml).
#
# Usage: bench/flashfile_archive.sh [size_mib] [runs]
# Env:   BNX_BENCH_BUILD_DIR (default build-bench), BNX_BENCH_TMP (default
#        /dev/shm when writable, else /tmp: a disk's write-back noise is far
#        larger than the difference measured)
set -eu
cd "$(dirname "$0")/.."
. bench/archive.sh
SIZE_MIB=${1:-1024}
RUNS=${2:-9}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_flashfile_load -j"$(nproc)" >/dev/null
LOADER="$BUILD/tests/flashfile/bench_flashfile_load"

TMP_ROOT=/tmp
[ -w /dev/shm ] && TMP_ROOT=/dev/shm
WORK=$(mktemp -d "${BNX_BENCH_TMP:-$TMP_ROOT}/bnx-bench-archive.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
PARTS=4
write_flash_archive "$WORK/build.zip" "$SIZE_MIB" "$PARTS"

now_ms() { date +%s%3N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
minimum() { sort -n | head -n 1; }

: > "$WORK/sevenzip.txt"
: > "$WORK/loader.txt"

time_sevenzip() {
    rm -rf "$WORK/plain"
    sync
    start=$(now_ms)
    7z e "$WORK/build.zip" -y -aoa -o"$WORK/plain" >/dev/null
    echo $(( $(now_ms) - start )) >> "$WORK/sevenzip.txt"
    rm -rf "$WORK/plain"
}

time_loader() {
    rm -rf "$WORK/build"
    sync
    start=$(now_ms)
    "$LOADER" "$WORK/build.zip" >/dev/null 2>&1
    echo $(( $(now_ms) - start )) >> "$WORK/loader.txt"
    rm -rf "$WORK/build"
}

# Alternate the order so that neither side always runs on a warmer machine.
run=1
while [ "$run" -le "$RUNS" ]; do
    if [ $((run % 2)) -eq 1 ]; then
        time_sevenzip
        time_loader
    else
        time_loader
        time_sevenzip
    fi
    run=$((run + 1))
done

SEVENZIP=$(median < "$WORK/sevenzip.txt")
LOADER_MS=$(median < "$WORK/loader.txt")
SEVENZIP_MIN=$(minimum < "$WORK/sevenzip.txt")
LOADER_MIN=$(minimum < "$WORK/loader.txt")
echo "cores: $(nproc)"
echo "archive: $(du -m "$WORK/build.zip" | cut -f1) MiB in $(dirname "$WORK"), $PARTS incompressible images, $RUNS runs"
echo "7z e alone:        median $SEVENZIP ms, min $SEVENZIP_MIN ms   (runs: $(tr '\n' ' ' < "$WORK/sevenzip.txt"))"
echo "FileManager load:  median $LOADER_MS ms, min $LOADER_MIN ms   (runs: $(tr '\n' ' ' < "$WORK/loader.txt"))"
awk -v a="$LOADER_MS" -v b="$SEVENZIP" -v c="$LOADER_MIN" -v d="$SEVENZIP_MIN" 'BEGIN {
    printf "overhead: median %+.1f%%, min %+.1f%% (target: at most +10%%)\n", (a - b) * 100 / b, (c - d) * 100 / d }'
