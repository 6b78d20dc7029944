#!/bin/sh
# Builds the programs and runs the main job.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${BNX_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBNX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
exec scripts/main-job.sh "$BUILD"
