#!/bin/sh
# Runs one program against a private Xvfb server (real X11 windows, for
# screenshots), then stops the server. The server picks a free display
# number itself (-displayfd), so many of these can start at once under
# ctest -j, where xvfb-run -a would race for the same number. Clients
# authenticate with a fresh cookie (xauth), as with xvfb-run.
# Usage: run-xvfb.sh program [arguments...]; the program's exit code is
# passed on (125 when the server cannot start).
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/bnxxvfb.XXXXXX") || exit 125
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server accepts every cookie of its file, whatever display it names.
xauth -q -f "$work/server" add :0 . "$cookie" || exit 125
Xvfb -displayfd 3 -auth "$work/server" -nolisten tcp -screen 0 1280x1024x24 \
    3>"$work/display" 2>"$work/xvfb.log" &
server=$!

# The server writes its display number once it accepts clients.
tries=0
while [ ! -s "$work/display" ]; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 300 ]; then
        echo "run-xvfb.sh: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 125
    fi
    tries=$((tries + 1))
    sleep 0.1
done
display=":$(head -n 1 "$work/display")"
xauth -q -f "$work/client" add "$display" . "$cookie" || exit 125

DISPLAY="$display" XAUTHORITY="$work/client" QT_QPA_PLATFORM=xcb "$@"
