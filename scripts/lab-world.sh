# Sourced by the scripts that run a program on the simulated lab (needs BUILD,
# SRC and DEVSIM set). open_lab_world PREFIX makes the temporary folder WORK,
# removed with the world's leftover tools on exit, with a HOME whose options
# file points ADB and FASTBOOT at the simulator, and creates the world of
# samples/demo-lab.json in it.
open_lab_world() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap close_lab_world EXIT INT TERM

    mkdir -p "$WORK/home/.flasher"
    chmod 700 "$WORK/home/.flasher"
    printf '[General]\nADB=%s\nFASTBOOT=%s\n' "$BUILD/devsim-bin/adb" "$BUILD/devsim-bin/fastboot" \
        > "$WORK/home/.flasher/.brannox.opt"
    "$DEVSIM" ctl --state "$WORK/world" create "$SRC/samples/demo-lab.json" >/dev/null
}

close_lab_world() {
    "$DEVSIM" ctl --state "$WORK/world" kill-leftovers >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
