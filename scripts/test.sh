#!/bin/sh
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Usage: scripts/test.sh [extra ctest arguments]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${BNX_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DBNX_SANITIZE=ON -DBNX_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" "$@"
