#!/bin/sh
# Opens the production flasher bnxprod on the simulated lab of the main job
# (samples/demo-lab.json), in a temporary world: its own HOME, and bnxprod's
# settings file (looked up in the system scope, here the world's config
# folder through XDG_CONFIG_DIRS) with the production log file and the
# statistics in the world's logs folder. bnxprod runs in devsim's tools
# folder, where it looks for fastboot and adb. Needs a display (DISPLAY),
# e.g. under xvfb-run. Everything goes when bnxprod ends.
# Usage: scripts/bnxprod-lab.sh [build folder]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
DEVSIM="$BUILD/tools/devsim/devsim"

. "$SRC/scripts/lab-world.sh"
open_lab_world bnxprod-lab

mkdir -p "$WORK/config/TOLVEX" "$WORK/logs"
printf '[General]\nLOGDIR_ENABLED=true\nLOGDIR=%s\nFILE_STATS=%s\n' "$WORK/logs" "$WORK/logs/stats.csv" \
    > "$WORK/config/TOLVEX/Brannox Production.ini"

export HOME="$WORK/home" DEVSIM_STATE="$WORK/world" BNXUSB_SYSFS_ROOT="$WORK/world/usb"
export XDG_CONFIG_DIRS="$WORK/config" PATH="$BUILD/devsim-bin:$PATH"
echo "Simulated lab in $WORK/world (devsim ctl --state $WORK/world ...); log file and statistics in $WORK/logs;" \
     "sample flash files in $BUILD/samples"
cd "$BUILD/devsim-bin"
"$BUILD/production/program/bnxprod"
