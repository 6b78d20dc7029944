#!/bin/sh
# Opens brannox on the simulated lab of the main job: two phones running
# Android and one blank SoC board (samples/demo-lab.json), in a temporary
# world with its own HOME whose options file points ADB and FASTBOOT at the
# simulator. Needs a display (DISPLAY), e.g. under xvfb-run.
# Usage: scripts/brannox-lab.sh [build folder] [brannox arguments...]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
SRC=$(cd "$(dirname "$0")/.." && pwd)
DEVSIM="$BUILD/tools/devsim/devsim"

. "$SRC/scripts/lab-world.sh"
open_lab_world brannox-lab

export HOME="$WORK/home" DEVSIM_STATE="$WORK/world" BNXUSB_SYSFS_ROOT="$WORK/world/usb"
export PATH="$BUILD/devsim-bin:$PATH"
echo "Simulated lab in $WORK/world (devsim ctl --state $WORK/world ...); sample flash files in $BUILD/samples"
"$BUILD/brannox/brannox" "$@"
