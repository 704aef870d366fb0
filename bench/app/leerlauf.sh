#!/bin/bash
# Idle benchmark, run by hand (never by CTest):
#   bench/app/leerlauf.sh BUILD_ORDNER [SEKUNDEN]       (default: 60)
# Starts the real app (a Release build) on its own virtual X display with a
# local device list whose first entry, the one chosen at start, is an SD box,
# and no card. After a warm-up it reads the CPU times of the app and of all
# the programs it started and ended (utime+stime+cutime+cstime of
# /proc/PID/stat) at the start and end of the measurement, and prints their
# average share of one core against the target of 2 %. Two rounds: normal
# (the real disks are scanned) and test mode (TORVIFLASH_VIRTUELL=1 with a
# test image that is not attached, so every scan asks hdiutil as well). As
# root a third: test mode after 10 SD jobs in the same app (JOBS sets how
# many), run by the preloaded technician of auftraege.cpp on a loop card that
# is then left out of its reader.
set -euo pipefail
. "$(dirname "$0")/gemeinsam.sh"
sekunden=${2:-60}
jobs=${JOBS:-10}
nachJobs="nach-$jobs"
programm=$bau/bin/torviflash
[ -x "$programm" ] || { echo "$programm fehlt" >&2; exit 1; }
if grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$bau/CMakeCache.txt" 2>/dev/null; then :; else
    echo "Hinweis: $bau ist kein Release-Bau; die 2 % gelten für Release." >&2
fi
# An image file that is never attached: test mode finds no card in it.
truncate -s 1M "$arbeit/karte.img"
xStarten

takt=$(getconf CLK_TCK)
# utime+stime of the process, and cutime+cstime of its ended children, in ticks.
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13, $14 + $15 }' "/proc/$1/stat"; }

runde() {
    local name=$1
    shift
    if [ "$name" = "$nachJobs" ]; then
        auftraegeStarten "$name" "$jobs"
        auftraegeAbwarten "$jobs" >"$arbeit/$name.zeilen"
        # The card the last job ejected stays out; the scans find none.
        kartenLoesen
        karte=""
        if grep -qv " ok " "$arbeit/$name.zeilen"; then
            echo "Ein Auftrag ist nicht fertig geworden:" >&2
            cat "$arbeit/$name.zeilen" >&2
            exit 1
        fi
    else
        env "$@" DISPLAY=":$n" QT_QPA_PLATFORM=xcb TORVIFLASH_QUELLE="$arbeit/quelle" \
            TORVIFLASH_ORDNER="$arbeit/daten-$name" TORVIFLASH_API=http://127.0.0.1:9/ \
            "$programm" >"$arbeit/$name.log" 2>&1 &
        apid=$!
    fi
    # The list loads and the first scans run before the measurement starts.
    sleep 5
    kill -0 "$apid" 2>/dev/null || { echo "Die App ist beendet:" >&2; cat "$arbeit/$name.log" >&2; exit 1; }
    local selbst0 kinder0 selbst1 kinder1
    read -r selbst0 kinder0 < <(ticks "$apid")
    sleep "$sekunden"
    read -r selbst1 kinder1 < <(ticks "$apid")
    kill "$apid"
    wait "$apid" 2>/dev/null || true
    apid=""
    awk -v n="$name" -v a="$((selbst1 - selbst0))" -v k="$((kinder1 - kinder0))" -v hz="$takt" \
        -v s="$sekunden" 'BEGIN {
            printf "%-10s %6.2f %% eines Kerns (Ziel ≤ 2 %%): App %.2f %%, gestartete Programme %.2f %%\n",
                n, 100 * (a + k) / hz / s, 100 * a / hz / s, 100 * k / hz / s }'
}

# Every whole disk costs each scan a look of its own (loop devices of other
# work on this machine too): they are named with the result.
disks=$("$bau/libexec/torviflash/diskutil" list -plist |
    awk '/<key>WholeDisks<\/key>/ { an = 1; next } an && /<\/array>|<array\/>/ { exit }
         an && /<string>/ { gsub(/.*<string>|<\/string>.*/, ""); printf "%s ", $0 }')
echo "Leerlauf mit gewählter SD-Box, ohne Karte, $sekunden s; Datenträger: ${disks:-keine}"
runde normal TORVIFLASH_VIRTUELL=0
runde testmodus TORVIFLASH_VIRTUELL=1 TORVIFLASH_ABBILD="$arbeit/karte.img"
if [ "$(id -u)" = 0 ] && [ -e "$bau/bench/app/libtorvi_auftraege.so" ]; then
    auftragsQuelle
    runde "$nachJobs"
else
    echo "nach $jobs Aufträgen: übersprungen (braucht root und libtorvi_auftraege.so)"
fi
