#!/bin/bash
# Memory benchmark, run by hand as root (never by CTest):
#   bench/app/auftraege.sh BUILD_ORDNER [AUFTRAEGE]       (default: 30)
# Runs AUFTRAEGE SD jobs one after the other in the same real app (test mode,
# a 64 MiB image onto a loop card, on its own virtual X display) with the
# preloaded technician of auftraege.cpp, prints after each job the app's
# resident memory, its threads and glibc's malloc arenas, and at the end the
# resident memory after the last job against that after the first, with the
# target of 1.25.
set -euo pipefail
. "$(dirname "$0")/gemeinsam.sh"
auftraege=${2:-30}
for f in "$bau/bin/torviflash" "$bau/bench/app/libtorvi_auftraege.so"; do
    [ -e "$f" ] || { echo "$f fehlt" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "Braucht root (Loop-Geräte als Karten)." >&2; exit 1; }
auftragsQuelle
xStarten
auftraegeStarten speicher "$auftraege"
echo "Auftrag Ergebnis RSS-MiB Threads Arenen Heap-MiB frei-MiB"
auftraegeAbwarten "$auftraege" | tee "$arbeit/zeilen" |
    awk '{ printf "%7d %-8s %7.1f %7d %6d %8.1f %8.1f\n", $1, $2, $3 / 1024, $4, $5, $6 / 1024, $7 / 1024 }'
awk -v z="$auftraege" '
    NR == 1 { erst = $3 } { letzt = $3; if ($2 != "ok") schlecht++ }
    END {
        printf "RSS nach %d Aufträgen / nach dem ersten: %.1f / %.1f MiB = %.2f (Ziel ≤ 1,25)\n",
            z, letzt / 1024, erst / 1024, letzt / erst
        if (schlecht) printf "%d Aufträge nicht fertig geworden\n", schlecht
    }' "$arbeit/zeilen"
