#!/bin/sh
# Device scan cost against devsim: CPU per scan pass (the scanning process
# and the adb/fastboot processes it runs) and processes started per pass,
# with 0, 4 and 16 simulated devices in each mode (android: main OS with
# adb; fastboot; soc: download mode, seen on USB only).
#
# The tools are devsim's stand-ins, so "tool CPU" is what those cost, not
# Debian's adb and fastboot; the process counts are the scan's own.
#
# Usage: bench/scan_cost.sh [passes] [counts] [modes]
#        (defaults: 30, 0,4,16, android,fastboot,soc)
# Env:   BNX_BENCH_BUILD_DIR (default build-bench)
set -eu
cd "$(dirname "$0")/.."
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target bench_scan_cost devsim -j"$(nproc)" >/dev/null

echo "cores: $(nproc)"
"$BUILD/tests/devices/bench_scan_cost" "$@"
