#!/bin/sh
# The main job on this machine: kadrel flashes simulated devices.
#
# A devsim lab with two phones running Android and one blank SoC board is
# created in a temporary folder; kadrel then runs once per device (as a
# production line runs one console flash per device), first with the
# sample blank-phone flash file, then with the sample fastboot flash file.
# Nothing outside the temporary folder is touched: kadrel gets its own HOME
# whose options file points ADB and FASTBOOT at the simulator.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
KADREL="$BUILD/console/kadrel"
DEVSIM="$BUILD/tools/devsim/devsim"

. "$SRC/scripts/lab-world.sh"
open_lab_world brannox-demo
mkdir -p "$WORK/logs"

export HOME="$WORK/home" DEVSIM_STATE="$WORK/world" BNXUSB_SYSFS_ROOT="$WORK/world/usb"
export PATH="$BUILD/devsim-bin:$PATH"

echo "== Simulated devices"
"$DEVSIM" ctl list

# Starts kadrel in the background for one device, its lines prefixed with
# the device's name: start_kadrel NAME kadrel-arguments...
start_kadrel() {
    label=$1; shift
    { "$KADREL" --non-interactive --timeout 5 "$@" 2>&1
      echo $? > "$WORK/logs/$label.code"; } | sed -u "s/^/[$label] /" &
}

# Waits for the runs and reports their exit codes: wait_kadrel NAME...
wait_kadrel() {
    wait
    status=0
    for label in "$@"; do
        code=$(cat "$WORK/logs/$label.code")
        echo "-- $label: kadrel exited with code $code"
        [ "$code" -eq 0 ] || status=1
    done
    return $status
}

BLANK="$BUILD/samples/blankphone/flash.xml"
FASTBOOT="$BUILD/samples/fastboot/flash.xml"

echo
echo "== Blank-phone flash: firmware download in SoC mode, then the OS through fastboot"
# Each run is bound to its device: a phone by its Android serial and, for
# the firmware download, by its SoC serial; the blank board by its SoC serial.
start_kadrel phone1 --os-sn RHB7N18 --soc-sn SOC00001 -f "$BLANK"
start_kadrel phone2 --os-sn RHB7N19 --soc-sn SOC00002 -f "$BLANK"
start_kadrel board1 --soc-sn SOC00042 -f "$BLANK"
wait_kadrel phone1 phone2 board1

echo
echo "== Fastboot flash: each phone is rebooted into fastboot and flashed"
# Both phones are booted into Android again (the blank-phone flash ended with
# "fastboot continue"), so kadrel has to reboot them into fastboot itself.
"$DEVSIM" ctl --state "$WORK/world" mode phone1 android >/dev/null
"$DEVSIM" ctl --state "$WORK/world" mode phone2 android >/dev/null
start_kadrel phone1 --os-sn RHB7N18 -f "$FASTBOOT"
start_kadrel phone2 --os-sn RHB7N19 -f "$FASTBOOT"
wait_kadrel phone1 phone2

echo
echo "== Devices afterwards"
"$DEVSIM" ctl list
echo
echo "== Partitions written (fastboot calls the simulator saw)"
"$DEVSIM" ctl journal fastboot | grep " end fastboot " | grep " flash " | sed 's/^.* end fastboot //'
echo
echo "Main job done: every kadrel run ended with exit code 0."
