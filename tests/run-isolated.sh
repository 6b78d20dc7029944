#!/bin/sh
# Runs one test program with HOME and the XDG folders in a fresh temporary
# folder, so no test reads or writes the real home. The folder is removed
# afterwards; the test's exit code is passed on.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bnxtest.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime" "$tmp/tmp"
chmod 700 "$tmp/runtime"
HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp" \
BNX_TEST_TMP="$tmp" "$@"
