#!/bin/sh
# Parallel console flashing: N simulated devices in fastboot mode (N = 1, 4,
# 16), each holding every fastboot command for COMMAND_DELAY_MS, flashed by
# N kadrel processes at once (one per device, bound with --os-sn, one
# fastboot flash file of COMMANDS commands) versus a plain shell script that
# runs the same fastboot commands for all devices in parallel (the best a
# user could script). Prints, per N, the median wall times, the ratio
# kadrel/script, the ratio once the console flasher's fixed pauses (2 s after
# each command) are taken out, the share of the gap that those pauses
# explain, where each kadrel spends the rest (from the times of its own log
# lines), and the peak memory (max RSS) of one kadrel and of the 16 running
# side by side.
#
# Usage: bench/kadrel_parallel.sh [commands] [command_delay_ms] [runs]
# Env:   BNX_BENCH_BUILD_DIR (default build-bench-kadrel)
set -eu
cd "$(dirname "$0")/.."
SRC=$(pwd)
COMMANDS=${1:-3}
DELAY_MS=${2:-2000}
RUNS=${3:-3}
BUILD=${BNX_BENCH_BUILD_DIR:-build-bench-kadrel}
# The OS flash worker's pause after each command and the scan period.
OS_PAUSE_MS=2000
SCAN_PERIOD_MS=2500

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBNX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target kadrel devsim -j"$(nproc)" >/dev/null
BUILD=$(cd "$BUILD" && pwd)
KADREL="$BUILD/console/kadrel"
DEVSIM="$BUILD/tools/devsim/devsim"
FASTBOOT="$BUILD/devsim-bin/fastboot"
TIME=
[ -x /usr/bin/time ] && TIME=/usr/bin/time

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bnx-bench-kadrel.XXXXXX")
cleanup() {
    "$DEVSIM" ctl --state "$WORK/world" kill-leftovers >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The flash file: COMMANDS fastboot flash commands over three images.
mkdir -p "$WORK/flash" "$WORK/home/.flasher"
chmod 700 "$WORK/home/.flasher"
# One MiB each: the devices take flashMsPerMB = COMMAND_DELAY_MS to write one.
for image in system kboot ifwi; do head -c 1048576 /dev/zero > "$WORK/flash/$image.img"; done
PARTITIONS="system boot recovery"
{
    printf '<flashfile version="1.0"><id>fastboot</id><platform>simboard</platform>'
    printf '<gpflag><value>0x80000045</value></gpflag>'
    printf '<file TYPE="SYSTEM"><name>system.img</name></file>'
    printf '<file TYPE="KBOOT"><name>kboot.img</name></file>'
    printf '<file TYPE="IFWI"><name>ifwi.img</name></file>'
    i=0
    while [ "$i" -lt "$COMMANDS" ]; do
        set -- $PARTITIONS
        shift $((i % 3))
        part=$1
        case $part in system) var='$system_file' ;; boot) var='$kboot_file' ;; *) var='$ifwi_file' ;; esac
        printf '<command><string>fastboot flash %s %s</string><timeout>600000</timeout><retry>1</retry><description>%s</description></command>' \
            "$part" "$var" "$part"
        i=$((i + 1))
    done
    printf '</flashfile>\n'
} > "$WORK/flash/flash.xml"
printf '[General]\nADB=%s\nFASTBOOT=%s\n' "$BUILD/devsim-bin/adb" "$FASTBOOT" > "$WORK/home/.flasher/.brannox.opt"

export HOME="$WORK/home" DEVSIM_STATE="$WORK/world" BNXUSB_SYSFS_ROOT="$WORK/world/usb"

serial() { printf 'BENCH%02d' "$1"; }

# A fresh world of N fastboot-mode devices: make_world N DELAY_MS
make_world() {
    {
        printf '{"adbServer": true, "devices": ['
        d=1
        while [ "$d" -le "$1" ]; do
            [ "$d" -gt 1 ] && printf ','
            # Eight devices per hub (a root hub has 15 ports).
            printf '{"id": "dev%d", "serial": "%s", "mode": "fastboot", "usb": {"bus": 1, "ports": [%d, %d]}, "timing": {"flashMsPerMB": %d, "rebootMs": 1500}}' \
                "$d" "$(serial "$d")" $((2 + (d - 1) / 8)) $((1 + (d - 1) % 8)) "$2"
            d=$((d + 1))
        done
        printf ']}\n'
    } > "$WORK/scenario.json"
    "$DEVSIM" ctl --state "$WORK/world" create "$WORK/scenario.json" >/dev/null
}

now_ms() { date +%s%3N; }
# Milliseconds since midnight, the clock of kadrel's log lines.
day_ms() { date +%H:%M:%S.%3N | awk -F'[:.]' '{ print (($1 * 60 + $2) * 60 + $3) * 1000 + $4 }'; }

# One line per kadrel log of the last run: ms from the launch to its first
# line (process start), from there to "Adb and fastboot binaries OK" (banner,
# settings, tool checks), from there to the first command (first scan pass),
# the mean time per command beyond the device's delay and the 2 s pause, and
# from "Flash success" to the exit line.
phases() {
    for log in "$WORK"/k.log.*; do
        awk -v launch="$1" -v delay="$DELAY_MS" -v pause="$OS_PAUSE_MS" '
            function ms(t, a) { split(t, a, /[:.]/); return ((a[1] * 60 + a[2]) * 60 + a[3]) * 1000 + a[4] }
            /^[0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] / && !first { first = ms($2) }
            /binaries OK/ { ok = ms($2) }
            /INFO   : Port [^ ]*: fastboot / { c[++k] = ms($2) }
            /Flash success/ { c[k + 1] = ms($2) }
            /Brannox exited/ { ex = ms($2) }
            END { over = 0; for (i = 1; i <= k; i++) over += c[i + 1] - c[i] - delay - pause
                  printf "%d %d %d %d %d\n", first - launch, ok - first, c[1] - ok, (k ? over / k : 0), ex - c[k + 1] }' "$log"
    done
}

# N kadrel runs at once; prints the wall ms; exit codes and max RSS (kB) in $WORK/k.*
run_kadrel() {
    rm -f "$WORK"/k.*
    day_ms > "$WORK/launch"
    start=$(now_ms)
    d=1
    while [ "$d" -le "$1" ]; do
        if [ -n "$TIME" ]; then
            { $TIME -f '%M' -o "$WORK/k.rss.$d" "$KADREL" --non-interactive --os-sn "$(serial "$d")" \
                  -f "$WORK/flash/flash.xml" > "$WORK/k.log.$d" 2>&1; echo $? > "$WORK/k.code.$d"; } &
        else
            { "$KADREL" --non-interactive --os-sn "$(serial "$d")" -f "$WORK/flash/flash.xml" \
                  > "$WORK/k.log.$d" 2>&1; echo $? > "$WORK/k.code.$d"; } &
        fi
        d=$((d + 1))
    done
    wait
    echo $(( $(now_ms) - start ))
}

# The same fastboot commands for N devices, all devices in parallel.
run_script() {
    start=$(now_ms)
    d=1
    while [ "$d" -le "$1" ]; do
        (
            s=$(serial "$d")
            i=0
            while [ "$i" -lt "$COMMANDS" ]; do
                set -- $PARTITIONS
                shift $((i % 3))
                case $1 in system) f=system.img ;; boot) f=kboot.img ;; *) f=ifwi.img ;; esac
                "$FASTBOOT" -s "$s" flash "$1" "$WORK/flash/$f" >/dev/null 2>&1 || exit 1
                i=$((i + 1))
            done
        ) &
        d=$((d + 1))
    done
    wait
    echo $(( $(now_ms) - start ))
}

check_kadrel() {
    d=1
    while [ "$d" -le "$1" ]; do
        code=$(cat "$WORK/k.code.$d")
        if [ "$code" -ne 0 ]; then
            echo "kadrel for $(serial "$d") exited with $code:" >&2
            tail -n 20 "$WORK/k.log.$d" >&2
            return 1
        fi
        d=$((d + 1))
    done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cores $(nproc) commands $COMMANDS command_delay_ms $DELAY_MS runs $RUNS os_pause_ms $OS_PAUSE_MS scan_period_ms $SCAN_PERIOD_MS"

# kadrel's own fixed cost: one device whose commands take no time.
: > "$WORK/zero.txt"
run=1
while [ "$run" -le "$RUNS" ]; do
    make_world 1 0
    run_kadrel 1 >> "$WORK/zero.txt"
    check_kadrel 1
    run=$((run + 1))
done
ZERO=$(median < "$WORK/zero.txt")
echo "kadrel on 1 device with no device-side delay: wall_ms(median) $ZERO"

for N in 1 4 16; do
    : > "$WORK/kadrel.txt"
    : > "$WORK/script.txt"
    : > "$WORK/rss.txt"
    : > "$WORK/phases.txt"
    run=1
    while [ "$run" -le "$RUNS" ]; do
        make_world "$N" "$DELAY_MS"
        run_kadrel "$N" >> "$WORK/kadrel.txt"
        check_kadrel "$N"
        phases "$(cat "$WORK/launch")" >> "$WORK/phases.txt"
        if [ -n "$TIME" ]; then
            cat "$WORK"/k.rss.* | awk '{ s += $1; if ($1 > m) m = $1 } END { print m, s }' >> "$WORK/rss.txt"
        fi
        make_world "$N" "$DELAY_MS"
        run_script "$N" >> "$WORK/script.txt"
        run=$((run + 1))
    done
    K=$(median < "$WORK/kadrel.txt")
    S=$(median < "$WORK/script.txt")
    awk -v n="$N" -v k="$K" -v s="$S" -v c="$COMMANDS" -v p="$OS_PAUSE_MS" -v scan="$SCAN_PERIOD_MS" 'BEGIN {
        gap = k - s; pauses = c * p
        printf "N=%d kadrel_wall_ms(median) %d script_wall_ms(median) %d ratio %.2f gap_ms %d", n, k, s, k / s, gap
        printf " os_pauses_ms %d (%.0f%% of gap) scan_wait_ms<=%d", pauses, (gap > 0 ? 100 * pauses / gap : 0), scan
        printf " ratio_beyond_pauses %.3f\n", (k - pauses) / s
    }'
    # Each phase: median over every kadrel of every run, and the largest.
    for col in 1 2 3 4 5; do
        awk -v c="$col" '{ print $c }' "$WORK/phases.txt" | sort -n | awk '{ v[NR] = $1 } END { printf "%d/%d ", v[int((NR + 1) / 2)], v[NR] }'
    done | awk -v n="$N" '{ printf "N=%d phases_ms(median/max) start %s tools_and_settings %s first_scan %s per_command_extra %s exit %s\n", n, $1, $2, $3, $4, $5 }'
    if [ -n "$TIME" ]; then
        ONE=$(awk '{ print $1 }' "$WORK/rss.txt" | median)
        ALL=$(awk '{ print $2 }' "$WORK/rss.txt" | median)
        echo "N=$N peak_rss_kB(median of runs): largest single kadrel $ONE, all $N side by side (sum of peaks) $ALL"
    fi
done
