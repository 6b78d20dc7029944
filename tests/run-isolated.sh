#!/bin/sh
# Runs one test program with HOME and the XDG folders in a fresh temporary
# folder, so no test reads or writes the real home. The folder is removed
# afterwards; the test's exit code is passed on.
#
# The session bus address points where a desktop session keeps its bus
# ($XDG_RUNTIME_DIR/bus), in that fresh folder, where none runs: no test
# talks to the caller's session bus, and none starts one. Without an
# address, the first D-Bus use of Qt's X11 platform (a QMenuBar asks for a
# global menu) makes libdbus fork a child to autolaunch a bus, and that
# child allocates before it runs exec: in the sanitized build another
# thread can hold the allocator's lock at the fork, the child then waits
# for it forever, and so does the window's thread, for the bus.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bnxtest.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime" "$tmp/tmp"
chmod 700 "$tmp/runtime"
HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp" \
DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/runtime/bus" \
BNX_TEST_TMP="$tmp" "$@"
