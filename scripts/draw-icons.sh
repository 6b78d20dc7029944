#!/bin/sh
# Repaints the window programs' icons into resources/icons from their
# drawings in tools/icons (run after changing a drawing, look at the
# contact sheet it writes into the build folder, then commit the pictures).
# Usage: scripts/draw-icons.sh [build folder]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bnx_draw_icons -j4
"$BUILD/tools/icons/bnx_draw_icons" resources/icons "$BUILD/icons-sheet.png"
echo "Contact sheet: $BUILD/icons-sheet.png"
