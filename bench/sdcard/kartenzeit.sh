#!/bin/bash
# Card-time benchmark, run by hand as root (never by CTest):
#   bench/sdcard/kartenzeit.sh BUILD_ORDNER [GROESSE_MIB ...]    (default: 512 2048)
# Runs the real `torviflash --virtuell --auftrag` on a tmpfs-backed loop card
# that the throttle shim (LD_PRELOAD) makes as slow as a card in a USB reader,
# and prints the job's time beyond the card's own (image bytes / rate for the
# write plus the same for the read-back), split by phase from the job's log
# lines and the shim's report; the columns add up to the sum:
#   Start   launch until "Karte wird vorbereitet" (device list, cache)
#   Vorber  until "Zugriff auf die Karte" (card found again, unmounted)
#   bis 1.  until the first write to the card (raw access, first block)
#   Lücken  the card idle between the first and the last write
#   S->L    last write until the first read-back request
#   Lücken  the card idle between the first and the last read
#   Ende    last read until the checksum line
#   Danach  until the process ends (eject with the 1 s pause)
#   Mehr    card time for more than the image (the first MiB written twice)
# and the job's peak resident memory (/usr/bin/time -f %M) in MiB.
# "before the write" is Start+Vorber+bis 1., "write" the first Lücken,
# "read-back" S->L + Lücken + Ende, "after" Danach.
# RATEN: write/read rates in MB/s (default "40/90 10/20"); RUNDEN: runs per case
# (default 2), each printed, then the best. Images (xz preset XZ_STUFE, default 1:
# quick to make; box images usually come with 6) and cache in
# /dev/shm/torvikarte/xz-STUFE; XZ_BLOECKE=1 packs them in one xz block
# (xz -T1, as older xz and many image build scripts do) instead of several.
set -euo pipefail
. "$(dirname "$0")/gemeinsam.sh"
shift
groessen=("$@")
[ $# -gt 0 ] || groessen=(512 2048)
programm=$(ausDemBau "$bau/bin/torviflash")
shimdatei=$(ausDemBau "$bau/testwerkzeug/libtorvi_drossel.so")
read -r -a raten <<<"${RATEN:-40/90 10/20}"
runden=${RUNDEN:-2}
stufe=${XZ_STUFE:-1}
ordner=/dev/shm/torvikarte/xz-$stufe
block=$((4 << 20))

# One job; prints, as seconds since launch, when the job logged "Karte wird
# vorbereitet", "Zugriff auf die Karte" and its checksum line, and when it
# ended; then the shim's report (bytes, card time, first and last request)
# for writing and for reading; then the job's peak resident memory in MiB.
# Fails with the job's output.
# The job's eject detaches the loop card, so each job gets it attached anew.
auftrag() {
    local ausgabe fehler speicher
    ausgabe=$(mktemp)
    fehler=$(mktemp)
    speicher=$(mktemp)
    loop=$(losetup -f --show "$karte")
    local t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$speicher" "$@" --virtuell --auftrag bank --ziel "${loop#/dev/}" 2>"$fehler" |
        while IFS= read -r zeile; do echo "$EPOCHREALTIME $zeile"; done >"$ausgabe"
    local t1=$EPOCHREALTIME
    if losetup "$loop" >/dev/null 2>&1; then losetup -d "$loop"; fi
    loop=""
    if ! grep -q "ERGEBNIS: SD-Karte fertig" "$ausgabe"; then
        cat "$ausgabe" "$fehler" >&2
        rm -f "$ausgabe" "$fehler" "$speicher"
        return 1
    fi
    # Child processes report too: the job's own line is the one with the most bytes.
    awk -v t0="$t0" -v t1="$t1" -v fehler="$fehler" -v spitze="$(tail -1 "$speicher")" '
        function bei(muster,   i) { for (i = 1; i <= n; i++) if (text[i] ~ muster) return zeit[i] - t0; return -1 }
        { n++; zeit[n] = $1; $1 = ""; text[n] = $0 }
        END {
            while ((getline z < fehler) > 0) {
                split(z, f, " ")
                if (f[1] == "drossel:" && f[3] + 0 > bytes[f[2]] + 0) {
                    bytes[f[2]] = f[3]; eigen[f[2]] = f[4]; von[f[2]] = f[5] - t0; bis[f[2]] = f[6] - t0
                }
            }
            printf "%.3f %.3f %.3f %.3f", bei("Karte wird vorbereitet"), bei("Zugriff auf die Karte"),
                   bei("zurückgelesen|zweiten Lesen|falsch"), t1 - t0
            printf " %.3f %.3f %.3f %.3f %.3f %.3f", eigen["schreiben"], von["schreiben"], bis["schreiben"],
                   eigen["lesen"], von["lesen"], bis["lesen"]
            printf " %.1f\n", spitze / 1024
        }' "$ausgabe"
    rm -f "$ausgabe" "$fehler" "$speicher"
}

for mib in "${groessen[@]}"; do
    XZ_STUFE=$stufe OHNE_GZ=1 bild "$ordner" "$mib"
    bytes=$((mib << 20))
    quelle=$ordner/quelle-$mib
    mkdir -p "$ordner/daten-$mib"
    bankQuelle "$quelle" "$ordner" "$mib"
    export TORVIFLASH_QUELLE=$quelle TORVIFLASH_ORDNER=$ordner/daten-$mib
    neueKarte "$ordner" $((mib + 64))
    export TORVIFLASH_ABBILD=$karte
    echo "== $mib MiB Image ($(basename "$(xzForm "$ordner/bild-$mib.img")")), Karte $karte"
    # Unthrottled once: fills the cache, so every measured run finds the image there.
    read -r _ _ _ schnell _ _ _ _ _ _ spitze < <(auftrag "$programm")
    echo "   ungedrosselt: ganzer Auftrag ${schnell}s, Speicher ${spitze} MiB Spitze"

    for paar in "${raten[@]}"; do
        w=${paar%/*}
        r=${paar#*/}
        eigenSchreiben=$(rechne "$bytes / ($w * 1e6)")
        eigenLesen=$(rechne "$bytes / ($r * 1e6)")
        ersterBlock=$(rechne "($block < $bytes ? $block : $bytes) / ($r * 1e6)")
        eigen=$(rechne "$eigenSchreiben + $eigenLesen")
        grenze=$(rechne "1.5 + 0.02 * $eigen")
        echo "-- $w/$r MB/s: Karte selbst ${eigen}s (schreiben ${eigenSchreiben}s, lesen ${eigenLesen}s), Ziel darüber <= ${grenze}s"
        printf '   %-4s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n' Lauf Start Vorber "bis 1." Lücken "S->L" Lücken Ende Danach Mehr Summe MiB
        beste=""
        hoechste=""
        for lauf in $(seq "$runden"); do
            read -r vorbereitet zugriff fertig ende wEigen wVon wBis rEigen rVon rBis spitze < <(
                LD_PRELOAD=$shimdatei TORVI_DROSSEL_SCHREIBEN=$w TORVI_DROSSEL_LESEN=$r auftrag "$programm")
            printf '   %-4s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n' "$lauf" \
                "$(rechne "$vorbereitet")" "$(rechne "$zugriff - $vorbereitet")" \
                "$(rechne "$wVon - $zugriff")" "$(rechne "$wBis - $wVon - $wEigen")" \
                "$(rechne "$rVon - $wBis")" "$(rechne "$rBis - $rVon - $rEigen")" \
                "$(rechne "$fertig - $rBis")" "$(rechne "$ende - $fertig")" \
                "$(rechne "$wEigen + $rEigen - $eigen")" "$(rechne "$ende - $eigen")" "$spitze"
            beste=$(kleinste "$beste" "$(rechne "$ende - $eigen")")
            hoechste=$(groesste "$hoechste" "$spitze")
        done
        echo "   beste Summe ${beste}s über der Karte (Ziel <= ${grenze}s), Speicher höchstens ${hoechste} MiB"
    done
    rm -f "$karte"
    karte=""
done
