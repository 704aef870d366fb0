#!/bin/bash
# First-frame benchmark, run by hand (never by CTest):
#   bench/app/erstesbild.sh BUILD_ORDNER [RUNDEN]       (default: 15)
# On its own virtual X display it starts, in turn, the real app (a Release
# build; the same device list as the idle benchmark, no card) and a minimal
# Qt Widgets program, each with a preloaded hook that reports the window's
# first frame, and prints the time from the start to that frame for both and
# the ratio against the target of 1.5.
set -euo pipefail
. "$(dirname "$0")/gemeinsam.sh"
runden=${2:-15}
programm=$bau/bin/torviflash
treiber=$bau/bench/app/bank_erstesbild
klein=$bau/bench/app/bank_kleinstfenster
hook=$bau/bench/app/libtorvi_erstesbild.so
for f in "$programm" "$treiber" "$klein" "$hook"; do
    [ -e "$f" ] || { echo "$f fehlt" >&2; exit 1; }
done
if ! grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$bau/CMakeCache.txt" 2>/dev/null; then
    echo "Hinweis: $bau ist kein Release-Bau." >&2
fi
xStarten

echo "Zeit vom Start bis zum ersten Bild des Fensters, $runden Runden:"
env DISPLAY=":$n" QT_QPA_PLATFORM=xcb TORVIFLASH_QUELLE="$arbeit/quelle" \
    TORVIFLASH_ORDNER="$arbeit/daten" TORVIFLASH_API=http://127.0.0.1:9/ \
    "$treiber" "$hook" "$runden" "$programm" "$klein"
